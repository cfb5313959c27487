// The delta codec's differential harness: the fast scan (encodeDeltaStream) in every instruction
// set form that the build and the processor have, against the scan's reference form
// (encodeDeltaStreamReference), on a case made by a test's generator.
//
// A case is the two frames' bytes, the shape of the scan (row length, where the last row starts,
// its length) and its limits (each output limit, with skips and without). For every form, limit
// and skip setting, the fast scan must give the reference's result, the reference's body where it
// fits, and write nothing at or past the limit. A difference is reported once per form and limit
// with the case's name, the form, the shape and the first differing byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/delta_encoder.h"
#include "core/frame.h"
#include "core/instruction_sets.h"
#include "support/kernel_forms.h"

namespace vx::test {

struct DeltaScanCase {
  std::string name;                    // the generator and its round, as the failure names it
  std::vector<std::uint8_t> previous;  // the frame before; at least as many bytes as the scan takes
  std::vector<std::uint8_t> current;
  ScanShape shape{};
  std::vector<std::uint16_t> limits{LP_BUFFER_BYTES};  // output limits, each tried from offset 0
  std::vector<bool> skips{true, false};                // allowSkips settings, each tried
};

// The number of input bytes a scan of this shape takes.
inline std::size_t scanEnd(const ScanShape& shape) {
  return shape.onLastRow ? shape.rowLength : std::size_t{shape.lastRowStart} + shape.lastRowLength;
}

// A block of just the scan's first `end` bytes, so that a read past them shows under the
// sanitizers.
inline std::vector<std::uint8_t> scanBytes(const std::vector<std::uint8_t>& pixels, std::size_t end) {
  return {pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(end)};
}

inline std::string shapeText(const ScanShape& shape) {
  if (shape.onLastRow) return "one row of " + std::to_string(shape.rowLength);
  return "rows of " + std::to_string(shape.rowLength) + ", the last at " + std::to_string(shape.lastRowStart) + " of " +
         std::to_string(shape.lastRowLength);
}

// One scan's outcome, written into a block bigger than its limit so that a byte at or past the
// limit shows.
struct ScanOutcome {
  static constexpr std::uint8_t UNTOUCHED = 0xEE;
  Status status = Status::Failed;
  std::uint16_t size = 0;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(LP_BUFFER_BYTES + 64, UNTOUCHED);
  std::optional<std::size_t> firstWriteAtOrPastLimit;
};

inline ScanOutcome scanBy(bool referenceForm, const std::vector<std::uint8_t>& previous,
                          const std::vector<std::uint8_t>& current, const ScanShape& shape, std::uint16_t limit,
                          bool allowSkips) {
  ScanOutcome out;
  const EncodeTarget target{out.block.data(), 0, limit};
  out.status = referenceForm
                   ? encodeDeltaStreamReference(previous.data(), current.data(), target, out.size, shape, allowSkips)
                   : encodeDeltaStream(previous.data(), current.data(), target, out.size, shape, allowSkips);
  const auto written = std::find_if(out.block.begin() + limit, out.block.end(),
                                    [](std::uint8_t b) { return b != ScanOutcome::UNTOUCHED; });
  if (written != out.block.end()) out.firstWriteAtOrPastLimit = static_cast<std::size_t>(written - out.block.begin());
  return out;
}

inline std::string statusText(const ScanOutcome& o) {
  return ok(o.status) ? "a body of " + std::to_string(o.size) + " bytes" : std::string("no fit");
}

// How the fast outcome differs from the reference's, or nothing when it does not.
inline std::optional<std::string> scanDifference(const ScanOutcome& fast, const ScanOutcome& reference) {
  if (fast.firstWriteAtOrPastLimit)
    return "the fast form wrote at offset " + std::to_string(*fast.firstWriteAtOrPastLimit) + ", at or past the limit";
  if (reference.firstWriteAtOrPastLimit)
    return "the reference wrote at offset " + std::to_string(*reference.firstWriteAtOrPastLimit) +
           ", at or past the limit";
  if (ok(fast.status) != ok(reference.status) || (ok(fast.status) && fast.size != reference.size))
    return "the fast form gave " + statusText(fast) + ", the reference " + statusText(reference);
  if (!ok(fast.status)) return std::nullopt;
  const auto differ = std::mismatch(fast.block.begin(), fast.block.begin() + fast.size, reference.block.begin());
  if (differ.first == fast.block.begin() + fast.size) return std::nullopt;
  return "the bodies differ first at offset " + std::to_string(differ.first - fast.block.begin()) + ": fast " +
         std::to_string(*differ.first) + ", reference " + std::to_string(*differ.second);
}

// The case in every form, at every limit, with and without skips.
inline void expectEveryFormMatchesReference(const DeltaScanCase& c) {
  for (const bool allowSkips : c.skips) {
    for (const std::uint16_t limit : c.limits) {
      const ScanOutcome reference = scanBy(true, c.previous, c.current, c.shape, limit, allowSkips);
      forEachInstructionSet([&] {
        const ScanOutcome fast = scanBy(false, c.previous, c.current, c.shape, limit, allowSkips);
        if (const std::optional<std::string> difference = scanDifference(fast, reference)) {
          ADD_FAILURE() << "delta scan case \"" << c.name << "\", form " << instructionSetName(chosenInstructionSet())
                        << ", " << shapeText(c.shape) << ", limit " << limit
                        << (allowSkips ? ", with skips" : ", without skips") << ": " << *difference;
        }
      });
    }
  }
}

// The reference's body with all the room there is, or nothing when it does not fit.
inline std::optional<std::vector<std::uint8_t>> referenceBody(const std::vector<std::uint8_t>& previous,
                                                              const std::vector<std::uint8_t>& current,
                                                              const ScanShape& shape, bool allowSkips,
                                                              std::uint16_t limit = LP_BUFFER_BYTES) {
  ScanOutcome out = scanBy(true, previous, current, shape, limit, allowSkips);
  if (!ok(out.status)) return std::nullopt;
  out.block.resize(out.size);
  return out.block;
}

}  // namespace vx::test
