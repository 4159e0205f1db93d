// The trace log: one line per engine operation on a traced file, with its
// outcome and duration, and with details on the declaration and record
// dumps of trace_dumps.h.
//
// Switches. When a state is made, section "QXVANTROSE" of the user's
// settings (platform/user_settings.h) is read: "Profile" nonzero turns
// tracing on for that state; then "TraceFile" names the log ("VANTROSE.LOG"
// when missing or empty) and "Details" nonzero adds the dumps. Later only
// the trace properties change them. With tracing off an operation costs one
// test of the state's switch.
//
// A line, byte for byte:
//
//   %-18s  prefix: NAME "(" state-name ["," key-name "[" key-number "]"] " " thread ") "
//   "File Error: %s "  for outcome 90, with the caller's file-error message
//   "Error: %s "       for any other nonzero outcome (-1 included), with the
//                      message text of the code, or for a code without one
//                      that of 81 + " : " + the code
//   "Time Taken: %ld.%02ld secs\r\n"
//
// Each line, with the dumps that go with it, is appended in one write to a
// file opened and closed for that line, so that several programs can trace
// into one file without tearing each other's lines. A file that cannot be
// opened loses the line; the operation's outcome is never affected.
//
// Encrypted files: a file declared ENCRYPT, or with an owner (whose text
// keys the cipher), is dumped only when its driver string holds the option
// ALLOWDETAILS; and the owner text itself never reaches the log.
//
// Offers: ReadTraceSwitches, WriteTrace and the setters and answers of the
// trace properties. Needs: platform/user_settings.h, platform/append_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/table/descriptors.h"
#include "runtime/declared.h"

namespace vantrose {

class OpenFileState;

// Longest trace file name. Decision: a longer name (from "TraceFile" or
// property 29443) turns tracing off for the state instead of being cut into
// the name of some other file.
constexpr size_t kMaxTraceFileName = 260;

// Sets the state's trace switches from the user's settings.
void ReadTraceSwitches(OpenFileState& state);

// One engine call as the trace line reports it.
struct TraceCall {
  int32_t operation = 0;
  const DeclaredKey* key = nullptr;               // key argument as declared; null when none
  const KeyDescriptor* key_descriptor = nullptr;  // its descriptor (key dump); null when none
  int32_t outcome = 0;
  uint32_t hundredths = 0;                        // duration
};

// The line for `call`, without dumps.
std::string TraceLineText(const OpenFileState& state, const TraceCall& call);

// Writes the line for `call` with the dumps that details ask for, when the
// state traces, the operation is not one of the two internal codes and the
// state has a name.
void WriteTrace(OpenFileState& state, const TraceCall& call);

// True when the state's records may be dumped (see Encrypted files above).
bool DetailsAllowed(const OpenFileState& state);

// The trace properties of a file (index 0).
// 29442: while tracing, appends `text` and CR LF to the trace file.
void AppendTraceText(const OpenFileState& state, std::string_view text);
// 29443: a text turns tracing on into that file; an empty one turns it off.
void SetTraceFile(OpenFileState& state, std::string_view name);
std::string TraceFileAnswer(const OpenFileState& state);
// 29481: details on for a nonzero number, off for 0; never on for a file
// whose records may not be dumped.
void SetTraceDetails(OpenFileState& state, int64_t value);
std::string TraceDetailsAnswer(const OpenFileState& state);

// Declarations are dumped once per declared file and process. Tests whose
// declared files come and go (a new one may take the address of an old one)
// forget the files dumped so far.
void ForgetDumpedDeclarations();

}  // namespace vantrose
