#include "engine/storage/commit.h"

#include <algorithm>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/coalesced_writes.h"
#include "engine/storage/control_file.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_image.h"
#include "engine/storage/page_tree.h"
#include "engine/storage/scope_guard.h"
#include "engine/storage/transaction_set.h"
#include "engine/storage/zones.h"
#include "platform/invariant.h"
#include "platform/os_error.h"

namespace vantrose {

namespace {

// The header of a file that has no page tree yet.
FileHeader FreshHeader() {
  FileHeader header;
  header.signature = kHeaderSignature;
  return header;
}

// Every header written passes the check every header read passes
// (ReadHeader): a header this engine could not read back is its own fault.
void CheckHeaderBeforeWrite(const FileHeader& header) {
  VANTROSE_CHECK(HeaderUsable(header));
  VANTROSE_CHECK(header.log_start <= header.log_end);
}

void WriteHeader(FileStore& store, uint64_t offset, const FileHeader& header) {
  CheckHeaderBeforeWrite(header);
  uint8_t bytes[kHeaderSize];
  EncodeHeader(header, bytes);
  OsWrite(store.file, offset, bytes, kHeaderSize);
}

// The header at offset 0 as it stands on disk: the state a reader would
// see. False only when the file holds no header at all (an empty, new
// file). A header cut short or one no commit writes is damage, or a read
// gone wrong, and is reported as ReadUsableHeader reports it: taken for a
// new file, it would have a fresh header written over the file's own. So
// is an empty file that this store has seen holding a committed state: no
// step of the engine empties such a file, so it was cut from outside, and
// written as new it would get a header naming pages it no longer holds.
bool ReadHeaderOnDisk(FileStore& store, FileHeader* header) {
  const HeaderRead read = ReadHeader(store, 0, header);
  if (read == HeaderRead::kAbsent && store.committed_state_seen) ReportCorruption(CHECK_SHORT_READ);
  if (read == HeaderRead::kAbsent) return false;
  if (read == HeaderRead::kShort) ReportCorruption(CHECK_SHORT_READ);
  if (read != HeaderRead::kUsable) ReportCorruption(CHECK_HEADER_UNUSABLE);
  return true;
}

// The same header where a step may simply be left out when it cannot be
// read: true only for a usable one. The step (an early write, a bulk
// delete's placing, a trim) writes nothing without it, and the commit that
// follows reads the header again through ReadHeaderOnDisk and reports what
// it finds there.
bool UsableHeaderOnDisk(FileStore& store, FileHeader* header) {
  return ReadHeader(store, 0, header) == HeaderRead::kUsable;
}

// Where the blocks of the committed state (and a pending log) end.
int64_t CommittedEnd(const FileHeader& on_disk) {
  int64_t end = DataEnd(on_disk);
  if (on_disk.log_start != on_disk.log_end) end = std::max<int64_t>(end, on_disk.log_end);
  return end;
}

// Forgets the header copy so that the next StoreSync reads it afresh (even in a
// store that is not shared, which otherwise reads it once).
void ForgetHeader(FileStore& store) { store.header = FileHeader(); }

// Compares an image's records, as a reader parses them, with the page's.
class PageMatchingSink final : public RecordSink {
 public:
  explicit PageMatchingSink(const Page& page) : next_(page.records.First()) {}
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override {
    Compare();
    VANTROSE_CHECK(next_ != nullptr && next_->total_length() == length && next_->key_length() == key_length);
    parsed_.resize(length);
    return parsed_.data();
  }
  // Compares the last record; answers whether every record was met.
  bool Finish() {
    Compare();
    return next_ == nullptr;
  }

 private:
  void Compare() {
    if (!pending_) {
      pending_ = true;
      return;
    }
    VANTROSE_CHECK(std::equal(parsed_.begin(), parsed_.end(), next_->bytes()));
    next_ = RecordTree::Next(next_);
  }

