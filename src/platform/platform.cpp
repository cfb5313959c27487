#include "platform/platform.h"

namespace vx {

std::string makeFileName(std::string_view base, std::string_view extension) {
  std::string name(base);
  name += '.';
  name += extension;
  return name;
}

FileHandle openByName(Platform& platform, std::string_view base, std::string_view extension, Access access) {
  FileHandle handle = platform.fileOpen(makeFileName(base, extension), access);
  return handle == FILE_FAILED ? 0 : handle;
}

FileHandle createByName(Platform& platform, std::string_view base, std::string_view extension) {
  FileHandle handle = platform.fileCreate(makeFileName(base, extension));
  return handle == FILE_FAILED ? 0 : handle;
}

void deleteByName(Platform& platform, std::string_view base, std::string_view extension) {
  platform.fileDelete(makeFileName(base, extension));
}

void closeIfOpen(Platform& platform, FileHandle handle) {
  if (handle != 0 && handle != FILE_FAILED) platform.fileClose(handle);
}

int readExact(Platform& platform, FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  return platform.fileRead(handle, destination, count) == count ? 0 : -1;
}

int writeExact(Platform& platform, FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  return platform.fileWrite(handle, source, count) == count ? 0 : -1;
}

}  // namespace vx
