// The running process and the user it runs for.
#pragma once

#include <cstdint>
#include <string>

namespace vantrose {

// This process's id: unique among the processes running now, so that a name
// made from it does not meet another process's.
uint32_t ProcessId();

// The user's home directory as $HOME gives it; empty when HOME is unset or
// empty. Read afresh on every call.
std::string HomeDirectory();

}  // namespace vantrose
