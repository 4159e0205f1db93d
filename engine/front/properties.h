// Properties: facts and settings of a declared file, its fields, MEMOs,
// keys and BLOBs, by property number, through SET_PROPERTY (71) and
// GET_PROPERTY (72), SETPROPERTYkey (85) and GETPROPERTYkey (86), and the
// two BLOB property operations: code 78 (named BLOB_GET_PROP in the name
// table) sets a BLOB property, code 79 (BLOB_SET_PROP) answers one.
//
// Arguments. The property number is a decimal text (leading blanks
// skipped, a sign, digits up to the first other character; no number reads
// as 0). The value of a setter is the program's text untrimmed, with its
// full length. The index of SET_PROPERTY and GET_PROPERTY addresses the
// file (0), field n (n > 0; key n for property 31851) or MEMO n (-n,
// counting only the memos that are not BLOBs); GETPROPERTYkey's index is a
// component of its key; 78 and 79 take a BLOB number (blob_operations.h).
//
// Answers are texts: numbers in decimal, flags "1" when set and empty when
// clear, names as stored, references to declared keys as their address in
// unsigned decimal. Setting a property that is only read is ignored and
// answers 0; reading one that is only set, or a number no table has,
// answers the empty text ("0" for a BLOB). SET_PROPERTY fails only where a
// property says so (29441: 37 on a closed file, 48 when the program's
// transaction logging refuses; 29510: 80 for any value); GET_PROPERTY
// always succeeds. Every property number is one row of the table in
// properties.cc.
//
// Order: SET_PROPERTY runs the rows that apply with any index first (29510),
// then those of its index, and then, when the index has no row of that
// number, those that apply last (29232); GET_PROPERTY the rows of its index,
// then those that apply last.
//
// Needs: the file's state and descriptors, the trace switches
// (trace_log.h), the BLOB helpers (blob_operations.h), the program's
// transaction logging (runtime/declared_file_list.h) and its movable memory
// (runtime/memory_handles.h).
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

int32_t SetPropertyOperation(OperationContext& context);      // index; value, property
int32_t GetPropertyOperation(OperationContext& context);      // index; property
int32_t SetKeyPropertyOperation(OperationContext& context);   // key; value, property
int32_t GetKeyPropertyOperation(OperationContext& context);   // key, component; property
int32_t SetBlobPropertyOperation(OperationContext& context);  // BLOB number; value, property
int32_t GetBlobPropertyOperation(OperationContext& context);  // BLOB number; property

}  // namespace vantrose
