/*
 * Checks which buffer size a BufferedStream settles on under a memory budget, when its reads and
 * writes reach the file, and what remains in it after a failure. The tests run it on a
 * FakePlatform, whose budget, disk capacity and faults set the scene and whose call counts show
 * whether the buffer was used. ReadSetting and WriteSetting prepare the file first, then set the
 * budget and call streamOpen, as that is when the buffer is allocated. The handle is passed anew
 * with each read, write, flush and close.
 */
#include "pcx/buffered_stream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

#include "platform/fake_platform.h"

namespace vx {
namespace {

// Makes data in which a misplaced block shows. Multiplying by 13 gives 256 different values in a
// row, and i / 256 shifts each further run by one: byte 0 is 0, byte 256 is 1 and byte 512 is 2.
// Without the shift, data displaced by a whole buffer would look right.
std::vector<std::uint8_t> counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  return bytes;
}

struct StreamBudgetCase {
  std::optional<std::uint64_t> budget;
  // 0 means that no buffer could be had and the stream works without one.
  std::uint16_t expectedSize;
  // googletest finds this function by its name and uses it to show the case in its messages.
  friend void PrintTo(const StreamBudgetCase& c, std::ostream* out) {
    *out << (c.budget ? std::to_string(*c.budget) : std::string("unlimited")) << " bytes free";
  }
};

class StreamBufferSize : public ::testing::TestWithParam<StreamBudgetCase> {};

TEST_P(StreamBufferSize, IsTheLargestThatLeavesTheReserve) {
  FakePlatform platform;
  platform.memoryBudget = GetParam().budget;
  BufferedStream stream(platform);
  stream.streamOpen(true);
  EXPECT_EQ(stream.bufferSize(), GetParam().expectedSize);
  // The 4096-byte test block went back at once; only the buffer itself is held.
  EXPECT_EQ(platform.bytesInUse(), GetParam().expectedSize);
  // No file is open under handle 1, so a write to it would fail. Ok thus also shows that nothing
  // was written for an empty buffer.
  EXPECT_EQ(stream.streamClose(1), Status::Ok);
  EXPECT_EQ(platform.bytesInUse(), 0u);
  EXPECT_EQ(stream.bufferSize(), 0);
}

// A size needs its own bytes plus 4096 free. The cases lie at that limit or 16 bytes, one
// paragraph, below it: 20480 still gives 16384, while 20464 gives 8192. 512 is the smallest size:
// with 4592 bytes free there is no buffer, although 256 + 4096 would fit.
INSTANTIATE_TEST_SUITE_P(Budgets, StreamBufferSize,
                         ::testing::Values(StreamBudgetCase{std::nullopt, 16384}, StreamBudgetCase{16384 + 4096, 16384},
                                           StreamBudgetCase{16384 + 4096 - 16, 8192},
                                           StreamBudgetCase{8192 + 4096 - 16, 4096},
                                           StreamBudgetCase{1024 + 4096, 1024}, StreamBudgetCase{512 + 4096, 512},
                                           StreamBudgetCase{512 + 4096 - 16, 0}, StreamBudgetCase{0, 0}),
                         [](const ::testing::TestParamInfo<StreamBudgetCase>& param) {
                           // googletest wants unique test names without spaces or punctuation; the
                           // differing budgets provide that.
                           const auto& budget = param.param.budget;
                           return budget ? std::to_string(*budget) + "BytesFree" : std::string("Unlimited");
                         });

// The requests are logged in paragraphs of 16 bytes, so 16384, 4096 and 8192 bytes appear as 1024,
// 256 and 512.
TEST(BufferedStream, TriesSizesByHalvingWithAReserveTestForEach) {
  FakePlatform platform;
  platform.memoryBudget = 16384 + 4096 - 16;
  BufferedStream stream(platform);
  stream.streamOpen(false);
  // 16384 granted, 4096 refused beside it, 16384 given back; 8192 granted, 4096 granted.
  EXPECT_EQ(platform.paragraphRequests, (std::vector<std::uint32_t>{1024, 256, 512, 256}));
  // The reserve block is given back after the test, which leaves the 8192-byte buffer alone.
  EXPECT_EQ(platform.blocksInUse(), 1u);
}

// Memory is unlimited here, so the single injected refusal is the sole reason for the smaller
// size.
TEST(BufferedStream, RefusedFirstBlockFallsToTheNextSize) {
  FakePlatform platform;
  platform.failNext(FakePlatform::Call::Allocation);
  BufferedStream stream(platform);
  stream.streamOpen(true);
  EXPECT_EQ(stream.bufferSize(), 8192);
}

TEST(BufferedStream, ReopeningKeepsTheBlockAndDropsWaitingBytes) {
  FakePlatform platform;
  FileHandle handle = platform.fileCreate("A.PCX");
  BufferedStream stream(platform);
  stream.streamOpen(true);
  auto bytes = counting(10);
  ASSERT_EQ(stream.streamWrite(handle, bytes.data(), 10), 10);
  std::uint64_t allocations = platform.callCount(FakePlatform::Call::Allocation);
  platform.memoryBudget = 0;  // a second buffer could not be had
  stream.streamOpen(true);
  EXPECT_EQ(platform.callCount(FakePlatform::Call::Allocation), allocations);
  EXPECT_EQ(stream.bufferSize(), 16384);
  EXPECT_EQ(stream.bufferPosition(), 0);
  EXPECT_EQ(stream.streamClose(handle), Status::Ok);
  // The ten bytes were still in the buffer when the stream was opened again, and neither that nor
  // the close wrote them.
  EXPECT_TRUE(platform.contents("A.PCX").empty());
}

TEST(BufferedStream, SecondCloseIsHarmless) {
  FakePlatform platform;
  FileHandle handle = platform.fileCreate("A.PCX");
  BufferedStream stream(platform);
  stream.streamOpen(true);
  std::uint8_t byte = 7;
  stream.streamWrite(handle, &byte, 1);
  EXPECT_EQ(stream.streamClose(handle), Status::Ok);
  std::uint64_t writes = platform.callCount(FakePlatform::Call::Write);
  EXPECT_EQ(stream.streamClose(handle), Status::Ok);
  // The same count before and after proves that the waiting byte was not written a second time.
  EXPECT_EQ(platform.callCount(FakePlatform::Call::Write), writes);
  EXPECT_EQ(platform.contents("A.PCX"), std::vector<std::uint8_t>{7});
}

// --- reading ---

struct ReadSetting {
  // The platform has to stand before the stream: members are built in this order and destroyed in
  // reverse, so the stream never outlives the platform it was given.
  FakePlatform platform;
  BufferedStream stream{platform};
  FileHandle handle = 0;
  // The default budget is unlimited and gives the 16384-byte buffer; 512 + 4096 forces the
  // smallest one, so that short data already needs refills.
  explicit ReadSetting(std::vector<std::uint8_t> data, std::optional<std::uint64_t> budget = std::nullopt) {
    platform.putFile("R.PCX", std::move(data));
    handle = platform.fileOpen("R.PCX", Access::ReadOnly).handle;
    platform.memoryBudget = budget;
    stream.streamOpen(false);
  }
};

TEST(BufferedStream, ByteReadsAcrossRefillsThenEndOfFileForGood) {
  auto data = counting(1300);
  ReadSetting s(data, 512 + 4096);
  ASSERT_EQ(s.stream.bufferSize(), 512);
  std::vector<std::uint8_t> got;
  std::uint8_t byte = 0;
  while (s.stream.streamReadByte(s.handle, byte) == 1) got.push_back(byte);
  EXPECT_EQ(got, data);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Read), 4u);  // 512 + 512 + 276, then the end
  // A marker value, to show that a read at the end of the file leaves the caller's byte alone,
  // however often it is repeated.
  byte = 0x77;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.stream.streamReadByte(s.handle, byte), 0);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(s.stream.fillCount(), 0);
    EXPECT_EQ(s.stream.bufferPosition(), 0);
  }
}

