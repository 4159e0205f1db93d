// Accesses, modes, commit and recovery of a FileStore.
//
// An access runs from StoreSync, which takes the access lock, to EndAccess,
// which commits and releases it. A store is in reader mode (reader lock, no
// changes) or writer mode (writer lock).
//
// A commit cannot be left half done by a crash. Changed pages whose slots
// lie below the data end of the committed state are first written, with the
// new header as the last block, into a log behind the data; the header at
// offset 0 is then marked with the log's extent (log start != log end):
//
//   offset 0                 old data end     log start           log end
//   +--------+---------------+ ... new pages ... +------+-----+------------+
//   | header | pages         |   written home    | page | ... | new header |
//   +--------+---------------+                   +------+-----+------------+
//
// Only then are the logged pages copied home and the header finalized (marks
// cleared, change count raised). Whoever next meets a marked header in
// StoreSync either reads through the log (reader mode) or copies it home
// (writer mode); a log cut short is dropped and the state before the commit
// stands.
#pragma once

#include <cstdint>

#include "engine/storage/file_header.h"
#include "engine/storage/zones.h"

namespace vantrose {

class FileStore;

// Switches to writer mode; ends a reader access first. A store that has been
// reading past a pending log finishes (or drops) that log before it changes
// anything.
int EnterWriteMode(FileStore& store);
// Commits and switches to reader mode (nothing while enlisted).
int LeaveWriteMode(FileStore& store);
// Commits, then releases the access lock of the current mode.
int EndAccess(FileStore& store);

// Both commit phases; answers phase 1's result (0, or the write error, after
// which the changes are abandoned). `placement` (zones.h): packed commits
// compact the zones, in further rounds (each a commit) when the compaction
// is larger than one round; commits of a bulk load keep room ahead.
int Commit(FileStore& store, Placement placement = Placement::kPacked);
// Phase 1 writes the log and marks the header at offset 0; phase 2 copies the
// logged pages home and finalizes the header. Split for commits that span
// files: nothing is done while the store is enlisted (a transaction clears
// the flag before it runs the phases), and a phase 1 whose log is already
// marked waits for its phase 2.
int CommitPhase1(FileStore& store, Placement placement = Placement::kPacked);
void CommitPhase2(FileStore& store);
// The scope of a delete of many records (emptying, replacing or removing a
// table). Each page that the delete empties gives its slot back, and the
// zone's last page moves into it (zones.h): without this scope every page so
// moved would wait in memory, changed, until the operation's commit, so
// that emptying a table would hold about as many pages as the table has.
// Within it, a leaf read from the file only to be moved into a slot that
// the committed state (the header on disk) uses leaves the cache again, as
// in a commit's placing (PageCache::moved_leaves): its image stays where it
// lies, which nothing overwrites before the next commit has marked its log,
// and that commit logs it from there. Nothing is written meanwhile (a leaf
// moved into a slot the committed state leaves free stays cached), so the
// delete stays all or nothing: Abandon forgets the moves with the header
// copy, and a crash leaves the committed state. Changes nothing in reader
// mode, inside a commit, or without a committed state on disk that is not
// pending (a new file).
class BulkDeleteScope {
 public:
  explicit BulkDeleteScope(FileStore& store);
  ~BulkDeleteScope();
  BulkDeleteScope(const BulkDeleteScope&) = delete;
  BulkDeleteScope& operator=(const BulkDeleteScope&) = delete;

 private:
  FileStore& store_;
  FileHeader committed_;
  PlacingRun run_{};
  bool active_ = false;
};

// Writes changed pages ahead of the commit, so that a bulk load's finished
// pages leave the changed list (and memory) without a commit and its
// flushes. A page qualifies when nothing holds it; a leaf when no cursor
// stands on it; an index page when every child it names has its place and
// is not changed itself (its image then names the children's places), the
// leaves being written first, and index pages, each level before the one
// above, only while `index_from` or more pages stay changed (0: always). It is
// placed with room ahead and written at once where its slot lies in blocks
// that the committed state leaves free: the write overwrites nothing that
// any reader reads, a crash leaves the committed state as it was, and
// Abandon forgets the page with the header copy. A page written so that
// changes again (a child of an index page moved) is written again, ahead
// or by the commit. The next commit's first flush makes these writes
// durable before its log is marked, and its header makes them part of the
// file. Nothing is done outside writer mode, while enlisted, or before the
// file's first commit. Answers 0, or the write error after which the
// store's changes are abandoned, as after a failed commit.
int WritePagesEarly(FileStore& store, uint32_t index_from);
// Commit, then drop every cached page.
int CommitAndDrop(FileStore& store);
// Forgets every uncommitted change; releases the commit lock if held.
void Abandon(FileStore& store);
// EndAccess, CommitAndDrop, close the file. Answers the commit's result.
int StoreClose(FileStore& store);
// A test seam: where set, StoreClose calls it for a store that wrote its
// file and committed everything, right before the file is closed (the cache
// is empty and no access lock is held). The tests set one that runs the
// integrity checker on every file a test wrote, where whole-structure checks
// are on; programs set none.
using StoreClosingHook = void (*)(FileStore& store);
void SetStoreClosingHook(StoreClosingHook hook);

// Cuts the file after its data (skipped while enlisted, and on a file that
// this store has not written since it was opened): never below the data end
// of the committed state on disk or a pending log, never on a file without
// a header yet, and never longer than it is. Room that commits kept ahead is
// compacted first, in writer mode (the store returns to its mode): answers
// that commit's error, else 0. Report CHECK_SYNC_BEFORE_TRIM when StoreSync
// fails.
int TrimFile(FileStore& store);

// Finishes or drops the pending log described by the header copy just read
// from offset 0 (StoreSync calls this when log start != log end). A whole
// log stands unless its transaction says otherwise (control_file.h): in
// reader mode the store then reads through it, in writer mode it is copied
// home; a broken or rolled-back log is dropped (in writer mode its marks
// are cleared). Answers 0, or the error of a transaction that cannot be
// decided now, when nothing is changed and the log stays for a later
// access.
int RecoverLog(FileStore& store);

}  // namespace vantrose
