// FileStore: the storage state of one open physical file, shared by every
// engine state that opened that file in this process. This file gives its
// operating-system file, its open and sharing flags, its access mode and the
// cached file header with StoreSync, which starts every access; the page
// cache, the commit and the zones build on it. StoreSync calls back into two
// of them: it drops the cache when another process has committed, and hands
// a pending log to the commit's recovery.
//
// Access protocol (shared stores only): an access begins with StoreSync,
// which takes the reader lock in reader mode or the writer lock in writer
// mode, and ends when the cache's end of access releases it. A commit takes
// the commit lock (shared or deny-write stores), which waits for every reader
// of every other process to finish its access.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/storage/file_header.h"
#include "engine/storage/os_file.h"
#include "engine/storage/page_cache.h"

namespace vantrose {

class FileStore {
 public:
  FileStore() = default;
  // A store destroyed inside a transaction leaves it first.
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // --- Operating-system file, access mode and header (file_store.cc) ---

  OsFile file;
  bool shared = false;      // compatibility or deny none: byte-range locks
  bool deny_write = false;  // deny write: commit lock only
  // The kind of access lock the store's mode takes: LOCK_READER in reader
  // mode, LOCK_WRITER in writer mode.
  int32_t access_lock_kind = 1;
  bool opened = false;      // the last StoreOpen succeeded
  bool changed = false;     // a page or the header changed since the last commit
  // An access has begun (StoreSync) and not ended: the access lock is held
  // (shared stores) and the header copy is current.
  bool in_access = false;
  bool commit_lock_held = false;
  FileHeader header;        // the cached header copy; loaded() once read or set up
  // A header with a page tree (change count not 0) has been read at offset
  // 0 since the open. No step of the engine empties such a file again: a
  // commit that then finds it empty reports damage instead of writing a
  // new file.
  bool committed_state_seen = false;

  // --- Page cache, commit and transactions (page_cache.cc, commit.cc) ---

  PageCache cache{*this};
  // Enlisted in a transaction that spans files: commits are deferred and the
  // store cannot leave writer mode. next_enlisted links the enlisted stores.
  bool enlisted = false;
  FileStore* next_enlisted = nullptr;
  // A transaction control file (control_file.h): its pending logs are its
  // own single-file commits and never ask a control file.
  bool control_file = false;
};

// Opens the store's file with `mode` (os_file.h), derives the shared and
// deny-write flags, starts in reader mode and begins an access with
// StoreSync, waiting for the lock.
// Answers 0, an open error, 36 for a file whose header is short or unsigned,
// or 5 for a lock failure. On failure the file is closed.
int32_t StoreOpen(FileStore& store, std::string_view name, uint32_t mode,
                  std::string_view password);

// Begins an access: takes the access lock of the store's mode (shared
// stores) and brings the header copy up to date with the file. A header
// that another process changed drops every cached page first; one that
// marks a pending commit (log start differs from log end) has its log
// finished or dropped (RecoverLog, commit.h). Nothing more when an access
// has already begun. It does not flush: "sync" here means bringing the copy
// in line with the file, never forcing writes to the disk (a commit does
// that). Answers 0; 1 for a short header, a wrong
// signature or a damaged zone table; 5 when the access lock is taken by
// someone else (only without `wait`); or the error of a pending log that
// cannot be decided now, when the sync holds nothing (no cached page, no
// lock, no header copy) and the next one looks again.
int32_t StoreSync(FileStore& store, bool wait);

// What a header read finds.
enum class HeaderRead : uint8_t {
  kUsable,    // 512 bytes that HeaderUsable accepts
  kAbsent,    // nothing: the file ends there (a new, empty file at offset 0)
  kShort,     // fewer than 512 bytes, or none where the file holds bytes
  kUnusable,  // unsigned, or a header size or zone table that no commit
              // writes
};
// Reads the header at `offset` (0, or a header copy in a log) into *header.
// Every header the engine reads comes through here, so that none is used
// before its signature and zone table have been checked; a usable one at
// offset 0 with a page tree sets committed_state_seen.
HeaderRead ReadHeader(FileStore& store, uint64_t offset, FileHeader* header);
// The header at `offset` where one must be usable (report CHECK_SHORT_READ
// when it is cut short, CHECK_HEADER_UNUSABLE when it cannot be used).
FileHeader ReadUsableHeader(FileStore& store, uint64_t offset);

// Flushes, rereads the header at offset 0, clears its log marks (both set to
// its data end), raises its change count, writes it back and flushes. The
// header copy is not touched. Answers 0, or the error of a write (one left
// from before included, which skips the write) or flush that failed: the
// marks may then still stand.
int32_t FinalizeHeader(FileStore& store);

// The next number of the file's sequence counter, big-endian as stored. Only
// in writer mode (report CHECK_SEQUENCE_IN_READER_MODE); runs StoreSync first
// (report CHECK_SYNC_BEFORE_SEQUENCE); the counter stops below 0xFE000000 (report
// CHECK_SEQUENCE_EXHAUSTED).
std::array<uint8_t, 4> NextSequence(FileStore& store);
// Overwrites the counter of the header copy; no StoreSync, no change mark.
void SetSequence(FileStore& store, const std::array<uint8_t, 4>& sequence);

// The zone 1..59 of a placed page, 0 for a negative number; a page number in
// no zone is report CHECK_PAGE_IN_NO_ZONE.
int ZoneOf(const FileStore& store, int32_t page);

// Record locks: record number + 1 goes to the lock layer, without waiting.
int32_t LockRecord(FileStore& store, uint32_t record);
void UnlockRecord(FileStore& store, uint32_t record);

// The commit lock, for shared and deny-write stores: taken with waiting, at
// most once; released only when held.
void TakeCommitLock(FileStore& store);
void ReleaseCommitLock(FileStore& store);

// Releases the writer, reader and commit locks (held or not) and the lock of
// `record`.
void UnlockAll(FileStore& store, uint32_t record);

// Drops the store's changes and cached pages, closes its file and deletes
// it: 0 or the delete's error.
int32_t DeleteStoreFile(FileStore& store);

}  // namespace vantrose
