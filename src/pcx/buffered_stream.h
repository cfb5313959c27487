// The one buffered file stream through which pictures are read and written a byte at a time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vx {

inline constexpr std::uint16_t STREAM_BUFFER_MAX = 16384;
inline constexpr std::uint16_t STREAM_BUFFER_MIN = 512;
inline constexpr std::uint16_t STREAM_RESERVE_BYTES = 4096;

class BufferedStream {
 public:
  explicit BufferedStream(Platform& platform) : platform_(platform) {}
  ~BufferedStream() { platform_.freeBlock(bufferBlock_); }
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  int streamOpen(bool writeMode);
  std::int32_t streamRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count);
  int streamReadByte(FileHandle handle, std::uint8_t& destination);
  std::int32_t streamWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count);
  std::int32_t streamFlush(FileHandle handle);
  int streamClose(FileHandle handle);

  std::uint16_t bufferSize() const { return bufferSize_; }
  std::uint16_t fillCount() const { return fillCount_; }
  std::uint16_t bufferPosition() const { return bufferPosition_; }
  bool writeMode() const { return writeMode_; }

 private:
  Platform& platform_;
  std::uint8_t* bufferBlock_ = nullptr;
  std::uint16_t bufferSize_ = 0;
  std::uint16_t fillCount_ = 0;
  std::uint16_t bufferPosition_ = 0;
  bool writeMode_ = false;
};

}  // namespace vx
