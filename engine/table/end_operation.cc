#include "engine/table/end_operation.h"

#include "engine/storage/commit.h"
#include "engine/storage/file_store.h"

namespace vantrose {

namespace {

// Commits the store and leaves write mode.
int32_t CommitNow(TableState& state, Placement placement) {
  state.commit_deferral = 0;
  int32_t result = Commit(*state.store, placement);
  const int32_t left = LeaveWriteMode(*state.store);
  if (result == 0) result = left;
  return result;
}

// While STREAM is on, a store that reaches the page limit first writes its
// finished pages early (commit.h): they leave the changed pages without a
// commit, so that a bulk load of long records commits every
// kStreamOperationLimit operations rather than every few dozen records,
// while the changed pages held in memory stay under the limit. Answers 0,
// or the error of a failed early write, which has abandoned the store's
// changes as a failed commit does.
int32_t WriteEarlyWhileStreaming(TableState& state) {
  if ((state.flags & FS_STREAMING) == 0 || state.commit_deferral >= kStreamOperationLimit ||
      state.store->cache.changed_count() < kStreamPageLimit) {
    return 0;
  }
  return WritePagesEarly(*state.store, kStreamPageLimit);
}

}  // namespace

int32_t EndOperation(TableState& state, bool clear_blob_marks) {
  if ((state.table_flags & RS_OPEN) == 0 || state.store == nullptr || !state.store->opened) return 0;
  int32_t result = WriteEarlyWhileStreaming(state);
  if (result != 0) {
    state.commit_deferral = 0;
    LeaveWriteMode(*state.store);
  } else if ((state.flags & FS_STREAMING) && state.store->cache.changed_count() < kStreamPageLimit &&
             state.commit_deferral < kStreamOperationLimit) {
    ++state.commit_deferral;
  } else if (state.flags & FS_IN_BUILD_EVENT) {
    ++state.commit_deferral;
  } else {
    // While STREAM is on, the commit keeps the room its placing made ahead
    // for the next ones (zones.h); FLUSH, which ends the run, compacts.
    result = CommitNow(state, (state.flags & FS_STREAMING) ? Placement::kRoomAhead : Placement::kPacked);
  }
  if (clear_blob_marks) {
    for (MemoDescriptor& memo : state.memos) memo.blob_changed = false;
  }
  return result;
}

int32_t FlushOperation(OperationContext& context) {
  TableState& state = context.state;
  if (state.store == nullptr || !state.store->opened) return 0;
  return CommitNow(state, Placement::kPacked);
}

}  // namespace vantrose