// All 100 bytes fit into the buffer, so the first read fetches them and the other 99 must come
// from memory.
TEST(BufferedStream, ServedBytesDoNotTouchTheFile) {
  ReadSetting s(counting(100));
  std::uint8_t byte;
  ASSERT_EQ(s.stream.streamReadByte(s.handle, byte), 1);
  std::uint64_t reads = s.platform.callCount(FakePlatform::Call::Read);
  for (int i = 1; i < 100; ++i) ASSERT_EQ(s.stream.streamReadByte(s.handle, byte), 1);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Read), reads);
  EXPECT_EQ(byte, counting(100)[99]);
}

TEST(BufferedStream, LargeReadIntoEmptyBufferBypassesIt) {
  auto data = counting(20000);
  ReadSetting s(data);
  std::vector<std::uint8_t> got(16384);
  EXPECT_EQ(s.stream.streamRead(s.handle, got.data(), 16384), 16384);
  // The request is as large as the buffer, which stays empty because the bytes went directly to
  // the caller.
  EXPECT_EQ(s.stream.fillCount(), 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  // With a byte taken from the buffer, the same request goes through it.
  std::uint8_t byte;
  // The file now stands at 16384 with 3616 bytes left. This read fetches them into the buffer, so
  // 3615 remain there for the 3000 asked next.
  ASSERT_EQ(s.stream.streamReadByte(s.handle, byte), 1);
  EXPECT_EQ(byte, data[16384]);
  std::vector<std::uint8_t> rest(3000);
  EXPECT_EQ(s.stream.streamRead(s.handle, rest.data(), 3000), 3000);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 16385));
}

