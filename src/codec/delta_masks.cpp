// The scan's masks: the portable form of their words, and the choice of form.
#include "codec/delta_masks.h"

#include <bit>
#include <cstring>

#include "core/instruction_sets.h"

namespace vx::codec {

namespace {

// The masks of `count` (at most 64) bytes from `from`, one byte at a time.
void maskBytes(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t from, std::uint32_t count,
               std::uint64_t& unchanged, std::uint64_t& same) {
  unchanged = 0;
  same = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t p = from + k;
    unchanged |= static_cast<std::uint64_t>(input[p] == reference[p]) << k;
    if (p > 0) same |= static_cast<std::uint64_t>(input[p] == input[p - 1]) << k;
  }
}

// Bit k: byte k of a equals byte k of b (the words loaded little-endian).
std::uint64_t equalByteBits(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t x = a ^ b;
  const std::uint64_t zero = ~(((x & LOW7) + LOW7) | x) & ~LOW7;  // the top bit of each equal byte
  return (zero * 0x0002040810204081u) >> 56;                      // gathered into the top byte
}

std::uint64_t loadWord(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The masks of the 64 bytes from `from` (at least 1), eight at a time.
void maskWord(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t from, std::uint64_t& unchanged,
              std::uint64_t& same) {
  if constexpr (std::endian::native != std::endian::little) {
    maskBytes(input, reference, from, 64, unchanged, same);
  } else {
    unchanged = 0;
    same = 0;
    for (std::uint32_t k = 0; k < 64; k += 8) {
      const std::uint64_t bytes = loadWord(input + from + k);
      unchanged |= equalByteBits(bytes, loadWord(reference + from + k)) << k;
      same |= equalByteBits(bytes, loadWord(input + from + k - 1)) << k;
    }
  }
}

}  // namespace

void maskWordsPortable(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t fromWord,
                       std::uint32_t toWord, ScanMasks& masks) {
  for (std::uint32_t w = fromWord; w < toWord; ++w)
    maskWord(input, reference, 64 * w, masks.unchanged[w], masks.same[w]);
}

void fillScanMasks(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t end, ScanMasks& masks) {
  const std::uint32_t whole = end / 64;
  std::uint32_t w = 0;
  if (whole > 0) {
    maskBytes(input, reference, 0, 64, masks.unchanged[0], masks.same[0]);
    switch (chosenInstructionSet()) {
#if defined(VX_X86_KERNELS)
      case InstructionSet::Avx2: maskWordsAvx2(input, reference, 1, whole, masks); break;
      case InstructionSet::Ssse3:  // no form of its own: the SSE2 one
      case InstructionSet::Sse2: maskWordsSse2(input, reference, 1, whole, masks); break;
#endif
      default: maskWordsPortable(input, reference, 1, whole, masks); break;
    }
    w = whole;
  }
  if (end % 64 != 0) {
    maskBytes(input, reference, 64 * w, end % 64, masks.unchanged[w], masks.same[w]);
    ++w;
  }
  for (; w <= whole + 1; ++w) masks.unchanged[w] = masks.same[w] = 0;
}

}  // namespace vx::codec
