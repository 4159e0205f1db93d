// The conversion procedure and the program around it.
//
// Needs: a user interface (platform/user_interface.h) and the engine entry
// named by each declared file (REELBIN1.entry, REELBIN2.entry), which tests
// replace with a scripted one. The read-back walk of the finished target
// (engine/front/table_check.h) reads the engine's own state of the open
// file: it is made when the target's entry is the engine's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/user_interface.h"

namespace vantrose {

// The access mode of both OPENs: read and write, deny write to others.
constexpr int32_t kConversionOpenMode = 0x22;
// The source's when it allows reading alone: read, deny write to others.
constexpr int32_t kReadOnlySourceOpenMode = 0x20;
// The finished target's, opened again to be read back. Decision: read,
// deny write to others, so that nobody changes the file while it is walked
// (a change in the middle of the walk would be reported as damage).
constexpr int32_t kCheckOpenMode = 0x20;

// Exit statuses of the program.
inline constexpr int kExitConverted = 0;      // no error reported
inline constexpr int kExitError = 1;          // an error was reported
inline constexpr int kExitUsage = 2;          // a wrong command line
inline constexpr int kExitMoneyAdjusted = 3;  // converted, some money values changed

struct ConversionResult {
  int32_t reported = 0;           // the error code shown, 0 when none was
  uint32_t adjusted_records = 0;  // records whose money values did not fit
  // The line that says that no backup was made, and why; empty when the
  // backup was made or the source was never opened.
  std::string missing_backup;
};

// Asks for the source and the target, backs the source up, opens it, creates
// and opens the target, appends every source record converted, flushes,
// builds the target's keys and closes both; then opens the target again,
// read only, and walks it whole: a target that does not hold what was
// converted, or does not open again, is an error (ERRORCODE 36 for a walk
// that found something) and is left untouched. The first failed operation
// that it tests is shown through CheckError and ends it early, leaving open
// what was opened. Money values that version 3 cannot hold are stored as the
// nearest value in range, listed beside the target and, once the conversion
// is complete, reported in one message.
ConversionResult ConvertCatalogue(UserInterface& ui);

// The whole program: start-up, the procedure, the line about a backup that
// could not be made (the terminal shows it after the count), then every window and every
// declared file still open closed (most recently opened first). Answers the
// process exit status: kExitError when an error was reported, else
// kExitMoneyAdjusted when money values were changed, else kExitConverted.
int RunConverter(UserInterface& ui);

}  // namespace vantrose
