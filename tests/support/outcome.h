// How a call ended: it returned, or it stopped the program with a text and a status. The one way
// tests catch the program's stop; and Status printed by name in test messages.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/messages.h"
#include "core/status.h"
#include "core/stop.h"

namespace vx {

inline void PrintTo(Status status, std::ostream* out) {
  switch (status) {
    case Status::Ok: *out << "Ok"; return;
    case Status::Failed: *out << "Failed"; return;
    case Status::NoPalette: *out << "NoPalette"; return;
  }
  *out << "Status(" << static_cast<int>(status) << ")";
}

}  // namespace vx

namespace vx::test {

struct Outcome {
  bool stopped = false;
  std::string text;
  int status = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& outcome, std::ostream* out) {
    if (!outcome.stopped)
      *out << "returned";
    else
      *out << "stop(status " << outcome.status << ", \"" << outcome.text << "\")";
  }
};

inline Outcome returned() { return {}; }
inline Outcome silentStopped() { return {true, "", 1}; }
inline Outcome bugStop(std::string_view code) { return {true, text::programBugLine(code), 1}; }
inline Outcome textStop(std::string text) { return {true, std::move(text), 1}; }

// The stop that the call ended with, or nothing when it returned.
template <typename Call>
std::optional<ProgramStop> stopOf(Call&& call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    return stop;
  }
  return std::nullopt;
}

template <typename Call>
Outcome outcomeOf(Call&& call) {
  const std::optional<ProgramStop> stop = stopOf(std::forward<Call>(call));
  return stop ? Outcome{true, stop->text(), stop->status()} : returned();
}

}  // namespace vx::test
