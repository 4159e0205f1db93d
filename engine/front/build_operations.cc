#include "engine/front/build_operations.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/front/table_open.h"
#include "engine/storage/os_file.h"
#include "engine/storage/scope_guard.h"
#include "engine/table/build_filter.h"
#include "engine/table/component_text.h"
#include "engine/table/key_build.h"
#include "runtime/error_state.h"
#include "runtime/events.h"

namespace vantrose {
namespace {

// How a build opens a table that is not open: read and write, others may
// only read.
constexpr uint32_t kBuildOpenMode = OPEN_READ_WRITE | OPEN_DENY_WRITE;

template <typename Build>
int32_t RunOnOpenTable(OpenFileState& state, Build build) {
  if ((state.flags & FS_OPEN) != 0) return build();
  // Damage found by the open or the build closes the table it opened.
  ScopeGuard close_damaged([&] { AbandonAndCloseTable(state); });
  int32_t rc = OpenTable(state, kBuildOpenMode, false);
  if (rc == 0) rc = build();
  close_damaged.Dismiss();
  if ((state.table_flags & RS_OPEN) == 0) return rc;
  const int32_t closed = CloseTable(state);
  return rc != 0 ? rc : closed;
}

// Clears the one-build request on every way out, the unwind of a
// corruption report included.
auto FullBuildRequestClear(TableState& state) {
  return ScopeGuard([&state] { state.table_flags &= static_cast<uint16_t>(~RS_FULLBUILD); });
}

}  // namespace

namespace {

// A build the program asked to run as an event: stored until BUILDevent, and
// notification 9248 posted to its window. The key is not built yet, so the
// entry changes none of its flags.
bool Deferred(OperationContext& context) {
  OpenFileState& state = static_cast<OpenFileState&>(context.state);
  if ((state.flags & FS_BUILD_AS_EVENT) == 0) return false;
  // Each deferral asks for the switch again.
  state.flags &= ~FS_BUILD_AS_EVENT;
  DeferredBuild& build = state.deferred_build;
  build.operation = uint32_t(context.operation);
  build.key_number = context.key != nullptr ? context.key->number : 0;
  build.components.assign(context.first_string);
  build.filter.assign(context.operation == op::BUILDdynfilter ? context.second_string : std::string_view());
  context.key = nullptr;
  PostNotification(NOTIFY_BUILD_DEFERRED, state.declared);
  return true;
}

int32_t BuildFile(OpenFileState& state) {
  auto clear = FullBuildRequestClear(state);
  return RunOnOpenTable(state, [&] { return BuildAll(state, false); });
}

// The key argument is held by its number: a table opened for the build
// from a declaration without record buffer takes its descriptors from the
// file, which replaces the ones the argument pointed at. The entry goes on
// with the descriptor handed back in the context, none until the open has
// settled which descriptors stand.
int32_t BuildKeyNumber(OperationContext& context, uint32_t number) {
  OpenFileState& state = static_cast<OpenFileState&>(context.state);
  auto clear = FullBuildRequestClear(state);
  context.key = nullptr;
  return RunOnOpenTable(state, [&] {
    if (number >= state.keys.size()) {
      // The file's table has fewer keys than the declaration.
      context.key = nullptr;
      return static_cast<int32_t>(ERR_INVALID_KEY_FILE);
    }
    context.key = &state.keys[number];
    return BuildKey(state, *context.key);
  });
}

// Parses the component text, compiles the filter and only then replaces the
// key's components and builds.
int32_t BuildDynamic(OpenFileState& state, KeyDescriptor& key, std::string_view components_text,
                     std::string_view filter_text) {
  auto clear = FullBuildRequestClear(state);
  if (components_text.empty()) return ERR_NO_MEMORY;
  if ((key.flags & KEY_DYNAMIC) == 0) return ERR_INVALID_INDEX_STRING;
  std::vector<KeyComponent> components;
  if (int32_t rc = ParseComponentText(state.fields, components_text, &components); rc != 0) {
    return rc;
  }
  std::unique_ptr<BuildFilter> filter;
  if (!filter_text.empty()) {
    if (int32_t rc = BuildFilter::Compile(state, filter_text, &filter); rc != 0) return rc;
  }
  key.components = std::move(components);
  // A sequence position on the index holds an entry of its old entries,
  // which no longer tells where the sequence stands: it ends here, and the
  // next read asks for a new SET (33 until then).
  if (state.current_key == &key || state.position_key == &key) state.flags &= ~FS_POSITIONED;
  return BuildKey(state, key, filter.get());
}

// The program that watches an event-driven build: for as long as it lives
// the state is in its build event (FS_IN_BUILD_EVENT, with the rule table
// refusing most operations with 92 and the commit policy deferring), and
// the key builder reports through it. A BUILDevent called from an event of
// another leaves the outer one's as it was.
class EventBuild final : public BuildEvents {
 public:
  explicit EventBuild(OpenFileState& state)
      : state_(state),
        outer_events_(state.build_events),
        outer_in_event_((state.flags & FS_IN_BUILD_EVENT) != 0) {
    state.flags |= FS_IN_BUILD_EVENT;
    state.build_events = this;
    state.build_progress = 0;
  }
  ~EventBuild() override {
    state_.build_events = outer_events_;
    if (!outer_in_event_) {
      state_.flags &= ~FS_IN_BUILD_EVENT;
      state_.building_key = nullptr;
      state_.build_progress = 0;
    }
  }
  EventBuild(const EventBuild&) = delete;
  EventBuild& operator=(const EventBuild&) = delete;

