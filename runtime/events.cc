/*
 * Routes every post and send through one process-wide active-window pointer, which is null by
 * default. ScopedActiveWindow swaps a window in and restores the previous one.
 */
#include "runtime/events.h"

namespace vantrose {
namespace {

ActiveWindow*& Active() {
  static ActiveWindow* window = nullptr;
  return window;
}

}  // namespace

ActiveWindow* CurrentActiveWindow() { return Active(); }

bool PostNotification(uint32_t notification, DeclaredFile* file) {
  if (Active() == nullptr) return false;
  Active()->Post(notification, file);
  return true;
}

int32_t SendEvent(uint32_t event, int32_t value) {
  return Active() == nullptr ? kNoWindowAnswer : Active()->Send(event, value);
}

// Nested scopes must end in reverse order of creation, so that each one restores the window it
// replaced.
ScopedActiveWindow::ScopedActiveWindow(ActiveWindow& window) : previous_(Active()) { Active() = &window; }

ScopedActiveWindow::~ScopedActiveWindow() { Active() = previous_; }

}  // namespace vantrose
