// The PCX rows' differential harness: the row encoder and the row decoder in the chosen instruction
// set form against their reference forms (encodePcxRowReference, readPcxRowsReference) on the
// fake platform, comparing the file bytes or the pixels and the file calls. A difference names the
// case, the form and the buffer budget, and the first byte or pixel that differs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/instruction_sets.h"
#include "pcx/pcx.h"
#include "picture_fixture.h"
#include "support/kernel_forms.h"

namespace vx::test {

inline std::string formName() { return instructionSetName(chosenInstructionSet()); }

// Where two byte strings first differ, as text ("" when they do not).
inline std::string firstDifference(const std::vector<std::uint8_t>& fast, const std::vector<std::uint8_t>& reference,
                                   const char* what) {
  const auto differ = std::mismatch(fast.begin(), fast.end(), reference.begin(), reference.end());
  if (differ.first == fast.end() && differ.second == reference.end()) return "";
  const auto at = differ.first - fast.begin();
  std::string text = "first different " + std::string(what) + " at " + std::to_string(at) + " (fast ";
  text += differ.first == fast.end() ? std::string("ends") : std::to_string(*differ.first);
  text += ", reference ";
  text += differ.second == reference.end() ? std::string("ends") : std::to_string(*differ.second);
  return text + "; sizes " + std::to_string(fast.size()) + " and " + std::to_string(reference.size()) + ")";
}

// ---- The row encoder ----------------------------------------------------------------------------

// The rows of `pixels`, `width` each, written by the fast form (in the chosen instruction set) or
// the reference after `lead` one-pixel codes (so that the buffer's end falls at another place),
// with the write call `failWrite` failing when set.
struct EncodedRows {
  std::vector<std::uint8_t> file;
  std::uint64_t writeCalls = 0;
  bool allOk = true;
};

inline EncodedRows encodeRowsBy(bool referenceForm, const std::vector<std::uint8_t>& pixels, std::size_t width,
                                std::uint64_t budget, std::size_t lead = 0, std::uint64_t failWrite = 0) {
  PictureSetting s;
  s.platform.memoryBudget = budget;
  if (failWrite != 0) s.platform.failNext(FakePlatform::Call::Write, failWrite);
  const FileHandle file = s.platform.fileCreate("F");
  s.stream.streamOpen(true);
  PcxCodec codec(s.platform, s.stream);
  EncodedRows e;
  std::vector<std::uint8_t> leading(lead);
  for (std::size_t i = 0; i < lead; ++i) leading[i] = static_cast<std::uint8_t>(i % 2);
  if (lead > 0)
    e.allOk = codec.encodePcxRowReference(leading.data(), static_cast<std::uint16_t>(lead), file) == Status::Ok;
  for (std::size_t y = 0; e.allOk && y * width < pixels.size(); ++y) {
    const std::uint8_t* row = pixels.data() + y * width;
    const auto count = static_cast<std::uint16_t>(width);
    e.allOk = (referenceForm ? codec.encodePcxRowReference(row, count, file) : codec.encodePcxRow(row, count, file)) ==
              Status::Ok;
  }
  e.allOk = s.stream.streamClose(file) == Status::Ok && e.allOk;
  e.file = s.platform.contents("F");
  e.writeCalls = s.platform.callCount(FakePlatform::Call::Write);
  return e;
}

// The fast form against the reference on the same rows: both succeed, with the same file bytes and
// the same write calls.
inline void expectEncodersAgree(const std::vector<std::uint8_t>& pixels, std::size_t width, std::uint64_t budget,
                                std::size_t lead, const std::string& what) {
  const EncodedRows fast = encodeRowsBy(false, pixels, width, budget, lead);
  const EncodedRows reference = encodeRowsBy(true, pixels, width, budget, lead);
  const std::string where = "PCX row encoder case \"" + what + "\", form " + formName() + ", width " +
                            std::to_string(width) + ", budget " + std::to_string(budget) + ", lead " +
                            std::to_string(lead);
  EXPECT_TRUE(fast.allOk) << where << ": the fast form failed";
  EXPECT_TRUE(reference.allOk) << where << ": the reference failed";
  EXPECT_TRUE(fast.file == reference.file) << where << ": " << firstDifference(fast.file, reference.file, "file byte");
  EXPECT_EQ(fast.writeCalls, reference.writeCalls) << where << ": write calls";
}

// ---- The row decoder ----------------------------------------------------------------------------

// The stream buffer budgets a decode case is tried with by default: a roomy buffer, the smallest
// one, and none.
inline const std::vector<std::uint64_t> DECODE_BUDGETS = {std::uint64_t{1} << 20, std::uint64_t{512 + 4096},
                                                          UNBUFFERED_BUDGET};

// One case: a whole PCX file (made by a test's generator), the buffer budgets to try it with, and
// whether the fast side reads it as readPicture does (header, rows and palette by name) or as
// readPcxHeader then readPcxRows.
struct RowDecodeCase {
  std::string name;
  std::vector<std::uint8_t> file;
  std::vector<std::uint64_t> budgets = DECODE_BUDGETS;
  bool wholePicture = false;
};

struct DecodedRows {
  std::vector<std::uint8_t> pixels;
  std::uint64_t readCalls = 0;
  bool allOk = true;
};

// The file's rows decoded over a bitmap of 0xEE by the fast form (in the chosen instruction set) or
// the reference.
inline DecodedRows decodeRowsBy(bool referenceForm, const std::vector<std::uint8_t>& file, std::uint64_t budget,
                                bool wholePicture = false) {
  PictureSetting s;
  std::fill(s.pixels.begin(), s.pixels.end(), 0xEE);
  s.platform.memoryBudget = budget;
  s.platform.putFile("IN.PCX", file);
  DecodedRows d;
  if (wholePicture && !referenceForm) {
    d.allOk = readPicture(s.platform, s.stream, "IN", s.bitmap, s.palette) == Status::Ok;
  } else {
    const OpenedFile opened = s.platform.fileOpen("IN.PCX", Access::ReadOnly);
    const FileHandle handle = opened.handle;
    s.stream.streamOpen(false);
    {
      PcxCodec codec(s.platform, s.stream);
      PictureInfo info;
      d.allOk = ok(codec.readPcxHeader(opened, s.palette, info));
      if (d.allOk && referenceForm) codec.readPcxRowsReference(handle, s.bitmap, info);
      if (d.allOk && !referenceForm) codec.readPcxRows(handle, s.bitmap, info);
    }
    static_cast<void>(s.platform.fileClose(handle));
  }
  d.pixels = s.pixels;
  d.readCalls = s.platform.callCount(FakePlatform::Call::Read);
  return d;
}

// The case in every instruction set form, with each of its budgets: both read it, with the same
// pixels and the same read calls.
inline void expectDecodersAgree(const RowDecodeCase& c) {
  for (const std::uint64_t budget : c.budgets) {
    const DecodedRows reference = decodeRowsBy(true, c.file, budget);
    forEachInstructionSet([&] {
      const DecodedRows fast = decodeRowsBy(false, c.file, budget, c.wholePicture);
      const std::string where =
          "PCX row decoder case \"" + c.name + "\", form " + formName() + ", budget " + std::to_string(budget);
      EXPECT_TRUE(fast.allOk) << where << ": the fast side failed to read the picture";
      EXPECT_TRUE(reference.allOk) << where << ": the reference failed to read the header";
      EXPECT_TRUE(fast.pixels == reference.pixels)
          << where << ": " << firstDifference(fast.pixels, reference.pixels, "pixel");
      EXPECT_EQ(fast.readCalls, reference.readCalls) << where << ": read calls";
    });
  }
}

}  // namespace vx::test
