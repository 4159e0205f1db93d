// The engine's error codes: the one list of the numbers that file operations
// answer and post (0 is success). Their texts are in the caller's message
// table (runtime/messages.cc); the error state posts them
// (runtime/error_state.h, whose list this is).
//
// The numbers are seen by callers and by other programs that read the error
// state: every value is kept exactly as it is.
//
// The operating-system error numbers 2, 3, 4, 5, 32 and 33 pass through the
// engine unchanged and share this numbering, so those codes are defined as
// the operating system's numbers (platform/os_error.h). Every other
// operating-system number means only what the system says: it is never
// named here, even where its value meets a code of this list (38, a read
// past the end of a file, is not "Invalid Key File").
//
// Decision: the list lives in platform/, the lowest layer, because the
// storage layer (which may include platform/ only) answers codes of it and
// runtime/ (above platform/, beside the storage layer) posts them; one
// header that both include keeps one home for every number.
//
// Offers: the ERR_ codes. Needs: platform/os_error.h.
#pragma once

#include <cstdint>

#include "platform/os_error.h"

namespace vantrose {

enum : int32_t {
  ERR_FILE_NOT_FOUND = OS_ERROR_FILE_NOT_FOUND,              // 2
  ERR_PATH_NOT_FOUND = OS_ERROR_PATH_NOT_FOUND,              // 3
  ERR_TOO_MANY_OPEN_FILES = OS_ERROR_TOO_MANY_OPEN_FILES,    // 4
  ERR_ACCESS_DENIED = OS_ERROR_ACCESS_DENIED,                // 5
  ERR_MEMORY_CORRUPTED = 7,
  ERR_NO_MEMORY = 8,
  ERR_ENTRY_NOT_FOUND = 30,
  ERR_FILE_LOCKED = OS_ERROR_SHARING_VIOLATION,              // 32
  ERR_RECORD_NOT_AVAILABLE = OS_ERROR_LOCK_VIOLATION,        // 33
  ERR_RECORD_NOT_FOUND = 35,
  ERR_INVALID_DATA_FILE = 36,
  ERR_FILE_NOT_OPEN = 37,
  ERR_INVALID_KEY_FILE = 38,
  ERR_DUPLICATE_KEY = 40,
  ERR_RECORD_HELD = 43,
  ERR_INVALID_FILENAME = 45,
  ERR_KEY_MUST_BE_REBUILT = 46,
  ERR_INVALID_RECORD_DECL = 47,
  ERR_CANNOT_LOG = 48,
  ERR_FILE_ALREADY_OPEN = 52,
  ERR_NO_CREATE_ATTRIBUTE = 54,
  ERR_MUST_BE_SHARED = 55,
  ERR_LOGOUT_ACTIVE = 56,
  ERR_INVALID_MEMO_FILE = 57,
  ERR_EXCLUSIVE_REQUIRED = 63,
  ERR_SHARING_VIOLATION = 64,
  ERR_CANNOT_ROLLBACK = 65,
  ERR_MEMO_MISSING = 73,
  ERR_INVALID_FIELD_TYPE = 75,
  ERR_INVALID_INDEX_STRING = 76,
  ERR_CANNOT_ACCESS_INDEX = 77,
  ERR_BAD_PARAMETER_COUNT = 78,
  ERR_UNSUPPORTED_TYPE = 79,
  ERR_UNSUPPORTED_FUNCTION = 80,
  ERR_UNKNOWN = 81,
  ERR_INVALID_KEY_LENGTH = 88,
  ERR_RECORD_CHANGED = 89,
  ERR_FILE_SYSTEM = 90,
  ERR_LOGOUT_NOT_ACTIVE = 91,
  ERR_BUILD_IN_PROGRESS = 92,
  ERR_BUILD_CANCELLED = 93,
  ERR_INVALID_EXPRESSION = 800,  // a filter text that breaks the expression language
  ERR_UNBOUND_NAME = 801,        // a filter names no field that has a value there
};

}  // namespace vantrose
