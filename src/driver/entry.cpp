#include "driver/entry.h"

namespace vx {

int runProgram(Platform&, const std::vector<std::string>&) { return 1; }

}  // namespace vx