  const RecordNode* next_;
  std::vector<uint8_t> parsed_;
  bool pending_ = false;
};

std::vector<uint8_t> BuildPageImage(const Page& page) {
  std::vector<RecordView> views;
  views.reserve(page.records.count());
  page.records.ForEach([&](const RecordNode* node) {
    views.push_back({node->bytes(), node->total_length(), node->key_length()});
  });
  std::vector<uint8_t> image = BuildImage(views, page.level, page.estimate);
  if constexpr (kWholeStructureChecks) {
    // The image stands for the page: parsed as a reader parses it, it
    // gives back the page's level and its records, byte for byte.
    PageMatchingSink sink(page);
    const ParsedImage parsed = ParseImage(image, sink);
    VANTROSE_CHECK(sink.Finish() && parsed.level == page.level);
  }
  return image;
}

// Writes the child page numbers of an index page's records, in record
// order, into its image (offset 13 on): they are the numbers the page holds
// when it is written.
void SetChildNumbers(Page& page) {
  if (page.level == 0) return;
  uint8_t* image = page.image.data();
  size_t index = 0;
  page.records.ForEach([&](const RecordNode* node) { SetImageChild(image, index++, node->child_page); });
}

// Gives every changed page its image and a slot in the zone of its size.
// Pages that placing moves join the end of the list and are visited too:
// their images were not built yet, and an image built afresh from a page
// another program wrote need not have the size of its old slot.
void PlaceChangedPages(FileStore& store, Placement placement) {
  for (Page* page = store.cache.OldestChanged(); page != nullptr; page = page->newer) {
    if (page->image.empty()) page->image = BuildPageImage(*page);
    PlacePage(store, *page, int(page->image.size() / kBlockSize), placement);
  }
}

// The page cache's placing run for the scope of a commit's pass A.
class PlacingScope {
 public:
  PlacingScope(PageCache& cache, PlacingRun& run) : cache_(cache), run_(run) { cache_.placing = &run_; }
  ~PlacingScope() {
    run_.writes->Flush();
    cache_.placing = nullptr;
  }
  PlacingScope(const PlacingScope&) = delete;
  PlacingScope& operator=(const PlacingScope&) = delete;

