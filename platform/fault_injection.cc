/*
 * Passes file calls through to a real file system while counting reads, writes, file flushes and
 * directory flushes, so a test can make the nth next one fail, go astray or cut the power. Before
 * each write or truncate reaches the disk, the bytes and size it replaces are recorded per path
 * until that file is flushed; creations and renames are recorded until a directory flush covers
 * them. With the power off, writes, truncates, flushes and deletes succeed without reaching the
 * disk, and the Lose calls replay a crash from those records, wholly or by seeded chance; SaveCut
 * and RestoreCut repeat one cut.
 */
#include "platform/fault_injection.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/os_error.h"

namespace vantrose {

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& base)
    : ForwardingFileSystem(base) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

void FaultInjectingFileSystem::FailWrite(int n, int32_t error) {
  // Arms the nth counted write from now. Because WriteAt raises writes_ before comparing, n = 1 is
  // the next write, and 0 is disarmed.
  fail_write_at_ = writes_ + n;
  write_error_ = error;
}

void FaultInjectingFileSystem::FaultRead(int n, const ReadFault& fault) {
  fault_read_at_ = reads_ + n;
  read_fault_ = fault;
}

void FaultInjectingFileSystem::FaultReadsAtRandom(uint64_t seed, uint32_t one_in,
                                                  const ReadFault& fault) {
  random_one_in_ = one_in;
  random_state_ = seed;
  random_fault_ = fault;
}

void FaultInjectingFileSystem::MisdirectWrite(int n, int64_t shift) {
  misdirect_write_at_ = writes_ + n;
  write_shift_ = shift;
}

void FaultInjectingFileSystem::CountOnly(const std::string& path) { counted_path_ = path; }

bool FaultInjectingFileSystem::Counted(FileHandle handle) const {
  // With no path set, every handle counts; otherwise only handles opened through this wrapper on
  // that path count. Flushes always count.
  if (counted_path_.empty()) return true;
  auto open = handles_.find(handle);
  return open != handles_.end() && open->second.path == counted_path_;
}

namespace {

// The offset a transfer misdirected by `shift` reaches: the other way when
// that would be before the start of the file.
uint64_t Misdirected(uint64_t offset, int64_t shift) {
  if (shift >= 0) return offset + uint64_t(shift);
  // Example: offset 1024 with shift -512 reaches 512, but offset 100 reaches 612 instead.
  return offset >= uint64_t(-shift) ? offset - uint64_t(-shift) : offset + uint64_t(-shift);
}

}  // namespace

void FaultInjectingFileSystem::FailFlush(int n, int32_t error, bool next_write_too) {
  fail_flush_at_ = flushes_ + n;
  flush_error_ = error;
  // With `next_write_too`, the next counted write after that flush fails with the same error.
  fail_write_after_flush_ = next_write_too;
}

void FaultInjectingFileSystem::FailDirectoryFlush(int n, int32_t error) {
  fail_directory_flush_at_ = directory_flushes_ + n;
  directory_flush_error_ = error;
}

void FaultInjectingFileSystem::FailOpens(const std::string& path, int count, int32_t error) {
  // The first `count` opens fail; attempts counts every open of the path, failed or not.
  open_faults_[path] = OpenFaults{count, error, 0};
}

int FaultInjectingFileSystem::opens_of(const std::string& path) const {
  auto faults = open_faults_.find(path);
  return faults == open_faults_.end() ? 0 : faults->second.attempts;
}

void FaultInjectingFileSystem::CutPowerAfterWrites(int n, size_t torn_blocks) {
  // Example: with n = 2 and torn_blocks = 1, two writes land, the third puts down only its first
  // 256 bytes, and later writes are dropped.
  cut_after_ = writes_ + n;
  torn_blocks_ = torn_blocks;
}

void FaultInjectingFileSystem::CutPowerRightAfterWrite(int n) {
  cut_right_after_ = writes_ + n;
  // n = 0 cuts the power at once, before any further write.
  if (n == 0) power_off_ = true;
}

void FaultInjectingFileSystem::CutPowerAtDirectoryFlush(int n) {
  cut_at_directory_flush_ = directory_flushes_ + n;
}

