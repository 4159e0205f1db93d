// CLEAR (selector): the record buffer and the memos set to their blank
// (selector 0), highest (positive) or lowest (negative) values through the
// caller's record-clearing facility (runtime/record_clearing.h).
//
// The record buffer is cleared field by field in declaration order. A
// GROUP is cleared through its members, and a field that lies over an
// earlier one (FIELD_OVER) is skipped: every byte is cleared once, as the
// type of the field that owns it says. Bytes that no field covers are left
// as they are.
//
// Memos: with selector 0 a BLOB is emptied, a BINARY memo is cleared to
// zero bytes (as the lowest value) and a text memo to blanks; with any
// other selector every memo buffer and every BLOB's contents are cleared as
// text. A BLOB that CLEAR empties or changes is marked changed, so that
// the next PUT stores it.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

int32_t ClearOperation(OperationContext& context);

}  // namespace vantrose
