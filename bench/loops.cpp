// Each hot loop beside memory speed: per frame, on the six kinds of sequence that make_sample
// writes, the PCX row encoder and decoder and the delta encoder and decoder, each timed beside a
// memcpy of the same 64,000 bytes in the same run. Everything stays in memory (the PCX loops
// write to and read from the in-memory platform), so no disk is in the figures.
//
//   loops [frames a kind, default 40] [seconds a measurement, default 0.3] [kinds ...]
//
//   LOOPS_FORM=portable|sse2|ssse3|avx2  runs the hot loops in the forms of that instruction set
//              (the widest one below it where the build or the processor lacks it) instead of the
//              widest available
//
// A figure is the fastest pass over all frames of the kind, per frame; the ratio is that figure
// over the fastest memcpy pass, measured between the loops' passes so that both see the same
// machine. The loops' target is 10x memcpy at most.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../tools/sample_kinds.h"
#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "core/frame.h"
#include "core/instruction_sets.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double TARGET = 10.0;

vx::FrameBitmap bitmapOver(Bytes& pixels) {
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  return bitmap;
}

// Fastest pass of `pass` (which handles `frames` frames) within `seconds`, in us a frame.
template <typename Pass>
double fastestPerFrame(double seconds, int frames, Pass pass) {
  const auto start = Clock::now();
  double fastest = 1e30;
  int passes = 0;
  do {
    const auto before = Clock::now();
    pass();
    fastest = std::min(fastest, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    ++passes;
  } while (passes < 3 || std::chrono::duration<double>(Clock::now() - start).count() < seconds);
  return fastest / frames;
}

// A memcpy of each frame into one block: the same 64,000 bytes a frame as the loops. The copy's
// target is looked at, so that the copies are not left out.
double memcpyPerFrame(std::vector<Bytes>& frames, Bytes& target, double seconds) {
  volatile std::uint8_t sink = 0;
  const double micros = fastestPerFrame(seconds, static_cast<int>(frames.size()), [&] {
    for (const Bytes& frame : frames) {
      std::memcpy(target.data(), frame.data(), vx::FRAME_BYTES);
      sink = static_cast<std::uint8_t>(sink + target[static_cast<std::size_t>(frame[0]) * 200]);
    }
  });
  return micros;
}

struct Loop {
  double micros = 0;
  double copyMicros = 0;
};

struct KindFigures {
  Loop pcxWrite, pcxRead, deltaEncode, deltaDecode;
  double pcxBytes = 0, bodyBytes = 0;
};

void check(bool good, const char* what, const char* kind) {
  if (good) return;
  std::fprintf(stderr, "loops: %s went wrong on %s\n", what, kind);
  std::exit(1);
}

KindFigures measureKind(const char* kind, int count, double seconds) {
  const vx::sample::Draw draw = vx::sample::drawFor(kind);
  const std::size_t n = static_cast<std::size_t>(count);
  // Frame 0 is the one before the first: the delta loops encode frame i against frame i - 1.
  std::vector<Bytes> frames(n + 1, Bytes(vx::FRAME_BYTES));
  for (std::size_t i = 0; i <= n; ++i) draw(frames[i], static_cast<int>(i) + 1);
  std::vector<vx::FrameBitmap> bitmaps;
  for (Bytes& frame : frames) bitmaps.push_back(bitmapOver(frame));
  std::vector<Bytes> moving(frames.begin() + 1, frames.end());
  Bytes copyTarget(vx::FRAME_BYTES);
  const vx::Palette palette = vx::sample::makePalette();
  KindFigures f;
  auto timed = [&](Loop& loop, auto pass) {
    loop.copyMicros = memcpyPerFrame(moving, copyTarget, seconds / 2);
    loop.micros = fastestPerFrame(seconds, count, pass);
    loop.copyMicros = std::min(loop.copyMicros, memcpyPerFrame(moving, copyTarget, seconds / 2));
  };

  // ---- PCX rows: header, rows and trailer of each picture into the in-memory platform (the
  // header and trailer are 897 of the bytes; the rows are all the work).
  vx::FakePlatform platform;
  vx::BufferedStream stream(platform);
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P%04zu.PCX", i);
    names.emplace_back(name);
  }
  timed(f.pcxWrite, [&] {
    for (std::size_t i = 1; i <= n; ++i) {
      const vx::FileHandle handle = platform.fileCreate(names[i - 1]);
      stream.streamOpen(true);
      vx::PcxCodec codec(platform, stream);
      bool good = vx::ok(codec.writePcxHeader(handle, bitmaps[i], palette)) &&
                  vx::ok(codec.writePcxRows(handle, bitmaps[i])) && vx::ok(codec.writePaletteTrailer(handle, palette));
      codec.freePcxHeader();
      good = vx::ok(stream.streamClose(handle)) && good;
      if (!good || !vx::ok(platform.fileClose(handle))) check(false, "the PCX writer", kind);
    }
  });
  for (const std::string& name : names) f.pcxBytes += static_cast<double>(platform.contents(name).size());
  f.pcxBytes /= count;

  Bytes back(vx::FRAME_BYTES);
  vx::FrameBitmap backBitmap = bitmapOver(back);
  vx::Palette readPalette{};
  std::size_t current = 0;
  auto readOne = [&](std::size_t i) {
    const vx::OpenedFile file = platform.fileOpen(names[i - 1], vx::Access::ReadOnly);
    const vx::FileHandle handle = file.handle;
    stream.streamOpen(false);
    vx::PcxCodec codec(platform, stream);
    vx::PictureInfo info;
    const bool good = vx::ok(codec.readPcxHeader(file, readPalette, info));
    if (good) codec.readPcxRows(handle, backBitmap, info);
    codec.freePcxHeader();
    static_cast<void>(stream.streamClose(handle));
    static_cast<void>(platform.fileClose(handle));
    check(good, "the PCX reader", kind);
  };
  for (current = 1; current <= n; ++current) {
    readOne(current);
    check(back == frames[current] && readPalette == palette, "a PCX picture read back", kind);
  }
  timed(f.pcxRead, [&] {
    for (std::size_t i = 1; i <= n; ++i) readOne(i);
  });

  // ---- The delta loops: frame i against frame i - 1, as a join encodes and a split decodes.
  std::vector<Bytes> bodies(n + 1, Bytes(vx::LP_BUFFER_BYTES));
  std::vector<std::uint16_t> sizes(n + 1, 0);
  timed(f.deltaEncode, [&] {
    for (std::size_t i = 1; i <= n; ++i)
      sizes[i] = vx::encodeFrame(bitmaps[i], bitmaps[i - 1], static_cast<std::uint16_t>(i + 1), bodies[i].data());
  });
  for (std::size_t i = 1; i <= n; ++i) f.bodyBytes += sizes[i];
  f.bodyBytes /= count;

  // A body applied to the frame it produced gives that frame again, so each target can take
  // repeated passes without being reset.
  std::vector<Bytes> targets(n + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    targets[i] = frames[i - 1];
    vx::applyRecordBody(std::span(bodies[i]).first(sizes[i]), targets[i].data());
    check(targets[i] == frames[i], "a delta body decoded back", kind);
  }
  timed(f.deltaDecode, [&] {
    for (std::size_t i = 1; i <= n; ++i) vx::applyRecordBody(std::span(bodies[i]).first(sizes[i]), targets[i].data());
  });
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 40;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0.3;
  if (count < 1 || count > 250 || seconds <= 0) {
    std::fprintf(stderr, "usage: loops [frames 1..250] [seconds] [kinds ...]\n");
    return 2;
  }
  std::optional<vx::KernelChoice> choice;
  if (const char* form = std::getenv("LOOPS_FORM")) {
    for (const vx::InstructionSet set : vx::ALL_INSTRUCTION_SETS)
      if (std::string(form) == vx::instructionSetName(set)) choice.emplace(set);
    if (!choice) {
      std::fprintf(stderr, "loops: LOOPS_FORM is portable, sse2, ssse3 or avx2\n");
      return 2;
    }
  }
  std::vector<std::string> kinds;
  for (int i = 3; i < argc; ++i) kinds.emplace_back(argv[i]);
  if (kinds.empty())
    for (const char* kind : vx::sample::BENCH_KINDS) kinds.emplace_back(kind);

  std::printf("us a frame (x memcpy of the same 64000 bytes in the same run; target %.0fx)\n", TARGET);
  std::printf("%-8s %8s %18s %18s %18s %18s %9s %9s\n", "kind", "memcpy", "pcx rows write", "pcx rows read",
              "delta encode", "delta decode", "pcx B", "body B");
  int over = 0;
  for (const std::string& kind : kinds) {
    if (vx::sample::drawFor(kind) == nullptr) {
      std::fprintf(stderr, "loops: no kind %s\n", kind.c_str());
      return 2;
    }
    const KindFigures f = measureKind(kind.c_str(), count, seconds);
    double copy = 1e30;
    for (const Loop* loop : {&f.pcxWrite, &f.pcxRead, &f.deltaEncode, &f.deltaDecode})
      copy = std::min(copy, loop->copyMicros);
    auto cell = [&over](const Loop& loop) {
      static char text[4][32];
      static int next = 0;
      char* out = text[next++ % 4];
      const double ratio = loop.micros / loop.copyMicros;
      if (ratio > TARGET) ++over;
      std::snprintf(out, 32, "%7.1f (%5.1fx)%s", loop.micros, ratio, ratio > TARGET ? "!" : " ");
      return out;
    };
    const char* a = cell(f.pcxWrite);
    const char* b = cell(f.pcxRead);
    const char* c = cell(f.deltaEncode);
    const char* d = cell(f.deltaDecode);
    std::printf("%-8s %8.2f %18s %18s %18s %18s %9.0f %9.0f\n", kind.c_str(), copy, a, b, c, d, f.pcxBytes,
                f.bodyBytes);
  }
  std::printf("(each loop's ratio is to the memcpy timed just before and after it; ! marks one over %.0fx)\n", TARGET);
  return over == 0 ? 0 : 1;
}
