// The one way the program stops early: an exception that carries the text to print and the exit
// status. The entry catches it, prints the text and returns the status; destructors on the way up
// close files and remove unfinished temporary files.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vx {

class ProgramStop : public std::exception {
 public:
  ProgramStop(std::string text, int status) : text_(std::move(text)), status_(status) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  int status() const { return status_; }

 private:
  std::string text_;
  int status_;
};

// Prints the text, a full stop and a line break; exit status 1.
[[noreturn]] void fatalError(std::string_view text);
// Prints "Program Bug: <code>.\n"; exit status 1.
[[noreturn]] void programBug(std::string_view code);
// fatalError with the out-of-memory text.
[[noreturn]] void outOfMemory();
// Ends with exit status 1 and prints nothing (an invalid anim, a record without its tag, ...).
[[noreturn]] void silentStop();
// Ends with exit status 1 after printing exactly this text.
[[noreturn]] void stopWithText(std::string text);

}  // namespace vx
