// The PCX row loops: the encoder of the writer and the decoder of the reader (members of PcxCodec:
// encodePcxRow and readPcxRows).
//
// Each loop has a reference form that follows the format one byte at a time:
// encodePcxRowReference (pcx_row_encoder_reference.cpp) writes every count and value byte with
// its own one-byte streamWrite, readPcxRowsReference (pcx_row_decoder_reference.cpp) takes every
// pixel from decodePcxByte. They are the oracles the fast forms are tested against (same file
// bytes, same file calls, same pixels) and stay for that alone.
//
// The fast forms, one for each instruction set (core/instruction_sets.h; the forms and their
// files in pcx_row_kernels.h), all write and read the same bytes:
//   portable  the run starts 64 pixels at a time in plain words; the decoder one code a turn
//   sse2      the same loops with 16-byte compares: the encoder copies stretches of single pixels
//             below 0xC0 (each its own code) straight to the stream buffer, the decoder copies
//             stretches of code bytes below 0xC0 (each one pixel) straight into the row
//   ssse3     byte shuffles over fixed blocks: the encoder codes blocks of 16 pixels, each by
//             itself (the run lengths from a prefix maximum over the run starts, the count and
//             value bytes of 8 pixels packed by one shuffle from a table), the decoder finds the
//             count bytes of 16 code bytes at once and packs the pixels out of them with a
//             shuffle, or writes each code's pixels without parsing them one after the other
//   avx2      blocks of 32 pixels (encoder) and 64 code bytes (decoder) in 32-byte vectors
// The portable build (the CMake option VX_PORTABLE_KERNELS, or a processor other than x86-64)
// has the portable forms only.
#pragma once
