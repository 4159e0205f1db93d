/*
 * crzconv.bak in the home directory, joined by one slash; the bare name when no home directory is
 * known.
 */
#include "app/backup_path.h"

#include "platform/process.h"

namespace vantrose {

std::string BackupPath() {
  constexpr const char* kBackupName = "crzconv.bak";
  std::string path = HomeDirectory();
  if (path.empty()) return kBackupName;
  if (path.back() != '/') path += '/';
  return path + kBackupName;
}

}  // namespace vantrose
