// Opening an anim for reading: the 2816-byte front is read and checked; no page is read yet.

#include <algorithm>

#include "anim/anim_container.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

namespace {

// Turns an existing anim file into the container's state in memory. openAnim copies four blocks of
// the front into member arrays, and the header checks, lpEntry and framesPerSecond then work on
// those copies without further reads. The counts are set only after the checks have passed, and
// resetPageState then drops what an earlier anim left behind. Once the file is open, a failure
// goes through refuseOpenFile and does not return to the caller.
bool headerValid(std::span<const std::uint8_t> header) {
  using namespace anim_header;
  // The record total takes 32 bits in the header but is kept in 16, so larger totals are refused;
  // 65536 would otherwise become 0.
  return std::equal(std::begin(FILE_MAGIC_BYTES), std::end(FILE_MAGIC_BYTES), header.begin() + FILE_MAGIC) &&
         std::equal(std::begin(CONTENT_TAG_BYTES), std::end(CONTENT_TAG_BYTES), header.begin() + CONTENT_TAG) &&
         readU16(header, PAGE_TABLE_SIZE) == MAX_LPS &&
         readU32(header, RECORD_TOTAL) <= 0xFFFF &&
         readU16(header, RECORDS_PER_PAGE_LIMIT) <= MAX_RECORDS_PER_LP &&
         readU16(header, PAGE_TABLE_OFFSET) == LP_TABLE_OFFSET &&
         readU16(header, ANIM_WIDTH) == FRAME_WIDTH && readU16(header, ANIM_HEIGHT) == FRAME_HEIGHT &&
         header[FORMAT_BYTE_29] <= 1 && header[FORMAT_BYTE_31] == 1 && header[FORMAT_BYTE_30] == 0 &&
         header[FORMAT_BYTE_28] == 0;
}

}  // namespace

AnimContainer::AnimContainer(Platform& platform, std::uint8_t* lpBuffer) : platform_(platform), lpBuffer_(lpBuffer) {}

AnimContainer::~AnimContainer() { discardAnim(); }

std::uint16_t AnimContainer::openAnim(const std::string& baseName) {
  discardAnim();
  // Reading is all a split does; asking for write access would turn away a read-only anim.
  const FileHandle handle = openByName(platform_, baseName, text::ANM, Access::ReadOnly);
  // This is the one failure the caller gets to see.
  if (handle == 0) return 1;
  // Stored before the first read, because refuseOpenFile closes animHandle_.
  animHandle_ = handle;
  mode_ = Mode::Reading;

  // Only two seeks are needed: the second header directly follows the first, and the page table
  // directly follows the palette. The reads must keep this order.
  if (platform_.fileSeek(handle, 0, SeekOrigin::Start) == FILE_FAILED ||
      readExact(platform_, handle, animHeader_.data(), ANIM_HEADER_BYTES) != 0 ||
      readExact(platform_, handle, auxHeader_.data(), AUX_HEADER_BYTES) != 0 ||
      platform_.fileSeek(handle, PALETTE_OFFSET, SeekOrigin::Start) == FILE_FAILED ||
      readExact(platform_, handle, palette_.data(), PALETTE_BYTES) != 0 ||
      readExact(platform_, handle, lpTable_.data(), LP_TABLE_BYTES) != 0)
    refuseOpenFile();

  if (!headerValid(animHeader_)) refuseOpenFile();
  // Slots past the table, or a page image larger than LpBuffer, could never be located safely.
  const std::uint16_t pagesInUse = readU16(animHeader_, anim_header::PAGES_IN_USE);
  // Must come before the loop: lpEntry answers a slot past the table with an empty descriptor,
  // which would pass the size checks.
  if (pagesInUse > MAX_LPS) refuseOpenFile();
  for (std::uint16_t slot = 0; slot < pagesInUse; ++slot) {
    const LpDescriptor lp = lpEntry(slot);
    if (lp.recordCount > MAX_RECORDS_PER_LP || lp.byteCount > LP_BUFFER_BYTES || pageImageBytes(lp) > LP_BUFFER_BYTES)
      refuseOpenFile();
  }

  lpCount_ = pagesInUse;
  totalRecords_ = u16(readU32(animHeader_, anim_header::RECORD_TOTAL));
  const auto loopFlag = static_cast<std::int8_t>(animHeader_[anim_header::LOOP_RECORD_FLAG]);
  // The stored total includes a loop record: total 11 with flag 1 gives 10 frames.
  frameCount_ = u16(readU16(animHeader_, anim_header::FRAME_TOTAL) - loopFlag);
  setFramesPerSecond(readU16(animHeader_, anim_header::FRAMES_PER_SECOND));
  resetPageState();
  return 0;
}

void AnimContainer::refuseOpenFile() {
  platform_.fileClose(animHandle_);
  animHandle_ = 0;
  mode_ = Mode::Closed;
  silentStop();
}

// Changes only the header in memory. A rate of 0 is replaced by DEFAULT_FPS, and the caller gets
// the rate actually stored.
std::uint16_t AnimContainer::setFramesPerSecond(std::uint16_t fps) {
  const std::uint16_t stored = fps == 0 ? DEFAULT_FPS : fps;
  writeU16(animHeader_, anim_header::FRAMES_PER_SECOND, stored);
  return stored;
}

std::uint16_t AnimContainer::framesPerSecond() const { return readU16(animHeader_, anim_header::FRAMES_PER_SECOND); }

LpDescriptor AnimContainer::lpEntry(std::uint16_t slot) const {
  if (slot >= MAX_LPS) return {};
  const std::size_t at = std::size_t{slot} * LP_DESCRIPTOR_BYTES;
  return {readU16(lpTable_, at + lp_descriptor::BASE_RECORD), readU16(lpTable_, at + lp_descriptor::RECORD_COUNT),
          readU16(lpTable_, at + lp_descriptor::BYTE_COUNT)};
}

// The slot must be below MAX_LPS; refreshPageHeader checks that before calling.
void AnimContainer::setLpEntry(std::uint16_t slot, const LpDescriptor& lp) {
  const std::size_t at = std::size_t{slot} * LP_DESCRIPTOR_BYTES;
  writeU16(lpTable_, at + lp_descriptor::BASE_RECORD, lp.baseRecord);
  writeU16(lpTable_, at + lp_descriptor::RECORD_COUNT, lp.recordCount);
  writeU16(lpTable_, at + lp_descriptor::BYTE_COUNT, lp.byteCount);
}

void AnimContainer::resetPageState() {
  currentLp_ = CurrentLp{};
  cursor_ = RecordCursor{};
  sizeTableStart_ = 0;
  pageDirty_ = false;
  unwrittenSlots_.reset();
}

}  // namespace vx
