/*
 * Small handlers over the shared file state: STREAM does nothing, a key query answers the current
 * key's number, and a view is entered only when not streaming and left by flushing.
 */
#include "engine/front/entry_operations.h"

#include "engine/table/end_operation.h"

namespace vantrose {

int32_t StreamOperation(OperationContext&) { return 0; }

int32_t QueryKeyOperation(OperationContext& context) {
  const KeyDescriptor* key = context.state.current_key;
  // No current key answers 0; otherwise the key's number plus one, so key 0 answers 1.
  context.result = key == nullptr ? 0 : static_cast<int32_t>(key->number + 1);
  return 0;
}

int32_t InViewOperation(OperationContext& context) {
  if ((context.state.flags & FS_STREAMING) == 0) context.state.in_view = 1;
  return 0;
}

int32_t EndViewOperation(OperationContext& context) {
  if (context.state.in_view == 0) return 0;
  context.state.in_view = 0;
  return FlushOperation(context);
}

}  // namespace vantrose
