// Runs a test body once in each form of the hot loops that the build and the processor have.
#pragma once

#include <gtest/gtest.h>

#include "core/instruction_sets.h"

namespace vx::test {

// Each available instruction set in turn, chosen by a KernelChoice: the choice before comes back
// however the body ends (an ASSERT_ that returns from it included).
template <typename Body>
void forEachInstructionSet(Body body) {
  for (const InstructionSet set : ALL_INSTRUCTION_SETS) {
    if (!instructionSetAvailable(set)) continue;
    const KernelChoice choice(set);
    SCOPED_TRACE(instructionSetName(set));
    body();
  }
}

}  // namespace vx::test
