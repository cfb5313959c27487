// Encoder and decoder speed for three kinds of frame sequence. Run from a release build:
//   codec_bench [seconds per measurement, default 0.5] [only the sequences whose name has this word]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "core/frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A sequence holds FRAMES + 1 pictures: picture 0 serves only as the reference for picture 1, so
// 32 are encoded and averages divide by 32, not 33.
constexpr int FRAMES = 32;  // each sequence; frame k is encoded against frame k - 1

// Bands, gradients and a little grain, `width` pixels a row.
Bytes background(std::mt19937& rng, std::size_t width) {
  Bytes pixels(width * vx::FRAME_HEIGHT);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t x = i % width, y = i / width;
    // At 320 x 200 the last pixel gets 13 * 9 + 19 * 5 = 212, and in the wider scene of panning 14
    // * 9 + 95 = 221, so even with the grain added the sum fits a byte without wrapping.
    pixels[i] = static_cast<std::uint8_t>((x / 24) * 9 + (y / 10) * 5 + (rng() % 7 == 0 ? 1 : 0));
  }
  return pixels;
}

std::vector<Bytes> movingSprite(std::mt19937& rng) {
  const Bytes still = background(rng, vx::FRAME_WIDTH);
  std::vector<Bytes> frames;
  for (int k = 0; k <= FRAMES; ++k) {
    Bytes frame = still;
    // Picture 32 puts the corner at column 244 and row 126, well inside 320 x 200. With FRAMES
    // above 40 the right edge would run past column 319 and wrap into the next row.
    const std::size_t left = static_cast<std::size_t>(20 + 7 * k), top = static_cast<std::size_t>(30 + 3 * k);
    for (std::size_t y = 0; y < 16; ++y) {
      for (std::size_t x = 0; x < 16; ++x) {
        // The subtraction is unsigned and wraps for x below 8, yet the square comes out right: x =
        // 0 gives 64. That is not under 60, so row 0 and column 0 stay background and the sprite
        // is a disc.
        if ((x - 8) * (x - 8) + (y - 8) * (y - 8) < 60) {
          frame[(top + y) * vx::FRAME_WIDTH + left + x] = static_cast<std::uint8_t>(200 + (x ^ y) % 8);
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<Bytes> panning(std::mt19937& rng) {
  // 353 columns: picture k shows columns k to k + 319, so the last, k = 32, ends at column 351 and
  // the copies stay inside their scene row.
  const std::size_t wide = vx::FRAME_WIDTH + FRAMES + 1;
  const Bytes scene = background(rng, wide);
  std::vector<Bytes> frames;
  for (int k = 0; k <= FRAMES; ++k) {
    Bytes frame(vx::FRAME_BYTES);
    for (std::size_t y = 0; y < vx::FRAME_HEIGHT; ++y) {
      std::copy_n(scene.begin() + static_cast<std::ptrdiff_t>(y * wide + static_cast<std::size_t>(k)), vx::FRAME_WIDTH,
                  frame.begin() + static_cast<std::ptrdiff_t>(y * vx::FRAME_WIDTH));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<Bytes> noise(std::mt19937& rng) {
  std::vector<Bytes> frames;
  for (int k = 0; k <= FRAMES; ++k) {
    Bytes frame(vx::FRAME_BYTES);
    for (auto& pixel : frame) pixel = static_cast<std::uint8_t>(rng());
    frames.push_back(std::move(frame));
  }
  return frames;
}

vx::FrameBitmap bitmapOver(Bytes& pixels) {
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  // The bitmap borrows the vector's storage, so the vector must outlive it and must not be resized
  // while it is in use.
  bitmap.planes[0] = pixels.data();
  return bitmap;
}

struct Result {
  double encodeMicros;
  double decodeMicros;
  double bodyBytes;
};

// Repeats whole passes over the sequence until `seconds` have gone by and keeps the fastest, so
// that other work on the machine does not show; microseconds per frame.
template <typename Pass>
double timePerFrame(double seconds, Pass pass) {
  const auto start = Clock::now();
  double fastest = 1e30;
  // The time is checked after a pass, so one pass runs even when `seconds` is 0.
  do {
    const auto before = Clock::now();
    pass();
    const std::chrono::duration<double> took = Clock::now() - before;
    fastest = std::min(fastest, took.count());
  } while (std::chrono::duration<double>(Clock::now() - start).count() < seconds);
  return fastest * 1e6 / FRAMES;
}

// The steps depend on their order: the encode passes fill bodies and sizes, the untimed check
// brings targets to the state the decode passes need, and only then is decoding timed.
Result measure(std::vector<Bytes>& frames, double seconds) {
  std::vector<vx::FrameBitmap> bitmaps;
  for (Bytes& frame : frames) bitmaps.push_back(bitmapOver(frame));
  std::vector<Bytes> bodies(FRAMES + 1, Bytes(vx::LP_BUFFER_BYTES));
  std::vector<std::uint16_t> sizes(FRAMES + 1, 0);

  const double encodeMicros = timePerFrame(seconds, [&] {
    for (int k = 1; k <= FRAMES; ++k) {
      const auto i = static_cast<std::size_t>(k);
      sizes[i] = vx::encodeFrame(bitmaps[i], bitmaps[i - 1], static_cast<std::uint16_t>(k + 1), bodies[i].data());
    }
  });

  // A body applied to the frame it produced gives that frame again, so one picture per body can
  // take repeated passes without being reset.
  std::vector<Bytes> targets(frames.begin(), frames.end());
  for (int k = 1; k <= FRAMES; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // The body was encoded against picture i - 1, so the first decode has to start from that one.
    targets[i] = frames[i - 1];
    vx::applyRecordBody(std::span(bodies[i]).first(sizes[i]), targets[i].data());
    if (targets[i] != frames[i]) {
      std::fprintf(stderr, "frame %d did not decode back\n", k);
      std::exit(1);
    }
  }
  const double decodeMicros = timePerFrame(seconds, [&] {
    for (int k = 1; k <= FRAMES; ++k) {
      const auto i = static_cast<std::size_t>(k);
      vx::applyRecordBody(std::span(bodies[i]).first(sizes[i]), targets[i].data());
    }
  });

  double total = 0;
  for (int k = 1; k <= FRAMES; ++k) total += sizes[static_cast<std::size_t>(k)];
  return {encodeMicros, decodeMicros, total / FRAMES};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  // One generator with a fixed seed feeds the three sequences in turn, so a run repeats the same
  // pixels. All three are built before the name filter applies, which keeps a filtered run on the
  // same data as a full one.
  std::mt19937 rng(1);
  struct Sequence {
    const char* name;
    std::vector<Bytes> frames;
  };
  std::vector<Sequence> sequences;
  sequences.push_back({"16x16 sprite moving", movingSprite(rng)});
  sequences.push_back({"pan by one pixel", panning(rng)});
  sequences.push_back({"noise", noise(rng)});

  // 64000 bytes make 0.064 MB, so 10 us a frame prints as 0.064 / 0.00001 = 6400 MB/s.
  const double frameMegabytes = vx::FRAME_BYTES / 1e6;
  std::printf("%-22s %10s %12s %12s %12s %12s\n", "sequence", "body bytes", "encode us", "encode MB/s", "decode us",
              "decode MB/s");
  for (Sequence& sequence : sequences) {
    if (argc > 2 && std::string(sequence.name).find(argv[2]) == std::string::npos) continue;
    const Result r = measure(sequence.frames, seconds);
    std::printf("%-22s %10.0f %12.2f %12.0f %12.2f %12.0f\n", sequence.name, r.bodyBytes, r.encodeMicros,
                frameMegabytes / (r.encodeMicros * 1e-6), r.decodeMicros, frameMegabytes / (r.decodeMicros * 1e-6));
  }
  std::printf("(MB/s: megabytes of frame, 64000 bytes each, per second; per frame, from the fastest %d-frame pass)\n",
              FRAMES);
  return 0;
}
