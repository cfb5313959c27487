// Which fast form the row loops take.
#include "pcx/pcx_rows.h"

#include "pcx/pcx_row_simd.h"

namespace vx {

namespace {

#if defined(VX_PCX_SHUFFLES)
bool shufflesSupported() {
  static const bool supported = __builtin_cpu_supports("ssse3") != 0 && __builtin_cpu_supports("popcnt") != 0;
  return supported;
}
#else
bool shufflesSupported() { return false; }
#endif

PcxRowKernel chosenKernel = shufflesSupported() ? PcxRowKernel::Shuffles : PcxRowKernel::Sse2;

}  // namespace

PcxRowKernel rows::chosenRowKernel() { return chosenKernel; }

bool pcxShufflesAvailable() { return shufflesSupported(); }
PcxRowKernel pcxRowKernel() { return chosenKernel; }
void setPcxRowKernel(PcxRowKernel kernel) { chosenKernel = pcxShufflesAvailable() ? kernel : PcxRowKernel::Sse2; }

}  // namespace vx
