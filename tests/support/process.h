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
  int status = -1;     // exit status, or -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string output;  // standard output (and, under a terminal, everything the terminal showed)
  std::string errors;  // standard error (under a terminal it is part of output)
};

struct RunOptions {
  bool closeStandardInput = false;
  // The program is refused unnamed files (open with O_TMPFILE fails with EOPNOTSUPP), as on a file
  // system that has none: it falls back to named temporary files.
  bool withoutUnnamedFiles = false;
  // A limit on the size of files the program writes (as `ulimit -f` sets), in bytes; 0: none.
  std::uint64_t fileSizeLimit = 0;
};

// In a child about to run a program: what the options ask of its process. False when the system
// refused it.
bool applyRunOptions(const RunOptions& options);

// The vornaxel binary and the arguments, as the words of a command.
std::vector<std::string> vornaxelCommand(const std::vector<std::string>& arguments);

// A command (the binary, or a command that runs it, such as setpriv ... vornaxel) started in the
// folder without a controlling terminal: standard input from /dev/null (or closed), standard
// output and standard error each into a pipe that this side reads. Killed and waited for if it is still running when
// the object goes.
class StartedProgram {
 public:
  StartedProgram(const std::filesystem::path& folder, const std::vector<std::string>& command,
                 const RunOptions& options = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void signal(int sig);
  int pid() const { return pid_; }
  // Takes what the program has written (to either stream) within waitMilliseconds (-1: waits for
  // it); false once both have ended.
  bool readOutput(int waitMilliseconds);
  // True when the program has ended (without waiting for it); its output is then all read.
  bool finished();
  // Looks at `ready` only while the program is stopped: traced, at each of its system calls
  // (where tracing is refused, stopped with SIGSTOP and let go on for a moment between looks), so
  // that it cannot go on between the look that finds `ready` and what the caller does then,
  // however loaded the machine is. True with the program stopped there (SIGSTOP; a signal sent now
  // comes first once it goes on), false when it ended first.
  bool stopWhen(const std::function<bool()>& ready);
  // Lets a program that stopWhen stopped go on.
  void resume();
  // What readOutput has taken so far.
  const RunResult& soFar() const { return result_; }
  // Waits for the end, reading all of the output.
  RunResult wait();

 private:
  void collect(int waitStatus);

  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  RunResult result_;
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
