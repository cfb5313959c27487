#include "driver/frames.h"

#include <cstring>
#include <span>
#include <utility>

#include "codec/delta_decoder.h"
#include "codec/delta_rows.h"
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

void nextFrame(Session& session, PcxRowCache* rows) {
  session.currentFrame = u16(session.currentFrame + 1);
  if (session.currentFrame > session.reader.frameCount()) {
    goToFirstFrame(session);
    if (rows != nullptr) rows->changedUnseen();
    return;
  }
  // Only the split steps forward, and it never reads prevFrame: the body is applied to curFrame,
  // which holds the frame before.
  session.reader.locateFrame(session.currentFrame);
  const std::span<const std::uint8_t> body = session.reader.locatedBody();
  if (rows != nullptr && rows->resting()) {
    rows->changedUnseen();
  } else if (rows != nullptr) {
    // The walk through a body costs about as much as decoding it, a few ns an operation; a body
    // longer than this takes longer to walk than the rows it could leave unchanged take to code.
    constexpr std::size_t WALKED_BODY_LIMIT = 4096;
    FrameRows changed;
    if (body.size() <= WALKED_BODY_LIMIT)
      markTouchedRows(body, changed);
    else
      changed.set();
    rows->forget(changed);
  }
  applyRecordBody(body, session.curFrame.pixels());
}

}  // namespace vx
