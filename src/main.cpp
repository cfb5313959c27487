/*
 * Hands the arguments after the program name to runProgram, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "driver/entry.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vx::PosixPlatform platform;
  return vx::runProgram(platform, arguments);
}
