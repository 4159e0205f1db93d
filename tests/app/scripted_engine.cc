/*
 * Routes both declared files through a scripted entry so that conversion code can run against
 * fixed answers instead of the engine. The constructor stores itself in a single global and swaps
 * the files' entries; each call to ScriptedEngineEntry reads that global, counts and journals the
 * call, applies any matching scripted failure, fakes NEXT records and captures APPEND money. The
 * destructor forgets both files, restores EngineEntry, clears the error and empties the string
 * stack. Only one instance can be live at a time, because the destructor resets the one global to
 * null.
 */
#include "tests/app/scripted_engine.h"

#include <cstdio>
#include <cstring>

#include "app/declarations.h"
#include "engine/front/engine_entry.h"
#include "engine/front/operations.h"
#include "runtime/error_state.h"
#include "runtime/declared_file_list.h"
#include "runtime/string_stack.h"

namespace vantrose {
namespace {

// The entry function has no context argument, so it reaches the live instance through this
// pointer, which is set by the constructor and nulled by the destructor.
ScriptedEngine* g_engine = nullptr;

// Strips leading and trailing spaces only, so "  a b " gives "a b"; an empty or all-space text
// gives an empty string.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string DeclaredName(const DeclaredFile& file) {
  // A blank-padded name trims to empty, which OPEN and CREATE then refuse.
  return Trimmed(std::string_view(file.name.text, static_cast<size_t>(file.name.length)));
}

// Record n of the scripted source: its money values, text elsewhere.
void FillSourceRecord(int n, std::pair<int32_t, int32_t> money) {
  // Fills the record with one letter, 'a' + n % 26 (record 27 gives 'b'), then overwrites each
  // money field with four bytes in host byte order.
  std::memset(InRecord.data(), 'a' + n % 26, InRecord.size());
  const int32_t buy = money.first, value = money.second;
  std::memcpy(InRecord.data() + kBuyPriceOffset, &buy, 4);
  std::memcpy(InRecord.data() + kValueOffset, &value, 4);
}

}  // namespace

ScriptedEngine::ScriptedEngine(std::vector<std::string>* journal) : journal(journal) {
  g_engine = this;
  REELBIN1.entry = &ScriptedEngineEntry;
  REELBIN2.entry = &ScriptedEngineEntry;
}

ScriptedEngine::~ScriptedEngine() {
  ForgetDeclaredFile(&REELBIN1);
  ForgetDeclaredFile(&REELBIN2);
  REELBIN1.entry = &EngineEntry;
  REELBIN2.entry = &EngineEntry;
  ClearError();
  while (StringStackDepth() > 0) PopString();
  g_engine = nullptr;
}

int32_t ScriptedEngineEntry(int32_t operation, DeclaredFile& file, const EngineArgs& args) {
  ScriptedEngine& engine = *g_engine;
  const std::string call = std::string(OperationName(operation)) + " " + file.label;
  // Counts calls of this operation on this file from 1, which is the numbering that Failure::from
  // and Failure::last use.
  const int n = ++engine.calls[call];
  std::string entry = call;
  if (operation == op::OPEN) {
    char mode[16];
    // Journals the OPEN mode in hex, so a mode of 34 adds " 0x22".
    std::snprintf(mode, sizeof mode, " 0x%x", static_cast<unsigned>(args.cells[0]));
    entry += mode;
  }
  if (operation == op::COPY) entry += " " + Trimmed(PopString());
  engine.journal->push_back(entry);

  if (!IsDeclaredFileRegistered(&file)) RegisterDeclaredFile(&file);
  ClearError();
  int32_t code = 0;
  // Every failure is checked, and a later match overwrites an earlier one; a `last` of 0 leaves
  // the range open-ended.
  for (const ScriptedEngine::Failure& failure : engine.failures) {
    if (failure.call == call && n >= failure.from && (failure.last == 0 || n <= failure.last)) {
      code = failure.code;
      SetLastOpenRefusal(failure.refusal);
    }
  }
  // The empty-name refusal applies only when no scripted failure has already set a code.
  if (code == 0 && (operation == op::OPEN || operation == op::CREATE) && DeclaredName(file).empty()) {
    code = ERR_INVALID_FILENAME;
  }
  if (operation == op::NEXT) {
    // The source ends after `records`, and in any case after a hundred more
    // reads, so that a procedure that ignores NEXT errors fails its test
    // instead of looping for ever.
    if (n > engine.records + (code == 0 ? 0 : 100)) {
      code = ERR_RECORD_NOT_AVAILABLE;
    } else if (code == 0) {
      auto given = engine.money.find(n);
      FillSourceRecord(n, given != engine.money.end() ? given->second : std::make_pair(n, -n));
    }
  }
  if (code == 0 && operation == op::APPEND) {
    std::vector<uint8_t> money(MovRecord.begin() + kBuyPriceOffset,
                               MovRecord.begin() + kBuyPriceOffset + 4);
    money.insert(money.end(), MovRecord.begin() + kValueOffset, MovRecord.begin() + kValueOffset + 4);
    engine.appended_money.push_back(money);
  }
  if (code == 0 && operation == op::OPEN) UpdateDeclaredFileMode(&file, static_cast<uint32_t>(args.cells[0]));
  // CLOSE discards the state whatever its outcome.
  if (operation == op::CLOSE) ForgetDeclaredFile(&file);
  if (code != 0) PostFileError(code, &file);
  // Answers with the count of NEXT calls on this file, failed ones included; operator[] yields 0
  // if there were none.
  if (code == 0 && operation == op::POINTERfile) {
    return engine.calls["NEXT " + file.label];
  }
  // Every other call returns 0 even on failure, so callers see failures only through the posted
  // error state.
  return 0;
}

}  // namespace vantrose
