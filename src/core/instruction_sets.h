// The instruction sets the hot loops have forms for, and the one place that chooses among them.
//
// The processor is looked at once, on first use. Each room maps the chosen set to its own forms
// (the delta codec in codec/delta_kernels.h, the PCX rows in pcx/pcx_row_kernels.h); a room with
// no form for a set takes its form for the next narrower one. Every form writes the same bytes as
// the room's reference form; the tests and fuzz targets run each form through KernelChoice.
#pragma once

#include <initializer_list>

namespace vx {

// Each set includes the ones before it.
//   Portable  no vector code of ours: the forms any C++20 compiler builds
//   Sse2      16-byte compares and moves (every x86-64 has them)
//   Ssse3     byte shuffles, with popcnt
//   Avx2      32-byte vectors, with BMI1, BMI2 and popcnt
enum class InstructionSet { Portable, Sse2, Ssse3, Avx2 };

inline constexpr std::initializer_list<InstructionSet> ALL_INSTRUCTION_SETS = {
    InstructionSet::Portable, InstructionSet::Sse2, InstructionSet::Ssse3, InstructionSet::Avx2};

// A short lower-case name ("portable", "sse2", "ssse3", "avx2").
const char* instructionSetName(InstructionSet set);

// True when this build has the forms of `set` (the portable build has only Portable) and the
// processor runs them.
bool instructionSetAvailable(InstructionSet set);
// The widest available set.
InstructionSet widestInstructionSet();
// The set the loops use now: the widest available one, unless a KernelChoice holds another.
InstructionSet chosenInstructionSet();

// Makes the loops use `set` while it lives (a set that is not available gives the widest one below
// it that is), and gives the choice before it back when it goes, on every way out of its scope.
class KernelChoice {
 public:
  explicit KernelChoice(InstructionSet set);
  ~KernelChoice();
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;

  // The set chosen (after any fall-back).
  InstructionSet chosen() const { return chosen_; }

 private:
  InstructionSet before_;
  InstructionSet chosen_;
};

}  // namespace vx
