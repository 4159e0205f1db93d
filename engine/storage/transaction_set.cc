#include "engine/storage/transaction_set.h"

#include <algorithm>
#include <optional>

#include "engine/storage/commit.h"
#include "engine/storage/control_file.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/file_system.h"
#include "platform/invariant.h"

namespace vantrose {
namespace {

// Two control file names mean one file when they reach one file, or, while
// it does not exist yet, when their directories are one directory.
bool SameControlFile(FileSystem& fs, const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> a_file = fs.IdentityOf(a);
  const std::optional<FileIdentity> b_file = fs.IdentityOf(b);
  if (a_file.has_value() && b_file.has_value()) return *a_file == *b_file;
  const std::string a_directory = a.substr(0, a.size() - kControlFileName.size());
  const std::string b_directory = b.substr(0, b.size() - kControlFileName.size());
  return SameFile(fs, a_directory.empty() ? "." : a_directory, b_directory.empty() ? "." : b_directory);
}

bool IsListed(const TransactionSet& set, const std::string& path) {
  FileSystem& fs = CurrentFileSystem();
  for (const std::string& listed : set.control_file_names) {
    if (SameControlFile(fs, listed, path)) return true;
  }
  return false;
}

void NoteControlFile(TransactionSet& set, const std::string& path) {
  if (!IsListed(set, path)) set.control_file_names.push_back(path);
}

// The control file of the transaction and the name its coordinators carry.
struct Decider {
  std::string path;
  std::string coordinator_name;
};

int32_t ChooseDecider(TransactionSet& set, Decider* decider) {
  FileSystem& fs = CurrentFileSystem();
  if (!set.explicit_name.empty()) {
    // Resolved now, so that a process recovering from another directory
    // finds the same file.
    decider->path = AbsolutePath(fs, set.explicit_name);
    decider->coordinator_name = decider->path;
  } else {
    if (set.control_file_names.empty()) {
      // The name was cleared after the files were enlisted under it.
      for (FileStore* store = set.enlisted; store != nullptr; store = store->next_enlisted) {
        std::string path;
        if (int32_t rc = TcfPathFor(*store, &path); rc != 0) return rc;
        NoteControlFile(set, path);
      }
      // The list is newest first: the first enlisted file is its last.
      std::reverse(set.control_file_names.begin(), set.control_file_names.end());
    }
    decider->path = set.control_file_names.front();
    decider->coordinator_name = set.control_file_names.size() == 1
                                    ? std::string(kOwnDirectoryMarker)
                                    : AbsolutePath(fs, decider->path);
  }
  if (decider->path.size() > kMaxControlFilePath || decider->coordinator_name.size() > kMaxControlFilePath) {
    return ERR_INVALID_FILENAME;
  }
  return 0;
}

uint32_t DrawIdentifier(const TransactionSet& set) {
  const uint32_t now = LocalTimeSeconds();
  return now > set.last_identifier ? now : set.last_identifier + 1;
}

// Gives the store the coordinator of this transaction in place of any
// earlier one.
void PlaceCoordinator(FileStore& store, const Coordinator& coordinator) {
  if (RecordNode* earlier = FindExact(store, KeyBytes(&kCoordinatorKey, 1))) Delete(store, earlier);
  Insert(store, CoordinatorRecord(coordinator));
}

// The control file of one commit, closed on every way out; what it has not
// committed is dropped, never written by the close.
class ControlFileGuard {
 public:
  ControlFileGuard() = default;
  ControlFileGuard(const ControlFileGuard&) = delete;
  ControlFileGuard& operator=(const ControlFileGuard&) = delete;
  ~ControlFileGuard() { Close(); }

  FileStore& store() { return store_; }
  void Close() {
    if (!store_.opened) return;
    Abandon(store_);
    StoreClose(store_);
  }

 private:
  FileStore store_;
};

// Ends the transaction on every way out of TxnCommit, the unwind of a
// corruption report included.
class EndGuard {
 public:
  explicit EndGuard(TransactionSet& set) : set_(set) {}
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;
  ~EndGuard() { TxnEnd(set_); }

