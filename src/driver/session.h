// The state of one program run: the platform, the names from the command line, the four large
// blocks and the objects that work on them. The entry makes exactly one; tests make fresh ones.
#pragma once

#include <cstdint>
#include <string>

#include "anim/anim_reader.h"
#include "anim/anim_writer.h"
#include "core/frame.h"
#include "driver/names.h"
#include "pcx/buffered_stream.h"
#include "platform/platform.h"

namespace vx {

inline constexpr std::uint16_t PICTURE_DIGITS = 4;
inline constexpr std::uint16_t MAX_PICTURES = 9999;

// The four large blocks, taken before a run starts and kept to the end of the program.
struct RunBlocks {
  FrameBitmap curFrame;
  FrameBitmap prevFrame;
  std::uint8_t* encodeBuffer = nullptr;
  std::uint8_t* lpBuffer = nullptr;
};

struct Session {
  Session(Platform& platformIn, std::string base, RunBlocks& blocksIn)
      : platform(platformIn),
        baseName(std::move(base)),
        picturePrefix(picturePrefixOf(baseName)),
        curFrame(blocksIn.curFrame),
        prevFrame(blocksIn.prevFrame),
        encodeBuffer(blocksIn.encodeBuffer),
        reader(platformIn, blocksIn.lpBuffer),
        writer(platformIn, blocksIn.lpBuffer),
        stream(platformIn) {}

  Platform& platform;
  std::string baseName;
  std::string picturePrefix;
  bool userAbort = false;
  // Why a run that returns Failed failed (the entry reports it).
  Failure failure;
  // A line for standard error at the end of a run that went well or was stopped by the user
  // (a join with pictures in other colours); empty when there is none.
  std::string note;
  // curFrame is the bitmap of the frame being converted, prevFrame the frame before it;
  // currentFrame is the 1-based number of the frame in curFrame.
  FrameBitmap& curFrame;
  FrameBitmap& prevFrame;
  std::uint8_t* encodeBuffer;
  std::uint16_t currentFrame = 0;
  // A split reads one anim, a join writes one; both work in the one LpBuffer (the page block,
  // core/frame.h).
  AnimReader reader;
  AnimWriter writer;
  BufferedStream stream;

  void print(std::string_view text) { platform.consoleWrite(text); }
};

}  // namespace vx
