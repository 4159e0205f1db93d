/*
 * Wraps getpid for the process id, and reads HOME afresh on each call, giving an empty string when
 * it is unset.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>

namespace vantrose {

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace vantrose