 private:
  PageCache& cache_;
  PlacingRun& run_;
};

// The bytes pass B will log: the changed pages whose slots the committed
// state uses, the leaves moved out of the cache into such slots, and the
// new header.
int64_t LogLength(const PageCache& cache, const PlacingRun& run) {
  int64_t length = int64_t(kHeaderSize);
  for (const Page* page = cache.OldestChanged(); page != nullptr; page = page->newer) {
    if (!run.SlotFree(page->number, int(page->image.size() / kBlockSize))) length += int64_t(page->image.size());
  }
  for (const auto& moved : cache.moved_leaves) length += moved.second.size;
  return length;
}

// One block of a pending log: where it lies and where it belongs.
struct LogBlock {
  uint32_t home;
  uint32_t position;
  uint32_t size;
};

// The first bytes of a log block (at least a page header): a page image
// whose home is a page's place and whose stored size fits one slot, or the
// header (home 0). Checked on every block a walk reads and on every block
// a commit writes into its log.
bool LogBlockSound(const uint8_t* head) {
  const uint32_t home = LoadLE32(head);
  if (home == 0) return true;
  const uint16_t stored = ImageStoredSize(head);
  return home >= kHeaderSize && (home - kHeaderSize) % kBlockSize == 0 && stored >= kPageHeaderSize &&
         stored <= kMaxImageSize;
}

// What a walk of a marked log finds.
enum class LogState : uint8_t {
  kWhole,     // every block in place, ending in the new header
  kCutShort,  // the file ends before the log does (a crash, a copy cut off)
  kDamaged,   // the file holds the whole log but it does not read as a
              // commit wrote it: damage, or a read that went wrong
};

// Walks the log that the header copy marks. A log is flushed whole before
// it is marked, so one that the file holds to its end and that still reads
// wrong is not dropped as a cut one is: dropping it would roll back a
// commit that stands because of one read the disk sent elsewhere.
LogState WalkLog(FileStore& store, std::vector<LogBlock>* blocks) {
  const FileHeader& marked = store.header;
  if (marked.log_start > marked.log_end || marked.log_start < kHeaderSize) return LogState::kDamaged;
  uint64_t file_size = 0;
  if (OsFileSize(store.file, &file_size) == 0 && file_size < marked.log_end) return LogState::kCutShort;
  uint8_t head[kHeaderSize];
  for (uint64_t position = marked.log_start; position < marked.log_end;) {
    if (OsRead(store.file, position, head, kHeaderSize) != kHeaderSize) return LogState::kDamaged;
    if (!LogBlockSound(head)) return LogState::kDamaged;
    const uint32_t home = LoadLE32(head);
    // The header is always 512 bytes, whatever its size field says.
    const uint32_t size = home == 0 ? uint32_t(kHeaderSize) : uint32_t(ImageSlotSize(ImageStoredSize(head)));
    if (position + size > marked.log_end) return LogState::kDamaged;
    blocks->push_back({home, uint32_t(position), size});
    position += size;
  }
  const bool ends_in_header = !blocks->empty() && blocks->back().home == 0 &&
                              blocks->back().position + kHeaderSize == marked.log_end;
  return ends_in_header ? LogState::kWhole : LogState::kDamaged;
}

// The new header at the end of a whole log, if it is one that this log's
// commit wrote: signed, a sound zone table, and not older than the marked
// header (a stale log left from an earlier commit carries a lower count).
bool ReadLoggedHeader(FileStore& store, const LogBlock& block, FileHeader* header) {
  return ReadHeader(store, block.position, header) == HeaderRead::kUsable &&
         header->change_count >= store.header.change_count;
}

// Whether every logged page goes home into the state that the log's header
// describes: inside its data end, which lies at or below the log's start, so
// that a copy home writes neither past that state nor over the log itself.
bool LoggedPagesGoHome(const std::vector<LogBlock>& blocks, const FileHeader& logged, const FileHeader& marked) {
  const int64_t end = DataEnd(logged);
  if (end > int64_t(marked.log_start)) return false;
  for (const LogBlock& block : blocks) {
    if (block.home != 0 && int64_t(block.home) + block.size > end) return false;
  }
  return true;
}

// Copies every logged block home, then clears the marks.
// False, with the copy stopped, when a block read is not the one the walk
// found there (a read the disk sent elsewhere): it is not written home.
bool CopyLogHome(FileStore& store, const std::vector<LogBlock>& blocks) {
  std::vector<uint8_t> buffer(kMaxImageSize);
  for (const LogBlock& block : blocks) {
    OsReadExact(store.file, block.position, buffer.data(), block.size);
    if (LoadLE32(buffer.data()) != block.home) return false;
    OsWrite(store.file, block.home, buffer.data(), block.size);
  }
  return true;
}

// Leaves the access without going on from what the store holds: its cache
// and header copy are forgotten and the access lock released, so that the
// next sync rereads the header from disk and finishes a pending log before
// anything else.
void LeaveAccessForgettingEverything(FileStore& store) {
  store.cache.DropAll();
  ForgetHeader(store);
  store.file.ClearWriteError();
  if (store.in_access) {
    store.in_access = false;
    if (store.shared) OsUnlock(store.file, 0, store.access_lock_kind);
  }
}

// FinalizeHeader under the writer lock that a deny-write store takes for a
// recovery, after the logged blocks (if any) have gone home; then the header
// copy is brought to what is now on disk. A write that fails leaves the
// marks, so that the log is finished again later, and fails the access.
void FinalizeRecovery(FileStore& store, const std::vector<LogBlock>* home_copy) {
  // A write error left over from before this access would skip every write
  // of the copy home silently.
  store.file.ClearWriteError();
  const bool lock = store.deny_write;
  bool copied = false;
  int32_t error = 0;
  {
    if (lock) OsLock(store.file, 0, LOCK_WRITER, true);
    // Damage met on the way (a header that cannot be used) leaves the lock.
    ScopeGuard unlock([&] {
      if (lock) OsUnlock(store.file, 0, LOCK_WRITER);
    });
    copied = home_copy == nullptr || CopyLogHome(store, *home_copy);
    error = store.file.write_error();
    if (error == 0 && copied) error = OsFlushChecked(store.file);
    if (error == 0 && copied) error = FinalizeHeader(store);
  }
  // Either way the marks stay, and the next access finishes the log again.
  if (error != 0) {
    LeaveAccessForgettingEverything(store);
    ReportWriteFailure(error);
  }
  if (!copied) {
    LeaveAccessForgettingEverything(store);
    ReportCorruption(CHECK_PAGE_HOME_OFFSET);
  }
  store.header = ReadUsableHeader(store, 0);
}

int PhaseOne(FileStore& store, Placement placement) {
  PageCache& cache = store.cache;
  if constexpr (kWholeStructureChecks) CheckCachedTree(store);
  TakeCommitLock(store);
  store.file.ClearWriteError();

  // The committed state is the one on disk. Its data end, not only that of
  // the header copy (which deletes may have shortened), bounds the blocks
  // that may be written directly; its header, not the header copy (which
  // holds uncommitted zones), is the one marked with the log.
  FileHeader committed;
  if (!ReadHeaderOnDisk(store, &committed)) {
    // A new file: a valid header goes to disk before any page, so that a
    // crash leaves a file that opens as new, never a header region of zeros.
    committed = FreshHeader();
    WriteHeader(store, 0, committed);
    int error = store.file.write_error();
    if (error == 0) error = OsFlushChecked(store.file);
    if (error != 0) return error;
  }
  const int64_t old_data_end = std::max(DataEnd(store.header), CommittedEnd(committed));

  // Pass A: images and places; then compaction (packed commits), after
  // which pages it moved are placed as well (a no-op for pages of this
  // engine). Leaves moved into blocks free in the committed state are
  // written as they move.
  CoalescedWrites moved_writes(store.file);
  PlacingRun run{&committed, CommittedEnd(committed), &moved_writes};
  try {
    PlacingScope scope(cache, run);
    PlaceChangedPages(store, placement);
    if (placement == Placement::kPacked) {
      cache.compaction_left = !CompactZones(store, cache.compaction_round);
      if (!cache.compaction_left) cache.room_kept = false;
    } else {
      cache.room_kept = true;
    }
    PlaceChangedPages(store, placement);
  } catch (const PlacingWriteFailed&) {
    return store.file.write_error();
  }

  // The file may not grow past what its 32-bit offsets address: such a
  // commit is refused before any page or log block is written, as a full
  // disk refuses it (placing wrote nothing past that end, see SlotFree).
  const int64_t new_log_start = std::max(DataEnd(store.header), old_data_end);
  if (DataEnd(store.header) > kLargestFileEnd ||
      new_log_start + LogLength(cache, run) > kLargestFileEnd) {
    return OS_ERROR_DISK_FULL;
  }
  const uint32_t log_start = uint32_t(new_log_start);
  uint32_t log_end = log_start;
  store.header.change_count += 1;

  // Pass B: pages whose slots the committed state uses go to the log; the
  // others (in its free blocks, or at or beyond its end) are written home
  // at once: they overwrite nothing that anyone reads.
  CoalescedWrites log_writes(store.file);
  CoalescedWrites home_writes(store.file);
  for (Page* page = cache.OldestChanged(); page != nullptr;) {
    Page* next = page->newer;
    SetChildNumbers(*page);
    uint8_t* image = page->image.data();
    const uint32_t home = uint32_t(PageOffset(page->number));
    SetImageHomeOffset(image, home);
    // Placing put every changed page into the zone of its image size.
    VANTROSE_CHECK(ZoneOf(store, page->number) == int(page->image.size() / kBlockSize));
    CheckImageBeforeWrite(page->image, home);
    if (!run.SlotFree(page->number, int(page->image.size() / kBlockSize))) {
      VANTROSE_CHECK(LogBlockSound(image));
      log_writes.Write(log_end, image, page->image.size());
      log_end += uint32_t(page->image.size());
    } else {
      home_writes.Write(home, image, page->image.size());
      cache.MarkClean(*page);
    }
    page = next;
  }
  // Leaves moved out of the cache into slots in use go to the log from where
  // they lie; from here on their log copies are where they are read.
  std::vector<uint8_t> leaf_image(kMaxImageSize);
  for (auto& [number, leaf] : cache.moved_leaves) {
    OsReadNearExact(store.file, leaf.image_offset, leaf_image.data(), leaf.size);
    if (auto fault = ImageFault({leaf_image.data(), leaf.size}, leaf.home_offset)) ReportCorruption(*fault);
    leaf.home_offset = uint32_t(PageOffset(number));
    SetImageHomeOffset(leaf_image.data(), leaf.home_offset);
    VANTROSE_CHECK(LogBlockSound(leaf_image.data()));
    log_writes.Write(log_end, leaf_image.data(), leaf.size);
    leaf.image_offset = log_end;
    log_end += leaf.size;
  }
  // The new header is the last block of the log.
  store.header.log_start = log_start;
  store.header.log_end = log_end + uint32_t(kHeaderSize);
  CheckHeaderBeforeWrite(store.header);
  uint8_t header_bytes[kHeaderSize];
  EncodeHeader(store.header, header_bytes);
  VANTROSE_CHECK(LogBlockSound(header_bytes));
  log_writes.Write(log_end, header_bytes, kHeaderSize);
  log_end += uint32_t(kHeaderSize);
  log_writes.Flush();
  home_writes.Flush();

  int error = store.file.write_error();
  if (error == 0) error = OsFlushChecked(store.file);
  if (error != 0) return error;

  // The mark: from here on the commit stands.
  FileHeader marked = committed;
  marked.log_start = log_start;
  marked.log_end = log_end;
  WriteHeader(store, 0, marked);
  error = store.file.write_error();
  if (error == 0) error = OsFlushChecked(store.file);
  if (error != 0) {
    // Whether the mark reached the disk is unknown: put the unmarked header
    // back so that the commit that reports failure is not later rolled
    // forward.
    store.file.ClearWriteError();
    WriteHeader(store, 0, committed);
    OsFlush(store.file);
    return error;
  }
  cache.home_copy_pending = true;
  return 0;
}

// Every child of an index page has its place and waits for no write of its
// own: the numbers its image names are those the commit would write, unless
// placing moves a child again (which changes the page again).
bool ChildrenSettled(const PageCache& cache, const Page& page) {
  bool settled = true;
  page.records.ForEach([&](const RecordNode* node) {
    if (!settled) return;
    const Page* child = cache.Find(node->child_page);
    settled = node->child_page >= 0 && (child == nullptr || !child->changed);
  });
  return settled;
}

// A changed page that may be written before the commit: nothing holds it;
// a leaf without a cursor on it (a cursor's leaf is where the next records
// go); an index page whose children are settled; and its slot, if it has
// one, lies in blocks the committed state leaves free.
bool EarlyWritable(FileStore& store, const PlacingRun& run, const Page& page) {
  if (!page.loaded || page.pins != 0 || (page.level == 0 && page.cursors != nullptr)) return false;
  if (page.number >= 0 && !run.SlotFree(page.number, ZoneOf(store, page.number))) return false;
  return page.level == 0 || ChildrenSettled(store.cache, page);
}

// Places and writes the changed pages of one level that qualify; pages
// that placing moves join the end of the changed list and are visited too.
// A page whose slot turns out to lie in blocks the committed state uses
// stays changed, for the commit's log. Answers the number written.
uint32_t WriteQualifyingPages(FileStore& store, const PlacingRun& run, uint8_t level) {
  PageCache& cache = store.cache;
  uint32_t written = 0;
  for (Page* page = cache.OldestChanged(); page != nullptr;) {
    if (page->level != level || !EarlyWritable(store, run, *page)) {
      page = page->newer;
      continue;
    }
    page->image = BuildPageImage(*page);
    const int z = int(page->image.size() / kBlockSize);
    PlacePage(store, *page, z, Placement::kRoomAhead);
    Page* next = page->newer;
    if (run.SlotFree(page->number, z)) {
      SetChildNumbers(*page);
      const uint32_t home = uint32_t(PageOffset(page->number));
      SetImageHomeOffset(page->image.data(), home);
      CheckImageBeforeWrite(page->image, home);
      run.writes->Write(home, page->image.data(), page->image.size());
      cache.MarkClean(*page);
      ++written;
    } else {
      // Built again by the commit, after whatever changes it meanwhile.
      page->image = std::vector<uint8_t>();
    }
    page = next;
  }
  return written;
}

// The leaves first; then, while `index_from` or more pages stay changed,
// sweeps of the levels from the leaves up, so that an index page is written
// after the children whose places it names. Placing an index page may move
// pages of the levels below (which then change again): a further sweep
// takes those, and their parents, while the sweep before wrote something.
// A few sweeps take nearly everything; what is left waits for the next call
// or the commit. Index pages wait while few pages stay changed: each one
// placed takes room in its zone, which may move the pages above, and one
// written ahead is written again whenever a child moves.
void WriteQualifyingPages(FileStore& store, const PlacingRun& run, uint32_t index_from) {
  WriteQualifyingPages(store, run, uint8_t{0});
  if (store.cache.changed_count() < index_from) return;
  constexpr int kSweeps = 3;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    uint8_t top = 0;
    for (const Page* page = store.cache.OldestChanged(); page != nullptr; page = page->newer) {
      top = std::max(top, page->level);
    }
    uint32_t written = 0;
    for (int level = 0; level <= top; ++level) written += WriteQualifyingPages(store, run, uint8_t(level));
    if (written == 0) return;
  }
}

}  // namespace

