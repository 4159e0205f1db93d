// CoalescedWrites: writes that a commit issues back to back, joined into
// fewer, larger writes of the file.
//
// A commit writes its log block after block at increasing offsets, and the
// pages of a zone that moved together lie in neighbouring slots; each of
// them written alone costs a system call (and a pass of the cipher) for a
// few hundred bytes. Moves go both ways (a zone pushed up moves its highest
// page first, so its writes descend), and the moves of several zones
// interleave (a page taken low in the file moves one page of each zone
// above it). So up to kMaxRuns runs are pending at once: a write that ends
// where a run starts, or starts where one ends, joins that run; any other
// write starts a run of its own, sending the run grown least recently to
// the file when there are kMaxRuns already.
//
// Pending runs never overlap: a write over pending bytes first sends the
// runs it overlaps, so that the later bytes land last, as writing each
// alone in order would leave them. The runs together hold at most
// kRunLimit bytes (and one write more); past that they all go. Only the
// number of writes changes: the bytes and offsets are the same, and nothing
// is written later than the next Flush, which the commit calls before it
// flushes the file. Before the file is read where a run lies,
// FlushIfOverlapping sends it.
//
// Offers: CoalescedWrites. Needs: OsFile (os_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrose {

class OsFile;

class CoalescedWrites {
 public:
  // Bytes pending in all runs together.
  static constexpr size_t kRunLimit = 1 << 20;
  // Runs pending at once.
  static constexpr size_t kMaxRuns = 8;

  explicit CoalescedWrites(OsFile& file) : file_(file) {}
  CoalescedWrites(const CoalescedWrites&) = delete;
  CoalescedWrites& operator=(const CoalescedWrites&) = delete;

  // Writes `length` bytes (a multiple of 64, as OsWrite asks) at `offset`.
  void Write(uint64_t offset, const uint8_t* bytes, size_t length);
  // Sends every pending run to the file (OsWrite: a failure sets the file's
  // write error).
  void Flush();
  // Sends the pending runs that overlap the `length` bytes at `offset`
  // (which are about to be read).
  void FlushIfOverlapping(uint64_t offset, size_t length);

 private:
  // A pending run: `bytes[head ..]` belong at `start`. Room before `head`
  // lets the run grow downwards without moving its bytes each time.
  struct Run {
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
    size_t head = 0;
    uint64_t last_grown = 0;  // clock_ when a write last joined it
    size_t size() const { return bytes.size() - head; }
    uint64_t end() const { return start + size(); }
  };

  // Sends runs_[index] to the file and forgets it.
  void Send(size_t index);
  // Puts `length` bytes in front of the run.
  static void Prepend(Run& run, const uint8_t* bytes, size_t length);

  OsFile& file_;
  std::vector<Run> runs_;     // at most kMaxRuns, pairwise disjoint
  size_t pending_bytes_ = 0;  // the sum of their sizes
  uint64_t clock_ = 0;        // counts the writes, to find the least recent run
};

}  // namespace vantrose
