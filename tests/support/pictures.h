// Picture series for end-to-end tests, written by the program's own writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/frame.h"

namespace vx {
class FakePlatform;
}

namespace vx::test {

// Pixels of picture n of a series: a still background with a square that moves by n.
std::vector<std::uint8_t> seriesPixels(int n);
// Pixels of picture n of a pan: every pixel changes from one picture to the next.
std::vector<std::uint8_t> panPixels(int n);
// The one palette of a series.
Palette seriesPalette();
// Encodes a picture exactly as the program writes it.
std::vector<std::uint8_t> pictureBytes(const std::vector<std::uint8_t>& pixels, const Palette& palette);
// Puts <name>.PCX, encoded by the program's own writer, into the fake platform's files.
void putPicture(FakePlatform& platform, const std::string& name, const std::vector<std::uint8_t>& pixels,
                const Palette& palette = Palette{});
// Writes <prefix>0001.PCX ... <prefix>NNNN.PCX into the folder.
void writeSeries(const std::filesystem::path& folder, const std::string& prefix, int count, bool pan = false);

}  // namespace vx::test
