// Plain words for what went wrong: the one place that maps the outcome of a
// failed step (its error code, and what the converter found out about it)
// to a sentence that says what happened and what to do. The sentence comes
// after the system's own message ("Error: ..."), which stays as it is.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrose {

// What the converter found out about a failure beyond its error code, from
// the system's own answers (never by guessing from the name).
enum class Finding : uint8_t {
  kNone,
  kAlreadyVersion3,  // the stored definition is the version-3 catalogue's
  kNotVersion2,      // a table of the format, of another layout
  kEmptyFile,        // the file has no bytes at all
  kNotACatalogue,    // the file is not of the format
  kDamaged,          // a file of the format that cannot be opened or read whole
  kFolder,           // the path names a folder
  kInUse,            // another program's sharing refuses the access
  kMayNotRead,       // the system does not let the user read the file
  kPathTooLong,      // the full path is longer than the format allows
  kTargetIsSource,   // both names lead to one file
  kFailedCheck,      // the converted file, read back, is not what was written
};

struct Outcome {
  int32_t code = 0;  // ERRORCODE of the failed step
  Finding finding = Finding::kNone;
};

// The sentence for `outcome`; empty when there is none. An error number
// without a message text of its own gets the operating system's description
// of it.
std::string_view PlainWords(const Outcome& outcome);

}  // namespace vantrose
