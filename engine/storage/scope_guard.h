// ScopeGuard: runs an action when it leaves its scope, on every way out (a
// return, or the unwind of a corruption report, engine/storage/corruption.h),
// unless it was dismissed first. It restores what a change left half done:
// the code arms it before the change and dismisses it once the change is
// complete.
//
//   ScopeGuard abandon([&] { Abandon(store); });
//   const int result = PhaseOne(store);   // may report corruption
//   if (result == 0) abandon.Dismiss();
//   return result;
//
// The action may itself report corruption. On a return that report goes on
// to the caller as usual; during an unwind a second exception would end the
// program, so there the report the unwind carries stands and the action's is
// dropped (the action stops where it was, as a cleanup that fails does).
#pragma once

#include <exception>
#include <utility>

namespace vantrose {

template <typename Action>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(Action action)
      : action_(std::move(action)), exceptions_(std::uncaught_exceptions()) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  ~ScopeGuard() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() == exceptions_) {
      action_();
      return;
    }
    try {
      action_();
    } catch (...) {
      // The exception in flight stands (see above).
    }
  }

  // The change is complete: nothing to restore.
  void Dismiss() { armed_ = false; }

 private:
  Action action_;
  int exceptions_;
  bool armed_ = true;
};

}  // namespace vantrose