BulkDeleteScope::BulkDeleteScope(FileStore& store) : store_(store) {
  PageCache& cache = store.cache;
  if (store.access_lock_kind != LOCK_WRITER || cache.placing != nullptr || cache.home_copy_pending) return;
  if (!UsableHeaderOnDisk(store, &committed_) || committed_.log_start != committed_.log_end) return;
  run_ = PlacingRun{&committed_, CommittedEnd(committed_), nullptr};
  cache.placing = &run_;
  active_ = true;
}

BulkDeleteScope::~BulkDeleteScope() {
  if (active_) store_.cache.placing = nullptr;
}

int WritePagesEarly(FileStore& store, uint32_t index_from) {
  PageCache& cache = store.cache;
  if (store.enlisted || !store.opened || !store.in_access || !store.changed ||
      store.access_lock_kind != LOCK_WRITER || cache.home_copy_pending) {
    return 0;
  }
  // Free blocks are those of the state on disk, which no other process
  // changes while this store holds the writer lock. A file without a
  // committed header yet waits for its first commit.
  FileHeader committed;
  if (!UsableHeaderOnDisk(store, &committed) || committed.log_start != committed.log_end) return 0;
  // The commit lock waits for the accesses of readers in other processes
  // to end: one that met a pending log, which this store has since copied
  // home, may still be reading its blocks past the data end. Their next
  // access finds the header changed and reads afresh.
  const bool lock_taken = !store.commit_lock_held;
  TakeCommitLock(store);
  ScopeGuard release([&] {
    if (lock_taken) ReleaseCommitLock(store);
  });
  // A failed write leaves pages whose only image it held: the store's
  // changes go, as after a failed commit, and the state on disk stands.
  ScopeGuard abandon([&] { Abandon(store); });
  store.file.ClearWriteError();
  CoalescedWrites writes(store.file);
  PlacingRun run{&committed, CommittedEnd(committed), &writes};
  try {
    PlacingScope scope(cache, run);
    WriteQualifyingPages(store, run, index_from);
  } catch (const PlacingWriteFailed&) {
  }
  const int error = store.file.write_error();
  if (error == 0) abandon.Dismiss();
  return error;
}

