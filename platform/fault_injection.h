// A file system for tests of commit, recovery, reading and whole-file
// copies: it passes every call to another file system and, when told to,
// fails a chosen write, flush or flush of a directory, makes a chosen read go
// wrong as a failing disk, controller or driver can, or behaves like a
// machine whose power is cut.
//
//   FaultInjectingFileSystem faults;           // over the native file system
//   ScopedFileSystem use(faults);              // files opened now go through it
//   faults.FailWrite(3, 112);                  // the third write from now: disk full
//   faults.FailDirectoryFlush(1, 1117);        // the next flush of a directory
//   faults.FailOpens(path, 3, 5);              // the next 3 opens of path: access denied
//   faults.CutPowerAfterWrites(5, 1);          // writes 1..5 land, the 6th keeps
//                                              // its first 256 bytes, later ones vanish
//   faults.LoseUnflushedWrites();              // the crash: undo what no flush covered
//   faults.LoseUnflushedWritesAtRandom(seed);  // or a real one: each unflushed write
//                                              // lands, vanishes or is garbled
//   faults.FaultRead(7, ReadFault::Misdirected(4096));  // the 7th read returns the
//                                              // bytes lying 4 KiB further on
//   faults.FaultReadsAtRandom(seed, 50, ReadFault::Failed(1117));
//   faults.MisdirectWrite(3, 4096);            // the 3rd write lands 4 KiB further on
//
// Writes, flushes and directory flushes are counted across all files of
// this file system, each on its own; reads too. Reads and writes can be
// counted (and faulted) for one file only (CountOnly). A read that goes wrong
// does so below the engine, at the system call: it fails, it comes back
// short as if the file ended there, or it returns the bytes of another
// offset and reports success; a misdirected write lands at another offset
// and reports success. Writes that the power cut swallows are
// acknowledged as complete, as a disk cache would. For LoseUnflushedWrites
// names made while the power is on are outside the crash: a create, rename
// or delete reaches the disk at once (a rename carries the file's unflushed
// writes over to its new name). LoseUnflushedWritesAtRandom also loses
// names: a file created or renamed since the last flush of its directory
// may vanish or keep its old name. Once the power is off no name reaches
// the disk: a create or rename still happens, so that the dying process
// goes on as it would, and every crash undoes it; a delete is acknowledged
// and does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace vantrose {

// How a faulted read goes wrong.
struct ReadFault {
  enum class Kind { kFail, kShort, kMisdirected };
  Kind kind = Kind::kFail;
  int32_t error = 0;  // kFail: the error answered
  int64_t shift = 0;  // kMisdirected: the bytes come from offset + shift

  // The read fails with `error` and transfers nothing.
  static ReadFault Failed(int32_t error) { return {Kind::kFail, error, 0}; }
  // The read answers success with only the first half of the bytes asked
  // for (rounded down to 64), as if the file ended there.
  static ReadFault Short() { return {Kind::kShort, 0, 0}; }
  // The read answers success with the bytes that lie `shift` bytes away
  // (the other way when that is before the start of the file).
  static ReadFault Misdirected(int64_t shift) { return {Kind::kMisdirected, 0, shift}; }
};

class FaultInjectingFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& base = NativeFileSystem());
  ~FaultInjectingFileSystem() override;

  // The n-th write (n = 1: the next one) from now on fails with `error`
  // without touching the file. Later writes succeed again.
  void FailWrite(int n, int32_t error);
  // The n-th write from now on lands `shift` bytes away from its offset
  // (the other way when that is before the start of the file) and reports
  // success, as a misdirected write of a failing disk does.
  void MisdirectWrite(int n, int64_t shift);
  // The n-th read from now on (of the file chosen by CountOnly, if any)
  // goes wrong as `fault`. Later reads succeed again.
  void FaultRead(int n, const ReadFault& fault);
  // From now on each read (of the chosen file) goes wrong as `fault` with a
  // chance of one in `one_in`, drawn from a generator seeded with `seed`: the
  // same seed and the same reads give the same faults.
  void FaultReadsAtRandom(uint64_t seed, uint32_t one_in, const ReadFault& fault);
  // Counts and faults only the reads and writes of the file opened under
  // `path` (as given to Open); those of other files pass untouched (writes
  // still meet a power cut). Empty: every file.
  void CountOnly(const std::string& path);
  // The n-th flush from now on fails with `error` and forces nothing through.
  // With `next_write_too` the first write after it fails with `error` as
  // well: what was written before the failed flush stays in the file (a
  // failed flush may have put it on the disk) and cannot be written over.
  void FailFlush(int n, int32_t error, bool next_write_too = false);
  // The n-th flush of a directory from now on (the one that Open makes of a
  // file it creates included) fails with `error` and forces nothing through.
  void FailDirectoryFlush(int n, int32_t error);
  // The next `count` opens of `path` (as the opener spells it) fail with
  // `error` and open nothing; opens_of(path) counts every attempt.
  void FailOpens(const std::string& path, int count, int32_t error);
  int opens_of(const std::string& path) const;
  // The next n writes land; after them the power is off: the write that
  // follows keeps only its first torn_blocks × 256 bytes, and every later
  // write or truncate is acknowledged and dropped.
  void CutPowerAfterWrites(int n, size_t torn_blocks = 0);
  // The power goes off the moment the n-th write from now on has landed
  // (n = 0: now), before any flush that follows it: later flushes force
  // nothing through, later writes and truncates are acknowledged and
  // dropped.
  void CutPowerRightAfterWrite(int n);
  // The power goes off as the n-th flush of a directory from now on is
  // asked for: that flush and everything after it force nothing through
  // (the cut between a rename and the flush that makes it last).
  void CutPowerAtDirectoryFlush(int n);
  // The crash itself: every write and truncate that no flush of its file has
  // covered is undone, newest first, so each file holds what a disk would
  // hold after losing its cache. The power stays off until Reset.
  void LoseUnflushedWrites();
  // The crash of a real power cut, where the disk's cache reaches the
  // platter in no particular order: each write and truncate that no flush
  // of its file has covered independently lands whole, vanishes, or (a
  // write) lands with some of its 256-byte blocks (one in eight, at least
  // one) garbled: left as they were or filled with noise. A write of one
  // aligned 512-byte sector or less is never garbled. Each create or rename
  // of a file since the last flush of its directory independently stays or
  // is undone (a created file vanishes with its contents, a renamed one
  // keeps its old name and a file it replaced comes back), except that a
  // rename of a name an undone change made is undone too. Every outcome is
  // drawn from `seed`: the same seed and the same calls give the same disk.
  // The power stays off until Reset.
  void LoseUnflushedWritesAtRandom(uint64_t seed);

  // The disk at the moment of a power cut, to draw its crash again with
  // another seed: the files with unflushed writes as they are and those
  // writes, and the names made since their directories were last flushed,
  // with every file those names touch.
  class CutImage;
  CutImage SaveCut();
  // Puts the files back as `image` holds them, their writes unflushed again,
  // the power off: the next LoseUnflushedWritesAtRandom draws anew.
  void RestoreCut(const CutImage& image);
  // Forgets every armed fault (and the choice of file whose calls count)
  // and turns the power back on.
  void Reset();

  bool power_off() const { return power_off_; }
  int reads() const { return reads_; }      // reads counted since construction
  int read_faults() const { return read_faults_; }  // reads that went wrong
  int writes() const { return writes_; }    // write calls counted since construction
  int flushes() const { return flushes_; }  // flush calls seen since construction
  int directory_flushes() const { return directory_flushes_; }

  int32_t OpenFile(const std::string& path, const FileOpenRequest& request, FileHandle* handle,
                   bool* created) override;
  int32_t ReadAt(FileHandle handle, uint64_t offset, void* buffer, size_t length,
                 size_t* done) override;
  int32_t WriteAt(FileHandle handle, uint64_t offset, const void* buffer, size_t length,
                  size_t* done) override;
  int32_t Truncate(FileHandle handle, uint64_t size) override;
  int32_t Flush(FileHandle handle) override;
  int32_t Close(FileHandle handle) override;
  int32_t Delete(const std::string& path) override;
  int32_t Rename(const std::string& from, const std::string& to) override;
  int32_t RenameNoReplace(const std::string& from, const std::string& to) override;
  int32_t FlushDirectoryOf(const std::string& path) override;

 private:
  // An unflushed change of a file: what it overwrote (the bytes at `offset`
  // as they were, only those that lay inside the file, and the file's size
  // before it), and what it made: `new_bytes` written at `offset`, or, for
  // a truncate, the size `new_size`.
  struct Undo {
    uint64_t offset;
    std::vector<uint8_t> old_bytes;
    uint64_t old_size;
    bool truncate = false;
    std::vector<uint8_t> new_bytes;
    uint64_t new_size = 0;
  };
  // A name made since the last flush of its directory: a file created at
  // `to`, or renamed from `from` to `to`; `replaced` holds the contents of a
  // file the rename replaced. One made with the power off never lasts.
  struct NameChange {
    std::string from;  // empty: a create
    std::string to;
    bool replaced_existed = false;
    std::vector<uint8_t> replaced;
    bool after_cut = false;
  };

 public:
  class CutImage {
    friend class FaultInjectingFileSystem;
    // Every file the crash may touch, by path: its bytes, or none when the
    // path names no file.
    std::map<std::string, std::optional<std::vector<uint8_t>>> files_;
    std::map<std::string, std::vector<Undo>> unflushed_;
    std::vector<NameChange> names_;
  };

 private:
  // Remembers what [offset, offset + length) of the file holds now, so that a
  // crash can restore it, and what the change writes there: `bytes`, or,
  // when that is null, a truncate to `truncate_to`. Answers an error when
  // the file cannot be read.
  int32_t SaveForUndo(FileHandle handle, uint64_t offset, uint64_t length, const void* bytes,
                      uint64_t truncate_to = 0);
  // Undoes every unflushed change of every file, newest first; with
  // `changes_kept`, keeps the list of each file's changes.
  void UndoUnflushed(std::map<std::string, std::vector<Undo>>* changes_kept);
  void RecordNameChange(NameChange change);
  // Undoes the given name changes, newest first (`undone` is oldest first),
  // and forgets every unflushed name.
  void UndoNames(const std::vector<const NameChange*>& undone);
  // A handle with write access to `path`: one that is open, else a new one
  // (*opened_here then says to close it).
  FileHandle HandleForPath(const std::string& path, bool* opened_here);
  // After a rename: the file's unflushed writes and open handles go under
  // its new name; those of a file it replaced are gone with that file.
  void Renamed(const std::string& from, const std::string& to);

  struct OpenHandle {
    std::string path;
    bool write;
  };
  // Whether the read now being counted goes wrong.
  bool ReadGoesWrong();

  std::map<FileHandle, OpenHandle> handles_;            // open handles
  struct OpenFaults {
    int remaining = 0;  // opens still to fail
    int32_t error = 0;
    int attempts = 0;   // opens seen, failed or not, since FailOpens
  };
  std::map<std::string, OpenFaults> open_faults_;       // by path
  std::map<std::string, std::vector<Undo>> unflushed_;  // per file, oldest first
  std::vector<NameChange> unflushed_names_;             // oldest first
  // Whether calls on `handle` are counted (CountOnly).
  bool Counted(FileHandle handle) const;

  std::string counted_path_;      // empty: calls on every file count
  int fault_read_at_ = 0;         // read number that goes wrong; 0: none
  ReadFault read_fault_;
  uint32_t random_one_in_ = 0;    // 0: no faults at random
  ReadFault random_fault_;
  ReadFault active_fault_;        // the fault of the read going wrong now
  uint64_t random_state_ = 0;
  int reads_ = 0;
  int read_faults_ = 0;
  int fail_write_at_ = 0;  // write number that fails; 0: none
  int32_t write_error_ = 0;
  int misdirect_write_at_ = 0;  // write number that lands elsewhere; 0: none
  int64_t write_shift_ = 0;
  int fail_flush_at_ = 0;
  int32_t flush_error_ = 0;
  bool fail_write_after_flush_ = false;
  int fail_directory_flush_at_ = 0;
  int32_t directory_flush_error_ = 0;
  int cut_after_ = -1;     // write number after which the power goes off; -1: none
  int cut_right_after_ = -1;  // write number whose landing cuts the power; -1: none
  int cut_at_directory_flush_ = 0;  // directory flush that finds the power off; 0: none
  size_t torn_blocks_ = 0;
  bool power_off_ = false;
  int writes_ = 0;
  int flushes_ = 0;
  int directory_flushes_ = 0;
};

}  // namespace vantrose