// The first byte read leaves 511 in the 512-byte buffer, so a request for 1500 must go on to the
// file in mid-copy.
TEST(BufferedStream, BlockReadSpanningRefills) {
  auto data = counting(2000);
  ReadSetting s(data, 512 + 4096);
  std::uint8_t first;
  ASSERT_EQ(s.stream.streamReadByte(s.handle, first), 1);
  std::vector<std::uint8_t> got(1500);
  EXPECT_EQ(s.stream.streamRead(s.handle, got.data(), 1500), 1500);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 1));
  // The end of the file before the request is met: 0, and the buffer is empty.
  std::vector<std::uint8_t> more(600);
  // 1501 of the 2000 bytes are used up, so 499 remain. A request for 600 reports 0 and not the
  // part that was there.
  EXPECT_EQ(s.stream.streamRead(s.handle, more.data(), 600), 0);
  EXPECT_EQ(s.stream.fillCount(), 0);
}

TEST(BufferedStream, ReadErrorEmptiesTheBufferAndTheNextReadTriesAgain) {
  ReadSetting s(counting(10));
  // The fault hits only the first read. A failed fileRead does not move the position, which is why
  // the second attempt delivers byte 0.
  s.platform.failNext(FakePlatform::Call::Read, 1);
  std::uint8_t byte;
  EXPECT_EQ(s.stream.streamReadByte(s.handle, byte), -1);
  EXPECT_EQ(s.stream.fillCount(), 0);
  EXPECT_EQ(s.stream.streamReadByte(s.handle, byte), 1);
  EXPECT_EQ(byte, counting(10)[0]);
}

TEST(BufferedStream, UnbufferedRequestsGoToTheFileUnchanged) {
  auto data = counting(100);
  // One paragraph too little for the smallest buffer, so the stream runs without one.
  ReadSetting s(data, 512 + 4096 - 16);
  ASSERT_EQ(s.stream.bufferSize(), 0);
  s.platform.shortenNext(FakePlatform::Call::Read, 1, 5);
  std::vector<std::uint8_t> got(50);
  EXPECT_EQ(s.stream.streamRead(s.handle, got.data(), 50), 5);  // a short read is passed on
  std::uint8_t byte;
  std::uint64_t reads = s.platform.callCount(FakePlatform::Call::Read);
  EXPECT_EQ(s.stream.streamReadByte(s.handle, byte), 1);
  // The short read moved the file position by 5, so the next byte follows on without a gap.
  EXPECT_EQ(byte, data[5]);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Read), reads + 1);
}

// --- writing ---

struct WriteSetting {
  FakePlatform platform;
  BufferedStream stream{platform};
  FileHandle handle = 0;
  // The file is created before the budget applies, and streamOpen(true) opens the stream for
  // writing.
  explicit WriteSetting(std::optional<std::uint64_t> budget = std::nullopt) {
    handle = platform.fileCreate("W.PCX");
    platform.memoryBudget = budget;
    stream.streamOpen(true);
  }
  // Shows what has reached the platform; bytes still waiting in the buffer are not in it.
  const std::vector<std::uint8_t>& file() const { return platform.contents("W.PCX"); }
};

TEST(BufferedStream, FullBufferRequestIntoEmptyBufferGoesStraightToTheFile) {
  WriteSetting s;
  auto data = counting(16384);
  EXPECT_EQ(s.stream.streamWrite(s.handle, data.data(), 16384), 16384);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Write), 1u);
  // Nothing waits although 16384 bytes were accepted: the one write took them straight from the
  // caller.
  EXPECT_EQ(s.stream.bufferPosition(), 0);
  EXPECT_EQ(s.file(), data);
}

// The waiting byte and the next 16383 fill the buffer, which is written once; the last byte then
// waits, hence position 1. The close brings the file to all 16385 bytes.
TEST(BufferedStream, FullBufferRequestBehindAWaitingByteIsBuffered) {
  WriteSetting s;
  auto data = counting(16385);
  ASSERT_EQ(s.stream.streamWrite(s.handle, data.data(), 1), 1);
  EXPECT_EQ(s.stream.streamWrite(s.handle, data.data() + 1, 16384), 16384);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Write), 1u);
  EXPECT_EQ(s.file().size(), 16384u);
  EXPECT_EQ(s.stream.bufferPosition(), 1);
  EXPECT_EQ(s.stream.streamClose(s.handle), Status::Ok);
  EXPECT_EQ(s.file(), data);
}

