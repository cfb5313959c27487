// Writing a new anim: created with a blank first frame, grown record by record at its end, its
// pages written as they fill, and put in place as name.ANM only when it is complete.
//
// The page in LpBuffer (the page block, core/frame.h) stays compact: its records follow the size
// table (anim_format.h) directly
// (dataOffset = 8 + 2 x recordCount) and never pass LP_BUFFER_BYTES. When the page can take no
// more size entries a new page starts; when the newest record's body does not fit, the older
// records move to a new page and the newest keeps the old page number to itself.
//
// The file is written under a temporary name beside name.ANM (ReplacementFile), so that a join
// that fails or stops part-way leaves an earlier name.ANM as it was.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "anim/page_layout.h"
#include "core/frame.h"
#include "platform/platform.h"
#include "platform/replacement_file.h"

namespace vx {

class AnimWriter {
 public:
  // lpBuffer: LP_BUFFER_BYTES bytes, owned by the caller for the writer's whole life.
  AnimWriter(Platform& platform, std::uint8_t* lpBuffer) : platform_(platform), lpBuffer_(lpBuffer) {}
  // An unfinished anim's temporary file is removed.
  ~AnimWriter() = default;
  AnimWriter(const AnimWriter&) = delete;
  AnimWriter& operator=(const AnimWriter&) = delete;

  // Creates the temporary file and a one-frame anim whose record 0 is 'B', 0 and blankBody,
  // written as page 0 and read back. A name.ANM that may not be replaced (refusal() says why),
  // or a temporary file that cannot be created, ends the program silently; page 0 that cannot be
  // read back, LP2.
  void createAnim(const std::string& baseName, std::span<const std::uint8_t> blankBody);
  // Appends an empty record behind the last one and returns the number of its frame.
  [[nodiscard]] std::uint16_t addFrameSlot();
  // Makes body (at most MAX_LONE_BODY bytes, else LPM) the body of the last record. When the page
  // has no room, its older records go to a page of their own (the program stops with the
  // program-bug code NewLp, code::NEW_LP in core/messages.h, when that write fails) and the record
  // keeps the page to itself.
  void storeRecord(std::span<const std::uint8_t> body);
  // The record just stored is the loop record; returns the number of the last frame before it.
  [[nodiscard]] std::uint16_t markLoopRecord();
  // The palette that closeAnim writes.
  [[nodiscard]] Palette& palette() { return front_.palette; }
  // Writes the page in memory and the front, puts the data on disk and the file in place as
  // name.ANM. Ok: the complete anim is in place (or none was being written). Failed: it could not
  // be written completely, and the temporary file is gone. LPH when the counts disagree (nothing
  // is put in place then either).
  [[nodiscard]] Status closeAnim();
  // Gives up the new anim: its temporary file goes; an earlier name.ANM is untouched.
  void discardAnim();
  // True when putting the anim in place would replace the very name of `input` (a picture the
  // join reads, which name.ANM leads to through links); failure() says so then.
  [[nodiscard]] bool replaces(const RunInput& input) {
    if (!file_ || !file_->leadsTo(input)) return false;
    failure_ = file_->failure();
    return true;
  }
  // Why name.ANM was not replaced (createAnim's stop, or replaces), or None.
  [[nodiscard]] Refusal refusal() const { return refusal_; }
  // Why closeAnim gave Failed (the first write that failed, or the commit), or why replaces said
  // true.
  [[nodiscard]] const Failure& failure() const { return failure_; }

 private:
  // Writes the page image (anim_format.h) of the page in memory (size entries from sizeTableStart
  // on) to its place, with one retry, and enters its descriptor in the LpTable: Ok, or Failed
  // twice.
  [[nodiscard]] Status writePage();
  [[nodiscard]] Status writePageOnce();
  void flushPage();
  // Writes records first .. last of the page in memory as a page of their own under a new number.
  [[nodiscard]] Status moveRecordsToNewPage(std::uint16_t first, std::uint16_t last);
  // A free page number in use, else the next new one; LPK when all 256 are taken, for the frame
  // of the record being filled or `framesAhead` frames behind it.
  [[nodiscard]] std::uint16_t allocatePageSlot(std::uint16_t framesAhead);
  // Moves the records to follow the size table, after recordCount changed.
  void rebaseRecords();
  // LpBuffer's page front and the LpTable entry brought in line with the page in memory.
  void refreshPageHeader();
  // Reads page 0 back as the file holds it, its records then behind its size table (LP2).
  void readBackFirstPage();
  [[nodiscard]] Status writeFrontOnce();
  // Notes the system's reason of a write that failed, unless one came before.
  Status writeFailed();
  // The failure named by the anim, at the frame of the record being filled.
  [[nodiscard]] Failure atLastRecord(Why why, std::uint16_t extraFrames = 0) const;

  Platform& platform_;
  std::uint8_t* lpBuffer_;
  std::optional<ReplacementFile> file_;
  Refusal refusal_ = Refusal::None;

  AnimFront front_;
  PageInMemory page_;
  std::uint16_t sizeTableStart_ = 0;
  bool pageDirty_ = false;
  // The record being filled: always the last of the anim and of the page in memory.
  RecordPlace last_;
  // Pages whose last write failed twice: their image in the file cannot be trusted until a later
  // write of the same page succeeds.
  std::bitset<MAX_LPS> unwrittenPages_;
  std::string fileName_;
  Failure failure_;
};

}  // namespace vx
