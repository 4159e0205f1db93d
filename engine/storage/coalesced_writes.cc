#include "engine/storage/coalesced_writes.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/os_file.h"
#include "platform/invariant.h"

namespace vantrose {

void CoalescedWrites::Write(uint64_t offset, const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  if (pending_bytes_ + length > kRunLimit) Flush();
  // Pending bytes that this write replaces go first, so that its own land
  // after them. What stays pending lies wholly outside it.
  FlushIfOverlapping(offset, length);
  ++clock_;
  pending_bytes_ += length;
  for (Run& run : runs_) {
    if (run.end() == offset) {
      run.bytes.insert(run.bytes.end(), bytes, bytes + length);
    } else if (offset + length == run.start) {
      Prepend(run, bytes, length);
      run.start = offset;
    } else {
      continue;
    }
    run.last_grown = clock_;
    return;
  }
  if (runs_.size() == kMaxRuns) {
    const auto least_recent = std::min_element(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
      return a.last_grown < b.last_grown;
    });
    Send(size_t(least_recent - runs_.begin()));
  }
  Run& run = runs_.emplace_back();
  run.start = offset;
  run.bytes.assign(bytes, bytes + length);
  run.last_grown = clock_;
}

void CoalescedWrites::Prepend(Run& run, const uint8_t* bytes, size_t length) {
  if (run.head < length) {
    // Room for at least as many bytes as the run holds: a run that keeps
    // growing downwards is moved O(log n) times, not once per write.
    const size_t room = std::max(length, run.size());
    std::vector<uint8_t> grown(room + run.size());
    std::memcpy(grown.data() + room, run.bytes.data() + run.head, run.size());
    run.bytes.swap(grown);
    run.head = room;
  }
  run.head -= length;
  std::memcpy(run.bytes.data() + run.head, bytes, length);
}

void CoalescedWrites::Send(size_t index) {
  Run& run = runs_[index];
  VANTROSE_CHECK(run.size() <= pending_bytes_);
  OsWrite(file_, run.start, run.bytes.data() + run.head, run.size());
  pending_bytes_ -= run.size();
  if (index + 1 != runs_.size()) std::swap(run, runs_.back());
  runs_.pop_back();
}

void CoalescedWrites::Flush() {
  // In the order of their places, as neighbouring runs would reach the disk.
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.start > b.start; });
  while (!runs_.empty()) Send(runs_.size() - 1);
  VANTROSE_CHECK(pending_bytes_ == 0);
}

void CoalescedWrites::FlushIfOverlapping(uint64_t offset, size_t length) {
  // Downwards: Send moves the last run into the place it empties.
  for (size_t i = runs_.size(); i-- > 0;) {
    if (offset < runs_[i].end() && runs_[i].start < offset + length) Send(i);
  }
}

}  // namespace vantrose
