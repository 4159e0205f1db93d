#include "engine/front/engine_entry.h"

#include <new>
#include <string>

#include "engine/front/dispatch.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operation_rules.h"
#include "engine/front/state_invariants.h"
#include "engine/front/trace_log.h"
#include "engine/storage/corruption.h"
#include "engine/storage/scope_guard.h"
#include "engine/storage/transaction_set.h"
#include "engine/table/end_operation.h"
#include "platform/clock.h"
#include "runtime/error_state.h"
#include "runtime/declared_file_list.h"
#include "runtime/events.h"
#include "runtime/string_stack.h"

namespace vantrose {
namespace {

struct StringArguments {
  std::string first;
  std::string second;
};

// Pops the operation's string arguments: the value or component list first,
// the property or filter second.
StringArguments PopStringArguments(const Operation& operation) {
  StringArguments strings;
  if (operation.strings >= 1) {
    strings.first = PopString();
    if (!operation.Has(UNTRIMMED_VALUE)) strings.first = std::string(TrimBlanks(strings.first));
  }
  if (operation.strings == 2) strings.second = std::string(TrimBlanks(PopString()));
  return strings;
}

// The file-error pair of a file on which corruption was reported.
void SetCorruptionPair(uint32_t code) {
  std::string_view message = MessageText(4101);
  if (message.empty()) message = "Possible data corruption in file";
  SetFileErrorPair(std::to_string(code), message.substr(0, 219));
}

// A corruption reported during an operation on `state`: every later
// operation but CLOSE and NAME fails until the file is closed. A write that
// failed is no damage: the operation fails with its error, and the next
// one tries again.
int32_t RecordCorruption(OpenFileState& state, const CorruptionUnwind& unwind) {
  if (unwind.write_error != 0) return unwind.write_error;
  state.corruption_code = unwind.code;
  SetFileErrorPair(std::to_string(unwind.code), unwind.message);
  return ERR_FILE_SYSTEM;
}

// The entry's own refusals, then the operation's handler. A handler that
// had to look its key argument up anew (a build that opened the table and
// so replaced its descriptors) hands the new one back in the context, on
// every way out, a corruption unwind included.
int32_t RunHandler(int32_t operation, OpenFileState& state, const EngineArgs& args,
                   const StringArguments& strings, KeyDescriptor*& key, int32_t& result,
                   std::string& result_string) {
  if ((operation == op::OPEN || operation == op::SHARE) && state.name.empty()) {
    return ERR_INVALID_FILENAME;
  }
  if (operation == op::CREATE && (state.attributes & ATTR_CREATE) == 0) {
    return ERR_NO_CREATE_ATTRIBUTE;
  }
  const OperationHandler handler = DispatchedHandler(operation);
  if (handler == nullptr) return ERR_UNSUPPORTED_FUNCTION;
  OperationContext context{state, operation, key, args.cells, strings.first, strings.second, 0, {}};
  ScopeGuard hand_back([&] { key = context.key; });
  const int32_t outcome = handler(context);
  result = context.result;
  result_string = std::move(context.result_string);
  return outcome;
}

// Steps from the corruption gate to the post-operation step, on a state
// that exists. Answers the outcome E.
int32_t RunOnState(const Operation& row, OpenFileState& state, const EngineArgs& args,
                   const StringArguments& strings, KeyDescriptor*& key, bool foreign_key,
                   int32_t& result, std::string& result_string) {
  const int32_t operation = row.code;
  SetCorruptionFile(state.name);
  MarkEngineOperationInProgress();

  int32_t outcome;
  if (state.corruption_code != 0 && operation == op::CLOSE) {
    // CLOSE of a damaged file is always accepted, whatever its flags say
    // (a transaction it was part of can no longer end any other way); it
    // releases the file instead of committing.
    state.flags |= FS_OPEN;
    state.after_actions = 0;
    outcome = 0;
  } else if (state.corruption_code != 0 && operation != op::NAME) {
    SetCorruptionPair(state.corruption_code);
    state.after_actions = 0;
    return ERR_FILE_SYSTEM;
  } else if (foreign_key) {
    state.after_actions = 0;
    outcome = ERR_INVALID_KEY_FILE;
  } else {
    outcome = CheckRule(operation, state, key, strings.first);
  }
  if (outcome != 0) return outcome;

  // A BUILDevent, and every call made from its events, runs inside the
  // event-driven build: damage met there ends the build for the program at
  // once, with the error posted and the build's end event.
  const bool in_build_event = (state.flags & FS_IN_BUILD_EVENT) != 0 || operation == op::BUILDevent;
  try {
    if ((row.rule.required & FS_OPEN) == 0 && (state.flags & FS_OPEN) == 0) {
      RefreshDeclaredTexts(state);
    }
    outcome = RunHandler(operation, state, args, strings, key, result, result_string);
  } catch (const CorruptionUnwind& unwind) {
    outcome = RecordCorruption(state, unwind);
    if (in_build_event) {
      PostFileError(outcome, state.declared);
      SendEvent(EVENT_BUILD_END, 1);
    }
  } catch (const std::bad_alloc&) {
    outcome = ERR_NO_MEMORY;
  }

  if (operation == op::OPEN || operation == op::SHARE) {
    if (outcome == 0) {
      const uint32_t mode = static_cast<uint32_t>(args.cells[0]);
      state.access_mode = mode;
      if (mode & 0x30) state.flags |= FS_EXCLUSIVE; else state.flags &= ~FS_EXCLUSIVE;
      if (mode % 4 != 0) state.flags |= FS_WRITE_ACCESS; else state.flags &= ~FS_WRITE_ACCESS;
      UpdateDeclaredFileMode(state.declared, mode);
    } else {
      state.after_actions |= AFTER_DISCARD_STATE;
    }
  }
  return outcome;
}

// The post-operation step: the commit policy, under its own corruption trap.
// A state that holds a corruption code is never committed.
int32_t EndOnState(const Operation& row, OpenFileState& state, int32_t outcome) {
  if (state.corruption_code != 0) return outcome;
  try {
    const int32_t end_error = EndOperation(state, row.Has(CLEARS_BLOB_MARKS));
    if (outcome == 0) outcome = end_error;
  } catch (const CorruptionUnwind& unwind) {
    outcome = RecordCorruption(state, unwind);
  } catch (const std::bad_alloc&) {
    if (outcome == 0) outcome = ERR_NO_MEMORY;
  }
  return outcome;
}

}  // namespace

// The recovery point of a corruption report is the try block around the
// operation and around the post-operation step: each call of the entry has
// its own, so a call made from inside a running operation (an event handler
// during BUILD) nests without disturbing the outer one.
int32_t EngineEntry(int32_t operation, DeclaredFile& file, const EngineArgs& args) {
  if (operation == op::QUERY_VIEW) return 0;
  const Operation* row = FindOperation(operation);
  if (row == nullptr) {
    PostFileError(ERR_UNSUPPORTED_FUNCTION, &file);
    return 0;
  }

  // A closed state is rebuilt only when no call on it is in progress: an
  // outer call still works with it.
  OpenFileState* stale = file.state;
  if (stale != nullptr && row->Has(REBUILDS_STALE_STATE) &&
      (stale->flags & (FS_OPEN | FS_OPTIONS_SET)) == 0 && stale->entry_depth == 0) {
    DiscardOpenFileState(file);
  }

  const StringArguments strings = PopStringArguments(*row);
  int32_t outcome = 0;
  int32_t result = 0;
  std::string result_string;

  if (file.state == nullptr) {
    outcome = CreateOpenFileState(file);
    if (file.state != nullptr) ReadTraceSwitches(*file.state);
  }
  OpenFileState* state = file.state;
  if (state != nullptr) {
    // A nested call on the same state keeps the outer call's after-actions,
    // and leaves the operation mark of the outer call in place.
    const uint32_t outer_after_actions = state->after_actions;
    const bool marked_before = EngineOperationInProgress();
    ++state->entry_depth;

    KeyDescriptor* key = nullptr;
    bool foreign_key = false;
    if (row->Has(TAKES_KEY)) {
      key = args.key != nullptr ? args.key->descriptor : nullptr;
      foreign_key = key == nullptr || key->owner != state;
      if (foreign_key) key = nullptr;
    }
    // Tracing off costs these two tests of the switch. The line reports the
    // operation itself, before the commit that ends it; an operation that
    // switched tracing on is reported as taking no time.
    const bool timed = state->trace_on != 0;
    const uint32_t started = timed ? ClockHundredths() : 0;
    outcome = RunOnState(*row, *state, args, strings, key, foreign_key, result, result_string);
    if (state->trace_on != 0) {
      WriteTrace(*state, TraceCall{operation, row->Has(TAKES_KEY) ? args.key : nullptr, key,
                                   outcome, timed ? ClockHundredths() - started : 0});
    }
    outcome = EndOnState(*row, *state, outcome);
    if (!marked_before) ClearEngineOperationInProgress();
    ApplyTransition(operation, outcome, *state, key);
    // Between outermost calls the state keeps its invariants; a nested
    // call (an event handler's) may find its outer call half way.
    if (state->entry_depth == 1) CheckStateInvariants(file, *state);

    state->last_error = outcome == -1 ? 0 : outcome;
    const uint32_t actions = state->after_actions;
    if (actions & AFTER_CLEAR_ERROR) ClearError();
    if (actions & AFTER_REMEMBER_OP) state->last_sequence_operation = static_cast<uint32_t>(operation);
    --state->entry_depth;
    if (state->entry_depth > 0) {
      state->after_actions = outer_after_actions;
    } else if ((actions & AFTER_DISCARD_STATE) && (state->flags & FS_OPEN) == 0) {
      // An open state is never discarded: its file stays open until a CLOSE
      // succeeds (a CLOSE refused with 56 under LOGOUT, for one, leaves the
      // file open and in its transaction).
      DiscardOpenFileState(file);
    }
  }

  if (row->Has(STRING_RESULT)) PushString(std::move(result_string));
  if (outcome != 0 && outcome != -1) PostFileError(outcome, &file);
  if (outcome != 0 && (operation == op::BOF || operation == op::EOF_)) result = 1;
  return result;
}

void EngineShutDown() { TxnFreeNames(ProcessTransactionSet()); }

}  // namespace vantrose
