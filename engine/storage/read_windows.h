// ReadWindows: a few stretches of a file's bytes, each got by one read of
// up to kWindowSize bytes, so that the page images lying around one just
// read are served without a system call each.
//
// Pages that are used together lie near each other in a few places at once
// (a walk in key order goes through the leaves of several zones side by
// side; a zone that moves reads its pages one after another), so a handful
// of windows, the least recently used one refilled, serve most page reads.
//
// A window must never serve bytes that the file no longer holds. Its owner
// (OsFile, os_file.h) forgets the windows a write of its own overlaps, and
// all of them when it truncates, opens or closes the file; the page cache
// forgets them all whenever it drops its pages because another handle may
// have committed (the windows hold no more than those pages' neighbours,
// which change under the same rule). A window filled before any corruption
// report since is not used either: the bytes behind the report may be a
// read that went wrong (a misdirected transfer fills a whole window), and
// the next look must read the disk again, as it did when each page was read
// alone.
//
// Offers: ReadWindows. Needs: corruption.h (the count of reports).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrose {

class ReadWindows {
 public:
  static constexpr size_t kWindowSize = 16 * 1024;
  // At most kWindowCount * kWindowSize bytes (256 KiB) per file.
  static constexpr size_t kWindowCount = 16;

  // Copies the `length` bytes at `offset` into `buffer` when one window holds
  // them all; false otherwise.
  bool Copy(uint64_t offset, void* buffer, size_t length);
  // Where the window to read for the `length` bytes at `offset` starts:
  // a multiple of kWindowSize, or later so that it ends with those bytes.
  // `length` is at most kWindowSize.
  static uint64_t WindowStart(uint64_t offset, size_t length);
  // Room for kWindowSize bytes: the window used least recently, forgotten.
  // Hold tells what it holds once the read has filled it.
  uint8_t* Room();
  // The room Room answered holds the `length` bytes of the file at `start`.
  void Hold(uint64_t start, size_t length);
  // Forgets the windows that overlap the `length` bytes at `offset`.
  void Forget(uint64_t offset, size_t length);
  void ForgetAll();
  // ForgetAll, and gives back the windows' memory.
  void Release();

 private:
  struct Window {
    uint64_t start = 0;
    size_t length = 0;  // 0: holds nothing
    uint64_t last_use = 0;
    uint64_t reports = 0;  // the count of corruption reports when filled
    std::unique_ptr<uint8_t[]> bytes;
  };

  std::array<Window, kWindowCount> windows_;
  size_t room_ = kWindowCount;  // the window Room answered, until Hold
  uint64_t clock_ = 0;
};

}  // namespace vantrose
