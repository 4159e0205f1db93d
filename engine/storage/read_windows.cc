/*
 * Keeps a few windows of file bytes in memory so that reads can be served without going back to
 * the file. A caller first tries Copy; on a miss it asks WindowStart where a window should begin,
 * fills the buffer that Room lends, and then Hold records what that buffer holds. The least
 * recently used window is replaced first. A window held before a later corruption report is
 * dropped when Copy next meets it.
 */
#include "engine/storage/read_windows.h"

#include <cstring>

#include "engine/storage/corruption.h"
#include "platform/invariant.h"

namespace vantrose {

bool ReadWindows::Copy(uint64_t offset, void* buffer, size_t length) {
  const uint64_t reports = CorruptionReportCount();
  for (Window& window : windows_) {
    if (window.length == 0) continue;
    if (window.reports != reports) {
      window.length = 0;
      continue;
    }
    // The read must lie wholly inside the window; comparing by differences keeps offset + length
    // from overflowing.
    if (offset < window.start || offset - window.start > window.length ||
        length > window.length - (offset - window.start)) {
      continue;
    }
    std::memcpy(buffer, window.bytes.get() + (offset - window.start), length);
    window.last_use = ++clock_;
    return true;
  }
  return false;
}

uint64_t ReadWindows::WindowStart(uint64_t offset, size_t length) {
  VANTROSE_CHECK(length <= kWindowSize);
  const uint64_t aligned = offset / kWindowSize * kWindowSize;
  // A read crossing the aligned window's end gets a window ending exactly at the read's end, so
  // one window covers it.
  return offset + length <= aligned + kWindowSize ? aligned : offset + length - kWindowSize;
}

uint8_t* ReadWindows::Room() {
  size_t oldest = 0;
  // An unused slot is taken at once; otherwise the smallest last_use wins.
  for (size_t i = 0; i < kWindowCount; ++i) {
    if (windows_[i].length == 0) {
      oldest = i;
      break;
    }
    if (windows_[i].last_use < windows_[oldest].last_use) oldest = i;
  }
  Window& window = windows_[oldest];
  // Length stays 0 until Hold, so Copy never serves a half-filled buffer.
  window.length = 0;
  if (window.bytes == nullptr) window.bytes = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
  room_ = oldest;
  return window.bytes.get();
}

void ReadWindows::Hold(uint64_t start, size_t length) {
  VANTROSE_CHECK(room_ < kWindowCount && length <= kWindowSize);
  Window& window = windows_[room_];
  window.start = start;
  window.length = length;
  window.last_use = ++clock_;
  window.reports = CorruptionReportCount();
  room_ = kWindowCount;
}

void ReadWindows::Forget(uint64_t offset, size_t length) {
  for (Window& window : windows_) {
    if (window.length != 0 && offset < window.start + window.length && window.start < offset + length) {
      window.length = 0;
    }
  }
}

void ReadWindows::ForgetAll() {
  for (Window& window : windows_) window.length = 0;
}

void ReadWindows::Release() {
  for (Window& window : windows_) window = Window();
  room_ = kWindowCount;
}

}  // namespace vantrose
