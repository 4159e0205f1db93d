// Appending to a shared log file: each call opens the file for appending
// (creating it when missing), adds its bytes in one write and closes it
// again, so that several programs may append to one file and each one's
// text arrives whole, never torn by another's (the system places every
// append at the end of the file as it then is).
//
// A file made here gets the permissions the caller gives (narrowed by the
// umask); a file that exists keeps the permissions it has.
//
// Offers: AppendToFile. Needs: POSIX files; platform/os_error.h;
// platform/file_system.h for FilePermissions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vantrose {

// Answers 0, or the operating-system error number (Windows numbering) of
// the open or the write that failed. `permissions`: those of the file when
// this call makes it.
int32_t AppendToFile(const std::string& path, std::string_view bytes,
                     FilePermissions permissions);

}  // namespace vantrose
