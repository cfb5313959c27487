// The two frame bitmaps and walking through the frames of an anim.
#pragma once

#include <cstdint>

#include "driver/session.h"
#include "pcx/pcx_row_cache.h"

namespace vx {

// Takes the FRAME_BYTES block of a bitmap; outOfMemory when it cannot be had. The block is
// cleared, so that an anim whose first record leaves pixels unwritten gives the same pictures
// every run.
void allocBitmap(Platform& platform, FrameBitmap& bitmap, std::uint16_t width, std::uint16_t height);
// The frame in curFrame becomes prevFrame by an exchange of the two bitmaps' blocks; curFrame then
// holds the frame before it, out of date, and prevFrame's pixels are what the next picture is read
// over (readPicture's `underneath`).
void keepAsPrevious(Session& session);

// Walking the frames of the anim being read.
// currentFrame = 1 and frame 1 located; nothing applied.
void rewindToFirstFrame(Session& session);
// prevFrame blanked, then frame 1's record applied to curFrame.
void goToFirstFrame(Session& session);
// The next frame's record applied to curFrame; after the last frame the walk starts again at 1.
// `rows`, the coded rows of the picture of the frame before, forgets those the record changes.
void nextFrame(Session& session, PcxRowCache* rows = nullptr);

}  // namespace vx
