// PCX pictures: version 5, run-length encoded, 8 bits per pixel in one plane, with a 256-colour
// palette trailer.
//
// A file as written here:
//
//   offset        size  content
//   0             128   header (below)
//   128           ...   the rows, top first, each encoded by itself from bytes-per-line pixels
//   end - 769     1     palette marker, 12
//   end - 768     768   256 entries of red, green, blue (the bytes of Palette, reordered, unscaled)
//
// Header (16-bit fields little-endian, signed):
//
//   0 manufacturer 10   1 version 5   2 encoding 1   3 bits per pixel 8
//   4 xmin 0   6 ymin 0   8 xmax width-1   10 ymax height-1   12 hres 320   14 vres 200
//   16 palette entries 0..15 as red, green, blue (48 bytes)
//   64 reserved 0   65 planes   66 bytes per line (the bitmap's stride)   68..127 zero
//
// Row encoding: a byte 0xC0..0xFF is a count byte, its low 6 bits a repeat count for the byte
// after it; a byte 0x00..0xBF is one pixel. So a pixel of 0xC0 or more always needs a count byte.
// A code is either: a count code (a count byte and its value, a run of that many pixels) or a
// pixel code (one byte below 0xC0). The writer makes runs of 1..63 (count bytes 0xC1..0xFF) and
// never lets one cross a row end.
//
// The reader accepts any version-5, run-length, 8-bit, 1-plane file, whatever its window and
// bytes per line, and clips it into the bitmap at the right and bottom: the picture's first row
// lands in row 0, its first byte in column 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/failure.h"

#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx_row_cache.h"
#include "platform/platform.h"

namespace vx {

// Writes the bitmap and palette to <name>.PCX: Ok or Failed. The picture is written apart and put
// in place of <name>.PCX only when complete (ReplacementFile), so a failure leaves an earlier
// picture of that name intact and no partial picture behind. A <name>.PCX that may not be
// replaced (read-only, a link planted by someone else, or leading to the very name of `input`,
// the file the run reads) is not (Failed, and *refused says why when given).
//
// `rows`, when given, holds the coded rows of the last picture written of this bitmap: the rows it
// holds are written as they are, the others coded and kept. The caller forgets in it every row
// that changed in the bitmap since.
//
// `why`, when given, gets the reason of a failure, named by <name>.PCX.
[[nodiscard]] Status writePicture(Platform& platform, BufferedStream& stream, const std::string& name,
                                  const FrameBitmap& bitmap, const Palette& palette, PcxRowCache* rows = nullptr,
                                  const RunInput* input = nullptr, Refusal* refused = nullptr, Failure* why = nullptr);

// The part of a bitmap that a picture's rows set: the first `columns` pixels of each of its first
// `rows` rows. Empty for a picture whose rows were not read.
struct PictureArea {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};

// Reads <name>.PCX (opened for reading only) into the bitmap and its palette trailer into the
// palette: Ok read; Failed cannot be opened, not an accepted picture, or a read error (not the end
// of the file) in its header, trailer or rows; NoPalette no palette trailer. With NoPalette, and
// with Failed before the rows, neither the bitmap nor the palette changes.
//
// `underneath`, when given, is what the bitmap is to show where the picture leaves it as it was
// (FRAME_BYTES pixels): the bitmap's own pixels are then out of date and are not kept. They are
// replaced by `underneath` unless the picture's rows cover every one of them.
//
// `area`, when given, receives the part of the bitmap that the picture's rows set.
//
// `why`, when given, gets the reason of Failed: the kind of picture it is when it is not one that
// is read, or the system's reason. readPicture names it by <name>.PCX; readOpenPicture leaves the
// name to the caller.
[[nodiscard]] Status readPicture(Platform& platform, BufferedStream& stream, const std::string& name,
                                 FrameBitmap& bitmap, Palette& palette, const std::uint8_t* underneath = nullptr,
                                 PictureArea* area = nullptr, Failure* why = nullptr);
// The same for a picture already open for reading (at its start); the handle is closed.
[[nodiscard]] Status readOpenPicture(Platform& platform, BufferedStream& stream, const OpenedFile& file,
                                     FrameBitmap& bitmap, Palette& palette, const std::uint8_t* underneath = nullptr,
                                     PictureArea* area = nullptr, Failure* why = nullptr);

inline constexpr std::uint16_t PCX_HEADER_BYTES = 128;
// The part of the header that is kept in the header block (the 72-byte block a PcxCodec holds,
// below); the rest is zero in every file written.
inline constexpr std::uint16_t PCX_HEADER_KEPT = 68;
inline constexpr std::uint16_t PCX_HEADER_BLOCK_BYTES = 72;
inline constexpr std::uint8_t PCX_PALETTE_MARKER = 12;
inline constexpr std::uint16_t PCX_PALETTE_BYTES = 768;
inline constexpr std::uint16_t PCX_TRAILER_BYTES = 1 + PCX_PALETTE_BYTES;
inline constexpr std::uint8_t PCX_MAX_RUN = 63;

// Header offsets.
inline constexpr std::size_t PCX_MANUFACTURER = 0;
inline constexpr std::size_t PCX_VERSION = 1;
inline constexpr std::size_t PCX_ENCODING = 2;
inline constexpr std::size_t PCX_BITS_PER_PIXEL = 3;
inline constexpr std::size_t PCX_XMIN = 4;
inline constexpr std::size_t PCX_YMIN = 6;
inline constexpr std::size_t PCX_XMAX = 8;
inline constexpr std::size_t PCX_YMAX = 10;
inline constexpr std::size_t PCX_HRES = 12;
inline constexpr std::size_t PCX_VRES = 14;
inline constexpr std::size_t PCX_HEADER_PALETTE = 16;
inline constexpr std::size_t PCX_RESERVED = 64;
inline constexpr std::size_t PCX_PLANES = 65;
inline constexpr std::size_t PCX_BYTES_PER_LINE = 66;

// Header values: those of every file written, and those the reader accepts (planes: 1).
inline constexpr std::uint8_t PCX_MANUFACTURER_VALUE = 10;
inline constexpr std::uint8_t PCX_VERSION_VALUE = 5;
inline constexpr std::uint8_t PCX_ENCODING_RUN_LENGTH = 1;
inline constexpr std::uint8_t PCX_BITS_VALUE = 8;
inline constexpr std::uint8_t PCX_PLANES_VALUE = 1;

// The palette's order: red, green, blue in the file (the header's 16 entries, the trailer's 256),
// blue, green, red and 0 in a Palette. The colours of the first `entries` entries into `rgb`.
inline void paletteToPcx(const Palette& palette, std::size_t entries, std::uint8_t* rgb) {
  for (std::size_t i = 0; i < entries; ++i) {
    rgb[3 * i] = palette[4 * i + 2];
    rgb[3 * i + 1] = palette[4 * i + 1];
    rgb[3 * i + 2] = palette[4 * i];
  }
}
// The 256 entries of a trailer's colours into the palette.
inline void paletteFromPcx(const std::uint8_t* rgb, Palette& palette) {
  for (std::size_t i = 0; i < 256; ++i) {
    palette[4 * i] = rgb[3 * i + 2];
    palette[4 * i + 1] = rgb[3 * i + 1];
    palette[4 * i + 2] = rgb[3 * i];
    palette[4 * i + 3] = 0;
  }
}

// What the reader takes from a header; only the height is used for decoding.
struct PictureInfo {
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::uint8_t bits = 0;
};

// The steps of writing and reading one picture. It holds the 72-byte header block, taken from the
// platform on first use and given back by freePcxHeader (at the latest when it goes), and the
// row decoder's state. Each step returns Ok or Failed unless it says otherwise.
class PcxCodec {
 public:
  PcxCodec(Platform& platform, BufferedStream& stream) : platform_(platform), stream_(stream) {}
  ~PcxCodec() { freePcxHeader(); }
  PcxCodec(const PcxCodec&) = delete;
  PcxCodec& operator=(const PcxCodec&) = delete;

