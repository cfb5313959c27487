// The program entry: command line, the four large blocks, one run, the outcome.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx {

// Runs the program on the arguments (without the program name) and returns the exit status.
int runProgram(Platform& platform, const std::vector<std::string>& arguments);

}  // namespace vx
