// The delta scan's masks (internal to the codec room).
//
// Before the scan, two bits for every input byte p (word p / 64, bit p % 64): "equals its
// reference" (unchanged) and "equals the byte before it" (same; never for byte 0). Every decision of
// the scan is a pattern of these bits, so each state finds the byte at which it has to act by one
// bit scan over a window of 64 bytes, and the bytes in between are never looked at one by one.
//
// The masks have a portable form (eight bytes at a time in plain words, delta_masks.cpp) and one
// for each instruction set with wider compares (delta_masks_sse2.cpp, delta_masks_avx2.cpp); all
// give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::codec {

struct ScanMasks {
  // Rows of a scan end at lastRowStart + lastRowLength at most, two 16-bit counts; two more words
  // let a window be read from any byte up to the end.
  static constexpr std::size_t WORDS = (2u * 65535u + 63u) / 64u + 2u;
  std::uint64_t unchanged[WORDS];
  std::uint64_t same[WORDS];
};

// Fills the masks of the `end` bytes of a scan, and zeros from there to the second word after the
// one that holds byte `end`, so that windows from any byte up to `end` read only set words. The
// words are made by the form of the chosen instruction set.
void fillScanMasks(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t end, ScanMasks& masks);

// The forms of the whole words [fromWord, toWord) (fromWord at least 1: each word reads the byte
// before it).
void maskWordsPortable(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t fromWord,
                       std::uint32_t toWord, ScanMasks& masks);
void maskWordsSse2(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t fromWord,
                   std::uint32_t toWord, ScanMasks& masks);
void maskWordsAvx2(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t fromWord,
                   std::uint32_t toWord, ScanMasks& masks);

}  // namespace vx::codec