int CommitPhase1(FileStore& store, Placement placement) {
  // A log already written and marked waits for its second phase.
  if (store.enlisted || !store.changed || store.cache.home_copy_pending) return 0;
  if (!store.opened) {
    const int error = store.file.write_error();
    Abandon(store);
    return error;
  }
  // A failed phase one (placing pages may also find damage) has marked
  // nothing: the file stands as committed, and the store forgets the
  // half-placed changes.
  ScopeGuard abandon([&] { Abandon(store); });
  const int result = PhaseOne(store, placement);
  if (result == 0) abandon.Dismiss();
  return result;
}

void CommitPhase2(FileStore& store) {
  PageCache& cache = store.cache;
  if (!cache.home_copy_pending) return;
  bool unsure = false;
  try {
    // Pass C: the logged pages go home, in the order of their places so
    // that neighbouring slots are written together; leaves moved out of the
    // cache are read from their log copies.
    struct Logged {
      int32_t number;
      Page* page;  // none for a leaf moved out of the cache
    };
    std::vector<Logged> logged;
    logged.reserve(cache.changed_count() + cache.moved_leaves.size());
    for (Page* page = cache.OldestChanged(); page != nullptr; page = page->newer) logged.push_back({page->number, page});
    for (const auto& [number, leaf] : cache.moved_leaves) logged.push_back({number, nullptr});
    std::sort(logged.begin(), logged.end(), [](const Logged& a, const Logged& b) { return a.number < b.number; });
    CoalescedWrites home_writes(store.file);
    std::vector<uint8_t> leaf_image(kMaxImageSize);
    for (const Logged& entry : logged) {
      const uint32_t home = uint32_t(PageOffset(entry.number));
      if (entry.page != nullptr) {
        CheckImageBeforeWrite(entry.page->image, home);
        home_writes.Write(home, entry.page->image.data(), entry.page->image.size());
        cache.MarkClean(*entry.page);
      } else {
        const PageCache::MovedLeaf& leaf = cache.moved_leaves.at(entry.number);
        OsReadNearExact(store.file, leaf.image_offset, leaf_image.data(), leaf.size);
        if (auto fault = ImageFault({leaf_image.data(), leaf.size}, home)) ReportCorruption(*fault);
        home_writes.Write(home, leaf_image.data(), leaf.size);
      }
    }
    home_writes.Flush();
    cache.moved_leaves.clear();
    WriteHeader(store, 0, store.header);
    unsure = store.file.write_error() != 0 || FinalizeHeader(store) != 0;
  } catch (const CorruptionUnwind&) {
    // A read that failed while finalizing leaves the marks on disk: the next
    // StoreSync finishes the log, or reports what it finds there.
    unsure = true;
  }
  cache.home_copy_pending = false;
  cache.RestartTemporaryNumbers();
  ReleaseCommitLock(store);
  store.changed = false;
  // The log on disk is whole and marked, so the commit stands; but pages
  // and header may have reached home only in part. Nothing goes on from the
  // cache or the header copy: the next access finishes the log first.
  if (unsure) LeaveAccessForgettingEverything(store);
}

