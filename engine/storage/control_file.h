// The transaction control file and the coordinator record: how a commit that
// spans several table files is decided after a crash.
//
// A control file is an ordinary table file ("vantrose.tcf" beside the data
// files unless a name is given) whose records are bare identifiers of
// transactions being committed:
//
//   identifier record   key [identifier:4, least significant byte first], no data
//
// Every data file that took part in a commit of several files holds one
// coordinator record, written with that commit (and replaced by the next):
//
//   coordinator record  key [0xFF]   (sorts after every table's records)
//                       data [identifier:4, LSB first][control file name][0]
//
// The name is a path, or the marker "C:\vanTrosE.TCF", byte for byte as
// the format has it, which means "vantrose.tcf in the data file's own
// directory".
//
// The decision: while the control file holds the identifier, a pending log
// of that transaction is rolled back; once the identifier is gone, it is
// rolled forward. TcfDecide asks this question for the recovery of a
// pending log (commit.h).
//
// Offers: TcfPathFor, the record layouts, OpenControlFile and TcfDecide.
// Needs: the page tree, StoreOpen, the file system's paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/record_node.h"

namespace vantrose {

class FileStore;

inline constexpr std::string_view kControlFileName = "vantrose.tcf";
// A coordinator naming this means kControlFileName in the data file's own
// directory.
inline constexpr std::string_view kOwnDirectoryMarker = "C:\\vanTrosE.TCF";
inline constexpr uint8_t kCoordinatorKey = 0xFF;
// The longest path a control file may have, as for every file name of the
// engine: 259 characters.
inline constexpr size_t kMaxControlFilePath = 259;

// How a committing process opens a control file: the engine-private open
// that creates it when missing, reading and writing, denying nothing.
inline constexpr uint32_t kControlFileCommitMode = 0x142;
// How a recovering process opens one: reading, denying nothing; the file
// must exist.
inline constexpr uint32_t kControlFileReadMode = 0x40;

// Decision: a recovering process that finds a control file it may not open
// (5: a sharing conflict, permissions) tries again every
// kControlFileRetryPauseMs until kControlFileRetryLimitMs have passed, then
// fails the access with 5, leaving the data file's log and its marks as
// they are: a conflict passes in moments, a file that stays unreadable must
// not hang every open of the data file, and neither way of deciding may be
// guessed.
inline constexpr uint32_t kControlFileRetryPauseMs = 10;
inline constexpr uint32_t kControlFileRetryLimitMs = 2000;

// The control file beside `data_file`: the name cut after its last "/"
// (keeping the "/"), followed by "vantrose.tcf"; a name without "/" gives
// "vantrose.tcf" alone. Answers 0, or 45 when the result would be longer
// than kMaxControlFilePath (it is never cut).
int32_t ControlFilePathBeside(std::string_view data_file, std::string* path);
// The same for the file of an open store.
int32_t TcfPathFor(const FileStore& store, std::string* path);

// Identifier records.
RecordNodePtr IdentifierRecord(uint32_t identifier);
bool HoldsIdentifier(FileStore& control, uint32_t identifier);

// Coordinator records.
struct Coordinator {
  uint32_t identifier = 0;
  std::string control_file;  // a path, or kOwnDirectoryMarker
};
RecordNodePtr CoordinatorRecord(const Coordinator& coordinator);
// The coordinator of a store, if it holds one (the store reads the state
// to be judged). A coordinator too short to hold its identifier is report
// CHECK_COORDINATOR_RECORD; a name without its terminator ends with the
// record.
bool FindCoordinator(FileStore& store, Coordinator* coordinator);

// Opens `path` as a control file store with `mode`. A control file's own
// pending log never asks a control file: its commits are single-file.
int32_t OpenControlFile(FileStore& control, const std::string& path, uint32_t mode);

// Decides the pending log of `store`, whose header copy and cache read the
// state the log describes: *roll_back is set when the log belongs to a
// transaction whose identifier its control file still holds, or whose
// control file cannot be opened for any reason but 5 (it is missing, its
// directory is, it is no table file, read twice). No coordinator: the log
// stands.
// Answers 0 when decided; otherwise the error (5 when the control file
// stayed closed to this process for the retry limit; 45 when its name
// cannot be formed), and the log must be left as it is: nothing is
// guessed.
int32_t TcfDecide(FileStore& store, bool* roll_back);

}  // namespace vantrose