void FaultInjectingFileSystem::Reset() {
  // Pending undo and name records are forgotten and the power is on again. The operation counters
  // stay, so later arming still counts from them.
  counted_path_.clear();
  misdirect_write_at_ = 0;
  fault_read_at_ = 0;
  random_one_in_ = 0;
  fail_write_at_ = 0;
  fail_flush_at_ = 0;
  fail_write_after_flush_ = false;
  fail_directory_flush_at_ = 0;
  open_faults_.clear();
  cut_after_ = -1;
  cut_right_after_ = -1;
  cut_at_directory_flush_ = 0;
  torn_blocks_ = 0;
  power_off_ = false;
  unflushed_.clear();
  unflushed_names_.clear();
}

void FaultInjectingFileSystem::UndoUnflushed(
    std::map<std::string, std::vector<Undo>>* changes_kept) {
  for (auto& [path, undos] : unflushed_) {
    bool opened_here = false;
    FileHandle handle = HandleForPath(path, &opened_here);
    if (handle == kNoFile) continue;
    // Newest first: each step writes back what a change overwrote and restores the size it found,
    // so the last step leaves the file as it was before its oldest unflushed change. These calls
    // go straight to the base, uncounted and unrecorded.
    for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) {
      size_t done = 0;
      base().WriteAt(handle, undo->offset, undo->old_bytes.data(), undo->old_bytes.size(), &done);
      base().Truncate(handle, undo->old_size);
    }
    base().Flush(handle);
    if (opened_here) base().Close(handle);
  }
  // The caller gets the undone changes to replay; this wrapper's list ends empty either way.
  if (changes_kept != nullptr) changes_kept->swap(unflushed_);
  unflushed_.clear();
}

void FaultInjectingFileSystem::LoseUnflushedWrites() {
  // The power goes off first, so every later write, truncate and flush is dropped.
  power_off_ = true;
  UndoUnflushed(nullptr);
  std::vector<const NameChange*> undone;
  for (const NameChange& change : unflushed_names_) {
    // Only names made with the power off are undone here; names made before the cut but not yet
    // covered by a directory flush stay.
    if (change.after_cut) undone.push_back(&change);
  }
  UndoNames(undone);
}

void FaultInjectingFileSystem::UndoNames(const std::vector<const NameChange*>& undone) {
  for (auto change = undone.rbegin(); change != undone.rend(); ++change) {
    const NameChange& name = **change;
    if (name.from.empty()) {
      base().Delete(name.to);
      continue;
    }
    // The file is moved back to `from`; `to` is recreated only when that works and the rename had
    // replaced something.
    if (base().Rename(name.to, name.from) != 0 || !name.replaced_existed) continue;
    FileOpenRequest request;
    request.write = true;
    request.create = kNewFilePermissions;
    FileHandle handle = kNoFile;
    if (base().Open(name.to, request, &handle) != 0) continue;
    size_t done = 0;
    base().WriteAt(handle, 0, name.replaced.data(), name.replaced.size(), &done);
    base().Flush(handle);
    base().Close(handle);
  }
  // All name records go, undone or not, so the rest count as durable.
  unflushed_names_.clear();
}

namespace {

// A small seeded generator (splitmix64): the crash outcomes of one seed are
// the same on every machine.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

constexpr size_t kGarbleBlock = 256;
constexpr size_t kSector = 512;

}  // namespace

