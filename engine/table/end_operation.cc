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

}  // namespace

int32_t EndOperation(TableState& state, bool clear_blob_marks) {
  if ((state.table_flags & RS_OPEN) == 0 || state.store == nullptr || !state.store->opened) return 0;
  int32_t result = 0;
  if ((state.flags & FS_STREAMING) && state.store->cache.changed_count() < kStreamPageLimit &&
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
