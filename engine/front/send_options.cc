#include "engine/front/send_options.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/front/decimal_text.h"
#include "engine/front/driver_info.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/storage/commit.h"
#include "engine/storage/page_tree.h"
#include "engine/storage/transaction_set.h"
#include "engine/table/record_kinds.h"
#include "engine/table/statistics.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != start[i]) return false;
  }
  return true;
}

// The address of the DriverInfo block in decimal; the result value carries
// it only where it fits (never in a 64-bit process: the text is the answer).
int32_t Register(OpenFileState& state, OperationContext& context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(&EngineDriverInfo());
  context.result_string = std::to_string(address);
  context.result = address <= INT32_MAX ? static_cast<int32_t>(address) : 0;
  if ((state.flags & FS_OPEN) == 0) state.after_actions |= AFTER_DISCARD_STATE;
  return 0;
}

// "TCF" (found anywhere, letter case as written) asks for the control file
// named for every transaction of the process; "=" after it names a new one,
// and nothing after the "=" clears the name, so that each transaction again
// uses the file beside its data files.
void ControlFileName(std::string_view text, size_t at, std::string& answer) {
  TransactionSet& set = ProcessTransactionSet();
  const std::string_view rest = text.substr(at + 3);
  if (rest.empty() || rest.front() != '=') {
    answer = set.explicit_name;
    return;
  }
  answer = TxnSetControlFile(set, rest.substr(1));
}

void FullBuild(OpenFileState& state, std::string_view text, std::string& answer) {
  constexpr std::string_view kOption = "FULLBUILD";
  answer = (state.table_flags & RS_FULLBUILD) ? "ON" : "OFF";
  if (text.size() <= kOption.size() || text[kOption.size()] != '=') return;
  if (StartsWithIgnoringCase(text.substr(kOption.size() + 1), "ON")) {
    state.table_flags |= RS_FULLBUILD;
  } else {
    state.table_flags &= static_cast<uint16_t>(~RS_FULLBUILD);
  }
}

// Decision: "FLAGS" alone reads the word; only "FLAGS=n" needs writer mode,
// and when the word cannot be stored (a file opened for reading, writer mode
// not to be had) the call fails with that error instead of answering
// success for a word it did not store.
int32_t Flags(OpenFileState& state, std::string_view text, std::string& answer) {
  constexpr std::string_view kOption = "FLAGS";
  const bool set = text.size() > kOption.size() && text[kOption.size()] == '=';
  if (set) {
    if ((state.flags & FS_WRITE_ACCESS) == 0) return ERR_ACCESS_DENIED;
    if (const int32_t rc = EnterWriteMode(*state.store); rc != 0) return rc;
  }
  // A table without its data statistics record reads as flags 0; setting
  // the word makes the record.
  const uint32_t previous = set ? FirstNotIndexed(state, kDataSubject) : ReadFlagsWord(state);
  if (set) {
    const int64_t value = ReadDecimal(text.substr(kOption.size() + 1));
    SetFirstNotIndexed(state, kDataSubject, static_cast<uint32_t>(value));
  }
  answer = std::to_string(previous);
  return 0;
}

void NextTableName(OpenFileState& state, std::string_view name, std::string& answer) {
  std::vector<uint8_t> probe(1 + name.size());
  probe[0] = KIND_TABLE_NAME;
  for (size_t i = 0; i < name.size(); ++i) probe[1 + i] = static_cast<uint8_t>(name[i]);
  RecordNodePtr key = RecordNode::FromBytes(KeyBytes(probe));
  const RecordNode* next = FindNext(*state.store, *key);
  if (next == nullptr || next->key_length() < 1) return;
  answer.assign(reinterpret_cast<const char*>(next->bytes()) + 1, next->key_length() - 1u);
}

}  // namespace

int32_t SendOperation(OperationContext& context) {
  OpenFileState& state = static_cast<OpenFileState&>(context.state);
  const std::string_view text = context.first_string;
  std::string& answer = context.result_string;
  if (text.empty()) return 0;
  // The collation's weights are a permutation of the byte values, so the
  // collating comparison finds two texts equal only when they are the same.
  if (text == "REGISTER") return Register(state, context);

  const bool open = (state.flags & FS_OPEN) != 0 && state.store != nullptr;
  if (const size_t at = text.find("TCF"); at != std::string_view::npos) {
    ControlFileName(text, at, answer);
  } else if (StartsWithIgnoringCase(text, "FULLBUILD")) {
    FullBuild(state, text, answer);
  } else if (StartsWithIgnoringCase(text, "FLAGS")) {
    if (open) return Flags(state, text, answer);
  } else if (const size_t at = text.find("PNM="); at != std::string_view::npos) {
    if (open) NextTableName(state, text.substr(at + 4), answer);
  }
  return 0;
}

}  // namespace vantrose
