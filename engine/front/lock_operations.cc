#include "engine/front/lock_operations.h"

#include "engine/storage/file_store.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// One try: 0, 33 while another program holds the lock, or another error.
int32_t TryLock(TableState& state) { return LockRecord(*state.store, state.table_number); }

}  // namespace

int32_t LockFileOperation(OperationContext& context) {
  // Never gives up while the lock is held by another program; any other
  // failure would not pass by waiting.
  for (;;) {
    const int32_t rc = TryLock(context.state);
    if (rc != OS_ERROR_LOCK_VIOLATION) return rc;
    WaitMilliseconds(kLockRetryPauseMs);
  }
}

int32_t LockFileSecondsOperation(OperationContext& context) {
  const int64_t seconds = context.cells[0] < 0 ? 0 : context.cells[0];
  const uint64_t limit = uint64_t(seconds) * 100;  // hundredths
  const uint32_t start = ClockHundredths();
  for (;;) {
    const int32_t rc = TryLock(context.state);
    if (rc != OS_ERROR_LOCK_VIOLATION) return rc;
    WaitMilliseconds(kLockSecondsPauseMs);
    if (ClockHundredths() - start >= limit) return ERR_FILE_LOCKED;
  }
}

int32_t UnlockOperation(OperationContext& context) {
  UnlockRecord(*context.state.store, context.state.table_number);
  return 0;
}

}  // namespace vantrose
