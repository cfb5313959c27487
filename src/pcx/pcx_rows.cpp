// Which fast form the row loops take.
#include "pcx/pcx_rows.h"

#include "pcx/pcx_row_simd.h"

namespace vx {

namespace {

#if defined(VX_PCX_SHUFFLES)
bool shufflesSupported() {
  // Asked once, on the first call; popcnt counts too, so a processor with SSSE3 alone gets false.
  static const bool supported = __builtin_cpu_supports("ssse3") != 0 && __builtin_cpu_supports("popcnt") != 0;
  return supported;
}
#else
bool shufflesSupported() { return false; }
#endif

#if defined(VX_PCX_WIDE)
bool wideSupported() {
  static const bool supported = shufflesSupported() && __builtin_cpu_supports("avx2") != 0 &&
                                __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
  return supported;
}
#else
bool wideSupported() { return false; }
#endif

// The Wide test must come first, since its result feeds the next: with neither form supported,
// Wide becomes Shuffles, then Sse2. Sse2 itself passes unchecked, even in a plain build.
PcxRowKernel widestKernel(PcxRowKernel wanted) {
  if (wanted == PcxRowKernel::Wide && !wideSupported()) wanted = PcxRowKernel::Shuffles;
  if (wanted == PcxRowKernel::Shuffles && !shufflesSupported()) wanted = PcxRowKernel::Sse2;
  return wanted;
}

// Set during static initialisation; an initialiser elsewhere that runs earlier reads zero, which
// is Sse2.
PcxRowKernel chosenKernel = widestKernel(PcxRowKernel::Wide);

}  // namespace

PcxRowKernel rows::chosenRowKernel() { return chosenKernel; }

bool pcxShufflesAvailable() { return shufflesSupported(); }
bool pcxWideAvailable() { return wideSupported(); }
PcxRowKernel pcxRowKernel() { return chosenKernel; }
// The request is narrowed before storing, so pcxRowKernel may then return a narrower form than
// asked for.
void setPcxRowKernel(PcxRowKernel kernel) { chosenKernel = widestKernel(kernel); }

}  // namespace vx
