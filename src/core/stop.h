// The one way the program stops early: an exception that carries the text to print and the exit
// status, and why (the line for standard error). The entry catches it, prints the text and the
// reason and returns the status; destructors on the way up close files and remove unfinished
// temporary files.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace vx {

class ProgramStop : public std::exception {
 public:
  ProgramStop(std::string text, int status, Failure failure = {})
      : text_(std::move(text)), status_(status), failure_(std::move(failure)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  int status() const { return status_; }
  const Failure& failure() const { return failure_; }

 private:
  std::string text_;
  int status_;
  Failure failure_;
};

// Prints the text, a full stop and a line break; exit status 1.
[[noreturn]] void fatalError(std::string_view text);
// Prints "Program Bug: <code>.\n"; exit status 1. The failure says what the code means.
[[noreturn]] void programBug(std::string_view code, Failure failure = {});
// fatalError with the out-of-memory text.
[[noreturn]] void outOfMemory();
// Ends with exit status 1 and prints nothing on standard output (an invalid anim, a record
// without its tag, ...); the failure is the reason on standard error.
[[noreturn]] void silentStop(Failure failure = {});
// Ends with exit status 1 after printing exactly this text.
[[noreturn]] void stopWithText(std::string text, Failure failure = {});

}  // namespace vx
