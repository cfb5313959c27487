// Exact copies and fills for the many short operations of a delta stream, where a library call
// costs more than the bytes. Nothing is read or written outside [0, count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vx::codec {

inline void copyExact(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {  // two words that overlap in the middle
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count > 0) {  // 1 to 3 bytes: first, middle and last cover them all
    const std::uint8_t first = from[0], middle = from[count / 2], last = from[count - 1];
    to[0] = first;
    to[count / 2] = middle;
    to[count - 1] = last;
  }
}

inline void fillExact(std::uint8_t* to, std::uint8_t value, std::size_t count) {
  if (count > 16) {
    std::memset(to, value, count);
  } else if (count >= 8) {
    const std::uint64_t word = 0x0101010101010101u * value;
    std::memcpy(to, &word, 8);
    std::memcpy(to + count - 8, &word, 8);
  } else if (count >= 4) {
    const std::uint32_t word = 0x01010101u * value;
    std::memcpy(to, &word, 4);
    std::memcpy(to + count - 4, &word, 4);
  } else if (count > 0) {
    to[0] = value;
    to[count / 2] = value;
    to[count - 1] = value;
  }
}

}  // namespace vx::codec
