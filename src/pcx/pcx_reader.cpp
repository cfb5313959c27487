#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "core/bytes.h"
#include "core/messages.h"
#include "pcx/pcx.h"

namespace vx {

Failure pictureRefusal(std::span<const std::uint8_t> header) {
  if (header.size() < 4 || header[PCX_MANUFACTURER] != PCX_MANUFACTURER_VALUE) {
    Failure failure;
    failure.detail = recogniseFormat(header.data(), header.size());
    failure.why = failure.detail.empty() ? Why::PictureNotPcx : Why::PictureOtherFormat;
    return failure;
  }
  if (header[PCX_VERSION] != PCX_VERSION_VALUE) return failureOf(Why::PictureVersion, header[PCX_VERSION]);
  if (header[PCX_ENCODING] != PCX_ENCODING_RUN_LENGTH) return failureOf(Why::PictureNotEncoded, header[PCX_ENCODING]);
  const std::uint8_t bits = header[PCX_BITS_PER_PIXEL];
  const std::uint8_t planes = header.size() > PCX_PLANES ? header[PCX_PLANES] : 0;
  if (bits == 8 && planes == 3) return failureOf(Why::Picture24Bit);
  if (bits == 8 && planes == 4) return failureOf(Why::Picture32Bit);
  if (bits == 1 && planes == 4) return failureOf(Why::Picture16Colour);
  if (bits == 1 && planes == 3) return failureOf(Why::Picture8Colour);
  if (bits == 1 && planes == 1) return failureOf(Why::Picture1Bit);
  if ((bits == 2 || bits == 4) && planes == 1) return failureOf(Why::PicturePacked, bits, 1 << bits);
  return failureOf(Why::PictureOtherDepth, bits, planes);
}

Status PcxCodec::readPcxHeader(const OpenedFile& file, Palette& palette, PictureInfo& info) {
  const FileHandle handle = file.handle;
  rowsInBuffer_ = false;
  failure_ = Failure{};
  const auto cannotRead = [this] {
    failure_ = systemFailure(Why::CannotRead, platform_.lastError());
    return Status::Failed;
  };
  if (!ok(takePcxHeader())) {
    failure_ = failureOf(Why::NoMemory);
    return Status::Failed;
  }
  // A seek or a read that fails on the way, or a size the open could not give, is no missing
  // header or trailer: what the file holds is not known.
  const std::int32_t fileSize = file.size;
  if (fileSize == -1) return cannotRead();
  // A file too short for the header, told apart from one that could not be read.
  const auto tooShort = [this, fileSize](const std::uint8_t* bytes, std::int32_t got) {
    if (fileSize == 0)
      failure_ = failureOf(Why::PictureEmpty);
    else if (got > 0 && bytes[PCX_MANUFACTURER] != PCX_MANUFACTURER_VALUE)
      failure_ = pictureRefusal({bytes, static_cast<std::size_t>(got)});
    else
      failure_ = failureOf(Why::PictureTooShort, fileSize);
    return Status::Failed;
  };
  // With a buffer, the file's first bytes come in one read (all of them, where they fit): the
  // header is copied from there, and the rows, and in a picture that fits the trailer too, follow
  // it in the buffer. Without one the header comes straight from the file, so that the stream's
  // read-ahead does not run past it.
  std::int32_t inBuffer = 0;
  if (stream_.bufferSize() >= PCX_HEADER_BYTES) {
    const auto wanted =
        static_cast<std::uint16_t>(std::clamp<std::int32_t>(fileSize, PCX_HEADER_KEPT, stream_.bufferSize()));
    inBuffer = stream_.streamPrefetch(handle, wanted);
    if (inBuffer < static_cast<std::int32_t>(PCX_HEADER_KEPT)) {
      if (inBuffer < 0 || fileSize >= static_cast<std::int32_t>(PCX_HEADER_KEPT)) return cannotRead();
      return tooShort(stream_.bufferCursor(), inBuffer);
    }
    std::memcpy(header_, stream_.bufferCursor(), PCX_HEADER_KEPT);
  } else if (!ok(readExact(platform_, handle, header_, PCX_HEADER_KEPT))) {
    if (fileSize >= static_cast<std::int32_t>(PCX_HEADER_KEPT)) return cannotRead();
    return tooShort(header_, 0);
  }
  std::span<const std::uint8_t> header(header_, PCX_HEADER_KEPT);
  if (header[PCX_MANUFACTURER] != PCX_MANUFACTURER_VALUE || header[PCX_VERSION] != PCX_VERSION_VALUE ||
      header[PCX_ENCODING] != PCX_ENCODING_RUN_LENGTH || header[PCX_BITS_PER_PIXEL] != PCX_BITS_VALUE ||
      header[PCX_PLANES] != PCX_PLANES_VALUE) {
    failure_ = pictureRefusal(header);
    return Status::Failed;
  }

  info.width = static_cast<std::int16_t>(u16(readS16(header, PCX_XMAX) - readS16(header, PCX_XMIN) + 1));
  info.height = static_cast<std::int16_t>(u16(readS16(header, PCX_YMAX) - readS16(header, PCX_YMIN) + 1));
  info.bits = static_cast<std::uint8_t>(header[PCX_BITS_PER_PIXEL] * header[PCX_PLANES]);

  // The trailer is the file's last bytes; a file shorter than it has none.
  const std::uint8_t* trailer = nullptr;
  bool movedAway = false;
  std::array<std::uint8_t, PCX_TRAILER_BYTES> trailerRead;
  if (fileSize >= static_cast<std::int32_t>(PCX_TRAILER_BYTES)) {
    if (fileSize <= inBuffer) {
      trailer = stream_.bufferCursor() + fileSize - PCX_TRAILER_BYTES;
    } else {
      // The marker and the colours in one read. The file has these bytes: fewer of them is no
      // end of the file but a read that went wrong.
      movedAway = true;
      if (platform_.fileSeek(handle, fileSize - static_cast<std::int32_t>(PCX_TRAILER_BYTES), SeekOrigin::Start) ==
              -1 ||
          !ok(readExact(platform_, handle, trailerRead.data(), PCX_TRAILER_BYTES)))
        return cannotRead();
      trailer = trailerRead.data();
    }
  }
  const bool trailerFound = trailer != nullptr && trailer[0] == PCX_PALETTE_MARKER;
  if (trailerFound) paletteFromPcx(trailer + 1, palette);
  // The rows start behind the header; read from anywhere else they would be another picture.
  // Where the buffer holds them, the file goes on behind what it holds (a read that came short
  // leaves the rest to the stream's next reads).
  if (inBuffer >= static_cast<std::int32_t>(PCX_HEADER_BYTES)) {
    if (movedAway && platform_.fileSeek(handle, inBuffer, SeekOrigin::Start) == -1) return cannotRead();
    stream_.consume(static_cast<std::uint16_t>(std::min<std::int32_t>(inBuffer, PCX_HEADER_BYTES)));
    rowsInBuffer_ = true;
  } else if (platform_.fileSeek(handle, PCX_HEADER_BYTES, SeekOrigin::Start) == -1) {
    return cannotRead();
  }
  return trailerFound ? Status::Ok : Status::NoPalette;
}

Status readPicture(Platform& platform, BufferedStream& stream, const std::string& name, FrameBitmap& bitmap,
                   Palette& palette, const std::uint8_t* underneath, PictureArea* area, Failure* why) {
  if (area != nullptr) *area = PictureArea{};
  // Reading needs no right to write: a picture on a read-only medium is still a picture.
  const OpenedFile file = openByName(platform, name, text::PCX, Access::ReadOnly);
  if (file.handle == NO_FILE) {
    if (why != nullptr) *why = systemFailure(Why::CannotOpen, platform.lastError());
    if (underneath != nullptr) std::memcpy(bitmap.pixels(), underneath, FRAME_BYTES);
  }
  const Status result = file.handle == NO_FILE
                            ? Status::Failed
                            : readOpenPicture(platform, stream, file, bitmap, palette, underneath, area, why);
  if (why != nullptr && *why) why->file = makeFileName(name, text::PCX);
  return result;
}

namespace {

// The part of the bitmap that the rows of an accepted picture set: as many rows as both have,
// each as long as the shorter of the bitmap's stride and the picture's lines.
PictureArea rowsArea(const PcxCodec& codec, const FrameBitmap& bitmap, const PictureInfo& info) {
  const std::uint8_t* const header = codec.pcxHeaderBuffer();
  if (header == nullptr) return {};
  const std::int32_t bytesPerLine = readS16(std::span<const std::uint8_t>(header, PCX_HEADER_KEPT), PCX_BYTES_PER_LINE);
  // A negative height compares as larger than the bitmap, a negative line length as none.
  return PictureArea{std::min(bitmap.height, u16(info.height)),
                     static_cast<std::uint16_t>(std::clamp<std::int32_t>(bytesPerLine, 0, bitmap.stride))};
}

}  // namespace

Status readOpenPicture(Platform& platform, BufferedStream& stream, const OpenedFile& file, FrameBitmap& bitmap,
                       Palette& palette, const std::uint8_t* underneath, PictureArea* area, Failure* why) {
  if (area != nullptr) *area = PictureArea{};
  stream.streamOpen(false);
  Status result;
  {
    PcxCodec codec(platform, stream);
    PictureInfo info;
    result = codec.readPcxHeader(file, palette, info);
    const PictureArea rows = ok(result) ? rowsArea(codec, bitmap, info) : PictureArea{};
    if (underneath != nullptr && !(rows.rows == bitmap.height && rows.columns == bitmap.stride))
      std::memcpy(bitmap.pixels(), underneath, FRAME_BYTES);
    if (ok(result)) codec.readPcxRows(file.handle, bitmap, info);
    // The rows take a failed read as the end of their data; a real end is a truncated picture,
    // an I/O error a picture that cannot be read.
    if (ok(result) && stream.readFailed()) {
      result = Status::Failed;
      if (why != nullptr) *why = systemFailure(Why::CannotRead, platform.lastError());
    } else if (result == Status::Failed && why != nullptr) {
      *why = codec.failure();
    }
    if (ok(result) && area != nullptr) *area = rows;
    codec.freePcxHeader();
  }
  static_cast<void>(stream.streamClose(file.handle));
  closeIfOpen(platform, file.handle);
  return result;
}

}  // namespace vx
