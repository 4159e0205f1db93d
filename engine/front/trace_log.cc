/*
 * Builds one trace line per engine call and appends it to the state's trace file, with optional
 * dumps of the declaration, the record and the key. ReadTraceSwitches sets the state's trace_on,
 * trace_details and trace_file_name when a state is made, and the property setters change them
 * later. WriteTrace reads those switches on each call and puts the whole text together before one
 * append. A process-wide set of declared-file addresses makes sure each declaration is dumped only
 * once, and only after an append that succeeded.
 */
#include "engine/front/trace_log.h"

#include <new>
#include <set>

#include "engine/front/driver_options.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/front/trace_dumps.h"
#include "platform/append_file.h"
#include "platform/user_settings.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

constexpr std::string_view kSettingsSection = "QXVANTROSE";
constexpr std::string_view kDefaultTraceFile = "VANTROSE.LOG";
constexpr std::string_view kAllowDetails = "ALLOWDETAILS";
// The prefix is padded with blanks to this width, and a longer prefix is kept whole: "GET(CUST 1)
// " has 12 characters and gets 6 blanks.
constexpr size_t kPrefixWidth = 18;

// Decision: the engine is driven from the program's one thread, so the
// caller's thread number in trace lines is 1.
constexpr uint32_t kCallerThreadNumber = 1;

// Declared files whose declaration has been dumped in this process.
std::set<const DeclaredFile*>& DumpedDeclarations() {
  // Keyed by address only; entries are removed only by ForgetDumpedDeclarations.
  static std::set<const DeclaredFile*> dumped;
  return dumped;
}

// The key's 0-based position among its file's declared keys.
size_t DeclaredKeyNumber(const DeclaredKey& key, const KeyDescriptor* descriptor) {
  if (key.file != nullptr && key.file->keys != nullptr) {
    const std::vector<DeclaredKey>& keys = *key.file->keys;
    // The address test gives the key's index only when the key is an element of its file's key
    // vector; any other key falls back to the descriptor's number, or to 0 without a descriptor.
    if (&key >= keys.data() && &key < keys.data() + keys.size()) {
      return static_cast<size_t>(&key - keys.data());
    }
  }
  return descriptor != nullptr ? descriptor->number : 0;
}

bool DumpsRecordAfter(int32_t operation) {
  switch (operation) {
    case op::ADD: case op::APPEND: case op::DELETE: case op::GETfilekey: case op::GETfileptr:
    case op::GETkeyptr: case op::NEXT: case op::PREVIOUS: case op::PUT: case op::PUTfileptr:
    case op::REGETfile: case op::REGETkey: case op::ADDfilelen: case op::GETfileptrlen:
    case op::PUTfileptrlen: case op::APPENDlen:
      return true;
    default:
      return false;
  }
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  // An empty or all-blank text gives an empty view, because find_last_not_of answers npos.
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

void SetTraceFileName(OpenFileState& state, std::string_view name) {
  if (name.size() > kMaxTraceFileName) {
    state.trace_on = 0;
    state.trace_file_name.clear();
    return;
  }
  state.trace_on = 1;
  state.trace_file_name.assign(name);
}

// Owner-only when it makes the file: the trace holds records of files that
// others may not read.
int32_t AppendToTraceFile(const OpenFileState& state, std::string_view text) {
  return AppendToFile(state.trace_file_name, text, kOwnerOnly);
}

}  // namespace

bool DetailsAllowed(const OpenFileState& state) {
  // An owner with any text counts as encryption, even without ATTR_ENCRYPT.
  const bool encrypted = (state.attributes & ATTR_ENCRYPT) != 0 || !state.owner.empty();
  return !encrypted || HasDriverOption(state.driver_string, kAllowDetails);
}

void ReadTraceSwitches(OpenFileState& state) {
  state.trace_on = 0;
  state.trace_details = 0;
  state.trace_file_name.clear();
  // Every switch is reset first, so settings without "Profile", or with 0 there, leave tracing off
  // and no file name.
  if (ReadProfileInt(kSettingsSection, "Profile", 0) == 0) return;
  std::string name = ReadProfileString(kSettingsSection, "TraceFile").value_or(std::string());
  SetTraceFileName(state, name.empty() ? kDefaultTraceFile : std::string_view(name));
  // Details are read only when the file name was accepted (an over-long name turns trace_on back
  // off) and the file may be dumped.
  if (state.trace_on == 0 || !DetailsAllowed(state)) return;
  state.trace_details = ReadProfileInt(kSettingsSection, "Details", 0) != 0 ? 1 : 0;
}

