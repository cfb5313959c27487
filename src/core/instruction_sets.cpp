#include "core/instruction_sets.h"

namespace vx {

namespace {

// The widest set the processor runs among those the build has forms of. VX_X86_KERNELS is
// defined by the build where the per-instruction-set files are compiled in.
InstructionSet detectWidest() {
#if defined(VX_X86_KERNELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2") == 0) return InstructionSet::Portable;
  if (__builtin_cpu_supports("ssse3") == 0 || __builtin_cpu_supports("popcnt") == 0) return InstructionSet::Sse2;
  if (__builtin_cpu_supports("avx2") == 0 || __builtin_cpu_supports("bmi") == 0 ||
      __builtin_cpu_supports("bmi2") == 0) {
    return InstructionSet::Ssse3;
  }
  return InstructionSet::Avx2;
#else
  return InstructionSet::Portable;
#endif
}

}  // namespace

const char* instructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::Portable: return "portable";
    case InstructionSet::Sse2: return "sse2";
    case InstructionSet::Ssse3: return "ssse3";
    case InstructionSet::Avx2: return "avx2";
  }
  return "?";
}

InstructionSet widestInstructionSet() {
  static const InstructionSet widest = detectWidest();
  return widest;
}

bool instructionSetAvailable(InstructionSet set) { return set <= widestInstructionSet(); }

namespace {
// Set at start-up, so that the loops' look at it is a plain load.
InstructionSet chosenSet = widestInstructionSet();
}  // namespace

InstructionSet chosenInstructionSet() { return chosenSet; }

KernelChoice::KernelChoice(InstructionSet set)
    : before_(chosenSet), chosen_(instructionSetAvailable(set) ? set : widestInstructionSet()) {
  chosenSet = chosen_;
}

KernelChoice::~KernelChoice() { chosenSet = before_; }

}  // namespace vx
