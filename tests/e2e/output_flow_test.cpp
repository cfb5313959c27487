// Standard output into a pipe arrives as the run goes, not in one piece at its end, and a run
// that a signal ends has written out everything it printed before.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

constexpr int COUNT = 2000;
const std::vector<std::uint8_t> EARLIER = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::string pictureName(int n) {
  std::string digits = std::to_string(n);
  return "foob" + std::string(4 - digits.size(), '0') + digits + ".PCX";
}

std::size_t marks(const std::string& output) {
  std::size_t n = 0;
  for (char c : output) n += c == '.';
  return n;
}

// An anim of COUNT frames (a split of it takes many times the 20 ms a mark may wait), with the
// pictures replaced by a few bytes each, so that a new one shows.
void makeAnim(const fs::path& folder) {
  writeSeries(folder, "foob", COUNT);
  ASSERT_EQ(runVornaxel(folder, {"j", "foobar"}).status, 0);
  for (int n = 1; n <= COUNT; ++n) writeFile(folder / pictureName(n), EARLIER);
}

int freshPictures(const fs::path& folder) {
  int fresh = 0;
  for (int n = 1; n <= COUNT; ++n) fresh += fs::file_size(folder / pictureName(n)) != EARLIER.size();
  return fresh;
}

bool waitFor(StartedProgram& run, const std::function<bool()>& ready) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    run.readOutput(0);
    if (ready()) return true;
    if (run.finished()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

const std::string CREATING = "Creating 2000 PCX files from \"foobar.ANM\".\n";

TEST(OutputFlow, MarksThroughAPipeArriveWhileTheRunGoesOn) {
  TempDir dir;
  makeAnim(dir.path());
  StartedProgram run(dir.path(), vornaxelCommand({"foobar"}));
  // The creating line at once, then marks long before the last picture is written.
  ASSERT_TRUE(waitFor(run, [&] { return marks(run.soFar().output) > 0; })) << "no mark before the run ended";
  EXPECT_EQ(run.soFar().output.rfind(CREATING, 0), 0u) << run.soFar().output;
  EXPECT_LT(freshPictures(dir.path()), COUNT) << "the marks came only at the end";
  const RunResult result = run.wait();
  EXPECT_EQ(result.output, CREATING + std::string(COUNT, '.') + "\nFile(s) successfully converted.\n");
  EXPECT_EQ(result.errors, "");
}

TEST(OutputFlow, ARunEndedByASignalHasWrittenOutWhatItPrinted) {
  TempDir dir;
  makeAnim(dir.path());
  struct Stop {
    const char* what;
    std::vector<int> signals;
  } const stops[] = {{"SIGTERM", {SIGTERM}}, {"SIGHUP", {SIGHUP}}, {"two Ctrl-Cs", {SIGINT, SIGINT}}};
  for (const Stop& stop : stops) {
    for (int n = 1; n <= COUNT; ++n) writeFile(dir / pictureName(n), EARLIER);
    StartedProgram run(dir.path(), vornaxelCommand({"foobar"}));
    ASSERT_TRUE(waitFor(run, [&] { return fs::file_size(dir / pictureName(COUNT / 3)) != EARLIER.size(); }))
        << stop.what << ": the run ended first";
    for (int sig : stop.signals) {
      run.signal(sig);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const RunResult result = run.wait();
    const int fresh = freshPictures(dir.path());
    ASSERT_EQ(result.output.rfind(CREATING, 0), 0u) << stop.what << ": " << result.output;
    const std::string rest = result.output.substr(CREATING.size());
    if (stop.signals.size() == 2 && rest.find("Terminated") != std::string::npos)
      continue;  // stopped at its picture first
    // Every picture in place has its mark, but for one that a signal ended just after it was put
    // in place.
    EXPECT_EQ(rest, std::string(marks(rest), '.')) << stop.what;
    EXPECT_TRUE(static_cast<int>(marks(rest)) == fresh || static_cast<int>(marks(rest)) + 1 == fresh)
        << stop.what << ": " << marks(rest) << " marks, " << fresh << " new pictures";
    EXPECT_GE(fresh, COUNT / 3) << stop.what;
    EXPECT_EQ(result.errors, "") << stop.what;
  }
}

}  // namespace
}  // namespace vx::test
