#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace vantrose {

int32_t AppendToFile(const std::string& path, std::string_view bytes,
                     FilePermissions permissions) {
  // Non-blocking open: a name that reaches a pipe with no reader must not
  // hang the program.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                        static_cast<mode_t>(permissions.bits & 0777));
  if (fd < 0) return OsErrorFromErrno(errno);
  int32_t rc = 0;
  size_t done = 0;
  // A regular file takes the whole text in one write; the loop only
  // finishes a write that a signal or a full disk cut short.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      rc = wrote < 0 ? OsErrorFromErrno(errno) : OS_ERROR_DISK_FULL;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  if (::close(fd) != 0 && rc == 0) rc = OsErrorFromErrno(errno);
  return rc;
}

}  // namespace vantrose