  // Fills the header block from the bitmap and palette and writes the 128 header bytes.
  [[nodiscard]] Status writePcxHeader(FileHandle handle, const FrameBitmap& bitmap, const Palette& palette);
  // Encodes every row, each from the header's bytes per line; with a cache, takes the rows it holds
  // from it and keeps the others in it (writePicture).
  [[nodiscard]] Status writePcxRows(FileHandle handle, const FrameBitmap& bitmap, PcxRowCache* cache = nullptr);
  [[nodiscard]] Status encodePcxRow(const std::uint8_t* row, std::uint16_t count, FileHandle handle);
  // The reference form of encodePcxRow, the oracle it is tested against (pcx_rows.h).
  [[nodiscard]] Status encodePcxRowReference(const std::uint8_t* row, std::uint16_t count, FileHandle handle);
  // The marker and the 768 palette bytes.
  [[nodiscard]] Status writePaletteTrailer(FileHandle handle, const Palette& palette);

  // Ok accepted with a palette trailer (the palette then holds its colours, unless the 768 bytes
  // could not all be read), Failed not accepted or a read error, NoPalette no trailer. Leaves the
  // rows next: with a buffer, the file's first bytes in it from offset 128 on (a picture that fits
  // whole, trailer included) and the file behind them; without one, the file at offset 128. The
  // file as fileOpen gave it, at its start: its length there tells where the trailer is.
  [[nodiscard]] Status readPcxHeader(const OpenedFile& file, Palette& palette, PictureInfo& info);
  // Why the last readPcxHeader gave Failed (the file's name left empty).
  [[nodiscard]] const Failure& failure() const { return failure_; }
  // Decodes the rows into the bitmap, clipped to it. A read error shows in the stream (readFailed).
  void readPcxRows(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info);
  // The reference form of readPcxRows, the oracle it is tested against (pcx_rows.h).
  void readPcxRowsReference(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info);
  // Makes the next decoded pixel available in runValue(): zeros once the data has ended.
  void decodePcxByte(FileHandle handle);

  void freePcxHeader();

  // What both row decoders start from: the rows to decode, the bytes of each row in the file, and
  // how many of them the bitmap keeps.
  struct RowLayout {
    std::uint16_t rows = 0;
    std::int32_t bytesPerLine = 0;
    std::int32_t kept = 0;
  };
  // No run carried in, the stream at the first row (emptied, unless the header step read the rows
  // into it); nothing without a header block.
  [[nodiscard]] std::optional<RowLayout> beginRows(const FrameBitmap& bitmap, const PictureInfo& info);
  // The header block, or nullptr when none is held.
  const std::uint8_t* pcxHeaderBuffer() const { return header_; }
  std::int16_t runRemaining() const { return runRemaining_; }
  std::uint8_t runValue() const { return runValue_; }

 private:
  [[nodiscard]] Status takePcxHeader();

  Platform& platform_;
  BufferedStream& stream_;
  std::uint8_t* header_ = nullptr;
  // The header step left the rows waiting in the stream's buffer.
  bool rowsInBuffer_ = false;
  std::int16_t runRemaining_ = 0;
  std::uint8_t runValue_ = 0;
  Failure failure_;
};

// What a header that the reader does not accept is instead: another format, another version or
// encoding, another depth. The bytes are the file's first ones (at least 4; 66 for the depth).
[[nodiscard]] Failure pictureRefusal(std::span<const std::uint8_t> header);

}  // namespace vx