  uint16_t step() const override { return state_.build_event_step; }
  void Building(const KeyDescriptor* key) override { state_.building_key = key; }
  Answer Progress(uint16_t percent) override {
    state_.build_progress = percent;
    const int32_t answer = SendEvent(EVENT_BUILD_PROGRESS, 0);
    // The program may have closed the file from the event, or met damage
    // in it: the build may touch nothing of the table any more.
    if ((state_.table_flags & RS_OPEN) == 0 || state_.corruption_code != 0) return Answer::kTableClosed;
    return answer != 0 ? Answer::kCancel : Answer::kGoOn;
  }

 private:
  OpenFileState& state_;
  BuildEvents* const outer_events_;
  const bool outer_in_event_;
};

// The outcome of a build that its events ended early: damage met from an
// event (posted by that call), or a table the program closed.
int32_t EndedFromEvent(const OpenFileState& state, int32_t outcome) {
  if (state.corruption_code != 0) return ERR_FILE_SYSTEM;
  return outcome;
}

}  // namespace

int32_t BuildFileOperation(OperationContext& context) {
  if (Deferred(context)) return 0;
  return BuildFile(static_cast<OpenFileState&>(context.state));
}

int32_t BuildKeyOperation(OperationContext& context) {
  if (Deferred(context)) return 0;
  return BuildKeyNumber(context, context.key->number);
}

int32_t PackOperation(OperationContext& context) {
  OpenFileState& state = static_cast<OpenFileState&>(context.state);
  return RunOnOpenTable(state, [&] { return BuildAll(state, true); });
}

int32_t BuildDynamicOperation(OperationContext& context) {
  if (Deferred(context)) return 0;
  return BuildDynamic(static_cast<OpenFileState&>(context.state), *context.key, context.first_string, {});
}

// The caller pushes the filter, then the components: the components are
// popped first.
int32_t BuildDynamicFilterOperation(OperationContext& context) {
  if (Deferred(context)) return 0;
  return BuildDynamic(static_cast<OpenFileState&>(context.state), *context.key, context.first_string,
                      context.second_string);
}

int32_t BuildEventOperation(OperationContext& context) {
  OpenFileState& state = static_cast<OpenFileState&>(context.state);
  const DeferredBuild build = std::exchange(state.deferred_build, DeferredBuild());
  EventBuild events(state);
  int32_t outcome = 0;
  switch (build.operation) {
    case op::BUILDfile: {
      outcome = BuildFile(state);
      if (state.corruption_code != 0 || (outcome == ERR_FILE_NOT_OPEN && (state.flags & FS_OPEN) == 0)) {
        return EndedFromEvent(state, outcome);
      }
      // The program learns the outcome before the end event asks it.
      if (outcome != 0) PostFileError(outcome, state.declared);
      const int32_t answer = SendEvent(EVENT_BUILD_END, 1);
      if (answer != 0 && outcome == 0) outcome = ERR_BUILD_CANCELLED;
      break;
    }
    case op::BUILDkey:
      outcome = BuildKeyNumber(context, build.key_number);
      break;
    case op::BUILDdyn:
    case op::BUILDdynfilter:
      // A dynamic index lives in its open table: none to build into now.
      if ((state.flags & FS_OPEN) == 0) return ERR_FILE_NOT_OPEN;
      if (build.key_number >= state.keys.size()) return ERR_INVALID_KEY_FILE;
      outcome = BuildDynamic(state, state.keys[build.key_number], build.components, build.filter);
      break;
    default:
      break;  // nothing stored
  }
  outcome = EndedFromEvent(state, outcome);
  if (outcome == -1) context.result = -1;
  return outcome;
}

}  // namespace vantrose
