// Every platform call of a small split and a small join fails in turn, alone: a refused
// allocation, a file call that reports an error (or, for the calls that report none, gives the
// answer a failed look gives: the name cannot be told missing, the links cannot be followed), and
// for reads and writes also a short transfer.
// A clean run first gives the calls and the files a run makes; then for each call k a fresh run
// fails call k and is held to what any failure must leave:
//
// - runProgram returns (no exception but the program's own stop escapes, nothing crashes) and
//   every handle is closed;
// - the console is the clean run's output up to some point, then one outcome line the program
//   knows; success means exit status 0, the clean run's console and exactly the clean run's files;
// - every file is byte for byte either as it was before the run or as the clean run made it, and
//   there is no other file (no temporary file is left): a split keeps the new pictures it
//   marked and every earlier one from the failed picture on; a failed join keeps the earlier
//   anim, unless the anim had already been renamed into place when the call failed;
// - what the program gives for the kind of call: the four run blocks refused is the out-of-memory
//   line; the first open finds the input missing; a join survives any one failed or short write
//   (the page and front writers try again); a failed sync, close or rename of a file being
//   written fails the run; a failed close of a file that was only read changes nothing;
// - standard error: nothing after a success, else one line that names a file and gives the
//   failure's own reason (never the reason that was not recorded).
//
// Nothing here lists call numbers: the calls are whatever the clean run makes, so the loop goes on
// testing every call after the code changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "anim/page_layout.h"
#include "core/messages.h"
#include "driver/entry.h"
#include "platform/fake_platform.h"
#include "support/anim_builder.h"
#include "support/pictures.h"

namespace vx::test {
namespace {

using Call = FakePlatform::Call;
using Files = std::map<std::string, std::vector<std::uint8_t>>;

const char* kindName(Call kind) { return FakePlatform::callName(kind); }

struct Scenario {
  std::vector<std::string> arguments;
  Files before;                   // every file there before the run
  std::set<std::string> written;  // the names the run writes
  bool unnamedTemps = false;      // new files unnamed until complete (as on tmpfs, ext4, ...)
};

struct Result {
  int status = -1;
  std::string console;
  std::string errors;
  Files files;
  std::vector<FakePlatform::CallRecord> calls;
  std::size_t openHandles = 0;
  std::string escaped;  // what escaped runProgram, if anything did
};

// The call to fail: its kind and which of the calls of that kind it is.
struct FailedCall {
  Call kind;
  std::uint64_t occurrence;
  bool shortTransfer;
};

Result runScenario(const Scenario& scenario, std::optional<FailedCall> failed) {
  FakePlatform platform;
  for (const auto& [name, bytes] : scenario.before) platform.putFile(name, bytes);
  platform.unnamedTemps = scenario.unnamedTemps;
  if (failed) {
    FakePlatform::Fault fault;
    fault.call = failed->kind;
    fault.occurrence = failed->occurrence;
    fault.shortTransfer = failed->shortTransfer;
    platform.faults.push_back(fault);
  }
  Result result;
  try {
    result.status = runProgram(platform, scenario.arguments);
  } catch (const std::exception& error) {
    result.escaped = error.what();
  } catch (...) {
    result.escaped = "an exception of unknown type";
  }
  result.console = platform.console;
  result.errors = platform.errors;
  for (const auto& [name, file] : platform.files) result.files[name] = file.data;
  result.calls = platform.callLog();
  result.openHandles = platform.openHandles();
  return result;
}

// A split of an anim of three pages with raw and delta records, over six earlier pictures.
Scenario splitScenario() {
  AnimSpec layout;
  std::vector<std::uint8_t> stripes(FRAME_BYTES);
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<std::uint8_t>(i / 7);
  layout.pages = {
      PageSpec{0, {rawRecord(7), deltaRecord({0x03, 0x0A, 0x0B, 0x0C})}},
      PageSpec{1, {deltaRecord({0x80, 0x10, 0x00, 0x02, 0x01, 0x02}), rawRecord(stripes)}},
      PageSpec{2, {deltaRecord({0x80, 0x40, 0xC1, 0x33}), emptyRecord()}},
  };
  for (std::size_t i = 0; i < 256; ++i) layout.palette[4 * i] = static_cast<std::uint8_t>(i);
  Scenario scenario;
  scenario.arguments = {"foobar"};
  scenario.before["foobar.ANM"] = buildAnim(layout);
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "foob000" + std::to_string(n) + ".PCX";
    scenario.before[name] = {'e', 'a', 'r', 'l', 'i', 'e', 'r', static_cast<std::uint8_t>(n)};
    scenario.written.insert(name);
  }
  scenario.before["other.PCX"] = {1, 2, 3};
  return scenario;
}

// A join of five pictures over an earlier anim: small changes, then a picture that changes
// every pixel, so that the records before it move to a page of their own.
Scenario joinScenario() {
  FakePlatform pictures;
  const Palette palette = seriesPalette();
  for (int n = 1; n <= 5; ++n)
    putPicture(pictures, "foob000" + std::to_string(n), n == 4 ? panPixels(n) : seriesPixels(n), palette);
  Scenario scenario;
  scenario.arguments = {"j", "foobar"};
  for (const auto& [name, file] : pictures.files) scenario.before[name] = file.data;
  scenario.before["foobar.ANM"] = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'a', 'n', 'i', 'm'};
  scenario.written.insert("foobar.ANM");
  return scenario;
}

