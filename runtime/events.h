// Events of the caller: the process-wide active window, to which the engine
// posts notifications (they wait in the window's queue) and sends events
// (the window answers them at once, from inside the engine call).
//
// The engine uses one notification and two events:
//
//   NOTIFY_BUILD_DEFERRED  9248    posted: a BUILD was deferred; the window
//                                  answers it with BUILDevent on the
//                                  declared file it carries
//   EVENT_BUILD_PROGRESS   0x1641  sent while an event-driven BUILD runs
//   EVENT_BUILD_END        0x1642  sent when it ends
//
// A nonzero answer to a build event means "cancel". An event that no window
// can take gets kNoWindowAnswer, a cancel: a build that nobody watches
// stops at its first event.
//
// Offers: ActiveWindow, the post and send operations, ScopedActiveWindow.
// Needs: nothing. Used from the caller's thread only.
#pragma once

#include <cstdint>

namespace vantrose {

struct DeclaredFile;

enum : uint32_t {
  NOTIFY_BUILD_DEFERRED = 9248,
  EVENT_BUILD_PROGRESS = 0x1641,
  EVENT_BUILD_END = 0x1642,
};

inline constexpr int32_t kNoWindowAnswer = 1;

class ActiveWindow {
 public:
  virtual ~ActiveWindow() = default;
  // Queues `notification` with `file` as its parameter.
  virtual void Post(uint32_t notification, DeclaredFile* file) = 0;
  // Delivers `event` with `value` now and answers what the window answers.
  virtual int32_t Send(uint32_t event, int32_t value) = 0;
};

// The window that receives notifications and events; none by default.
ActiveWindow* CurrentActiveWindow();

// Posts to the active window; false when there is none.
bool PostNotification(uint32_t notification, DeclaredFile* file);
// Sends to the active window; kNoWindowAnswer when there is none.
int32_t SendEvent(uint32_t event, int32_t value);

// Makes `window` the active window for its lifetime.
class ScopedActiveWindow {
 public:
  explicit ScopedActiveWindow(ActiveWindow& window);
  ~ScopedActiveWindow();
  ScopedActiveWindow(const ScopedActiveWindow&) = delete;
  ScopedActiveWindow& operator=(const ScopedActiveWindow&) = delete;

 private:
  ActiveWindow* previous_;
};

}  // namespace vantrose
