#include "engine/front/blob_operations.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/table/memos.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// The BLOB that `cell` names; null for a MEMO or no entry (read as empty).
MemoDescriptor* BlobNamed(TableState& state, int32_t cell) {
  MemoDescriptor* entry = BlobEntry(state, cell);
  return IsBlobEntry(entry) ? entry : nullptr;
}

}  // namespace

MemoDescriptor* BlobEntry(TableState& state, int32_t cell) {
  const uint16_t number = static_cast<uint16_t>(cell);
  if (number == 0 || number > state.memos.size()) return nullptr;
  return &state.memos[number - 1u];
}

bool IsBlobEntry(const MemoDescriptor* entry) {
  return entry != nullptr && (entry->flags & MEMO_BLOB) != 0;
}

int32_t ResizeBlob(MemoDescriptor& blob, uint64_t size) {
  if (size > kMaxBlobLength) return ERR_NO_MEMORY;
  SetBlobSize(blob, static_cast<uint32_t>(size));
  return 0;
}

int32_t BlobSizeOperation(OperationContext& context) {
  const MemoDescriptor* blob = BlobNamed(context.state, context.cells[0]);
  // Within a 32-bit result: no BLOB is longer than kMaxBlobLength.
  context.result = blob != nullptr ? static_cast<int32_t>(blob->blob_length) : 0;
  return 0;
}

// Decision: the slice is the operation's string result, so that a refused
// call (a closed file) still leaves one string, empty, for the program to
// take, as every other string-result operation does.
int32_t BlobYieldOperation(OperationContext& context) {
  MemoDescriptor* blob = BlobNamed(context.state, context.cells[0]);
  if (blob == nullptr) return 0;
  blob->blob_changed = true;
  const uint32_t start = static_cast<uint32_t>(context.cells[1]);
  const uint32_t end = static_cast<uint32_t>(context.cells[2]);
  if (end < start || start >= blob->blob_length) return 0;
  const uint32_t last = std::min(end, blob->blob_length - 1);
  const uint8_t* data = BlobData(*blob);
  if (data == nullptr) return 0;  // its block freed by the program
  context.result_string.assign(reinterpret_cast<const char*>(data) + start, last - start + 1);
  return 0;
}

// Decision: the bytes are popped by the entry before the state rules run,
// so that a refused call never leaves them on the program's string stack;
// like any string assigned to a fixed length they are cut to the length,
// or padded with blanks up to it. Taking bytes changes the BLOB, so it
// sets the changed mark as the other changes do.
int32_t BlobTakeOperation(OperationContext& context) {
  MemoDescriptor* blob = BlobNamed(context.state, context.cells[0]);
  if (blob == nullptr) return 0;
  const uint32_t start = static_cast<uint32_t>(context.cells[1]);
  const uint32_t end = static_cast<uint32_t>(context.cells[2]);
  const uint64_t length = end < start ? 0 : uint64_t(end) - start + 1;
  if (start + length > blob->blob_length) {
    if (const int32_t rc = ResizeBlob(*blob, start + length); rc != 0) return rc;
  }
  if (length > 0) {
    uint8_t* data = BlobData(*blob);
    if (data == nullptr) return ERR_MEMORY_CORRUPTED;  // its block freed by the program
    const std::string_view bytes = context.first_string;
    const size_t given = std::min<uint64_t>(bytes.size(), length);
    std::memcpy(data + start, bytes.data(), given);
    std::memset(data + start + given, ' ', length - given);
  }
  blob->blob_changed = true;
  return 0;
}

}  // namespace vantrose