// The outcome line at the end of a console, and where it starts; empty when the console ends in
// no line the program prints as an outcome (a silent stop).
struct Outcome {
  std::string line;
  std::size_t start = 0;
};

Outcome outcomeOf(const std::string& console) {
  // These follow the progress marks on the same line.
  std::vector<std::string> endings = {std::string(text::SUCCESS), text::fatalLine(text::FAILED),
                                      text::fatalLine(text::NO_MEMORY), text::fatalLine(text::TERMINATED)};
  for (const char* code : {"LP1", "LP2", "LP6", "LP7", "LP8", "LP9", "LPA", "LPC", "LPJ", "LPM", "LPK", "NewLp", "LPH"})
    endings.push_back(text::programBugLine(code));
  for (const std::string& line : endings)
    if (console.size() >= line.size() && console.compare(console.size() - line.size(), line.size(), line) == 0)
      return {line, console.size() - line.size()};
  // "File \"<name>\" not found.\n" is a line of its own.
  const std::size_t lineStart = console.rfind('\n', console.size() >= 2 ? console.size() - 2 : 0);
  const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  const std::string last = console.substr(from);
  if (last.rfind("File \"", 0) == 0 && last.size() > 13 && last.compare(last.size() - 13, 13, "\" not found.\n") == 0)
    return {last, from};
  return {"", console.size()};
}

std::size_t marksIn(const std::string& text) {
  std::size_t marks = 0;
  const std::size_t firstLine = text.find('\n');
  if (firstLine == std::string::npos) return 0;
  for (std::size_t i = firstLine + 1; i < text.size() && text[i] == '.'; ++i) ++marks;
  return marks;
}

std::string describe(const FakePlatform::CallRecord& call, std::uint64_t number, bool failShort) {
  std::ostringstream out;
  out << "call " << number << ": " << (failShort ? "short " : "failed ") << kindName(call.kind);
  if (!call.path.empty()) out << " of " << call.path;
  return out.str();
}

