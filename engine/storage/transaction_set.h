// TransactionSet: the table files of this process that one transaction ties
// together (LOGOUT ... COMMIT or ROLLBACK), and the commit that leaves every
// one of them either all old or all new whatever happens.
//
// Between TxnEnlist and TxnCommit (or TxnEnd) an enlisted store defers its
// commits (commit.h) and stays in writer mode. TxnCommit:
//
//   1. no store changed: nothing; one changed: its own commit, no control
//      file
//   2. prepare: the identifier (the local time in seconds, moved on while
//      the control file holds it) is committed into the control file
//   3. each changed store gets a coordinator record naming the identifier
//      and the control file, and writes and marks its log (commit phase 1)
//   4. the identifier is deleted from the control file and that commit is
//      the moment of decision: before it, recovery rolls every pending log
//      of the transaction back; after it, forward
//   5. each changed store copies its log home (phase 2)
//
// Decision: one control file decides a transaction: the named one
// (TxnSetControlFile, resolved to a full path when the commit begins, so
// that a process recovering from another directory finds it) or
// "vantrose.tcf" beside the first file enlisted. When the enlisted files lie
// in more than one directory the coordinators name that file by its full
// path, so that every pending log of the transaction asks the same file and
// one deletion decides them all: a control file per directory, each losing
// the identifier in turn, would let a crash between two deletions roll one
// file forward and another back. When the files share one directory the
// coordinators hold the marker that means "beside this file", as every
// program of the format writes it.
//
// Decision: ending a transaction (TxnEnd) also lets every enlisted store
// leave writer mode, so that no file of it keeps other writers out until
// its own next operation.
//
// Invariants:
//  - a store is on the enlisted list exactly while its `enlisted` flag is
//    set, or while TxnCommit runs (which clears the flags first);
//  - after any failure before the moment of decision the identifier stays
//    in the control file (identifiers left behind only make a later
//    transaction that draws the same one move on), so that every pending
//    log of the failed transaction can only be rolled back;
//  - after a failure of the decision itself the data files keep their
//    marked logs: recovery follows whatever the control file holds.
//
// The first is checked (CheckEnlistedList, platform/invariant.h) at the end
// of TxnEnlist and TxnForget, as far as the list reaches: a store
// that is not on it cannot be found from the set. The other two are
// promises about the files on disk, which the transaction crash tests
// check by crashing at every write.
//
// Offers: ProcessTransactionSet and the Txn operations. Needs: the page tree,
// the commit phases, the control file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrose {

class FileStore;

// The most control files a transaction may list: one per directory of its
// files, found by identity.
inline constexpr size_t kMaxControlFiles = 100;

struct TransactionSet {
  // The control file named for every transaction (the engine's "TCF"
  // option); empty when each transaction uses the one beside its files.
  std::string explicit_name;
  std::string previous_explicit_name;
  // The control files beside the enlisted files, one per file found by its
  // identity (not by its spelling), in the order enlisted.
  std::vector<std::string> control_file_names;
  FileStore* enlisted = nullptr;  // newest first, linked through the stores
  // The last identifier this process committed with: a transaction never
  // draws one that an earlier transaction of this process has used.
  uint32_t last_identifier = 0;
};

// The one transaction set of the process.
TransactionSet& ProcessTransactionSet();

// Enlists the store (once) and notes the control file beside it. Answers 0,
// or 45 (nothing enlisted) when no control file is named and the one beside
// the store would have too long a name. A store whose control file would be
// the 101st listed is report 2183 (nothing enlisted). The caller then puts
// the store into writer mode.
int32_t TxnEnlist(TransactionSet& set, FileStore& store);

// Commits every enlisted store as one transaction and ends it (TxnEnd).
// Answers 0 or the first error: a control file that cannot be opened or
// committed, a data file's failed first phase, a failed decision.
int32_t TxnCommit(TransactionSet& set);

// Ends the transaction: every enlisted store drops what it has not
// committed and leaves writer mode; the list and the control file names
// are emptied.
void TxnEnd(TransactionSet& set);

// A store that closes while enlisted (a CLOSE forced by damage) leaves the
// transaction; its uncommitted changes are dropped.
void TxnForget(TransactionSet& set, FileStore& store);

// Names the control file of every later transaction (empty: the one beside
// the files) and answers the name it replaces.
std::string TxnSetControlFile(TransactionSet& set, std::string_view name);

// Forgets everything without touching any store: a set as at start-up (a
// process made by fork starts so, its parent's stores not being its own).
void TxnReset(TransactionSet& set);

// Releases the names the set holds (both explicit names and the control
// file names): the engine's shut-down, after which nothing is committed.
void TxnFreeNames(TransactionSet& set);

}  // namespace vantrose
