// Reading an anim: its front (anim_format.h) in memory, the one page in LpBuffer (the page block,
// core/frame.h), and the record locator.
//
// The file is opened for reading only and never written. Only the page that holds the record
// asked for is in LpBuffer; locating a record of that page reads nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "anim/page_layout.h"
#include "core/frame.h"
#include "platform/platform.h"

namespace vx {

class AnimReader {
 public:
  // lpBuffer: LP_BUFFER_BYTES bytes, owned by the caller for the reader's whole life.
  AnimReader(Platform& platform, std::uint8_t* lpBuffer) : platform_(platform), lpBuffer_(lpBuffer) {}
  ~AnimReader() { close(); }
  AnimReader(const AnimReader&) = delete;
  AnimReader& operator=(const AnimReader&) = delete;

  // Ok: open and valid. Failed: the file cannot be opened (failure() says why). A file that is
  // not a valid anim is closed and ends the program silently (silentStop), with the check it
  // failed as the reason; so do the stops of locateFrame, with the frame.
  [[nodiscard]] Status openAnim(const std::string& baseName);
  [[nodiscard]] const Failure& failure() const { return failure_; }
  // Makes record frame - 1 (record 0 for frame 0) the located record, loading its page when the
  // page in memory does not hold it. LP1, LP2, LP6, LP7; a record without its tag, or one that
  // does not hold its own header, ends the program silently.
  void locateFrame(std::uint16_t frame);
  // The located record's body; always inside the page's records.
  [[nodiscard]] std::span<const std::uint8_t> locatedBody() const;

  // What openAnim derived from the front: frames (the loop record, anim_format.h, not counted),
  // records, pages.
  [[nodiscard]] std::uint16_t frameCount() const { return front_.frameCount; }
  [[nodiscard]] std::uint16_t totalRecords() const { return front_.totalRecords; }
  [[nodiscard]] std::uint16_t lpCount() const { return front_.lpCount; }
  // The rate, 0 in the file taken as DEFAULT_FPS.
  [[nodiscard]] std::uint16_t framesPerSecond() const { return readU16(front_.header, anim_header::FRAMES_PER_SECOND); }
  [[nodiscard]] const Palette& palette() const { return front_.palette; }
  // The open anim, NO_FILE before openAnim.
  [[nodiscard]] FileHandle handle() const { return animHandle_; }
  // Which file the open anim is, as its opening saw it; none before openAnim.
  [[nodiscard]] const std::optional<FileIdentity>& identity() const { return animIdentity_; }

 private:
  // The first page in use that holds the record; LP6 when none does.
  [[nodiscard]] std::uint16_t findPageOfRecord(std::uint16_t record) const;
  void loadPage(std::uint16_t lpIndex);
  [[noreturn]] void refuseOpenFile(Failure failure);
  // The failure at the record being located, named by the anim.
  [[nodiscard]] Failure atFrame(Why why, std::int64_t a = 0) const;
  void close();

  Platform& platform_;
  std::uint8_t* lpBuffer_;
  FileHandle animHandle_ = NO_FILE;
  std::optional<FileIdentity> animIdentity_;
  std::string fileName_;
  Failure failure_;
  std::uint16_t locatingRecord_ = 0;

  AnimFront front_;
  PageInMemory page_;
  // The located record.
  RecordPlace cursor_;
};

}  // namespace vx
