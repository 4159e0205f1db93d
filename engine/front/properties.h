// SET_PROPERTY and GET_PROPERTY: settings and facts of a declared file by
// property number (a decimal text; leading blanks skipped, anything that is
// no number reads as 0) and index (0: the file).
//
// Built so far, for the file (index 0):
//
//   29440  get: the key whose pass an event-driven BUILD is running, as the
//          address of its declared key in decimal; empty when none
//   29446  set: a nonzero value n switches the event-driven BUILD on
//          (FS_BUILD_AS_EVENT) with the build event step 101 - c, c = n
//          held to 100, and 1 for a negative n; 0 switches it off
//   29447  get: during an event-driven BUILD its progress in percent,
//          else "0"
//
// Setting a property that is only read is ignored, reading one that is only
// set answers the empty text. Every other property number and index answers
// 80 until the properties work gives it its meaning.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

int32_t SetPropertyOperation(OperationContext& context);  // index; value, property
int32_t GetPropertyOperation(OperationContext& context);  // index; property

}  // namespace vantrose
