// Running the real binary from end-to-end tests: a fresh temporary folder, the program's exit
// status and standard output, and a run under a pseudo-terminal for keyboard tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vx::test {

// A new empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> files() const;

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

struct RunResult {
  int status = -1;      // exit status, or -1 when the program did not exit normally
  int signal = 0;       // the signal that ended it, if any
  std::string output;   // standard output (and, under a terminal, everything the terminal showed)
};

struct RunOptions {
  bool closeStandardInput = false;
};

// Runs the vornaxel binary with the arguments in the folder, standard input from /dev/null (or
// closed), standard output captured; no controlling terminal.
RunResult runVornaxel(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});

// Runs the binary with a pseudo-terminal as its controlling terminal and standard input and
// output. `onOutput` sees the output so far each time more arrives and may send keystrokes or
// signals through the session; it is called until the program ends.
class TerminalSession {
 public:
  virtual ~TerminalSession() = default;
  virtual void type(const std::string& bytes) = 0;
  virtual void interrupt() = 0;  // Ctrl-C as the terminal sends it
  virtual void terminate() = 0;  // SIGTERM, as a shutdown or `kill` sends it
  // Terminal flags as they are now (ICANON and ECHO tell whether the mode was restored).
  virtual unsigned localFlags() = 0;
};

RunResult runVornaxelInTerminal(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                                const std::function<void(const std::string&, TerminalSession&)>& onOutput,
                                unsigned* finalLocalFlags = nullptr,
                                std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace vx::test