int Commit(FileStore& store, Placement placement) {
  int result = CommitPhase1(store, placement);
  if (result == 0) CommitPhase2(store);
  // A compaction larger than one round goes on in further commits, each
  // leaving a sound file. Every round but the last moves at least half a
  // round's worth of blocks, and no zone moves farther than the data end, so
  // the data end bounds the number of rounds. Not after a second phase that
  // had to forget the header.
  const int64_t rounds =
      int64_t(kMaxZone) * (DataEnd(store.header) / int64_t(kBlockSize)) / (store.cache.compaction_round / 2) + 2;
  for (int64_t round = 0; result == 0 && store.cache.compaction_left && store.header.loaded(); ++round) {
    if (round >= rounds) ReportCorruption(CHECK_COMPACTION_ROUNDS);
    store.changed = true;
    result = CommitPhase1(store, Placement::kPacked);
    if (result == 0) CommitPhase2(store);
  }
  return result;
}

int CommitAndDrop(FileStore& store) {
  const int result = Commit(store);
  store.cache.DropAll();
  return result;
}

void Abandon(FileStore& store) {
  // A log written and marked by a first phase is never copied home from
  // here: its transaction was not decided, and recovery follows the
  // decision.
  store.cache.home_copy_pending = false;
  if (store.changed) {
    store.changed = false;
    ForgetHeader(store);
    CommitAndDrop(store);
    EndAccess(store);
  }
  ReleaseCommitLock(store);
}

