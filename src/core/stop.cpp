/*
 * Each stop throws ProgramStop with status 1 and prints nothing itself; the calls differ only in
 * the text the exception carries.
 */
#include "core/stop.h"

#include "core/messages.h"

namespace vx {

void fatalError(std::string_view text) { throw ProgramStop(text::fatalLine(text), 1); }
void programBug(std::string_view code) { throw ProgramStop(text::programBugLine(code), 1); }
void outOfMemory() { fatalError(text::NO_MEMORY); }
void silentStop() { throw ProgramStop(std::string(), 1); }
void stopWithText(std::string text) { throw ProgramStop(std::move(text), 1); }

}  // namespace vx
