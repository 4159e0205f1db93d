#include "engine/table/external_sorter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/storage/byte_order.h"
#include "engine/storage/page_image.h"
#include "platform/invariant.h"

namespace vantrose {
namespace {

constexpr size_t kRunLengthBytes = 8;

uint64_t LoadRunLength(const uint8_t* bytes) {
  uint64_t length = 0;
  for (size_t i = 0; i < kRunLengthBytes; ++i) length |= uint64_t{bytes[i]} << (8 * i);
  return length;
}

void StoreRunLength(uint8_t* bytes, uint64_t length) {
  for (size_t i = 0; i < kRunLengthBytes; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
}

// A coded item is a series of groups [same][changed][changed bytes] that
// ends where the item does. `same` bytes are those of the item before it
// in the run (of zeros before a run's first item), the `changed` bytes
// follow as they are. Counts are base-128, low 7 bits first, 0x80 on every
// byte but the last. Sorted neighbours share their leading bytes, and key
// values of the same width share their padding, so a coded item is mostly
// the few bytes that changed: a run holds a fraction of its items' bytes,
// and decoding writes only those bytes over the item before.
//
// A changed stretch ends where eight equal bytes begin (or the item's last
// few bytes are all equal), so every group after the first passes at least
// eight equal bytes but for a last one of equal bytes only.
constexpr size_t kMaxCountBytes = 3;
static_assert(ExternalSorter::kMaxItemSize < (size_t{1} << (7 * kMaxCountBytes)));

size_t CountBytes(size_t value) {
  size_t bytes = 1;
  for (; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

uint8_t* PutCount(uint8_t* out, size_t value) {
  for (; value >= 0x80; value >>= 7) *out++ = static_cast<uint8_t>(value | 0x80);
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// Reads a count at *at, before `end`; false when it does not end there.
bool GetCount(const uint8_t** at, const uint8_t* end, size_t* value) {
  *value = 0;
  for (size_t digit = 0; digit < kMaxCountBytes && *at < end; ++digit) {
    const uint8_t byte = *(*at)++;
    *value |= size_t{byte & 0x7Fu} << (7 * digit);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The most bytes an item of `size` codes to: its bytes, and two counts for
// each of at most size / 9 + 2 groups.
size_t MaxCodedSize(size_t size) { return size + (size / 9 + 2) * 2 * CountBytes(size); }

// Codes `item` against `previous` (both `size` bytes) into `out`; answers
// the coded length.
size_t CodeItem(const uint8_t* item, const uint8_t* previous, size_t size, uint8_t* out) {
  uint8_t* at = out;
  size_t position = 0;
  while (position < size) {
    const size_t from = position + SharedPrefix(item + position, previous + position, size - position);
    size_t to = from;
    while (to < size) {
      if (size - to < 8) {
        if (std::memcmp(item + to, previous + to, size - to) != 0) to = size;
        break;
      }
      uint64_t now;
      uint64_t before;
      std::memcpy(&now, item + to, 8);
      std::memcpy(&before, previous + to, 8);
      if (now == before) break;
      to += 8;
    }
    while (to > from && item[to - 1] == previous[to - 1]) --to;
    at = PutCount(at, from - position);
    at = PutCount(at, to - from);
    std::memcpy(at, item + from, to - from);
    at += to - from;
    position = to;
  }
  return static_cast<size_t>(at - out);
}

}  // namespace

// Appends runs of coded items to the RunFile: Begin, Add each item in
// order, End.
class ExternalSorter::RunWriter {
 public:
  explicit RunWriter(size_t item_size)
      : item_size_(item_size), previous_(item_size), coded_(MaxCodedSize(item_size)) {}

  void Begin(RunFile& file) {
    start_ = file.size();
    std::fill(previous_.begin(), previous_.end(), 0);
    const uint8_t placeholder[kRunLengthBytes] = {};
    file.Append(placeholder, sizeof placeholder);
  }

  void Add(RunFile& file, const uint8_t* item) {
    file.Append(coded_.data(), CodeItem(item, previous_.data(), item_size_, coded_.data()));
    std::memcpy(previous_.data(), item, item_size_);
  }

  void End(RunFile& file) {
    uint8_t length[kRunLengthBytes];
    StoreRunLength(length, file.size() - start_ - kRunLengthBytes);
    file.Overwrite(start_, length, sizeof length);
  }

 private:
  const size_t item_size_;
  std::vector<uint8_t> previous_;  // the item added last
  std::vector<uint8_t> coded_;     // the coded form of the item being added
  uint64_t start_ = 0;             // where the run being written begins
};

// Reads one run of the RunFile item by item through its buffer, which holds
// at least one whole coded item: the reader refills it whenever less than
// that is left of it and the run goes on.
class ExternalSorter::RunReader {
 public:
  RunReader(uint64_t start, uint64_t end, uint8_t* buffer, size_t buffer_size, uint8_t* item, size_t item_size)
      : next_(start), end_(end), buffer_(buffer), buffer_size_(buffer_size), item_(item) {
    std::memset(item_, 0, item_size);  // what a run's first item is coded against
  }

  const uint8_t* item() const { return item_; }

  // Decodes the run's next item into item(), over the one before it.
  // Returns 0 and sets *has_item (false when the run is exhausted), or a
  // read error; a coded item that does not decode to exactly one item
  // within the run is OS_ERROR_HANDLE_EOF.
  int32_t Advance(RunFile& file, size_t item_size, bool* has_item) {
    *has_item = false;
    if (position_ == fill_ && next_ == end_) return 0;
    if (fill_ - position_ < MaxCodedSize(item_size) && next_ < end_) {
      std::memmove(buffer_, buffer_ + position_, fill_ - position_);
      fill_ -= position_;
      position_ = 0;
      const size_t refill = static_cast<size_t>(std::min<uint64_t>(buffer_size_ - fill_, end_ - next_));
      if (const int32_t error = file.ReadAt(next_, buffer_ + fill_, refill)) return error;
      next_ += refill;
      fill_ += refill;
    }
    const uint8_t* at = buffer_ + position_;
    const uint8_t* const end = buffer_ + fill_;
    // Every group takes at least one byte of the item: at most item_size.
    for (size_t done = 0; done < item_size;) {
      size_t same;
      size_t changed;
      if (!GetCount(&at, end, &same) || !GetCount(&at, end, &changed)) return OS_ERROR_HANDLE_EOF;
      if (same > item_size - done || changed > item_size - done - same || same + changed == 0 ||
          changed > static_cast<size_t>(end - at)) {
        return OS_ERROR_HANDLE_EOF;
      }
      done += same;
      std::memcpy(item_ + done, at, changed);
      done += changed;
      at += changed;
    }
    position_ = static_cast<size_t>(at - buffer_);
    *has_item = true;
    return 0;
  }

 private:
  uint64_t next_;  // next offset to read from the RunFile
  uint64_t end_;   // end of this run's items
  uint8_t* buffer_;
  size_t buffer_size_;
  size_t position_ = 0;
  size_t fill_ = 0;
  uint8_t* item_;  // the current item
};

ExternalSorter::ExternalSorter(size_t item_size)
    : ExternalSorter(item_size, CurrentTempFiles(), Limits{}) {}

ExternalSorter::ExternalSorter(size_t item_size, TempFileFactory& temp_files, Limits limits)
    : item_size_(item_size), temp_files_(temp_files), limits_(limits) {
  VANTROSE_CHECK(item_size > 0 && item_size <= kMaxItemSize);
}

size_t ExternalSorter::SmallestReaderBuffer() const {
  return std::max(kReaderBuffer, MaxCodedSize(item_size_));
}

ExternalSorter::~ExternalSorter() = default;

int32_t ExternalSorter::Fail(int32_t error) {
  if (error_ == 0) error_ = error;
  return error_;
}

int32_t ExternalSorter::Add(const uint8_t* item) {
  if (error_ != 0) return error_;
  // The byte budget alone bounds a batch: it also caps its item count (at
  // most batch_bytes items), so the index needs no limit of its own.
  if (batch_fill_ >= limits_.batch_bytes) {
    Spill();
    if (error_ != 0) return error_;
  }
  if (batch_fill_ + item_size_ > batch_.size() && !GrowBatch()) {
    return Fail(ERR_NO_MEMORY);
  }
  const size_t offset = batch_fill_;
  std::memcpy(batch_.data() + offset, item, item_size_);
  batch_fill_ += item_size_;
  uint8_t head[8] = {};
  std::memcpy(head, item, std::min<size_t>(item_size_, 8));
  uint64_t prefix;
  std::memcpy(&prefix, head, 8);
  index_.push_back({__builtin_bswap64(prefix), static_cast<uint32_t>(offset)});
  return 0;
}

// Grows the batch and its index for at least one more item, geometrically
// up to one full batch, so that a small sort allocates little and a large one
// allocates its batch once and reuses it after every spill.
bool ExternalSorter::GrowBatch() {
  const size_t full = limits_.batch_bytes + item_size_;
  const size_t wanted = std::min(full, std::max<size_t>(batch_.size() * 2, 64 * item_size_));
  try {
    const size_t room = std::max(wanted, batch_fill_ + item_size_);
    batch_.reserve(room);  // exactly: resize alone may take more
    batch_.resize(room);
    index_.reserve(room / item_size_ + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ExternalSorter::SortBatch() {
  const uint8_t* base = batch_.data();
  const size_t rest = item_size_ > 8 ? item_size_ - 8 : 0;
  std::sort(index_.begin(), index_.end(), [base, rest](const SortEntry& a, const SortEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::memcmp(base + a.offset + 8, base + b.offset + 8, rest) < 0;
  });
}

// Writes the batch as one run: its length, then its items in order.
void ExternalSorter::Spill() {
  if (batch_fill_ == 0) return;
  if (run_file_ == nullptr) {
    try {
      run_file_ = std::make_unique<RunFile>(temp_files_);
      run_writer_ = std::make_unique<RunWriter>(item_size_);
    } catch (const std::bad_alloc&) {
      Fail(ERR_NO_MEMORY);
      return;
    }
  }
  if (run_file_->error() == 0) {
    SortBatch();
    run_writer_->Begin(*run_file_);
    for (const SortEntry& entry : index_) run_writer_->Add(*run_file_, batch_.data() + entry.offset);
    run_writer_->End(*run_file_);
  }
  batch_fill_ = 0;
  index_.clear();
  ++runs_written_;
  if (run_file_->error() != 0) Fail(run_file_->error());
}

int32_t ExternalSorter::PrepareMerge() {
  if (error_ != 0) return error_;
  if (run_file_ == nullptr) {
    SortBatch();
    return 0;
  }
  return StartMerge();
}

int32_t ExternalSorter::StartMerge() {
  Spill();
  if (error_ != 0) return error_;
  if (runs_written_ > limits_.max_runs) return Fail(ERR_NO_MEMORY);
  // Every item is on the RunFile now: the batch's memory goes back before
  // the readers take theirs.
  std::vector<uint8_t>().swap(batch_);
  batch_fill_ = 0;
  std::vector<SortEntry>().swap(index_);
  merging_ = true;

  const size_t smallest = SmallestReaderBuffer();
  const uint64_t width = std::max<uint64_t>(2, limits_.merge_memory / (smallest + item_size_));
  try {
    const size_t readers = static_cast<size_t>(std::min<uint64_t>(width, runs_written_));
    // Few runs share the merge memory in larger buffers: every refill is a
    // read of the temporary file, and a build merges a few runs per key of
    // hundreds of thousands of items.
    reader_buffer_ = std::clamp<size_t>(limits_.merge_memory / readers, smallest + item_size_,
                                        kLargestReaderBuffer + item_size_) - item_size_;
    readers_.reserve(readers);
    heap_.reserve(readers);
    reader_memory_.resize(readers * (reader_buffer_ + item_size_));
  } catch (const std::bad_alloc&) {
    return Fail(ERR_NO_MEMORY);
  }

  // Runs lie back to back from `first` to the end of the RunFile. While they
  // are too many for one merge, the oldest `width` become one run at the end.
  uint64_t first = 0;
  uint64_t pending = runs_written_;
  while (pending > width) {
    uint64_t end;
    if (const int32_t error = OpenReaders(first, width, &end)) return Fail(error);
    run_writer_->Begin(*run_file_);
    for (;;) {
      const uint8_t* item;
      if (const int32_t error = Next(&item)) return error;
      if (item == nullptr) break;
      run_writer_->Add(*run_file_, item);
    }
    run_writer_->End(*run_file_);
    if (run_file_->error() != 0) return Fail(run_file_->error());
    first = end;
    pending -= width - 1;
    ++merge_passes_;
  }
  uint64_t end;
  if (const int32_t error = OpenReaders(first, pending, &end)) return Fail(error);
  return end == run_file_->size() ? 0 : Fail(OS_ERROR_HANDLE_EOF);
}

// Makes the readers of `count` runs that lie back to back from offset
// `first`, each on its first item, and sets *end after the last of them.
int32_t ExternalSorter::OpenReaders(uint64_t first, uint64_t count, uint64_t* end) {
  const size_t per_reader = reader_buffer_ + item_size_;
  readers_.clear();
  heap_.clear();
  top_taken_ = false;
  uint64_t offset = first;
  for (uint32_t run = 0; run < count; ++run) {
    uint8_t length_bytes[kRunLengthBytes];
    if (const int32_t error = run_file_->ReadAt(offset, length_bytes, sizeof length_bytes)) {
      return error;
    }
    const uint64_t length = LoadRunLength(length_bytes);
    const uint64_t start = offset + kRunLengthBytes;
    // The RunFile is our own, but nothing read back is trusted blindly.
    if (length == 0 || length > run_file_->size() - start) return OS_ERROR_HANDLE_EOF;
    uint8_t* memory = reader_memory_.data() + run * per_reader;
    readers_.emplace_back(start, start + length, memory, reader_buffer_, memory + reader_buffer_, item_size_);
    bool has_item;
    if (const int32_t error = readers_.back().Advance(*run_file_, item_size_, &has_item)) {
      return error;
    }
    heap_.push_back(run);
    offset = start + length;
  }
  for (size_t position = heap_.size() / 2; position-- > 0;) SiftDown(position);
  *end = offset;
  return 0;
}

bool ExternalSorter::ReaderLess(uint32_t a, uint32_t b) const {
  return std::memcmp(readers_[a].item(), readers_[b].item(), item_size_) < 0;
}

void ExternalSorter::SiftDown(size_t position) {
  const size_t count = heap_.size();
  const uint32_t moving = heap_[position];
  for (;;) {
    size_t child = 2 * position + 1;
    if (child >= count) break;
    if (child + 1 < count && ReaderLess(heap_[child + 1], heap_[child])) ++child;
    if (!ReaderLess(heap_[child], moving)) break;
    heap_[position] = heap_[child];
    position = child;
  }
  heap_[position] = moving;
}

int32_t ExternalSorter::Next(const uint8_t** item) {
  *item = nullptr;
  if (error_ != 0) return error_;
  if (!merging_) {
    if (next_in_batch_ < index_.size()) *item = batch_.data() + index_[next_in_batch_++].offset;
    return 0;
  }
  if (top_taken_) {
    // The item handed out last is no longer needed: move its run on.
    top_taken_ = false;
    bool has_item;
    if (const int32_t error = readers_[heap_[0]].Advance(*run_file_, item_size_, &has_item)) {
      return Fail(error);
    }
    if (!has_item) {
      heap_[0] = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) SiftDown(0);
  }
  if (heap_.empty()) return 0;
  *item = readers_[heap_[0]].item();
  top_taken_ = true;
  return 0;
}

}  // namespace vantrose