int EndAccess(FileStore& store) {
  const int result = Commit(store);
  if (store.in_access) {
    store.in_access = false;
    if (store.shared) OsUnlock(store.file, 0, store.access_lock_kind);
  }
  return result;
}

int EnterWriteMode(FileStore& store) {
  int result = 0;
  if (store.access_lock_kind == LOCK_READER) result = EndAccess(store);
  store.access_lock_kind = LOCK_WRITER;
  if (store.cache.pending_log_read) {
    // This store has been reading past a pending log. Its next StoreSync
    // rereads the marked header and, now in writer mode, copies that log home
    // (or drops a broken one) before anything changes; otherwise its own
    // commit could put a log over blocks that hold the only current copy of
    // a page.
    store.cache.DropAll();
    ForgetHeader(store);
  }
  return result;
}

int LeaveWriteMode(FileStore& store) {
  if (store.enlisted) return 0;
  const int result = EndAccess(store);
  store.access_lock_kind = LOCK_READER;
  return result;
}

namespace {
StoreClosingHook g_closing_hook = nullptr;
}  // namespace

void SetStoreClosingHook(StoreClosingHook hook) { g_closing_hook = hook; }

int StoreClose(FileStore& store) {
  // A store that closes inside a transaction takes no part in its commit.
  TxnForget(ProcessTransactionSet(), store);
  int result = EndAccess(store);
  const int dropped = CommitAndDrop(store);
  if (result == 0) result = dropped;
  ReleaseCommitLock(store);
  if (g_closing_hook != nullptr && result == 0 && store.opened && store.file.written()) g_closing_hook(store);
  OsClose(store.file);
  store.opened = false;
  return result;
}

// Walks the marked log and reads its new header into *logged.
static LogState ReadLog(FileStore& store, std::vector<LogBlock>* blocks, FileHeader* logged) {
  blocks->clear();
  LogState state = WalkLog(store, blocks);
  if (state == LogState::kWhole &&
      !(ReadLoggedHeader(store, blocks->back(), logged) && LoggedPagesGoHome(*blocks, *logged, store.header))) {
    state = LogState::kDamaged;
  }
  return state;
}