void FaultInjectingFileSystem::LoseUnflushedWritesAtRandom(uint64_t seed) {
  power_off_ = true;
  Draw draw(seed);
  // Back to what the flushes made durable, then forward through the changes
  // that reach the disk, in their order: a later write that lands over an
  // earlier one that did not leaves its own bytes.
  std::map<std::string, std::vector<Undo>> changes;
  UndoUnflushed(&changes);
  for (auto& [path, undos] : changes) {
    bool opened_here = false;
    FileHandle handle = HandleForPath(path, &opened_here);
    if (handle == kNoFile) continue;
    for (Undo& change : undos) {
      if (change.truncate) {
        if (draw.Below(2) == 0) base().Truncate(handle, change.new_size);
        continue;
      }
      // Decision: a write of at most one 512-byte sector (the header at
      // offset 0 is always written so) lands whole or vanishes, as a disk
      // writes a sector; the file's one header could not survive anything
      // less, and no disk the format is meant for tears a sector.
      const bool one_sector = change.new_bytes.size() <= kSector && change.offset % kSector == 0;
      // Example: an aligned 512-byte write draws from two outcomes, a 513-byte one from three.
      const uint32_t outcome = draw.Below(one_sector ? 2 : 3);  // 0: lands, 1: vanishes, 2: garbled
      if (outcome == 1) continue;
      size_t done = 0;
      if (outcome == 0) {
        base().WriteAt(handle, change.offset, change.new_bytes.data(), change.new_bytes.size(),
                       &done);
        continue;
      }
      // Garbled: one block in eight (at least one) stays as it was or turns
      // to noise; the others land.
      std::vector<uint8_t>& bytes = change.new_bytes;
      // Example: 1000 bytes make four blocks, the last one 232 bytes long.
      const size_t blocks = (bytes.size() + kGarbleBlock - 1) / kGarbleBlock;
      std::vector<uint32_t> fate(blocks, 0);  // 0: lands, 1: stays, 2: noise
      bool garbled = false;
      for (uint32_t& f : fate) {
        if (draw.Below(8) == 0) {
          f = 1 + draw.Below(2);
          garbled = true;
        }
      }
      // If no block drew a fate, one random block is made to stay or turn to noise.
      if (!garbled && blocks > 0) fate[draw.Below(static_cast<uint32_t>(blocks))] = 1 + draw.Below(2);
      for (size_t b = 0; b < blocks; ++b) {
        const size_t from = b * kGarbleBlock;
        const size_t length = std::min(kGarbleBlock, bytes.size() - from);
        // A block that stays is skipped, leaving the old bytes the undo wrote back.
        if (fate[b] == 1) continue;
        std::vector<uint8_t> block(bytes.begin() + from, bytes.begin() + from + length);
        if (fate[b] == 2) {
          for (uint8_t& byte : block) byte = static_cast<uint8_t>(draw.Next());
        }
        base().WriteAt(handle, change.offset + from, block.data(), length, &done);
      }
    }
    base().Flush(handle);
    if (opened_here) base().Close(handle);
  }
  // Names: decided oldest first (a rename of a name an undone change made
  // goes too, and so does every name made with the power off), undone
  // newest first.
  std::set<std::string> unmade;  // names whose making is undone
  std::vector<const NameChange*> undone;
  for (const NameChange& change : unflushed_names_) {
    const bool depends = !change.from.empty() && unmade.count(change.from) != 0;
    // Short-circuit: Below(2) is drawn only for a change the first two tests do not undo, so one
    // seed gives one sequence of draws.
    if (change.after_cut || depends || draw.Below(2) == 0) {
      undone.push_back(&change);
      // Recording `to` makes a later rename out of this name depend on it.
      unmade.insert(change.to);
    }
  }
  UndoNames(undone);
}

FaultInjectingFileSystem::CutImage FaultInjectingFileSystem::SaveCut() {
  CutImage image;
  // The pending records and the current bytes of every path they touch are kept, for RestoreCut to
  // bring back.
  image.unflushed_ = unflushed_;
  image.names_ = unflushed_names_;
  std::set<std::string> paths;
  for (const auto& [path, undos] : unflushed_) paths.insert(path);
  for (const NameChange& change : unflushed_names_) {
    if (!change.from.empty()) paths.insert(change.from);
    paths.insert(change.to);
  }
  for (const std::string& path : paths) {
    // operator[] adds the path as absent; it stays absent for a file that does not exist, and
    // RestoreCut then deletes it.
    std::optional<std::vector<uint8_t>>& kept = image.files_[path];
    if (!base().Exists(path)) continue;
    bool opened_here = false;
    FileHandle handle = HandleForPath(path, &opened_here);
    if (handle == kNoFile) continue;
    std::vector<uint8_t>& bytes = kept.emplace();
    uint64_t size = 0;
    if (base().FileSize(handle, &size) == 0) {
      bytes.resize(static_cast<size_t>(size));
      size_t done = 0;
      base().ReadAt(handle, 0, bytes.data(), bytes.size(), &done);
      bytes.resize(done);
    }
    if (opened_here) base().Close(handle);
  }
  return image;
}

