/*
 * Checks that choosing an instruction set lasts exactly as long as its KernelChoice object lives,
 * also when choices nest or their scope is left by return or exception.
 */
#include "core/instruction_sets.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vx {
namespace {

TEST(InstructionSets, AChoiceFallsBackToTheWidestAvailableAndComesBackOnEveryExit) {
  EXPECT_TRUE(instructionSetAvailable(InstructionSet::Portable));
  EXPECT_TRUE(instructionSetAvailable(widestInstructionSet()));
  const InstructionSet before = chosenInstructionSet();
  // Expects that no choice is in force when the test starts; a leftover one would fail here.
  EXPECT_EQ(before, widestInstructionSet());
  for (const InstructionSet set : ALL_INSTRUCTION_SETS) {
    SCOPED_TRACE(instructionSetName(set));
    {
      const KernelChoice outer(set);
      // The test passes on machines without this set too, because the widest available one is then
      // expected in its place.
      const InstructionSet expected = instructionSetAvailable(set) ? set : widestInstructionSet();
      EXPECT_EQ(outer.chosen(), expected);
      EXPECT_EQ(chosenInstructionSet(), expected);
      {
        const KernelChoice inner(InstructionSet::Portable);
        EXPECT_EQ(chosenInstructionSet(), InstructionSet::Portable);
      }
      EXPECT_EQ(chosenInstructionSet(), expected);
      // An early return and an exception out of a choice's scope give the choice before back too.
      [&] {
        // ADD_FAILURE is reached only if the inner choice did not take effect.
        const KernelChoice inner(InstructionSet::Portable);
        if (chosenInstructionSet() == InstructionSet::Portable) return;
        ADD_FAILURE();
      }();
      EXPECT_EQ(chosenInstructionSet(), expected);
      EXPECT_THROW(
          {
            const KernelChoice inner(InstructionSet::Portable);
            throw std::runtime_error("out");
          },
          std::runtime_error);
      EXPECT_EQ(chosenInstructionSet(), expected);
    }
    EXPECT_EQ(chosenInstructionSet(), before);
  }
}

}  // namespace
}  // namespace vx