int RecoverLog(FileStore& store) {
  PageCache& cache = store.cache;
  std::vector<LogBlock> blocks;
  FileHeader logged;
  LogState state = ReadLog(store, &blocks, &logged);
  if (state == LogState::kDamaged) {
    // A log is flushed whole before it is marked, so one that the file
    // holds to its end and that reads wrong was written by no commit (zeros
    // or an older state left behind) or met a read that went wrong. Read
    // again: the same walk twice is what the file holds, and that log is
    // dropped as a cut one is; another walk is a read gone wrong, reported
    // with nothing written, so that one bad read never rolls back a commit
    // that stands.
    std::vector<LogBlock> again;
    FileHeader logged_again;
    const LogState second = ReadLog(store, &again, &logged_again);
    const bool same = second == LogState::kDamaged && again.size() == blocks.size() &&
                      std::equal(again.begin(), again.end(), blocks.begin(), [](const LogBlock& a, const LogBlock& b) {
                        return a.home == b.home && a.position == b.position && a.size == b.size;
                      });
    if (!same) ReportCorruption(CHECK_LOG_DAMAGED);
    state = LogState::kCutShort;
  }
  const bool whole = state == LogState::kWhole;
  cache.DropAll();
  const FileHeader marked = store.header;
  bool stands = whole;
  if (whole) {
    // Read the committed state through the log without writing; a home
    // offset logged twice is read from its later copy.
    for (const LogBlock& block : blocks) {
      if (block.home != 0) cache.Redirect(block.home, block.position);
    }
    store.header = logged;
    // A log of a commit that spans files stands only once its transaction
    // is decided (a control file's own commits span nothing).
    if (!store.control_file) {
      bool roll_back = false;
      if (int rc = TcfDecide(store, &roll_back); rc != 0) return rc;
      stands = !roll_back;
    }
  }
  if (!stands) {
    // A log cut short, one no commit wrote, or one whose transaction was
    // not decided, is dropped: the state before that commit stands, which
    // the marked old header describes.
    cache.DropAll();
    store.header = marked;
    if (store.access_lock_kind == LOCK_WRITER) {
      FinalizeRecovery(store, nullptr);
    } else {
      cache.pending_log_read = true;
    }
    return 0;
  }
  if (store.access_lock_kind == LOCK_READER) {
    cache.pending_log_read = true;
    return 0;
  }
  cache.DropAll();
  store.header = marked;
  FinalizeRecovery(store, &blocks);
  return 0;
}

int TrimFile(FileStore& store) {
  if (store.enlisted) return 0;
  if (store.cache.room_kept) {
    // Room that commits made ahead goes first: the zones are compacted in
    // writer mode, then the store returns to the mode it was in.
    const bool reader = store.access_lock_kind == LOCK_READER;
    int result = EnterWriteMode(store);
    if (result == 0) {
      if (StoreSync(store, true) != 0) ReportCorruption(CHECK_SYNC_BEFORE_TRIM);
      store.changed = true;
      result = Commit(store);
    }
    if (reader) {
      const int left = LeaveWriteMode(store);
      if (result == 0) result = left;
    }
    if (result != 0) return result;
  }
  // A file that this store has not written is left exactly as it is: a
  // file that was only read is never written, and the blocks behind its
  // data may be a pending log that it read past.
  if (!store.file.written()) return 0;
  if (StoreSync(store, true) != 0) ReportCorruption(CHECK_SYNC_BEFORE_TRIM);
  // Never below what the committed state (or a pending log) still uses,
  // even when uncommitted deletes have shortened the zones of the copy.
  // A file without a usable header on disk (a new one, or one whose header
  // read goes wrong) is left as it is: cutting nothing loses nothing, and
  // the next access reads that header again and reports damage.
  FileHeader on_disk;
  if (!UsableHeaderOnDisk(store, &on_disk)) return 0;
  const uint64_t end = uint64_t(std::max(DataEnd(store.header), CommittedEnd(on_disk)));
  // A trim never makes a file longer: a log cut short stays cut short
  // instead of being completed with zeros that read as a whole log.
  uint64_t size = 0;
  if (OsFileSize(store.file, &size) != 0 || size <= end) return 0;
  OsTruncate(store.file, end);
  return 0;
}

}  // namespace vantrose
