// Standard output of the real program, through a buffer of its own instead of stdio's: into a
// terminal, a pipe or a file alike, a line goes out when it is complete and the progress marks
// within a line at most about 20 ms late (a write a mark made a run on a terminal a quarter
// slower), and a signal handler that ends the program can still write out what waits, which it
// could not do safely with stdio.
#pragma once

#include <string_view>

namespace vx::console {

// Takes the text; writes out what waits when the text ends a line, the buffer is full or the
// oldest byte waiting has waited 20 ms.
void write(std::string_view text);
// Writes out what waits if its oldest byte has waited 20 ms; cheap when nothing waits. The
// platform calls it at every file call and keyboard look, so that marks go out while a long
// picture is still being written.
void writeIfDue();
// Writes out everything that waits.
void flush();
// The same from a signal handler that ends the program: only async-signal-safe calls, and a
// reader that takes nothing for two seconds is given up (the program is ending).
void flushFromSignal();

}  // namespace vx::console
