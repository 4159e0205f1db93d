// BLOB contents from the program: BLOB_SIZE, BLOB_YIELD and BLOB_TAKE, and
// the BLOB helpers that the BLOB properties (properties.h) share with them.
//
// A BLOB number is the first cell's low 16 bits: n names the n-th entry of
// the memo list (from 1, MEMOs and BLOBs counted together). BLOB contents
// are the table's movable memory (engine/table/memos.h); they change here
// and are stored by the next ADD, APPEND or PUT of the record.
//
// Decision: a number that names no entry, or an entry that is a MEMO, reads
// as an empty BLOB and changes nothing. The callers pass valid numbers, and
// anything else must never reach past the memo list; a MEMO given BLOB
// memory would hold it unstored and unfreed until the table closes.
//
// Decision: offsets are unsigned 32-bit numbers, so a negative one lies far
// past the end of any BLOB: BLOB_YIELD gives nothing from there and
// BLOB_TAKE refuses to grow a BLOB that far.
//
// Offers: the three operations' handlers, BlobEntry, IsBlobEntry, ResizeBlob.
// Needs: engine/table/memos.h, the caller's string stack through the entry.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

// The memo entry that BLOB number `cell` names (MEMO or BLOB); null when
// there is none.
MemoDescriptor* BlobEntry(TableState& state, int32_t cell);
bool IsBlobEntry(const MemoDescriptor* entry);

// Gives `blob` exactly `size` bytes (kept contents up to the smaller size,
// new bytes zero; 0 frees its memory). Decision: a size past
// kMaxBlobLength, the longest value the file can store, fails with
// ERR_NO_MEMORY, as memory that cannot be had does, and changes nothing.
int32_t ResizeBlob(MemoDescriptor& blob, uint64_t size);

int32_t BlobSizeOperation(OperationContext& context);   // BLOB number
int32_t BlobYieldOperation(OperationContext& context);  // BLOB number, start, end
int32_t BlobTakeOperation(OperationContext& context);   // BLOB number, start, end; bytes

}  // namespace vantrose
