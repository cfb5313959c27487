#include "driver/runs.h"

#include "anim/anim_format.h"
#include "codec/delta_encoder.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"
#include "driver/frames.h"
#include "pcx/pcx.h"

namespace vx {

std::string formatNumber(std::uint16_t value, std::uint16_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

namespace {

std::string pictureName(const Session& session, std::uint16_t number) {
  return session.picturePrefix + formatNumber(number, PICTURE_DIGITS);
}

}  // namespace

bool pollEscape(Session& session) {
  while (session.platform.keyPending()) {
    if (session.platform.readKey() == ESC_KEY) {
      session.userAbort = true;
      return true;
    }
  }
  return false;
}

bool checkAbort(Session& session) { return session.userAbort || pollEscape(session); }

int splitRun(Session& session) {
  const int result = 1;
  if (session.anim.openAnim(session.baseName) == 1) stopWithText(text::fileNotFound(session.baseName, text::ANM));
  const std::uint16_t frames = session.anim.frameCount();
  session.print(text::creatingPictures(frames, session.baseName));
  goToFirstFrame(session);
  for (std::uint16_t done = 0; done < frames; ++done) {
    if (writePicture(session.platform, session.stream, pictureName(session, session.currentFrame), session.curFrame,
                     session.anim.palette()) != 0)
      return result;
    session.print(text::PROGRESS_MARK);
    nextFrame(session);
    if (checkAbort(session)) return result;
  }
  session.print(text::LINE_BREAK);
  return 0;
}

void storeFrame(Session& session) {
  std::uint16_t size = encodeFrame(session.curFrame, session.prevFrame, session.currentFrame, session.encodeBuffer);
  // A delta body a little larger than any page can hold: the raw body always fits a page of its own.
  if (size > MAX_LONE_BODY) size = encodeRawBody(session.curFrame, EncodeTarget{session.encodeBuffer, 0, LP_BUFFER_BYTES});
  session.anim.storeRecord({session.encodeBuffer, size});
}

void createAnim(Session& session) {
  fillBitmap(session.curFrame, BLANK_COLOUR);
  fillBitmap(session.prevFrame, BLANK_COLOUR);
  session.currentFrame = 1;
  std::uint16_t size = encodeFrame(session.curFrame, session.prevFrame, 1, session.encodeBuffer);
  session.anim.createAnim(session.baseName, {session.encodeBuffer, size});
}

namespace {

// A picture that exists but cannot be read fails the run: ending the series there would report
// success while dropping the remaining pictures. The unfinished anim is discarded, so an earlier
// anim of the same name stays as it was.
int failJoin(Session& session) {
  session.anim.discardAnim();
  return 1;
}

}  // namespace

int joinRun(Session& session) {
  std::uint16_t storedCount = 0;
  bool stoppedByUser = false;
  while (storedCount < MAX_PICTURES) {
    std::string name = pictureName(session, u16(storedCount + 1));
    FileHandle probe = openByName(session.platform, name, text::PCX, Access::ReadOnly);
    if (probe == 0) {
      if (storedCount > 0) break;
      stopWithText(text::fileNotFound(name, text::PCX));
    }
    closeIfOpen(session.platform, probe);

    if (storedCount == 0) {
      createAnim(session);
      goToFirstFrame(session);
      session.print(text::creatingAnim(session.baseName));
    } else {
      session.anim.addFrameSlot(session.currentFrame);
      keepAsPrevious(session);
    }
    if (readPicture(session.platform, session.stream, name, session.curFrame, session.anim.palette()) == PICTURE_FAILED)
      return failJoin(session);
    session.print(text::PROGRESS_MARK);
    storeFrame(session);
    storedCount = u16(storedCount + 1);
    if (checkAbort(session)) {
      stoppedByUser = true;
      break;
    }
  }

  if (!stoppedByUser) {
    // The loop record turns the last picture back into the first.
    session.anim.addFrameSlot(session.currentFrame);
    keepAsPrevious(session);
    if (readPicture(session.platform, session.stream, pictureName(session, 1), session.curFrame,
                    session.anim.palette()) == PICTURE_FAILED)
      return failJoin(session);
    storeFrame(session);
    session.anim.markLoopRecord(session.currentFrame);
  }

  if (session.anim.closeAnim() != 0) return 1;
  session.print(text::animHasFrames(storedCount));
  return 0;
}

}  // namespace vx
