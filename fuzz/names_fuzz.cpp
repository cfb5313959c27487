// Arbitrary bytes as the name on the command line: characters are counted and cut without ever
// reading outside the name, a prefix is always the start of the name and never longer than four
// characters after its folder part, and a run with the name (with and without "j") ends with a
// status on an empty file system.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/entry.h"
#include "driver/names.h"
#include "platform/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The name in a block of its own size, so that a read past it is caught.
  const std::vector<char> bytes(data, data + size);
  const std::string_view name(bytes.data(), bytes.size());

  const std::size_t count = vx::characterCount(name);
  if (count > name.size()) std::abort();
  for (std::size_t n = 0; n <= 9; ++n) {
    const std::string_view first = vx::leadingCharacters(name, n);
    if (name.substr(0, first.size()) != first) std::abort();
    // Cut by character, the start has as many characters as were asked for, or all of them.
    if (count != name.size() && vx::characterCount(first) != (n < count ? n : count)) std::abort();
    if (count == name.size() && first.size() != (n < name.size() ? n : name.size())) std::abort();
  }

  if (vx::acceptedName(name)) {
    const std::string prefix = vx::picturePrefixOf(name);
    const std::size_t slash = name.rfind('/');
    const std::size_t folder = slash == std::string_view::npos ? 0 : slash + 1;
    if (name.substr(0, prefix.size()) != prefix || prefix.size() < folder) std::abort();
    if (vx::characterCount(name.substr(folder)) > vx::MAX_NAME_LENGTH) std::abort();
  }

  const std::string argument(name);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{argument}, std::vector<std::string>{"j", argument}}) {
    vx::FakePlatform platform;
    const int status = vx::runProgram(platform, arguments);
    if (status != 0 && status != 1) std::abort();
  }
  return 0;
}