// Checks one run with a failed call against the clean run. `picture` gives the number of a
// written picture name (split), 0 for the anim.
void checkFailedRun(const Scenario& scenario, const Result& clean, const Result& run, std::uint64_t number,
                    bool failShort, bool isJoin) {
  const FakePlatform::CallRecord& failed = clean.calls[number - 1];
  SCOPED_TRACE(describe(failed, number, failShort) + "\nconsole: " + run.console);

  ASSERT_EQ(run.escaped, "") << "an exception escaped the program";
  EXPECT_EQ(run.openHandles, 0u) << "handles left open";
  // The same calls up to the failed one: the run did fail the call it was meant to.
  ASSERT_GE(run.calls.size(), number);
  for (std::uint64_t i = 0; i < number; ++i) {
    ASSERT_EQ(run.calls[i].kind, clean.calls[i].kind) << "call " << i + 1;
    ASSERT_EQ(run.calls[i].path, clean.calls[i].path) << "call " << i + 1;
  }

  // Files: each as it was or as the clean run made it; nothing else.
  for (const auto& [name, bytes] : run.files) {
    const auto before = scenario.before.find(name);
    const auto made = clean.files.find(name);
    const bool asBefore = before != scenario.before.end() && before->second == bytes;
    const bool asMade = made != clean.files.end() && made->second == bytes;
    EXPECT_TRUE(asBefore || asMade) << name
                                    << (before == scenario.before.end() && made == clean.files.end()
                                            ? " is left over (a temporary file?)"
                                            : " is neither its earlier nor its new self");
  }
  for (const auto& [name, bytes] : scenario.before) EXPECT_TRUE(run.files.count(name)) << name << " is gone";

  const Outcome outcome = outcomeOf(run.console);
  const bool success = run.console == clean.console;
  if (success) {
    EXPECT_EQ(run.errors, "");
  } else {
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.rfind("vornaxel: ", 0), 0u) << run.errors;
    EXPECT_EQ(run.errors.find("not recorded"), std::string::npos) << run.errors;
  }
  if (success) {
    EXPECT_EQ(run.status, 0);
    for (const auto& [name, bytes] : clean.files)
      EXPECT_TRUE(run.files.count(name) && run.files.at(name) == bytes) << name << " is not the clean run's";
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(outcome.line, text::SUCCESS);
    // What came before the outcome line is the clean run's output so far.
    EXPECT_EQ(clean.console.compare(0, outcome.start, run.console, 0, outcome.start), 0)
        << "the output before the outcome line is not the clean run's";
    const std::size_t marks = marksIn(run.console.substr(0, outcome.start));
    if (!isJoin) {
      // Pictures up to the last mark are new; the failed one and all after it as they were.
      for (int n = 1; n <= 6; ++n) {
        const std::string name = "foob000" + std::to_string(n) + ".PCX";
        const auto& expected = static_cast<std::size_t>(n) <= marks ? clean.files.at(name) : scenario.before.at(name);
        EXPECT_TRUE(run.files.at(name) == expected)
            << name << (static_cast<std::size_t>(n) <= marks ? " is not new" : " is not the earlier one") << " after "
            << marks << " marks";
      }
    } else {
      bool renamed = false;
      for (std::uint64_t i = 0; i + 1 < number; ++i)
        renamed |=
            (run.calls[i].kind == Call::Rename || run.calls[i].kind == Call::Link) && run.calls[i].path == "foobar.ANM";
      EXPECT_TRUE(run.files.at("foobar.ANM") ==
                  (renamed ? clean.files.at("foobar.ANM") : scenario.before.at("foobar.ANM")))
          << (renamed ? "the anim was renamed into place: it must be the new one" : "the earlier anim must stay");
    }
    for (const auto& [name, bytes] : scenario.before)
      if (!scenario.written.count(name)) {
        EXPECT_TRUE(run.files.at(name) == bytes) << name << " was only to be read";
      }
  }

  // What the kind of call gives.
  std::uint64_t sameKindBefore = 0;
  for (std::uint64_t i = 0; i + 1 < number; ++i) sameKindBefore += clean.calls[i].kind == failed.kind;
  const bool ofWrittenFile =
      !failed.path.empty() && !scenario.before.count(failed.path) && !clean.files.count(failed.path);
  switch (failed.kind) {
    case Call::Allocation:
      if (sameKindBefore < 4) {
        EXPECT_EQ(run.console, text::fatalLine(text::NO_MEMORY)) << "a run block refused";
      }
      break;
    case Call::Open:
      if (sameKindBefore == 0) {
        EXPECT_TRUE(outcome.line.rfind("File \"", 0) == 0) << "the input not found";
      }
      break;
    case Call::Write:
      if (isJoin) {
        EXPECT_TRUE(success) << "the anim's writers try once more";
      } else {
        EXPECT_EQ(outcome.line, text::fatalLine(text::FAILED));
      }
      break;
    case Call::Inspect:
      // A name whose links cannot be followed is not replaced: a picture fails the split, the
      // anim's name stops the join before it starts.
      EXPECT_EQ(outcome.line, isJoin ? "" : text::fatalLine(text::FAILED));
      EXPECT_NE(run.errors.find(failed.path), std::string::npos) << run.errors;
      break;
    case Call::Missing:
      // A picture that cannot be told missing may be there: the series does not end with it.
    case Call::Sync:
    case Call::SyncFolder:
    case Call::Rename:
    case Call::Link: EXPECT_EQ(outcome.line, text::fatalLine(text::FAILED)); break;
    case Call::Close:
      if (ofWrittenFile) {
        EXPECT_EQ(outcome.line, text::fatalLine(text::FAILED)) << "a failed close is a failed write";
      } else if (!failed.path.empty() && scenario.before.count(failed.path) && !scenario.written.count(failed.path)) {
        EXPECT_TRUE(success) << "closing a file that was only read has nothing to report";
      }
      break;
    default: break;
  }
}

