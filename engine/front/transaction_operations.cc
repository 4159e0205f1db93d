/*
 * Handles LOGOUT, COMMIT and ROLLBACK by acting on the process-wide transaction set and on the
 * operation's file store.
 */
#include "engine/front/transaction_operations.h"

#include "engine/storage/commit.h"
#include "engine/storage/transaction_set.h"

namespace vantrose {

int32_t LogoutOperation(OperationContext& context) {
  FileStore& store = *context.state.store;
  // A store that could not be enlisted is never put into writer mode.
  if (int32_t rc = TxnEnlist(ProcessTransactionSet(), store); rc != 0) return rc;
  return EnterWriteMode(store);
}

int32_t CommitOperation(OperationContext& context) {
  const int32_t result = TxnCommit(ProcessTransactionSet());
  const int32_t left = LeaveWriteMode(*context.state.store);
  // The store leaves writer mode even after a failed commit; the commit's error takes precedence
  // over the one from leaving.
  return result != 0 ? result : left;
}

int32_t RollbackOperation(OperationContext&) {
  // Always answers 0, and the store's write mode is not changed here.
  TxnEnd(ProcessTransactionSet());
  return 0;
}

}  // namespace vantrose
