/*
 * Moves bytes between a file and one memory block, so that small requests need not each reach the
 * platform. streamOpen takes the block, reads or writes pass through it, and streamClose flushes
 * and frees it. bufferPosition_ serves both directions: when reading it is the next byte to
 * deliver, up to fillCount_; when writing it is the number of bytes waiting. The stream remembers
 * no handle, so bytes buffered under one handle must be finished with that same handle.
 */
#include "pcx/buffered_stream.h"

#include <algorithm>
#include <cstring>

namespace vx {

void BufferedStream::streamOpen(bool writeMode) {
  writeMode_ = writeMode;
  if (bufferBlock_ == nullptr) {
    for (std::uint32_t size = STREAM_BUFFER_MAX; size >= STREAM_BUFFER_MIN; size /= 2) {
      std::uint8_t* block = platform_.allocateBlock(size);
      if (block == nullptr) continue;
      // The buffer must not take the last memory there is: someone may still need a little.
      std::uint8_t* reserve = platform_.allocateBlock(STREAM_RESERVE_BYTES);
      // The reserve is only a probe, freed at once; if it fails, the block goes back and half the
      // size is tried.
      if (reserve != nullptr) {
        platform_.freeBlock(reserve);
        bufferBlock_ = block;
        bufferSize_ = static_cast<std::uint16_t>(size);
        break;
      }
      platform_.freeBlock(block);
    }
  }
  bufferPosition_ = 0;
  fillCount_ = 0;
  readFailed_ = false;
}

std::int32_t BufferedStream::fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  const std::int32_t got = platform_.fileRead(handle, destination, count);
  if (got < 0) readFailed_ = true;
  return got;
}

std::int32_t BufferedStream::streamPrefetch(FileHandle handle, std::uint16_t count) {
  bufferPosition_ = 0;
  fillCount_ = 0;
  if (bufferBlock_ == nullptr) return 0;
  const std::int32_t got = fileRead(handle, bufferBlock_, std::min(count, bufferSize_));
  if (got > 0) fillCount_ = static_cast<std::uint16_t>(got);
  return got;
}

std::int32_t BufferedStream::streamRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  if (bufferBlock_ == nullptr) return fileRead(handle, destination, count);
  std::uint16_t available = static_cast<std::uint16_t>(fillCount_ - bufferPosition_);
  // Allowed only with nothing unread, or the file's later bytes would overtake those still in the
  // buffer.
  if (available == 0 && count >= bufferSize_) return fileRead(handle, destination, count);
  std::uint16_t remaining = count;
  // With a 512-byte buffer and 300 bytes unread, a request for 1000 copies 300, refills and copies
  // 512, then refills and copies 188, leaving 324 unread if both refills are full.
  while (remaining > 0) {
    if (available == 0) {
      std::int32_t got = fileRead(handle, bufferBlock_, bufferSize_);
      if (got <= 0) {
        // Empty, so that the next read asks the file again.
        fillCount_ = 0;
        bufferPosition_ = 0;
        return got;
      }
      fillCount_ = static_cast<std::uint16_t>(got);
      bufferPosition_ = 0;
      available = fillCount_;
    }
    std::uint16_t piece = std::min(remaining, available);
    std::memcpy(destination, bufferBlock_ + bufferPosition_, piece);
    destination += piece;
    bufferPosition_ = static_cast<std::uint16_t>(bufferPosition_ + piece);
    available = static_cast<std::uint16_t>(available - piece);
    remaining = static_cast<std::uint16_t>(remaining - piece);
  }
  return count;
}

std::int32_t BufferedStream::writeThrough(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  if (bufferBlock_ == nullptr) return platform_.fileWrite(handle, source, count);
  // Bytes already waiting must reach the file first, so a large request bypasses only an empty
  // buffer.
  if (bufferPosition_ == 0 && count >= bufferSize_) return platform_.fileWrite(handle, source, count);
  std::uint16_t space = static_cast<std::uint16_t>(bufferSize_ - bufferPosition_);
  std::uint16_t remaining = count;
  // With a 512-byte buffer and 500 bytes waiting, a request for 20 stores 12, writes out all 512,
  // then keeps the other 8 waiting.
  while (remaining > 0) {
    // A full buffer stays in memory until a request needs the room, or the flush.
    if (space == 0) {
      std::int32_t written = platform_.fileWrite(handle, bufferBlock_, bufferPosition_);
      bool complete = written == bufferPosition_;
      bufferPosition_ = 0;
      if (!complete) return -1;
      space = bufferSize_;
    }
    std::uint16_t piece = std::min(remaining, space);
    std::memcpy(bufferBlock_ + bufferPosition_, source, piece);
    source += piece;
    bufferPosition_ = static_cast<std::uint16_t>(bufferPosition_ + piece);
    space = static_cast<std::uint16_t>(space - piece);
    remaining = static_cast<std::uint16_t>(remaining - piece);
  }
  return count;
}

std::int32_t BufferedStream::streamFlush(FileHandle handle) {
  // When reading, bufferPosition_ counts delivered bytes, so without the writeMode_ test they
  // would be written back to the file.
  if (bufferBlock_ == nullptr || bufferPosition_ == 0 || !writeMode_) return 0;
  std::uint16_t waiting = bufferPosition_;
  std::int32_t written = platform_.fileWrite(handle, bufferBlock_, waiting);
  bufferPosition_ = 0;
  return written == waiting ? written : -1;
}

Status BufferedStream::streamClose(FileHandle handle) {
  // The flush writes from the block, so it must come before the block is freed; its result is held
  // until the cleanup is done.
  std::int32_t flushed = writeMode_ ? streamFlush(handle) : 0;
  platform_.freeBlock(bufferBlock_);
  bufferBlock_ = nullptr;
  bufferSize_ = 0;
  // Nothing may look served from a buffer that is gone.
  fillCount_ = 0;
  bufferPosition_ = 0;
  return flushed == -1 ? Status::Failed : Status::Ok;
}

}  // namespace vx
