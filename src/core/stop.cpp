#include "core/stop.h"

#include "core/messages.h"

namespace vx {

void fatalError(std::string_view text) { throw ProgramStop(text::fatalLine(text), 1); }
namespace {

// What a code means where its caller has nothing to add: the codes of a record body (its frame is
// the one the run is at) and those of the program's own checks.
Why meaningOf(std::string_view code) {
  static constexpr std::pair<std::string_view, Why> MEANINGS[] = {
      {code::LP8, Why::AnimBodyOneByte},   {code::LP9, Why::AnimBodyRawSize}, {code::LPA, Why::AnimBodyNoEnd},
      {code::LPC, Why::AnimBodyPastFrame}, {code::LP1, Why::InternalLP1},     {code::LPH, Why::InternalLPH},
      {code::LPJ, Why::InternalLPJ},       {code::LPM, Why::InternalLPM},
  };
  for (const auto& [known, why] : MEANINGS)
    if (known == code) return why;
  return Why::Unknown;
}

}  // namespace

void programBug(std::string_view code, Failure failure) {
  if (!failure) failure.why = meaningOf(code);
  throw ProgramStop(text::programBugLine(code), 1, std::move(failure));
}
void outOfMemory() { throw ProgramStop(text::fatalLine(text::NO_MEMORY), 1, failureOf(Why::NoMemory)); }
void silentStop(Failure failure) { throw ProgramStop(std::string(), 1, std::move(failure)); }
void stopWithText(std::string text, Failure failure) { throw ProgramStop(std::move(text), 1, std::move(failure)); }

}  // namespace vx
