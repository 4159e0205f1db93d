// Corruption reports. A consistency check that fails calls ReportCorruption
// with its check code (the list is check_codes.h). During an engine operation
// the report unwinds (as CorruptionUnwind) to the engine entry, which fails
// the operation with error 90 and the code in the caller's file-error pair;
// outside any operation it is a fatal run-time error.
//
// Invariant: every storage structure is consistent again when the unwind
// reaches the entry (code that holds a structure half-changed across a call
// that may report must repair it before rethrowing, or not be interruptible).
// Checked where whole-structure checks are on by the next commit of the
// store (CheckCachedTree, page_tree.h), which every operation that goes on
// after a report reaches: the unwind itself passes through code of every
// layer and has no one place to look from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/check_codes.h"

namespace vantrose {

// Thrown by ReportCorruption while an engine operation is in progress; caught
// only by the engine entry (cleanups on the way catch and rethrow it).
struct CorruptionUnwind {
  uint32_t code;
  std::string message;  // the text posted as the file-error message
  // Nonzero when the unwind reports no damage but a write that the engine
  // had to make before it could go on (finishing a pending commit log)
  // failing with this operating-system error: the entry fails the operation
  // with it, as a failed commit is failed, and marks nothing damaged.
  int32_t write_error = 0;
};

// The file named in corruption reports (the engine entry sets it per call;
// a successful table open sets it to the resolved name).
void SetCorruptionFile(std::string_view name);
// Set by the engine entry while it runs an operation (and by tools that want
// reports to unwind to them).
void MarkEngineOperationInProgress();
bool EngineOperationInProgress();
// Clears the mark: the outermost entry call does so on return when it found
// no mark, so that a report between operations is again a fatal run-time
// error rather than an unwind that nobody catches.
void ClearEngineOperationInProgress();
// The caller's message 4101, when it supplies one (at most 219 characters
// are used); empty means the built-in text.
void SetCorruptionMessageText(std::string_view text);

[[noreturn]] void ReportCorruption(uint32_t check_code);
// How many times ReportCorruption has been called in this process: what was
// read before a report is read again after it (read_windows.h).
uint64_t CorruptionReportCount();

// Leaves the current operation for good because a write it had to make
// failed with `error` (see CorruptionUnwind::write_error). Outside any
// operation it is a fatal run-time error.
[[noreturn]] void ReportWriteFailure(int32_t error);

}  // namespace vantrose