// Filling the last place does not write yet. It takes byte 1025, for which there is no room, to
// send the 1024 before it to the file.
TEST(BufferedStream, ExactlyFullBufferStaysInMemoryUntilRoomIsNeeded) {
  WriteSetting s(1024 + 4096);
  ASSERT_EQ(s.stream.bufferSize(), 1024);
  auto data = counting(1025);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(s.stream.streamWrite(s.handle, &data[static_cast<std::size_t>(i)], 1), 1);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Write), 0u);
  EXPECT_EQ(s.stream.bufferPosition(), 1024);
  ASSERT_EQ(s.stream.streamWrite(s.handle, &data[1024], 1), 1);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Write), 1u);
  EXPECT_EQ(s.stream.streamClose(s.handle), Status::Ok);
  EXPECT_EQ(s.file(), data);
}

// A flush returns the number of bytes written, so 0 is no error: either nothing waits or the
// stream is reading.
TEST(BufferedStream, FlushResults) {
  WriteSetting s;
  EXPECT_EQ(s.stream.streamFlush(s.handle), 0);  // nothing waiting
  auto data = counting(300);
  s.stream.streamWrite(s.handle, data.data(), 300);
  EXPECT_EQ(s.stream.streamFlush(s.handle), 300);
  EXPECT_EQ(s.stream.bufferPosition(), 0);
  EXPECT_EQ(s.file(), data);

  ReadSetting r(counting(50));
  std::uint8_t byte;
  // Fills the buffer with bytes from the file, which the flush must not take for bytes to be
  // written.
  r.stream.streamReadByte(r.handle, byte);
  std::uint64_t writes = r.platform.callCount(FakePlatform::Call::Write);
  EXPECT_EQ(r.stream.streamFlush(r.handle), 0);  // read mode
  EXPECT_EQ(r.platform.callCount(FakePlatform::Call::Write), writes);
  EXPECT_EQ(r.stream.streamClose(r.handle), Status::Ok);
}

TEST(BufferedStream, FailedOrShortFinalFlushFailsTheClose) {
  {
    WriteSetting s;
    s.stream.streamWrite(s.handle, counting(10).data(), 10);
    s.platform.failNext(FakePlatform::Call::Write, 1);
    EXPECT_EQ(s.stream.streamClose(s.handle), Status::Failed);
    // The buffer is released even though the close reports failure.
    EXPECT_EQ(s.platform.blocksInUse(), 0u);
  }
  {
    WriteSetting s;
    // The disk takes 5 of the 10 bytes. fileWrite reports that as a count of 5, but the flush
    // turns it into -1 and drops the rest.
    s.platform.diskCapacity = 5;
    s.stream.streamWrite(s.handle, counting(10).data(), 10);
    EXPECT_EQ(s.stream.streamFlush(s.handle), -1);
    EXPECT_EQ(s.stream.bufferPosition(), 0);
  }
}

// 100 bytes wait and 412 of the next 500 fill the buffer of 512, whose write then fails. The
// waiting bytes are lost too, so after -1 the caller cannot count on the earlier 100.
TEST(BufferedStream, FailedWriteOfTheFullBufferDropsIt) {
  WriteSetting s(512 + 4096);
  auto data = counting(600);
  ASSERT_EQ(s.stream.streamWrite(s.handle, data.data(), 100), 100);
  s.platform.failNext(FakePlatform::Call::Write, 1);
  EXPECT_EQ(s.stream.streamWrite(s.handle, data.data() + 100, 500), -1);
  EXPECT_EQ(s.stream.bufferPosition(), 0);
  EXPECT_EQ(s.stream.streamClose(s.handle), Status::Ok);  // nothing left to write
  EXPECT_TRUE(s.file().empty());
}

TEST(BufferedStream, UnbufferedWritesGoToTheFileOneRequestEach) {
  WriteSetting s(0);
  ASSERT_EQ(s.stream.bufferSize(), 0);
  auto data = counting(3);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.stream.streamWrite(s.handle, &data[i], 1), 1);
  EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Write), 3u);
  // The file holds 3 bytes, so there is room for one of the next three. Without a buffer the short
  // count is handed on, and the close has nothing to write that could fail.
  s.platform.diskCapacity = 4;
  EXPECT_EQ(s.stream.streamWrite(s.handle, data.data(), 3), 1);  // the file's own short count
  EXPECT_EQ(s.stream.streamClose(s.handle), Status::Ok);
}

}  // namespace
}  // namespace vx
