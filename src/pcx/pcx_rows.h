// The PCX row loops: the encoder of the writer and the decoder of the reader (members of PcxCodec,
// defined in pcx_rows.cpp).
//
// Each loop has a fast form, the one the program uses, and a plain form that follows the format
// one byte at a time: encodePcxRowPlain writes every count and value byte with its own one-byte
// streamWrite, readPcxRowsPlain takes every pixel from decodePcxByte. The plain forms are the
// reference the fast ones are tested against (same file bytes, same file calls, same pixels); they
// stay here for that and for nothing else.
//
// The fast forms look at 16 bytes at a time with SSE2, which every x86-64 has: the encoder copies
// stretches of single pixels below 0xC0 (each its own code) straight to the stream buffer, the
// decoder copies stretches of code bytes below 0xC0 (each one pixel) straight into the row. A
// build with VX_PLAIN_KERNELS defined (the CMake option VX_PLAIN_KERNELS), or for a machine
// without SSE2, uses the plain forms in their place.
//
// On a processor with SSSE3 (checked once at run time) both loops take a second fast form built on
// byte shuffles: the encoder codes fixed blocks of 16 pixels (32 in the wide form), each by itself
// (the run lengths from a prefix maximum over the run starts, the count and value bytes of 8
// pixels packed by one shuffle from a table), the decoder finds the count bytes of 16 code bytes
// at once and packs the pixels out of them with a shuffle, or writes each code's pixels without
// parsing them one after the other.
#pragma once

namespace vx {

// The fast form the row loops use: the SSE2 one, the shuffles when the processor has them, or the
// 32-byte vectors (AVX2 with BMI1, BMI2 and popcnt) when it has those. A loop without a form of a
// kernel takes the next narrower one.
enum class PcxRowKernel { Sse2, Shuffles, Wide };
// True when the shuffle form is built in and the processor can run it.
bool pcxShufflesAvailable();
// True when the wide form is built in and the processor can run it.
bool pcxWideAvailable();
PcxRowKernel pcxRowKernel();
// Chooses the form (the tests run each); a form the processor cannot run falls back to the widest
// one it can.
void setPcxRowKernel(PcxRowKernel kernel);

#if defined(__SSE2__) && !defined(VX_PLAIN_KERNELS)
inline constexpr bool PCX_ROWS_VECTORISED = true;
#else
inline constexpr bool PCX_ROWS_VECTORISED = false;
#endif

}  // namespace vx
