// The split and join runs, and what they share.
#pragma once

#include <cstdint>
#include <string>

#include "driver/session.h"

namespace vx {

// The decimal text of value, left-padded with '0' to width characters. A value with more digits
// keeps them all, so pictures past 9999 get five-digit numbers instead of clashing with others.
std::string formatNumber(std::uint16_t value, std::uint16_t width);

// True when the run is to stop: Esc was taken now or before. Keystrokes before the Esc are dropped.
[[nodiscard]] bool pollEscape(Session& session);
[[nodiscard]] bool checkAbort(Session& session);

// anim -> pictures: Ok when every frame was written, Failed on a failed picture or Esc.
[[nodiscard]] Status splitRun(Session& session);
// pictures -> anim: Ok at every end that leaves a complete anim (Esc included), Failed otherwise.
[[nodiscard]] Status joinRun(Session& session);

// Encodes curFrame against prevFrame and stores the body as the anim's last record.
void storeFrame(Session& session);
// A new anim holding one blank frame; both bitmaps blank and currentFrame 1.
void createAnim(Session& session);

}  // namespace vx
