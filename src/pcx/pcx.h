// PCX pictures: version 5, run-length encoded, 8 bits per pixel in one plane, with a 256-colour
// palette trailer.
#pragma once

#include <cstdint>
#include <string>

#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "platform/platform.h"

namespace vx {

inline constexpr int PICTURE_OK = 0;
inline constexpr int PICTURE_FAILED = 1;
inline constexpr int PICTURE_NO_PALETTE = 3;

// Writes the bitmap and palette to <name>.PCX; 0 on success, 1 on failure. The picture is written
// to a temporary file beside it and renamed over <name>.PCX only when complete, so a failure leaves
// an earlier picture of that name intact and no partial picture behind.
int writePicture(Platform& platform, BufferedStream& stream, const std::string& name, const FrameBitmap& bitmap,
                 const Palette& palette);

// Reads <name>.PCX (opened for reading only) into the bitmap and its palette trailer into the
// palette: 0 read, 1 cannot be opened or not an accepted picture, 3 no palette trailer. With 1 and
// 3 neither the bitmap nor the palette changes.
int readPicture(Platform& platform, BufferedStream& stream, const std::string& name, FrameBitmap& bitmap,
                Palette& palette);

}  // namespace vx
