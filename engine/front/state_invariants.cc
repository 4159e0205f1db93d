/*
 * Checks that a declared file and its open state point at each other and agree on keys, memo
 * buffers, key stores and the held record.
 */
#include "engine/front/state_invariants.h"

#include "engine/front/open_file_state.h"
#include "platform/invariant.h"
#include "runtime/declared.h"

namespace vantrose {

void CheckStateInvariants(const DeclaredFile& file, const OpenFileState& state) {
  VANTROSE_CHECK(file.state == &state && state.declared == &file);
  // Compared by position only when both counts agree.
  if (file.keys != nullptr && file.keys->size() == state.keys.size()) {
    for (size_t k = 0; k < state.keys.size(); ++k) VANTROSE_CHECK((*file.keys)[k].descriptor == &state.keys[k]);
  }
  if (file.memos != nullptr && file.memos->size() == state.memos.size()) {
    for (size_t m = 0; m < state.memos.size(); ++m) {
      VANTROSE_CHECK((*file.memos)[m].buffer == state.memos[m].buffer.data());
    }
  }
  for (size_t k = 0; k < state.keys.size(); ++k) {
    const KeyDescriptor& key = state.keys[k];
    // Each key's number must equal its position.
    VANTROSE_CHECK(key.owner == &state && key.number == k);
    // A built key must be dynamic with a store; a dynamic key's store, when set, is the file's own
    // or one in dynamic_stores.
    VANTROSE_CHECK((key.state_flags & FS_KEY_BUILT) == 0 || ((key.flags & KEY_DYNAMIC) != 0 && key.store != nullptr));
    VANTROSE_CHECK((key.flags & KEY_DYNAMIC) == 0 || key.store == nullptr || key.store == state.store ||
                   state.dynamic_stores.Holds(key.store));
  }
  VANTROSE_CHECK((state.table_flags & RS_HELD) == 0 || state.current_record != 0);
}

}  // namespace vantrose
