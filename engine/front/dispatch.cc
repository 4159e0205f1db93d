/*
 * Maps an operation code to its handler. A process-wide override table replaces a row's handler
 * for as long as a ScopedHandlerOverride for that code lives.
 */
#include "engine/front/dispatch.h"

#include <array>

#include "engine/front/operations.h"

namespace vantrose {
namespace {

// Handlers put in place of a row's own by ScopedHandlerOverride; null where
// none is.
std::array<OperationHandler, op::kCount>& Overrides() {
  // This is a function-local static, so it is built on first use with every entry null.
  static std::array<OperationHandler, op::kCount> overrides{};
  return overrides;
}

}  // namespace

OperationHandler DispatchedHandler(int32_t operation) {
  const Operation* row = FindOperation(operation);
  if (row == nullptr) return nullptr;
  // The override table is consulted only after FindOperation has found a row for the code.
  const OperationHandler replaced = Overrides()[static_cast<size_t>(operation)];
  return replaced != nullptr ? replaced : row->handler;
}

ScopedHandlerOverride::ScopedHandlerOverride(int32_t operation, OperationHandler handler)
    : operation_(operation), previous_(Overrides()[static_cast<size_t>(operation)]) {
  Overrides()[static_cast<size_t>(operation)] = handler;
}

ScopedHandlerOverride::~ScopedHandlerOverride() {
  Overrides()[static_cast<size_t>(operation_)] = previous_;
}

}  // namespace vantrose