std::string TraceLineText(const OpenFileState& state, const TraceCall& call) {
  std::string prefix;
  // An operation code outside 0 to kCount-1 gets no name, and the line then starts with "(".
  if (call.operation >= 0 && call.operation < op::kCount) prefix += OperationName(call.operation);
  prefix += '(';
  prefix += state.name;
  if (call.key != nullptr) {
    prefix += ',';
    prefix += call.key->external_name.empty() ? call.key->label : call.key->external_name;
    prefix += '[';
    prefix += std::to_string(DeclaredKeyNumber(*call.key, call.key_descriptor));
    prefix += ']';
  }
  prefix += ' ';
  prefix += std::to_string(kCallerThreadNumber);
  prefix += ") ";

  std::string line = prefix;
  if (line.size() < kPrefixWidth) line.append(kPrefixWidth - line.size(), ' ');
  if (call.outcome == ERR_FILE_SYSTEM) {
    line += "File Error: ";
    line += WithoutTrailingBlanks(Errors().file_error_message);
    line += ' ';
  } else if (call.outcome != 0) {
    line += "Error: ";
    const std::string_view text = MessageText(call.outcome);
    if (!text.empty()) {
      line += text;
    } else {
      line += MessageText(ERR_UNKNOWN);
      line += " : ";
      line += std::to_string(call.outcome);
    }
    line += ' ';
  }
  line += "Time Taken: ";
  // Hundredths are split into seconds and a two-digit fraction: 1234 gives "12.34", and 5 gives
  // "0.05" through the padding zero below.
  line += std::to_string(call.hundredths / 100);
  line += '.';
  const uint32_t hundredths = call.hundredths % 100;
  if (hundredths < 10) line += '0';
  line += std::to_string(hundredths);
  line += " secs\r\n";
  return line;
}

void WriteTrace(OpenFileState& state, const TraceCall& call) {
  if (state.trace_on == 0 || call.operation == op::Internal87 ||
      call.operation == op::Internal91 || state.name.empty()) {
    return;
  }
  // The trace never changes an operation's outcome: text that cannot be
  // made for want of memory is not written.
  try {
    // DetailsAllowed is asked again here, so a state whose details switch is on still gets no
    // dumps while its file may not be dumped.
    const bool details = state.trace_details != 0 && DetailsAllowed(state);
    const DeclaredFile* declared = state.declared;
    // The declaration comes before the first line traced for that declared file in this process.
    const bool dump_declaration = details && DumpedDeclarations().count(declared) == 0;
    std::string text;
    if (dump_declaration) text += DeclarationDump(state);
    text += TraceLineText(state, call);
    if (details && DumpsRecordAfter(call.operation)) text += RecordDump(state);
    if (details && call.key_descriptor != nullptr &&
        (call.operation == op::SETkeykey || call.operation == op::SETkeykeyptr)) {
      text += KeyDump(state, *call.key_descriptor);
    }
    // A failed append leaves the declaration unmarked, so it is dumped again with the next line.
    if (AppendToTraceFile(state, text) == 0 && dump_declaration) {
      DumpedDeclarations().insert(declared);
    }
  } catch (const std::bad_alloc&) {
  }
}

void AppendTraceText(const OpenFileState& state, std::string_view text) {
  if (state.trace_on == 0) return;
  try {
    std::string line(text);
    line += "\r\n";
    AppendToTraceFile(state, line);
  } catch (const std::bad_alloc&) {
  }
}

void SetTraceFile(OpenFileState& state, std::string_view name) {
  // An empty name is handled here, because SetTraceFileName alone would turn tracing on with an
  // empty file name.
  if (name.empty()) {
    state.trace_on = 0;
    state.trace_file_name.clear();
    return;
  }
  SetTraceFileName(state, name);
}

std::string TraceFileAnswer(const OpenFileState& state) {
  return state.trace_on != 0 ? state.trace_file_name : std::string();
}

void SetTraceDetails(OpenFileState& state, int64_t value) {
  // A file that may not be dumped keeps the switch at 0, and the call reports nothing.
  state.trace_details = value != 0 && DetailsAllowed(state) ? 1 : 0;
}

std::string TraceDetailsAnswer(const OpenFileState& state) {
  // Answers "1" or an empty text, never "0".
  return state.trace_details != 0 ? "1" : "";
}

void ForgetDumpedDeclarations() { DumpedDeclarations().clear(); }

}  // namespace vantrose
