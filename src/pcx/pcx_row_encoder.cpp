// The writer's rows: encodePcxRow, its portable form and the choice of form (pcx_row_kernels.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/instruction_sets.h"
#include "pcx/pcx.h"
#include "pcx/pcx_row_kernels.h"
#include "pcx/pcx_row_runs.h"

namespace vx {

namespace rows {

namespace {

// One code's bytes as one-byte stream writes.
[[nodiscard]] Status writeCodes(BufferedStream& stream, FileHandle handle, std::uint8_t countByte, bool counted,
                                std::uint8_t value) {
  if (counted && stream.streamWrite(handle, &countByte, 1) != 1) return Status::Failed;
  if (stream.streamWrite(handle, &value, 1) != 1) return Status::Failed;
  return Status::Ok;
}

// The portable look at 64 pixels: the run starts in plain words, no stretches of single pixels.
struct PortableChunks {
  static constexpr bool SINGLES = false;
  static std::uint64_t runStarts(const std::uint8_t* row, std::size_t start, std::size_t count) {
    return runStartsPortable(row, start, count);
  }
};

}  // namespace

Status writeRun(BufferedStream& stream, FileHandle handle, std::uint8_t value, std::size_t length) {
  while (length > 0) {
    const std::size_t run = std::min<std::size_t>(length, PCX_MAX_RUN);
    length -= run;
    const bool counted = run > 1 || value >= 0xC0;
    const std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
    if (stream.freeSpace() >= 2) {
      std::uint8_t* out = stream.bufferCursor();
      out[0] = countByte;
      out[counted ? 1 : 0] = value;
      stream.consume(counted ? 2 : 1);
    } else if (!ok(writeCodes(stream, handle, countByte, counted, value))) {
      return Status::Failed;
    }
  }
  return Status::Ok;
}

Status encodeRowRunsPortable(BufferedStream& stream, FileHandle handle, const std::uint8_t* row, std::uint16_t count) {
  return encodeRowRuns<PortableChunks>(stream, handle, row, count);
}

// At the start of a cache line, as the block forms and the SSE2 form: where the loops fall against
// the lines moves their time by a few per cent on some processors.
template <BlockEncoder blocks>
[[gnu::aligned(64)]] Status encodeRowBlocks(BufferedStream& stream, FileHandle handle, const std::uint8_t* row,
                                            std::uint16_t count) {
  // The blocks while the buffer surely has room for them, then the runs one at a time from the
  // open run's start through writeRun, which goes on with the stream's requests at the
  // buffer's end, until the buffer has been emptied (the blocks take over again from the next
  // run) or the row ends (the row's last pixels short of a block).
  std::size_t x = 0;
  for (;;) {
    std::size_t open = x;
    std::uint8_t* const begin = stream.bufferCursor();
    std::uint8_t* const full = begin + stream.freeSpace();
    std::uint8_t* const end = blocks(row, count, x, open, begin, full);
    stream.consume(static_cast<std::uint16_t>(end - begin));
    x = open;
    const std::size_t room = stream.freeSpace();
    while (x < count) {
      const std::uint8_t value = row[x];
      std::size_t runEnd = x + 1;
      while (runEnd < count && row[runEnd] == value) ++runEnd;
      if (!ok(writeRun(stream, handle, value, runEnd - x))) return Status::Failed;
      x = runEnd;
      if (stream.freeSpace() > room) break;
    }
    if (x >= count) break;
  }
  return Status::Ok;
}

}  // namespace rows

// The rows are the hot path of a split: each row in the form of the chosen instruction set.
Status PcxCodec::encodePcxRow(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  if (count == 0) return Status::Ok;
  switch (chosenInstructionSet()) {
#if defined(VX_X86_KERNELS)
    case InstructionSet::Avx2: return rows::encodeRowBlocks<rows::encodeBlocksAvx2>(stream_, handle, row, count);
    case InstructionSet::Ssse3: return rows::encodeRowBlocks<rows::encodeBlocksSsse3>(stream_, handle, row, count);
    case InstructionSet::Sse2: return rows::encodeRowRunsSse2(stream_, handle, row, count);
#endif
    default: return rows::encodeRowRunsPortable(stream_, handle, row, count);
  }
}

}  // namespace vx
