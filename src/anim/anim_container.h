// The one anim of a run: its front in memory, the one page in LpBuffer, the record locator, and
// the join side that grows a new anim record by record and writes it out.
//
// A new anim is written to a temporary file beside name.ANM and renamed over it only when it
// is complete, so that a join that fails or stops part-way leaves an earlier name.ANM as it was.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>

#include "anim/anim_format.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "platform/platform.h"

namespace vx {

// The located record, inside LpBuffer.
struct RecordCursor {
  std::uint16_t recordIndex = 0, recordOffset = 0, recordSize = 0, headerSize = 0, bodyOffset = 0, bodySize = 0;
};

// The page in LpBuffer. While a page is in memory its descriptor here is the current one; the
// LpTable entry catches up whenever the page is written or its layout changes.
struct CurrentLp {
  std::uint16_t lpIndex = NO_LP;
  std::uint16_t dataOffset = 0;  // first byte of the page's first record in LpBuffer
  LpDescriptor descriptor;
};

class AnimContainer {
 public:
  // lpBuffer: LP_BUFFER_BYTES bytes, owned by the caller for the container's whole life.
  AnimContainer(Platform& platform, std::uint8_t* lpBuffer);
  // Closes an open anim; an unfinished new anim's temporary file is removed.
  ~AnimContainer();
  AnimContainer(const AnimContainer&) = delete;
  AnimContainer& operator=(const AnimContainer&) = delete;

  // --- reading an anim ---
  // 0: open and valid; 1: cannot be opened. An invalid file is closed and ends the program
  // silently (silentStop). The file is opened for reading only and never written.
  std::uint16_t openAnim(const std::string& baseName);
  // Stores the rate in the header in memory, 0 taken as DEFAULT_FPS; returns what was stored.
  std::uint16_t setFramesPerSecond(std::uint16_t fps);
  // Makes record frame - 1 (record 0 for frame 0) the located record, loading its page when the
  // page in memory does not hold it. LP1, LP2, LP6, LP7; a record without its tag, or one that
  // does not hold its own header, ends the program silently.
  void locateFrame(std::uint16_t frame);
  // The located record's body; always inside the page's records.
  std::span<const std::uint8_t> locatedBody() const;
  const RecordCursor& cursor() const { return cursor_; }
  std::uint16_t frameCount() const { return frameCount_; }
  std::uint16_t totalRecords() const { return totalRecords_; }
  std::uint16_t lpCount() const { return lpCount_; }
  Palette& palette() { return palette_; }

  // --- writing a new anim ---
  // Creates the temporary file (silentStop when it cannot be created) and a one-frame anim whose
  // record 0 is 'B', 0 and blankBody, written as page 0, read back and located.
  void createAnim(const std::string& baseName, std::span<const std::uint8_t> blankBody);
  // Appends an empty record behind the located last record, for frame currentFrame + 1, and
  // locates it; currentFrame and frameCount go up by one.
  void addFrameSlot(std::uint16_t& currentFrame);
  // Makes body (at most MAX_LONE_BODY bytes) the body of the located record, the last of its
  // page. When the page has no room, its older records go to a slot of their own (NewLp when
  // that write fails) and the record keeps the page to itself.
  void storeRecord(std::span<const std::uint8_t> body);
  // The record just stored is the loop record: frameCount and currentFrame go down by one.
  void markLoopRecord(std::uint16_t& currentFrame);
  // Writes the page in memory and the front, then puts the file in place as name.ANM.
  // 0: the complete anim is in place (or no anim was open); 1: it could not be written
  // completely, and the temporary file is gone. LPH when the counts disagree (nothing put in
  // place then either). An anim opened for reading is only closed.
  int closeAnim();
  // Gives up a new anim: closes and removes its temporary file; an earlier name.ANM is untouched.
  // An anim opened for reading is closed.
  void discardAnim();

  // --- page cache, page writer, page layout ---
  // The first slot in use whose page holds the record; LP6 when none does.
  std::uint16_t findPageOfRecord(std::uint16_t record) const;
  void loadPage(std::uint16_t slot);
  // Loads again the slot named by CurrentLp when it is in use.
  void reloadPage();
  // Writes the page image of CurrentLp (size entries from sizeTableStart on) to its slot, with
  // one retry; enters its descriptor in the LpTable. 0 written, 1 failed twice.
  std::uint16_t writePage();
  void flushPage();
  // Writes records first .. last of the page in memory as a page of their own in a new slot.
  std::uint16_t moveRecordsToNewPage(std::uint16_t first, std::uint16_t last);
  // A free slot in use, else the next new one; LPK when all 256 are taken.
  std::uint16_t allocatePageSlot();
  // Moves the records to follow the size table, after recordCount changed.
  void rebaseRecords();
  // LpBuffer's page header and the LpTable entry brought in line with CurrentLp.
  void refreshPageHeader();

  // --- state, for checks ---
  bool isOpen() const { return animHandle_ != 0; }
  const CurrentLp& currentLp() const { return currentLp_; }
  std::span<const std::uint16_t> recordSizeTable() const { return {recordSizes_.data(), currentLp_.descriptor.recordCount}; }
  bool pageDirty() const { return pageDirty_; }
  LpDescriptor lpEntry(std::uint16_t slot) const;
  std::span<const std::uint8_t> header() const { return animHeader_; }
  std::uint16_t framesPerSecond() const;
  std::span<std::uint8_t> auxHeader() { return auxHeader_; }
  // The LpTable in memory; writable so that a test can plant what a foreign file might hold.
  std::span<std::uint8_t> lpTableBytes() { return lpTable_; }
  // The temporary file of the new anim being written, empty otherwise.
  const std::string& tempPath() const { return tempPath_; }

 private:
  enum class Mode { Closed, Reading, Writing };

  void setLpEntry(std::uint16_t slot, const LpDescriptor& lp);
  std::uint16_t writePageOnce();
  bool writeFrontOnce();
  [[noreturn]] void refuseOpenFile();
  void resetPageState();

  Platform& platform_;
  std::uint8_t* lpBuffer_;

  Mode mode_ = Mode::Closed;
  FileHandle animHandle_ = 0;
  std::string targetPath_;
  std::string tempPath_;

  std::array<std::uint8_t, ANIM_HEADER_BYTES> animHeader_{};
  std::array<std::uint8_t, AUX_HEADER_BYTES> auxHeader_{};
  Palette palette_{};
  std::array<std::uint8_t, LP_TABLE_BYTES> lpTable_{};

  std::uint16_t lpCount_ = 0;
  std::uint16_t totalRecords_ = 0;
  std::uint16_t frameCount_ = 0;

  CurrentLp currentLp_;
  std::array<std::uint16_t, MAX_RECORDS_PER_LP> recordSizes_{};
  RecordCursor cursor_;
  std::uint16_t sizeTableStart_ = 0;
  bool pageDirty_ = false;
  // Slots whose last write failed twice: their image in the file cannot be trusted until a
  // later write of the same slot succeeds.
  std::bitset<MAX_LPS> unwrittenSlots_;
};

}  // namespace vx
