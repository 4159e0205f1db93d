// LOGOUT, COMMIT and ROLLBACK: the operations that tie the files of a
// program into one transaction (engine/storage/transaction_set.h).
//
// LOGOUT enlists the file's store in the process's transaction set and puts
// it into writer mode: from then on its commits wait for the transaction.
// COMMIT commits every enlisted file as one; ROLLBACK drops what every
// enlisted file changed since LOGOUT. Both end the transaction of every
// file; the rule of each clears FS_LOGGED_OUT only on the file it is called
// on, so a program ends a transaction on each file it logged out (the
// first call does the work, the others find nothing left).
//
// The state rules do the rest: a second LOGOUT of a file fails with 56,
// COMMIT and ROLLBACK without LOGOUT are refused silently, and CLOSE,
// UNLOCK and the builds of a logged-out file fail with 56.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

int32_t LogoutOperation(OperationContext& context);
int32_t CommitOperation(OperationContext& context);
int32_t RollbackOperation(OperationContext& context);

}  // namespace vantrose
