#include "driver/runs.h"

#include <utility>

#include "anim/anim_format.h"
#include "codec/delta_encoder.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"
#include "driver/colours.h"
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

Status splitRun(Session& session) {
  if (!ok(session.reader.openAnim(session.baseName)))
    stopWithText(text::fileNotFound(session.baseName, text::ANM), session.reader.failure());
  const std::uint16_t frames = session.reader.frameCount();
  // No picture takes the anim's place, whatever links lead from its name to the anim's.
  const RunInput anim{makeFileName(session.baseName, text::ANM), session.reader.identity()};
  session.print(text::creatingPictures(frames, session.baseName));
  goToFirstFrame(session);
  // A split applies every record to curFrame and never encodes one, so the frame before and the
  // encode buffer have no use here: they hold the coded rows of the last picture, and a picture
  // codes only the rows its record changed.
  PcxRowCache rows(session.prevFrame.pixels(), session.encodeBuffer);
  for (std::uint16_t done = 0; done < frames; ++done) {
    if (!ok(writePicture(session.platform, session.stream, pictureName(session, session.currentFrame), session.curFrame,
                         session.reader.palette(), &rows, &anim, nullptr, &session.failure)))
      return Status::Failed;
    session.print(text::PROGRESS_MARK);
    nextFrame(session, &rows);
    if (checkAbort(session)) return Status::Failed;
  }
  session.print(text::LINE_BREAK);
  return Status::Ok;
}

void storeFrame(Session& session) {
  std::uint16_t size = encodeFrame(session.curFrame, session.prevFrame, session.currentFrame, session.encodeBuffer);
  // A delta body a little larger than any page can hold: the raw body always fits a page of its own
  // (the bodies: codec/delta_decoder.h; MAX_LONE_BODY: anim/anim_format.h).
  if (size > MAX_LONE_BODY)
    size = encodeRawBody(session.curFrame, EncodeTarget{session.encodeBuffer, 0, LP_BUFFER_BYTES});
  session.writer.storeRecord({session.encodeBuffer, size});
}

void createAnim(Session& session) {
  fillBitmap(session.curFrame, BLANK_COLOUR);
  fillBitmap(session.prevFrame, BLANK_COLOUR);
  session.currentFrame = 1;
  const std::uint16_t size = encodeFrame(session.curFrame, session.prevFrame, 1, session.encodeBuffer);
  // curFrame already holds what this blank first record gives, so the join starts from here.
  session.writer.createAnim(session.baseName, {session.encodeBuffer, size});
}

namespace {

// A picture that exists but cannot be opened or read fails the run: ending the series there would
// report success while dropping the remaining pictures. The unfinished anim is discarded, so an
// earlier anim of the same name stays as it was.
Status failJoin(Session& session, Failure why) {
  session.writer.discardAnim();
  session.failure = std::move(why);
  return Status::Failed;
}

// A picture opened for reading, closed on every way out unless it was handed on.
class OpenPicture {
 public:
  OpenPicture(Platform& platform, OpenedFile file) : platform_(platform), file_(std::move(file)) {}
  ~OpenPicture() { closeIfOpen(platform_, file_.handle); }
  OpenPicture(const OpenPicture&) = delete;
  OpenPicture& operator=(const OpenPicture&) = delete;
  [[nodiscard]] const OpenedFile& file() const { return file_; }
  [[nodiscard]] OpenedFile release() { return std::exchange(file_, OpenedFile{}); }

 private:
  Platform& platform_;
  OpenedFile file_;
};

}  // namespace

Status joinRun(Session& session) {
  std::uint16_t storedCount = 0;
  bool stoppedByUser = false;
  // The encode buffer holds nothing from one storeFrame to the next.
  JoinColours colours(session.writer.palette(), session.encodeBuffer);
  while (storedCount < MAX_PICTURES) {
    std::string name = pictureName(session, u16(storedCount + 1));
    // Opened once: the look at whether the picture is there is also the open that reads it.
    OpenPicture picture(session.platform, openByName(session.platform, name, text::PCX, Access::ReadOnly));
    if (picture.file().handle == NO_FILE) {
      const SystemReason reason = session.platform.lastError();
      const bool missing = session.platform.fileMissing(makeFileName(name, text::PCX));
      const Failure why =
          systemFailure(missing ? Why::Missing : Why::CannotOpen, reason, makeFileName(name, text::PCX));
      if (storedCount == 0) stopWithText(text::fileNotFound(name, text::PCX), why);
      // No file of that number (or no regular file) ends the series. A picture that is there but
      // cannot be opened would drop itself and the rest: that fails the run.
      if (missing) break;
      return failJoin(session, why);
    }

    // The anim never takes the place of a picture it is made of, whatever links lead from its
    // name to the picture's.
    const RunInput input{makeFileName(name, text::PCX), picture.file().identity};
    // The first picture is read over the blank frame, each later one over the picture before.
    const std::uint8_t* underneath = nullptr;
    if (storedCount == 0) {
      createAnim(session);
      if (session.writer.replaces(input)) return failJoin(session, session.writer.failure());
      session.print(text::creatingAnim(session.baseName));
    } else {
      if (session.writer.replaces(input)) return failJoin(session, session.writer.failure());
      session.currentFrame = session.writer.addFrameSlot();
      keepAsPrevious(session);
      underneath = session.prevFrame.pixels();
    }
    PictureArea area;
    Failure why;
    const Status read = readOpenPicture(session.platform, session.stream, picture.release(), session.curFrame,
                                        colours.readTarget(), underneath, &area, &why);
    if (read == Status::Failed) {
      why.file = makeFileName(name, text::PCX);
      return failJoin(session, std::move(why));
    }
    colours.take(read, session.curFrame, area, name);
    session.print(text::PROGRESS_MARK);
    storeFrame(session);
    storedCount = u16(storedCount + 1);
    if (checkAbort(session)) {
      stoppedByUser = true;
      break;
    }
  }

  if (!stoppedByUser) {
    // The loop record (anim/anim_format.h) turns the last picture back into the first: frame 1 is
    // picture 1 read over the blank frame, and so is the frame it leads to (read over the last
    // picture, a picture 1 that is smaller than the frame or has no palette would leave some of
    // that picture).
    session.currentFrame = session.writer.addFrameSlot();
    keepAsPrevious(session);
    fillBitmap(session.curFrame, BLANK_COLOUR);
    const std::string first = pictureName(session, 1);
    PictureArea area;
    Failure why;
    const Status read = readPicture(session.platform, session.stream, first, session.curFrame, colours.readTarget(),
                                    nullptr, &area, &why);
    if (read == Status::Failed) return failJoin(session, std::move(why));
    colours.take(read, session.curFrame, area, first, true);
    storeFrame(session);
    session.currentFrame = session.writer.markLoopRecord();
  }

  if (!ok(session.writer.closeAnim())) {
    session.failure = session.writer.failure();
    return Status::Failed;
  }
  session.print(text::animHasFrames(storedCount));
  if (colours.foreignCount() != 0)
    session.note = text::foreignColoursNote(makeFileName(colours.firstForeign(), text::PCX), colours.foreignCount(),
                                            makeFileName(colours.paletteSource(), text::PCX));
  return Status::Ok;
}

}  // namespace vx