void failEveryCall(const Scenario& scenario, bool isJoin, const char* what) {
  const Result clean = runScenario(scenario, std::nullopt);
  ASSERT_EQ(clean.status, 0) << clean.console;
  ASSERT_EQ(clean.escaped, "");
  std::map<Call, int> kinds;
  for (const auto& call : clean.calls) ++kinds[call.kind];
  // Every file written is looked at first and given the mode it had; the earlier ones keep their
  // owner. A join ends its series at the first picture that is missing.
  for (Call kind :
       {Call::Allocation, Call::Open, Call::Create, Call::Inspect, Call::KeepAttributes, Call::GiveMode, Call::Read,
        Call::Write, Call::Seek, Call::Close, scenario.unnamedTemps ? Call::Link : Call::Rename})
    EXPECT_GT(kinds[kind], 0) << "the clean " << what << " makes no " << kindName(kind) << " call";
  EXPECT_EQ(kinds[Call::Missing], isJoin ? 1 : 0);
  // Pictures are put in place without a sync; the anim is synced, and so is its folder.
  EXPECT_EQ(kinds[Call::Sync], isJoin ? 1 : 0);
  EXPECT_EQ(kinds[Call::SyncFolder], isJoin ? 1 : 0);

  std::uint64_t runs = 0;
  std::map<Call, std::uint64_t> seen;
  for (std::uint64_t k = 1; k <= clean.calls.size(); ++k) {
    const Call kind = clean.calls[k - 1].kind;
    const std::uint64_t occurrence = ++seen[kind];
    for (bool failShort : {false, true}) {
      if (failShort && kind != Call::Read && kind != Call::Write) continue;
      const Result run = runScenario(scenario, FailedCall{kind, occurrence, failShort});
      ++runs;
      checkFailedRun(scenario, clean, run, k, failShort, isJoin);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  std::ostringstream counts;
  for (const auto& [kind, count] : kinds) counts << ' ' << kindName(kind) << ' ' << count;
  std::cout << "[ anomaly  ] " << what << ": " << clean.calls.size() << " calls (" << counts.str().substr(1) << "), "
            << runs << " runs with one call failed\n";
}

Scenario withUnnamedTemps(Scenario scenario) {
  scenario.unnamedTemps = true;
  return scenario;
}

TEST(EveryCallFails, Split) { failEveryCall(splitScenario(), false, "split"); }
TEST(EveryCallFails, SplitWithUnnamedFiles) {
  failEveryCall(withUnnamedTemps(splitScenario()), false, "split, unnamed files");
}

TEST(EveryCallFails, Join) {
  const Scenario scenario = joinScenario();
  // The clean join splits a page: its anim reaches past page 0.
  const Result clean = runScenario(scenario, std::nullopt);
  ASSERT_GT(clean.files.at("foobar.ANM").size(), pageFileOffset(1)) << "no page split in the join";
  failEveryCall(scenario, true, "join");
}
TEST(EveryCallFails, JoinWithUnnamedFiles) {
  failEveryCall(withUnnamedTemps(joinScenario()), true, "join, unnamed files");
}

}  // namespace
}  // namespace vx::test