void FaultInjectingFileSystem::RestoreCut(const CutImage& image) {
  for (const auto& [path, bytes] : image.files_) {
    if (!bytes.has_value()) {
      if (base().Exists(path)) base().Delete(path);
      continue;
    }
    FileOpenRequest request;
    request.write = true;
    request.create = kNewFilePermissions;
    FileHandle handle = kNoFile;
    if (base().Open(path, request, &handle) != 0) continue;
    size_t done = 0;
    base().WriteAt(handle, 0, bytes->data(), bytes->size(), &done);
    base().Truncate(handle, bytes->size());
    base().Flush(handle);
    base().Close(handle);
  }
  unflushed_ = image.unflushed_;
  unflushed_names_ = image.names_;
  // The power stays off, ready for a Lose call with another seed.
  power_off_ = true;
}

FileHandle FaultInjectingFileSystem::HandleForPath(const std::string& path, bool* opened_here) {
  *opened_here = false;
  for (const auto& [handle, open] : handles_) {
    // A writable handle opened through this wrapper is reused. Otherwise one is opened without
    // creating the file, and the caller closes it.
    if (open.path == path && open.write) return handle;
  }
  FileOpenRequest request;
  request.write = true;
  FileHandle handle = kNoFile;
  if (base().Open(path, request, &handle) != 0) return kNoFile;
  *opened_here = true;
  return handle;
}

int32_t FaultInjectingFileSystem::SaveForUndo(FileHandle handle, uint64_t offset,
                                              uint64_t length, const void* bytes,
                                              uint64_t truncate_to) {
  auto open = handles_.find(handle);
  // Only handles opened through this wrapper can be recorded; for any other handle the write or
  // truncate fails before the disk is touched.
  if (open == handles_.end()) return OS_ERROR_INVALID_HANDLE;
  uint64_t size = 0;
  if (int32_t error = base().FileSize(handle, &size); error != 0) return error;
  Undo undo{offset, {}, size, false, {}, 0};
  if (bytes != nullptr) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    undo.new_bytes.assign(from, from + length);
  } else {
    undo.truncate = true;
    undo.new_size = truncate_to;
  }
  // Only old bytes inside the file are saved; truncating to the old size removes the rest.
  // Example: 50 bytes written at offset 80 of a 100-byte file save 20 bytes.
  if (offset < size) {
    undo.old_bytes.resize(static_cast<size_t>(std::min(length, size - offset)));
    size_t done = 0;
    if (int32_t error = base().ReadAt(handle, offset, undo.old_bytes.data(),
                                     undo.old_bytes.size(), &done);
        error != 0) {
      return error;
    }
    undo.old_bytes.resize(done);
  }
  unflushed_[open->second.path].push_back(std::move(undo));
  return 0;
}

int32_t FaultInjectingFileSystem::OpenFile(const std::string& path,
                                           const FileOpenRequest& request, FileHandle* handle,
                                           bool* created) {
  // Every open of a path with armed faults counts as an attempt; while faults remain, the open
  // fails.
  if (auto faults = open_faults_.find(path); faults != open_faults_.end()) {
    ++faults->second.attempts;
    if (faults->second.remaining > 0) {
      --faults->second.remaining;
      *handle = kNoFile;
      SetLastOsErrorNumber(faults->second.error);
      return faults->second.error;
    }
  }
  int32_t error = base().OpenFile(path, request, handle, created);
  if (error == 0) handles_[*handle] = OpenHandle{path, request.write};
  // A created file is a name change. With the power off the base still creates it, flagged
  // after_cut so that a crash deletes it.
  if (error == 0 && *created) RecordNameChange(NameChange{{}, path, false, {}, power_off_});
  return error;
}

