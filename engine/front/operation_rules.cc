/*
 * Checks an operation's state rule from its row before the call and applies the rule's flag
 * transition after it. CheckRule must run first, since it resets the after-actions that
 * ApplyTransition then adds to.
 */
#include "engine/front/operation_rules.h"

#include "engine/front/open_file_state.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

constexpr uint32_t OPEN = FS_OPEN, CUR = FS_RECORD_CURRENT, LOG = FS_LOGGED_OUT,
                   POS = FS_POSITIONED, WR = FS_WRITE_ACCESS, EXCL = FS_EXCLUSIVE,
                   KEY = FS_KEY_BUILT;

bool IsDynamicIndex(const KeyDescriptor* key) {
  return key != nullptr && (key->flags & KEY_DYNAMIC) != 0;
}

// An empty text counts as blank too.
bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

int32_t CheckRule(int32_t operation, OpenFileState& state, const KeyDescriptor* key,
                  std::string_view position) {
  // The code must lie in 0 to 93, since FindOperation answers null outside that range.
  const Operation& row = *FindOperation(operation);
  const OperationRule& rule = row.rule;
  state.after_actions = 0;

  // KEY is masked off because the file never carries it, so it would otherwise always look
  // missing.
  uint32_t missing = rule.required & ~state.flags & ~KEY;
  // A required KEY only takes effect for a dynamic-index key argument whose own built flag is
  // clear; a null or static key passes.
  if (missing == 0 && (rule.required & KEY) != 0 && IsDynamicIndex(key) &&
      (key->state_flags & FS_KEY_BUILT) == 0) {
    missing = KEY;
  }
  // A missing flag's error takes precedence over the build-event refusal.
  if (missing == 0 && (state.flags & FS_IN_BUILD_EVENT) != 0 && !row.Has(RUNS_DURING_BUILD_EVENT)) {
    return ERR_BUILD_IN_PROGRESS;
  }
  if (missing != 0) {
    if (missing & OPEN) return ERR_FILE_NOT_OPEN;
    if (missing & KEY) return ERR_KEY_MUST_BE_REBUILT;
    // BUILDfile, BUILDkey and PACK open a closed file for themselves.
    if ((state.flags & FS_OPEN) == 0) return 0;
    // Example: after a failed NEXT has cleared CUR and POS, the next NEXT finds POS missing on an
    // open file and answers Record Not Available.
    if (missing & (CUR | POS)) return ERR_RECORD_NOT_AVAILABLE;
    if (missing & EXCL) return ERR_EXCLUSIVE_REQUIRED;
    if (missing & WR) return ERR_ACCESS_DENIED;
    // Any other missing flag refuses silently, such as LCK for UNLOCK or LOG for COMMIT.
    return -1;
  }

  // KEY is not a file flag, so a forbidden KEY never matches here.
  const uint32_t present = rule.forbidden & state.flags & ~KEY;
  if (present & OPEN) return ERR_FILE_ALREADY_OPEN;
  if (present & LOG) return ERR_LOGOUT_ACTIVE;
  if (present != 0) return -1;

  if (row.Has(POSITION_STRING) && IsBlank(position)) return ERR_RECORD_NOT_FOUND;
  return 0;
}

void ApplyTransition(int32_t operation, int32_t outcome, OpenFileState& state,
                     KeyDescriptor* key) {
  const OperationRule& rule = FindOperation(operation)->rule;
  if (outcome != 0) {
    // A CREATE refused with File Already Open keeps its state, which stays open.
    if (outcome == ERR_FILE_NOT_OPEN ||
        ((rule.after & AFTER_DISCARD_STATE) != 0 && outcome != ERR_FILE_ALREADY_OPEN)) {
      state.after_actions |= AFTER_DISCARD_STATE;
    }
    // Every nonzero outcome lands here, a silent -1 included, and it collects no CLR or REM bits.
    state.flags &= ~(rule.cleared_on_failure & ~KEY);
    if (IsDynamicIndex(key)) key->state_flags &= ~(rule.cleared_on_failure & KEY);
    return;
  }
  state.flags |= rule.set_on_success & ~KEY;
  state.flags &= ~(rule.cleared_on_success & ~KEY);
  if (IsDynamicIndex(key)) {
    key->state_flags |= rule.set_on_success & KEY;
    key->state_flags &= ~(rule.cleared_on_success & KEY);
  }
  state.after_actions |= rule.after;
}

}  // namespace vantrose
