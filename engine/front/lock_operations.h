// LOCKfile, LOCKfilesec and UNLOCK: a table locked against the LOCKs of
// other programs.
//
// The table lock is the record lock whose number is the table number
// (engine/storage/file_store.h): table and record numbers come from one
// counter, so it never meets a record's lock. It is taken without waiting
// and tried again while another program holds it: LOCKfile until it is
// had, pausing kLockRetryPauseMs between tries so that the wait leaves the
// processor to the program it waits for; LOCKfilesec(n) once a second until
// n seconds have passed, then 32 ("File Is Already Locked").
//
// The state rules set FS_LOCKED and FS_EXCLUSIVE after a lock, refuse a
// second LOCK silently, and clear FS_LOCKED (only) after UNLOCK. A lock
// ends with the release of the physical file (CLOSE of its last table).
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

inline constexpr uint32_t kLockRetryPauseMs = 1;
inline constexpr uint32_t kLockSecondsPauseMs = 1000;

int32_t LockFileOperation(OperationContext& context);         // LOCKfile
int32_t LockFileSecondsOperation(OperationContext& context);  // LOCKfilesec: seconds
int32_t UnlockOperation(OperationContext& context);           // UNLOCK

}  // namespace vantrose
