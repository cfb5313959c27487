// Why a run failed, as the one line on standard error tells the user: which file, what is wrong
// with it, and the system's reason when the system refused. The texts are in core/messages.h.
//
// Two kinds are kept apart: what is wrong with the user's files or machine (a picture of another
// kind, a damaged anim, a full disk), and a check of the program's own bookkeeping that failed
// (Why::Internal*), which no input should ever reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx {

// The system's reason for a file call that failed, as far as the program tells them apart.
enum class SystemError : std::uint8_t {
  None,
  NotFound,
  IsFolder,
  NotRegular,  // a pipe, a device or a socket
  AccessDenied,
  LinkLoop,
  Io,
  NoSpace,
  NoInodes,
  TooManyOpenFiles,
  ReadOnlyFileSystem,
  Other,  // the system's own words tell
};

struct SystemReason {
  SystemError error = SystemError::None;
  std::string text;  // the system's own words, for SystemError::Other
};

// What went wrong; each has one row in the table of core/messages.h.
enum class Why : std::uint8_t {
  None,
  // files the system refused
  Missing,
  CannotOpen,
  CannotRead,
  CannotWrite,
  CannotCreateIn,
  TargetReadOnly,
  TargetNotFile,
  TargetLinks,
  TargetForeignLink,
  TargetThroughForeignLink,
  TargetIsInput,
  NoMemory,
  // pictures that are not 8 bits in one plane
  PictureEmpty,
  PictureTooShort,
  PictureOtherFormat,
  PictureNotPcx,
  PictureVersion,
  PictureNotEncoded,
  Picture24Bit,
  Picture32Bit,
  Picture16Colour,
  Picture8Colour,
  Picture1Bit,
  PicturePacked,
  PictureOtherDepth,
  // an anim that fails its checks at the opening
  AnimEmpty,
  AnimTooShort,
  AnimOtherFormat,
  AnimNotAnim,
  AnimContentTag,
  AnimPageTableSize,
  AnimRecordTotal,
  AnimRecordsPerPage,
  AnimPageTableOffset,
  AnimSize,
  AnimFormatBytes,
  AnimPagesInUse,
  AnimPageEntry,
  // an anim damaged at a frame
  AnimNoRecords,
  AnimPageShort,
  AnimPageSizes,
  AnimNoPage,
  AnimRecordPast,
  AnimRecordTag,
  AnimRecordHeader,
  AnimBodyOneByte,
  AnimBodyRawSize,
  AnimBodyNoEnd,
  AnimBodyPastFrame,
  AnimBodyKind,
  // a join that outgrows the format
  AnimFull,
  // the program's own checks
  InternalLP1,
  InternalLPH,
  InternalLPJ,
  InternalLPM,
  // a failure that reached the user without its reason
  Unknown,
};

struct Failure {
  Why why = Why::None;
  SystemReason system;
  // The file as the user names it; empty: the run's anim.
  std::string file;
  // The frame concerned; 0: the frame the run is at.
  std::uint32_t frame = 0;
  // Figures and words the text quotes ({a}, {b}, {detail}).
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::string detail;

  explicit operator bool() const { return why != Why::None; }
};

inline Failure systemFailure(Why why, SystemReason reason, std::string file = {}) {
  Failure failure;
  failure.why = why;
  failure.system = std::move(reason);
  failure.file = std::move(file);
  return failure;
}

inline Failure failureOf(Why why, std::int64_t a = 0, std::int64_t b = 0) {
  Failure failure;
  failure.why = why;
  failure.a = a;
  failure.b = b;
  return failure;
}

// Keeps the first failure of a step: what follows it (closing, removing a temporary file) may
// fail as well, but only because of it.
inline void noteFirst(Failure& kept, Failure failure) {
  if (!kept) kept = std::move(failure);
}

// The kind of file that the first bytes show, when it is one of the common picture formats:
// "PNG", "JPEG", ...; empty otherwise.
std::string recogniseFormat(const std::uint8_t* bytes, std::size_t size);

// "vornaxel: FILE: REASON\n", the file and frame already filled in.
std::string failureLine(const Failure& failure);

}  // namespace vx
