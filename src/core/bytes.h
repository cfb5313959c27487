// Little-endian helpers for the file layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx {

// The file formats count in unsigned 16 bits; wrap-around is deliberate where it is used.
template <typename T>
constexpr std::uint16_t u16(T value) {
  return static_cast<std::uint16_t>(value);
}

// True when `size` bytes from `offset` lie within `limit` bytes. The one bounds check for every
// read of outside bytes: it cannot wrap, whatever the three values are.
constexpr bool fits(std::size_t offset, std::size_t size, std::size_t limit) {
  return offset <= limit && size <= limit - offset;
}

inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline std::int16_t readS16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(readU16(bytes, offset));
}

inline void writeU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace vx
