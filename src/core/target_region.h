// Puts every function that a file defines after this point under one instruction set, for the
// files of a loop's form for that set (name_sse2.cpp, name_ssse3.cpp, name_avx2.cpp):
//
//   #include ...                      // every header first: their inline functions stay portable
//   VX_TARGET_REGION_BEGIN("avx2,bmi,bmi2,popcnt")
//   ... the form ...
//   VX_TARGET_REGION_END
//
// A region rather than compile options for the whole file: with the options, the inline functions
// of the headers it includes would be built for the set too, and the linker may keep that copy for
// the whole program, where a processor without the set would run it. The dispatcher
// (core/instruction_sets.h) calls a form only on a processor that has its set.
#pragma once

#define VX_TARGET_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define VX_TARGET_REGION_BEGIN(set) \
  VX_TARGET_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define VX_TARGET_REGION_END VX_TARGET_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define VX_TARGET_REGION_BEGIN(set) VX_TARGET_PRAGMA(GCC push_options) VX_TARGET_PRAGMA(GCC target(set))
#define VX_TARGET_REGION_END VX_TARGET_PRAGMA(GCC pop_options)
#else
#error "the per-instruction-set files need GCC or clang"
#endif
