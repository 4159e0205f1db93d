// Dispatch: the handler that runs an operation code. The handlers are the
// rows of the operation table (operations.h); handlers of the front end and
// of the table layer share one signature (engine/table/operation_context.h).
// The entry looks the code up here after the rule check.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

// The handler of `operation`, or null for a code without one (the entry
// answers those with 80).
OperationHandler DispatchedHandler(int32_t operation);

// Replaces one code's handler while the object lives (tests use it to reach
// the entry's failure paths, for example a corruption reported deep inside
// an operation).
class ScopedHandlerOverride {
 public:
  ScopedHandlerOverride(int32_t operation, OperationHandler handler);
  ~ScopedHandlerOverride();
  ScopedHandlerOverride(const ScopedHandlerOverride&) = delete;
  ScopedHandlerOverride& operator=(const ScopedHandlerOverride&) = delete;

 private:
  int32_t operation_;
  OperationHandler previous_;
};

}  // namespace vantrose