bool FaultInjectingFileSystem::ReadGoesWrong() {
  // The fixed fault fires once and is then disarmed; the random one is tried only when the fixed
  // one did not fire.
  if (fault_read_at_ == reads_) {
    fault_read_at_ = 0;
    active_fault_ = read_fault_;
    return true;
  }
  if (random_one_in_ == 0) return false;
  // A 64-bit linear congruential step; its high bits decide.
  random_state_ = random_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  if ((random_state_ >> 33) % random_one_in_ != 0) return false;
  active_fault_ = random_fault_;
  return true;
}

int32_t FaultInjectingFileSystem::ReadAt(FileHandle handle, uint64_t offset, void* buffer,
                                         size_t length, size_t* done) {
  // Reads on uncounted handles and zero-length reads pass through without advancing the count.
  if (!Counted(handle) || length == 0) return base().ReadAt(handle, offset, buffer, length, done);
  ++reads_;
  if (!ReadGoesWrong()) return base().ReadAt(handle, offset, buffer, length, done);
  ++read_faults_;
  *done = 0;
  switch (active_fault_.kind) {
    case ReadFault::Kind::kFail:
      SetLastOsErrorNumber(active_fault_.error);
      return active_fault_.error;
    case ReadFault::Kind::kShort: {
      const int32_t error = base().ReadAt(handle, offset, buffer, length, done);
      *done = std::min(*done, length / 2 / 64 * 64);
      return error;
    }
    case ReadFault::Kind::kMisdirected:
      return base().ReadAt(handle, Misdirected(offset, active_fault_.shift), buffer, length, done);
  }
  return 0;
}

int32_t FaultInjectingFileSystem::WriteAt(FileHandle handle, uint64_t offset, const void* buffer,
                                          size_t length, size_t* done) {
  *done = 0;
  const bool counted = Counted(handle);
  if (counted) ++writes_;
  // A failed write reaches nothing and records no undo.
  if (counted && fail_write_at_ == writes_) {
    fail_write_at_ = 0;
    SetLastOsErrorNumber(write_error_);
    return write_error_;
  }
  // The write is recorded at the offset it reaches, so a crash restores that spot; it reports the
  // full length as written.
  if (counted && misdirect_write_at_ == writes_ && !power_off_) {
    misdirect_write_at_ = 0;
    const uint64_t to = Misdirected(offset, write_shift_);
    if (int32_t error = SaveForUndo(handle, to, length, buffer); error != 0) return error;
    if (int32_t error = base().WriteAt(handle, to, buffer, length, done); error != 0) return error;
    *done = length;
    return 0;
  }
  // The first counted write past cut_after_ cuts the power. Only its first torn_blocks times 256
  // bytes land, yet the caller is told all of them did.
  if (counted && !power_off_ && cut_after_ >= 0 && writes_ > cut_after_) {
    power_off_ = true;
    size_t torn = std::min(length, torn_blocks_ * 256);
    if (torn > 0) {
      if (int32_t error = SaveForUndo(handle, offset, torn, buffer); error != 0) return error;
      size_t landed = 0;
      if (int32_t error = base().WriteAt(handle, offset, buffer, torn, &landed); error != 0) {
        return error;
      }
    }
    *done = length;
    return 0;
  }
  // With the power off, every write, counted or not, is dropped.
  if (power_off_) {
    *done = length;
    return 0;
  }
  if (int32_t error = SaveForUndo(handle, offset, length, buffer); error != 0) return error;
  const int32_t error = base().WriteAt(handle, offset, buffer, length, done);
  // Checked after the write, so this write lands whole before the cut.
  if (counted && cut_right_after_ == writes_) power_off_ = true;
  return error;
}

int32_t FaultInjectingFileSystem::Truncate(FileHandle handle, uint64_t size) {
  if (power_off_) return 0;
  uint64_t old_size = 0;
  if (int32_t error = base().FileSize(handle, &old_size); error != 0) return error;
  // Shrinking saves the cut-off bytes, from the new size to the old; growing saves only the old
  // size. Example: 4096 down to 1000 saves 3096 bytes.
  if (size < old_size) {
    if (int32_t error = SaveForUndo(handle, size, old_size - size, nullptr, size); error != 0) {
      return error;
    }
  } else if (int32_t error = SaveForUndo(handle, old_size, 0, nullptr, size); error != 0) {
    return error;
  }
  return base().Truncate(handle, size);
}

