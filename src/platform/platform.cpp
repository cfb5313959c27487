/*
 * Shorthands over the Platform interface that join file names and turn byte counts into a Status,
 * keeping no state.
 */
#include "platform/platform.h"

namespace vx {

// An extension already in the base stays: "a.b" with "pcx" gives "a.b.pcx".
std::string makeFileName(std::string_view base, std::string_view extension) {
  std::string name(base);
  name += '.';
  name += extension;
  return name;
}

OpenedFile openByName(Platform& platform, std::string_view base, std::string_view extension, Access access) {
  return platform.fileOpen(makeFileName(base, extension), access);
}

void closeIfOpen(Platform& platform, FileHandle handle) {
  if (handle != NO_FILE) static_cast<void>(platform.fileClose(handle));
}

Status readExact(Platform& platform, FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  // Count widens to int, so an error's -1 never equals 65535.
  return platform.fileRead(handle, destination, count) == count ? Status::Ok : Status::Failed;
}

Status writeExact(Platform& platform, FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  // After a short write, the bytes that moved stay in the file.
  return platform.fileWrite(handle, source, count) == count ? Status::Ok : Status::Failed;
}

}  // namespace vx
