// The one buffered file stream through which pictures are read and written a byte at a time.
//
// The stream owns no file: every call is given the handle, and the handle's position is the
// file's. Reads and writes are never mixed within one opening. The buffer is taken at the opening
// (the largest of 16384, 8192, ... 512 bytes that still leaves 4096 bytes obtainable) and given
// back at the close, so it is held only while one picture is read or written; without one, every
// request goes straight to the file.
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

  // Takes the buffer, or keeps a block already held; empties the buffer without writing it and
  // clears readFailed. Without memory for a buffer the stream works unbuffered, so this cannot fail.
  void streamOpen(bool writeMode);
  // count when all bytes were delivered, 0 when the end of the file came first, -1 on a read
  // error (which also sets readFailed). Unbuffered, the file's own result.
  std::int32_t streamRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count);
  // Empties the buffer and reads up to count bytes (at most its size) into it from where the file
  // is, as a read ahead of streamRead would. Returns what the file gave: the bytes read, 0 at its
  // end, -1 on a read error (which also sets readFailed); 0 without a buffer.
  std::int32_t streamPrefetch(FileHandle handle, std::uint16_t count);
  // 1 with the byte stored, 0 at the end of the file, -1 on a read error.
  int streamReadByte(FileHandle handle, std::uint8_t& destination) {
    // The row decoder calls this once per code byte: serve it without leaving the header.
    if (bufferPosition_ < fillCount_) {
      destination = bufferBlock_[bufferPosition_++];
      return 1;
    }
    return streamRead(handle, &destination, 1);
  }
  // count when all bytes were taken, -1 when a write to the file failed (the buffered bytes are
  // then lost). Unbuffered, the file's own result.
  std::int32_t streamWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
    // The row encoder writes every count and value byte by itself. bufferSize_ is never below
    // 512 while a block is held, so a single byte never takes the bypass for large requests.
    if (count == 1 && bufferPosition_ < bufferSize_) {
      bufferBlock_[bufferPosition_++] = *source;
      return 1;
    }
    return writeThrough(handle, source, count);
  }
  // 0 when nothing was waiting (or in read mode, or without a block); else the number of bytes
  // written, or -1 when fewer than were waiting reached the file.
  std::int32_t streamFlush(FileHandle handle);
  // Failed when, in write mode, the final flush failed. Always gives the block back; readFailed
  // stays as it is until the next streamOpen.
  [[nodiscard]] Status streamClose(FileHandle handle);
  // True when a read of the file failed (-1, an I/O error, not the end of the file) since the
  // last streamOpen. A reader that takes a failed read as the end of its data (the PCX rows, whose
  // missing pixels become 0) asks afterwards whether that end was real.
  [[nodiscard]] bool readFailed() const { return readFailed_; }

  // Direct access to the buffer for the picture coders' inner loops, with the same effect as
  // the same bytes moved one request at a time. Reading: unreadCount() bytes wait at
  // bufferCursor(); consume(n) takes n of them. Writing: freeSpace() bytes may be stored at
  // bufferCursor(); consume(n) adds the first n to the waiting bytes. Both counts are 0 without a
  // block, so an unbuffered stream is only ever used through the requests above.
  std::uint8_t* bufferCursor() const { return bufferBlock_ + bufferPosition_; }
  std::uint16_t unreadCount() const { return static_cast<std::uint16_t>(fillCount_ - bufferPosition_); }
  std::uint16_t freeSpace() const { return static_cast<std::uint16_t>(bufferSize_ - bufferPosition_); }
  void consume(std::uint16_t count) { bufferPosition_ = static_cast<std::uint16_t>(bufferPosition_ + count); }

  std::uint16_t bufferSize() const { return bufferSize_; }
  std::uint16_t fillCount() const { return fillCount_; }
  std::uint16_t bufferPosition() const { return bufferPosition_; }
  bool writeMode() const { return writeMode_; }

 private:
  std::int32_t writeThrough(FileHandle handle, const std::uint8_t* source, std::uint16_t count);
  // Every read of the file goes through here, so that readFailed sees them all.
  std::int32_t fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count);

  Platform& platform_;
  std::uint8_t* bufferBlock_ = nullptr;
  std::uint16_t bufferSize_ = 0;
  std::uint16_t fillCount_ = 0;
  std::uint16_t bufferPosition_ = 0;
  bool writeMode_ = false;
  bool readFailed_ = false;
};

}  // namespace vx