 private:
  TransactionSet& set_;
};

// Undoes the first phase of a store whose log is written and marked: the
// marks go, the pages stay where they were. A store whose marks cannot be
// cleared keeps them, and the identifier left in the control file rolls
// its log back.
void UndoPhaseOne(FileStore& store) {
  FinalizeHeader(store);
  store.cache.home_copy_pending = false;
}

}  // namespace

TransactionSet& ProcessTransactionSet() {
  // Never destroyed: stores that outlive it at the end of the program (a
  // file left in its transaction) still look for it.
  static TransactionSet* const set = new TransactionSet();
  return *set;
}

namespace {

// Every store on the enlisted list carries the flag. The walk is bounded:
// a list that links back into itself would otherwise never end (no process
// opens anywhere near this many files).
constexpr size_t kMostEnlistedStores = size_t{1} << 20;
void CheckEnlistedList(const TransactionSet& set) {
  size_t length = 0;
  for (const FileStore* store = set.enlisted; store != nullptr; store = store->next_enlisted) {
    VANTROSE_CHECK(store->enlisted);
    VANTROSE_CHECK(++length <= kMostEnlistedStores);
  }
}

}  // namespace

int32_t TxnEnlist(TransactionSet& set, FileStore& store) {
  std::string path;
  if (set.explicit_name.empty()) {
    if (int32_t rc = TcfPathFor(store, &path); rc != 0) return rc;
    // Checked before the store is enlisted: a refused LOGOUT must leave no
    // store deferring its commits to a transaction nobody will end.
    if (set.control_file_names.size() >= kMaxControlFiles && !IsListed(set, path)) {
      ReportCorruption(CHECK_TOO_MANY_CONTROL_FILES);
    }
  }
  if (!store.enlisted) {
    store.enlisted = true;
    store.next_enlisted = set.enlisted;
    set.enlisted = &store;
  }
  if (!path.empty()) NoteControlFile(set, path);
  VANTROSE_CHECK(store.enlisted);
  CheckEnlistedList(set);
  return 0;
}

int32_t TxnCommit(TransactionSet& set) {
  EndGuard end(set);
  std::vector<FileStore*> changed;
  for (FileStore* store = set.enlisted; store != nullptr; store = store->next_enlisted) {
    store->enlisted = false;
    if (store->changed) changed.push_back(store);
  }
  if (changed.empty()) return 0;
  if (changed.size() == 1) return Commit(*changed.front());

  Decider decider;
  if (int32_t rc = ChooseDecider(set, &decider); rc != 0) return rc;

  // Prepare: the identifier goes into the control file. The control file
  // stays in writer mode until it is closed, so transactions that share it
  // commit one after the other.
  ControlFileGuard control;
  FileStore& tcf = control.store();
  if (int32_t rc = OpenControlFile(tcf, decider.path, kControlFileCommitMode); rc != 0) return rc;
  if (int32_t rc = EnterWriteMode(tcf); rc != 0) return rc;
  uint32_t identifier = DrawIdentifier(set);
  // Ends: each pass moves past one record the control file holds.
  while (HoldsIdentifier(tcf, identifier)) ++identifier;
  set.last_identifier = identifier;
  Insert(tcf, IdentifierRecord(identifier));
  if (int32_t rc = Commit(tcf); rc != 0) return rc;

  // Every changed file writes and marks its log.
  const Coordinator coordinator{identifier, decider.coordinator_name};
  for (size_t i = 0; i < changed.size(); ++i) {
    PlaceCoordinator(*changed[i], coordinator);
    if (int32_t rc = CommitPhase1(*changed[i]); rc != 0) {
      // The identifier stays: whether this file's marks reached the disk
      // is not known, and with the identifier in place its log, like every
      // log of this transaction, can only be rolled back.
      for (size_t j = 0; j < i; ++j) UndoPhaseOne(*changed[j]);
      return rc;
    }
  }

  // The moment of decision.
  const auto key = IdentifierRecord(identifier);
  Delete(tcf, FindExact(tcf, key->key()));
  const int32_t decided = Commit(tcf);
  control.Close();
  // A decision that failed leaves every marked log to recovery, which
  // follows the control file; undoing some here could part the files.
  if (decided != 0) return decided;

  for (FileStore* store : changed) CommitPhase2(*store);
  return 0;
}

void TxnEnd(TransactionSet& set) {
  // Off the list first: dropping a store's changes must not find it
  // enlisted.
  std::vector<FileStore*> stores;
  for (FileStore* store = set.enlisted; store != nullptr;) {
    FileStore* next = store->next_enlisted;
    store->enlisted = false;
    store->next_enlisted = nullptr;
    stores.push_back(store);
    store = next;
  }
  set.enlisted = nullptr;
  set.control_file_names.clear();
  for (FileStore* store : stores) {
    Abandon(*store);
    LeaveWriteMode(*store);
  }
}

void TxnForget(TransactionSet& set, FileStore& store) {
  if (!store.enlisted) return;
  for (FileStore** link = &set.enlisted; *link != nullptr; link = &(*link)->next_enlisted) {
    if (*link == &store) {
      *link = store.next_enlisted;
      break;
    }
  }
  store.enlisted = false;
  store.next_enlisted = nullptr;
  CheckEnlistedList(set);
  Abandon(store);
}

std::string TxnSetControlFile(TransactionSet& set, std::string_view name) {
  set.previous_explicit_name = std::move(set.explicit_name);
  set.explicit_name.assign(name);
  return set.previous_explicit_name;
}

void TxnReset(TransactionSet& set) { set = TransactionSet(); }

void TxnFreeNames(TransactionSet& set) {
  std::string().swap(set.explicit_name);
  std::string().swap(set.previous_explicit_name);
  std::vector<std::string>().swap(set.control_file_names);
}

}  // namespace vantrose