int32_t FaultInjectingFileSystem::Flush(FileHandle handle) {
  ++flushes_;
  // Every handle advances the flush count. A failed flush keeps the file's undo records, so a
  // crash still rolls its writes back.
  if (fail_flush_at_ == flushes_) {
    fail_flush_at_ = 0;
    if (fail_write_after_flush_) {
      fail_write_after_flush_ = false;
      fail_write_at_ = writes_ + 1;
      write_error_ = flush_error_;
    }
    SetLastOsErrorNumber(flush_error_);
    return flush_error_;
  }
  if (power_off_) return 0;  // nothing reaches the disk any more
  int32_t error = base().Flush(handle);
  if (error == 0) {
    auto open = handles_.find(handle);
    // Once the base flush succeeds, the file's changes are durable and their records go.
    if (open != handles_.end()) unflushed_.erase(open->second.path);
  }
  return error;
}

int32_t FaultInjectingFileSystem::Close(FileHandle handle) {
  handles_.erase(handle);
  return base().Close(handle);
}

int32_t FaultInjectingFileSystem::Delete(const std::string& path) {
  if (power_off_) return 0;
  // Deletes are not recorded as name changes, so a crash does not bring the file back.
  unflushed_.erase(path);
  return base().Delete(path);
}

void FaultInjectingFileSystem::Renamed(const std::string& from, const std::string& to) {
  // Undo records follow the file to its new name, replacing those of the file it overwrote;
  // tracked handles follow it too.
  auto moved = unflushed_.extract(from);
  unflushed_.erase(to);
  if (!moved.empty()) {
    moved.key() = to;
    unflushed_.insert(std::move(moved));
  }
  for (auto& [handle, open] : handles_) {
    if (open.path == from) open.path = to;
  }
}

void FaultInjectingFileSystem::RecordNameChange(NameChange change) {
  unflushed_names_.push_back(std::move(change));
}

int32_t FaultInjectingFileSystem::Rename(const std::string& from, const std::string& to) {
  // What the rename replaces comes back when a crash undoes it.
  NameChange change{from, to, false, {}, power_off_};
  FileOpenRequest request;
  FileHandle replaced = kNoFile;
  if (base().Exists(to) && base().Open(to, request, &replaced) == 0) {
    uint64_t size = 0;
    if (base().FileSize(replaced, &size) == 0) {
      change.replaced.resize(static_cast<size_t>(size));
      size_t done = 0;
      if (base().ReadAt(replaced, 0, change.replaced.data(), change.replaced.size(), &done) == 0) {
        change.replaced.resize(done);
        // Set only when the read succeeded; otherwise an undo moves the name back without
        // recreating this file.
        change.replaced_existed = true;
      }
    }
    base().Close(replaced);
  }
  int32_t error = base().Rename(from, to);
  if (error == 0) {
    Renamed(from, to);
    RecordNameChange(std::move(change));
  }
  return error;
}

int32_t FaultInjectingFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  int32_t error = base().RenameNoReplace(from, to);
  if (error == 0) {
    Renamed(from, to);
    // A rename that cannot replace has no replaced file to restore.
    RecordNameChange(NameChange{from, to, false, {}, power_off_});
  }
  return error;
}

int32_t FaultInjectingFileSystem::FlushDirectoryOf(const std::string& path) {
  ++directory_flushes_;
  if (fail_directory_flush_at_ == directory_flushes_) {
    fail_directory_flush_at_ = 0;
    SetLastOsErrorNumber(directory_flush_error_);
    return directory_flush_error_;
  }
  // The cut comes first, so this directory flush has no effect.
  if (cut_at_directory_flush_ == directory_flushes_) {
    cut_at_directory_flush_ = 0;
    power_off_ = true;
  }
  if (power_off_) return 0;
  int32_t error = base().FlushDirectoryOf(path);
  if (error == 0) {
    // The names made in that directory are durable now.
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    // Records are matched by the directory of their new name, so a rename in from another
    // directory becomes durable here too.
    std::erase_if(unflushed_names_, [&](const NameChange& change) {
      return std::filesystem::path(change.to).parent_path() == directory;
    });
  }
  return error;
}

}  // namespace vantrose
