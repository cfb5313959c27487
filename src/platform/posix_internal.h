// What the parts of PosixPlatform share among themselves; nothing outside src/platform includes
// this. The signal handlers live in posix_signals.cpp, and every function here that they call is
// async-signal-safe (the ones marked so), touching only plain data.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vx::posix {

// --- posix_signals.cpp: the handlers and the registry of temporary files ---

// Installs the handlers of Ctrl-C, Ctrl-Z, fg and every signal that would end the program.
void installHandlers();
// A Ctrl-C that the run has not yet taken as an Esc keystroke waits.
[[nodiscard]] bool interruptWaiting();
// Takes the waiting Ctrl-C: a second one ends the program.
void takeInterrupt();
// The named temporary files that a signal that ends the program removes (at most four at once;
// a name too long for the registry is not entered).
void registerTemp(const std::string& path);
void forgetTemp(const std::string& path);
// Removes every registered temporary file. Async-signal-safe.
void removeTempsNow();

// Creating a temporary file and entering it in the registry are one step as far as the
// termination signals are concerned, and so are taking it out and renaming or removing it: a
// signal between the two would end the program with a file on disk that the handlers do not know
// of. While one of these lives, a signal that ends the program waits; the end comes as soon as
// it is over. (A flag the handlers look at, not the signal mask: this is done once or twice for
// every file written, and two changes of the mask each time cost more than the file's own calls.)
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;
};

// --- posix_terminal.cpp: the terminal's mode ---

// Gives the terminal the mode it had before the run, if the run had changed it and it is still
// in the run's mode. Async-signal-safe.
void restoreTerminalNow();
// Sets the run's own mode again, if the run wants it and is in the foreground. Async-signal-safe.
void applyRunModeNow();
// Closes the controlling terminal the keyboard was read from.
void closeTerminal();

// --- posix_files.cpp: handles ---

// A file the program opens must never take the place of standard input, output or error: the
// ones that are closed are opened on /dev/null.
void reserveStandardHandles();
// The descriptor moved above the standard ones (closing the original), or -1.
[[nodiscard]] FileHandle keepAboveStandard(int fd);

}  // namespace vx::posix
