/*
 * Sets the record buffer and the memos to blank, highest or lowest values, as the selector in the
 * first cell chooses, and answers 0. Fields are cleared through the record-clearing helpers, while
 * BLOBs are emptied or changed through the memo layer and marked changed.
 */
#include "engine/front/clear_operation.h"

#include "engine/table/memos.h"
#include "runtime/declared.h"
#include "runtime/record_clearing.h"

namespace vantrose {

int32_t ClearOperation(OperationContext& context) {
  TableState& state = context.state;
  const int32_t selector = context.cells[0];
  if (state.record_buffer != nullptr) {
    for (const FieldDescriptor& field : state.fields) {
      if (field.type == TYPE_GROUP || field.over != 0 || field.element_count == 0) continue;
      // Summed in 64 bits so that an offset near the top of the 32-bit range cannot wrap past the
      // check and reach beyond the buffer.
      if (uint64_t(field.offset) + field.size > state.record_length) continue;
      // Each element's length is the field size divided by its count: a 40-byte field of 4
      // elements is cleared as four 10-byte elements.
      ClearValue(field.type, state.record_buffer + field.offset, field.size / field.element_count,
                 field.element_count, selector);
    }
  }
  for (MemoDescriptor& memo : state.memos) {
    if ((memo.flags & MEMO_BLOB) != 0) {
      if (selector == 0) {
        SetBlobSize(memo, 0);
        memo.blob_changed = true;
      } else if (uint8_t* contents = BlobData(memo)) {
        ClearText(contents, memo.blob_length, selector);
        memo.blob_changed = true;
      }
      continue;
    }
    const bool binary = (memo.flags & MEMO_BINARY) != 0;
    // A BINARY memo under selector 0 is cleared as with a negative selector.
    ClearText(reinterpret_cast<uint8_t*>(memo.buffer.data()), memo.buffer.size(),
              binary && selector == 0 ? -1 : selector);
  }
  return 0;
}

}  // namespace vantrose
