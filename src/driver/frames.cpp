#include "driver/frames.h"

#include <cstring>
#include <utility>

#include "codec/delta_decoder.h"
#include "core/bytes.h"
#include "core/stop.h"

namespace vx {

void allocBitmap(Platform& platform, FrameBitmap& bitmap, std::uint16_t width, std::uint16_t height) {
  initBitmap(bitmap, width, height);
  bitmap.planes[0] = platform.allocateBlock(FRAME_BYTES);
  if (bitmap.planes[0] == nullptr) outOfMemory();
  std::memset(bitmap.planes[0], 0, FRAME_BYTES);
}

void keepAsPrevious(Session& session) { std::swap(session.prevFrame.planes, session.curFrame.planes); }

void rewindToFirstFrame(Session& session) {
  session.currentFrame = 1;
  session.reader.locateFrame(1);
}

void goToFirstFrame(Session& session) {
  fillBitmap(session.prevFrame, BLANK_COLOUR);
  rewindToFirstFrame(session);
  applyRecordBody(session.reader.locatedBody(), session.curFrame.pixels());
}

void nextFrame(Session& session) {
  session.currentFrame = u16(session.currentFrame + 1);
  if (session.currentFrame > session.reader.frameCount()) {
    goToFirstFrame(session);
    return;
  }
  // Only the split steps forward, and it never reads prevFrame: the body is applied to curFrame,
  // which holds the frame before.
  session.reader.locateFrame(session.currentFrame);
  applyRecordBody(session.reader.locatedBody(), session.curFrame.pixels());
}

}  // namespace vx
