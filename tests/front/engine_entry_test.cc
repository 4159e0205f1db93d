/*
 * Exercises the engine's single entry point: how it makes, keeps, rebuilds and discards a declared
 * file's open state around each operation code, which errors it posts, and how string arguments,
 * corruption reports and nested calls behave. Tests swap in handlers with ScopedHandlerOverride,
 * so only the entry's own work is checked, not a real file. WithState builds a state through NAME
 * and then sets flags, so the state looks as an OPEN would leave it. Each test starts and ends
 * with the error cleared and the string stack emptied.
 */
#include "engine/front/engine_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/front/dispatch.h"
#include "engine/front/open_file_state.h"
#include "engine/storage/corruption.h"
#include "runtime/error_state.h"
#include "runtime/declared_file_list.h"
#include "runtime/string_stack.h"
#include "tests/front/declared_test_file.h"

namespace vantrose {
namespace {

class EngineEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Both SetUp and TearDown run this, so a string left on the stack or an error posted by one test
  // cannot show in another test's depth or code checks.
  static void Reset() {
    ClearError();
    while (StringStackDepth() > 0) PopString();
  }

  // The operation's answer is the return value; failures are read afterwards through Errors().
  static int32_t Call(int32_t operation, TestFile& t, EngineArgs args = {}) {
    return EngineEntry(operation, t.file, args);
  }
  // Gives the file a state (through NAME) with the given flags, as an OPEN
  // would have left it.
  static OpenFileState& WithState(TestFile& t, uint32_t flags) {
    Call(op::NAME, t);
    // NAME leaves a string on the stack; popping it keeps the depth at zero for tests that count
    // strings.
    PopString();
    EXPECT_NE(t.file.state, nullptr);
    // Flags are set after NAME, so the state looks opened without running any OPEN handler.
    t.file.state->flags = flags;
    // Clearing here means a test's later checks see only the errors its own calls post.
    ClearError();
    return *t.file.state;
  }
  static std::string FileErrorCode() {
    // The stored code is blank-padded on the right, and it is trimmed so that a comparison with
    // "1234" holds.
    const std::string& text = Errors().file_error_code;
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(EngineEntryTest, QueryViewDoesNothing) {
  TestFile t;
  // An error is posted first to show that QUERY_VIEW leaves it untouched, while still making no
  // state and registering nothing.
  PostError(ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(Call(op::QUERY_VIEW, t), 0);
  EXPECT_EQ(t.file.state, nullptr);
  EXPECT_FALSE(IsDeclaredFileRegistered(&t.file));
  EXPECT_EQ(Errors().code, ERR_RECORD_NOT_FOUND);
}

TEST_F(EngineEntryTest, CodesWithoutRuleAnswer80BeforeAnything) {
  TestFile t;
  // None of -1, 94 and 1000 has a rule: each answers 0 with ERR_UNSUPPORTED_FUNCTION naming this
  // file, and no state is made.
  for (const int32_t code : {-1, 94, 1000}) {
    ClearError();
    EXPECT_EQ(Call(code, t), 0) << code;
    EXPECT_EQ(Errors().code, ERR_UNSUPPORTED_FUNCTION) << code;
    EXPECT_EQ(Errors().file, &t.file) << code;
    EXPECT_EQ(t.file.state, nullptr) << code;
  }
}

TEST_F(EngineEntryTest, UndispatchedCodeOnOpenFileAnswers80) {
  TestFile t;
  OpenFileState& state = WithState(t, FS_OPEN | FS_WRITE_ACCESS);
  // On an open file an undispatched code keeps the same state and records the code as its
  // last_error.
  EXPECT_EQ(Call(op::ADDfilelen, t), 0);
  EXPECT_EQ(Errors().code, ERR_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(t.file.state, &state);
  EXPECT_EQ(state.last_error, ERR_UNSUPPORTED_FUNCTION);
}

TEST_F(EngineEntryTest, StateCreationCopiesTheDeclaration) {
  struct NameCase {
    const char* what;
    std::string bytes;
    int32_t length_kind;
    const char* expected;
  };
  // Every length kind drops blanks at both ends. Fixed length 14 reads "  demo.vnt    " and leaves
  // out "xx". The prefix byte 9 covers " demo.vnt". A name of only blanks becomes "".
  const NameCase cases[] = {
      {"fixed length", "  demo.vnt    xx", 14, "demo.vnt"},
      {"zero terminated", "demo.vnt  ", TEXT_ZERO_TERMINATED, "demo.vnt"},
      {"length prefixed", std::string("\x09 demo.vntxx"), TEXT_LENGTH_PREFIXED, "demo.vnt"},
      {"all blanks", "      ", 6, ""},
  };
  for (const NameCase& c : cases) {
    TestFile t;
    t.name_text = c.bytes;
    t.file.name = DeclaredText{t.name_text.c_str(), c.length_kind};
    // Read at fixed length 8 and expected back with its trailing blanks trimmed.
    const std::string owner = "secret  ";
    t.file.owner = DeclaredText{owner.c_str(), 8};
    t.file.attributes = DECL_CREATE | DECL_OEM;
    Call(op::NAME, t);
    EXPECT_EQ(StringStackDepth(), 1u) << c.what;  // NAME always answers a string
    PopString();
    ASSERT_NE(t.file.state, nullptr) << c.what;
    const OpenFileState& state = *t.file.state;
    EXPECT_EQ(state.name, c.expected) << c.what;
    EXPECT_EQ(state.owner, "secret") << c.what;
    EXPECT_EQ(state.attributes, ATTR_CREATE | ATTR_OEM) << c.what;
    EXPECT_EQ(state.declared, &t.file) << c.what;
    EXPECT_EQ(state.driver_name, "VANTROSE") << c.what;
    EXPECT_TRUE(IsDeclaredFileRegistered(&t.file)) << c.what;
    // Making the state links each declared key to its descriptor; discarding it unlinks the keys,
    // clears memo buffers and unregisters the file.
    EXPECT_EQ(t.keys[1].descriptor, &state.keys[1]) << c.what;

    DiscardOpenFileState(t.file);
    EXPECT_FALSE(IsDeclaredFileRegistered(&t.file)) << c.what;
    EXPECT_EQ(t.keys[1].descriptor, nullptr) << c.what;
    EXPECT_EQ(t.memos[0].buffer, nullptr) << c.what;
  }
}

TEST_F(EngineEntryTest, FailedStateCreationLeavesNothing) {
  TestFile t;
  // This record length makes OPEN fail while the state is made, and the checks below show that
  // nothing is left: no state, no registration, no key link and no memo buffer.
  t.file.record_length = 15001;
  EXPECT_EQ(Call(op::OPEN, t), 0);
  EXPECT_EQ(Errors().code, ERR_INVALID_RECORD_DECL);
  EXPECT_EQ(t.file.state, nullptr);
  EXPECT_FALSE(IsDeclaredFileRegistered(&t.file));
  EXPECT_EQ(t.keys[0].descriptor, nullptr);
  EXPECT_EQ(t.memos[0].buffer, nullptr);
}

TEST_F(EngineEntryTest, EntryRefusalsDiscardTheState) {
  struct RefusalCase {
    int32_t operation;
    const char* name;
    uint8_t attributes;
    int32_t expected;
  };
  const RefusalCase cases[] = {
      {op::CREATE, "new.vnt", 0, ERR_NO_CREATE_ATTRIBUTE},
      {op::OPEN, "   ", DECL_CREATE, ERR_INVALID_FILENAME},
      {op::SHARE, "", 0, ERR_INVALID_FILENAME},
  };
  for (const RefusalCase& c : cases) {
    TestFile t;
    t.name_text = c.name;
    // Each name is given at its exact length; the empty name tests length 0.
    t.file.name = DeclaredText{t.name_text.c_str(), static_cast<int32_t>(t.name_text.size())};
    t.file.attributes = c.attributes;
    Call(c.operation, t);
    EXPECT_EQ(Errors().code, c.expected) << c.operation;
    EXPECT_EQ(t.file.state, nullptr) << c.operation;
    EXPECT_FALSE(IsDeclaredFileRegistered(&t.file)) << c.operation;
  }
}

TEST_F(EngineEntryTest, OpenAndShareSetAccessFlags) {
  struct ModeCase {
    int32_t operation;
    int32_t mode;
    uint32_t flags;
  };
  // The mode cell is kept raw in access_mode. 0x42 gives write access, 0x40 read only, 0x12 write
  // and exclusive, and 0x20 exclusive read.
  const ModeCase cases[] = {
      {op::OPEN, 0x42, FS_OPEN | FS_WRITE_ACCESS},
      {op::OPEN, 0x40, FS_OPEN},
      {op::SHARE, 0x12, FS_OPEN | FS_WRITE_ACCESS | FS_EXCLUSIVE},
      {op::OPEN, 0x20, FS_OPEN | FS_EXCLUSIVE},
  };
  // Both handlers answer 0, so only the entry's flag setting and registration are checked.
  ScopedHandlerOverride open(op::OPEN, [](OperationContext&) { return 0; });
  ScopedHandlerOverride share(op::SHARE, [](OperationContext&) { return 0; });
  for (const ModeCase& c : cases) {
    TestFile t;
    EngineArgs args;
    args.cells[0] = c.mode;
    Call(c.operation, t, args);
    EXPECT_EQ(Errors().code, 0) << c.mode;
    ASSERT_NE(t.file.state, nullptr) << c.mode;
    EXPECT_EQ(t.file.state->flags, c.flags) << c.mode;
    EXPECT_EQ(t.file.state->access_mode, static_cast<uint32_t>(c.mode)) << c.mode;
    EXPECT_TRUE(IsDeclaredFileRegistered(&t.file));
  }
}

TEST_F(EngineEntryTest, FailedOpenDiscardsAndOpenTwiceKeepsTheOpenState) {
  TestFile t;
  {
    ScopedHandlerOverride open(op::OPEN, [](OperationContext&) -> int32_t { return ERR_FILE_NOT_FOUND; });
    Call(op::OPEN, t);
    EXPECT_EQ(Errors().code, ERR_FILE_NOT_FOUND);
    EXPECT_EQ(t.file.state, nullptr);
  }
  OpenFileState& state = WithState(t, FS_OPEN);
  // A second OPEN on an open state is refused with ERR_FILE_ALREADY_OPEN and keeps the same state
  // object.
  Call(op::OPEN, t);
  EXPECT_EQ(Errors().code, ERR_FILE_ALREADY_OPEN);
  EXPECT_EQ(t.file.state, &state);
}

TEST_F(EngineEntryTest, ClosedStateIsRebuiltUnlessOptionsWereSet) {
  TestFile t;
  // The state is closed (flags 0) and carries a marker. The next NAME rebuilds it from the
  // declaration, so the marker resets to 0 and the new name is taken.
  WithState(t, 0).last_sequence_operation = 99;
  t.name_text = "other.vnt";
  t.file.name = DeclaredText{t.name_text.c_str(), TEXT_ZERO_TERMINATED};
  Call(op::NAME, t);
  PopString();
  ASSERT_NE(t.file.state, nullptr);
  EXPECT_EQ(t.file.state->last_sequence_operation, 0u);
  EXPECT_EQ(t.file.state->name, "other.vnt");

  // Options set on a closed file survive until its OPEN; an overridden name
  // is no longer refreshed from the declaration.
  OpenFileState& marked = *t.file.state;
  marked.flags = FS_OPTIONS_SET;
  marked.last_sequence_operation = 99;
  marked.override_marks = OVERRIDE_NAME;
  marked.name = "set.vnt";
  std::string seen;
  t.name_text = "third.vnt";
  t.file.name = DeclaredText{t.name_text.c_str(), TEXT_ZERO_TERMINATED};
  // The lambda captures nothing, so it reaches the test's string through this static.
  static std::string* seen_name;
  seen_name = &seen;
  ScopedHandlerOverride open(op::OPEN, [](OperationContext& context) {
    *seen_name = static_cast<OpenFileState&>(context.state).name;
    return 0;
  });
  // FS_OPTIONS_SET hands the same object to OPEN with its marker of 99. OVERRIDE_NAME keeps
  // "set.vnt" over the declaration's "third.vnt".
  Call(op::OPEN, t);
  EXPECT_EQ(t.file.state, &marked);
  EXPECT_EQ(marked.last_sequence_operation, 99u);
  EXPECT_EQ(seen, "set.vnt");
}

TEST_F(EngineEntryTest, StreamTwiceIsSilent) {
  TestFile t;
  OpenFileState& state = WithState(t, FS_OPEN);
  PostError(ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(Call(op::STREAM, t), 0);
  EXPECT_EQ(Errors().code, 0);  // success clears the error state
  EXPECT_TRUE(state.flags & FS_STREAMING);

  // Already streaming, a second STREAM answers 0 but leaves the posted error and the state's
  // last_error as they were.
  PostError(ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(Call(op::STREAM, t), 0);
  EXPECT_EQ(Errors().code, ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(state.last_error, 0);
}

TEST_F(EngineEntryTest, BofAndEofAnswerOneOnErrors) {
  for (const int32_t operation : {op::BOF, op::EOF_}) {
    TestFile t;
    EXPECT_EQ(Call(operation, t), 1);  // closed: 37, and the state is discarded
    EXPECT_EQ(Errors().code, ERR_FILE_NOT_OPEN);
    EXPECT_EQ(t.file.state, nullptr);

    WithState(t, FS_OPEN | FS_POSITIONED);
    // The handler sets the result to 0 yet fails, and the entry still answers 1: any error makes
    // BOF and EOF report true.
    ScopedHandlerOverride answer(operation, [](OperationContext& context) -> int32_t {
      context.result = 0;
      return ERR_RECORD_NOT_AVAILABLE;
    });
    EXPECT_EQ(Call(operation, t), 1);
  }
}

TEST_F(EngineEntryTest, StringArguments) {
  TestFile t;
  WithState(t, FS_OPEN);
  static std::string first, second;
  ScopedHandlerOverride set(op::SET_PROPERTY, [](OperationContext& context) {
    first = context.first_string;
    second = context.second_string;
    return 0;
  });
  // The property name, pushed first, is popped second and trimmed into second_string.
  PushString("  Property  ");
  PushString("  value ");  // the value is popped first, untrimmed
  Call(op::SET_PROPERTY, t);
  EXPECT_EQ(first, "  value ");
  EXPECT_EQ(second, "Property");
  EXPECT_EQ(StringStackDepth(), 0u);
  // SET_PROPERTY marks options as set, which keeps a closed state from being rebuilt by a later
  // call.
  EXPECT_TRUE(t.file.state->flags & FS_OPTIONS_SET);

  PushString("   ");
  // A blank argument makes RESETfile fail with ERR_RECORD_NOT_FOUND, and its string is still
  // popped.
  Call(op::RESETfile, t);
  EXPECT_EQ(Errors().code, ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(StringStackDepth(), 0u);

  // A string-result operation answers a string even when it fails.
  Call(op::POSITIONfile, t);
  EXPECT_EQ(Errors().code, ERR_RECORD_NOT_AVAILABLE);
  EXPECT_EQ(StringStackDepth(), 1u);
}

TEST_F(EngineEntryTest, KeyOfAnotherFileOrNoKey) {
  TestFile a, b;
  WithState(a, FS_OPEN);
  WithState(b, FS_OPEN);
  EngineArgs args;
  // A key declared for another file, or no key at all, gives ERR_INVALID_KEY_FILE; this file's own
  // unbuilt dynamic key gives ERR_KEY_MUST_BE_REBUILT instead.
  args.key = &b.keys[0];
  Call(op::SETkey, a, args);
  EXPECT_EQ(Errors().code, ERR_INVALID_KEY_FILE);
  args.key = nullptr;
  Call(op::SETkey, a, args);
  EXPECT_EQ(Errors().code, ERR_INVALID_KEY_FILE);
  args.key = &a.keys[1];  // a dynamic index not built yet
  Call(op::SETkey, a, args);
  EXPECT_EQ(Errors().code, ERR_KEY_MUST_BE_REBUILT);
}

// Raises the report from a frame below the handler rather than from the handler itself.
[[noreturn]] void ReportFromDeep(uint32_t code) { ReportCorruption(code); }

TEST_F(EngineEntryTest, CorruptionFailsTheFileUntilClose) {
  TestFile t;
  OpenFileState& state = WithState(t, FS_OPEN | FS_POSITIONED | FS_LOGGED_OUT);
  static int next_runs;
  next_runs = 0;
  ScopedHandlerOverride next(op::NEXT, [](OperationContext&) -> int32_t {
    ++next_runs;
    ReportFromDeep(1234);
  });
  // After the report, the file fails with ERR_FILE_SYSTEM and code "1234" on every later call, and
  // the handler does not run again (next_runs stays 1). NAME is not stopped.
  Call(op::NEXT, t);
  EXPECT_EQ(Errors().code, ERR_FILE_SYSTEM);
  EXPECT_EQ(FileErrorCode(), "1234");
  EXPECT_EQ(state.corruption_code, 1234u);

  ClearError();
  Call(op::NEXT, t);
  EXPECT_EQ(Errors().code, ERR_FILE_SYSTEM);
  EXPECT_EQ(FileErrorCode(), "1234");
  EXPECT_EQ(next_runs, 1);

  ClearError();
  Call(op::NAME, t);
  EXPECT_NE(Errors().code, ERR_FILE_SYSTEM);

  // CLOSE is accepted even under LOGOUT, and ends the state.
  ScopedHandlerOverride close(op::CLOSE, [](OperationContext&) { return 0; });
  ClearError();
  Call(op::CLOSE, t);
  EXPECT_EQ(Errors().code, 0);
  EXPECT_EQ(t.file.state, nullptr);
  EXPECT_FALSE(IsDeclaredFileRegistered(&t.file));
}

TEST_F(EngineEntryTest, ReportBetweenCallsIsFatal) {
  TestFile t;
  WithState(t, FS_OPEN);
  Call(op::STREAM, t);
  EXPECT_FALSE(EngineOperationInProgress());
  // After STREAM returns, no operation is in progress, so ReportCorruption ends the process with
  // exit code 3 and a "Fatal error" message.
  EXPECT_EXIT(ReportCorruption(5), ::testing::ExitedWithCode(3), "Fatal error");
}

TEST_F(EngineEntryTest, RefusedCloseKeepsTheOpenState) {
  TestFile t;
  OpenFileState& state = WithState(t, FS_OPEN | FS_LOGGED_OUT);
  // Here CLOSE is not overridden and is refused with ERR_LOGOUT_ACTIVE; after a refused close the
  // state stays open and registered.
  Call(op::CLOSE, t);
  EXPECT_EQ(Errors().code, ERR_LOGOUT_ACTIVE);
  EXPECT_EQ(t.file.state, &state);
  EXPECT_TRUE(state.flags & FS_OPEN);
  EXPECT_TRUE(IsDeclaredFileRegistered(&t.file));
}

// Calls made from inside a running operation, as an event handler makes
// them during an event-driven BUILD.
TEST_F(EngineEntryTest, NestedCalls) {
  TestFile building, other;
  // With FS_IN_BUILD_EVENT set, a nested NEXT on this file is refused with ERR_BUILD_IN_PROGRESS
  // and never reaches the corrupting handler, while a nested NAME still answers its string.
  OpenFileState& state = WithState(building, FS_OPEN | FS_POSITIONED | FS_WRITE_ACCESS | FS_EXCLUSIVE | FS_IN_BUILD_EVENT);
  WithState(other, FS_OPEN | FS_POSITIONED);
  static TestFile* building_file;
  static TestFile* other_file;
  static int32_t inner_next, inner_other;
  static size_t names_answered;
  building_file = &building;
  other_file = &other;
  ScopedHandlerOverride next(op::NEXT, [](OperationContext&) -> int32_t { ReportCorruption(77); });
  ScopedHandlerOverride event(op::BUILDevent, [](OperationContext&) {
    EngineEntry(op::NEXT, building_file->file, EngineArgs{});
    inner_next = Errors().code;
    EngineEntry(op::NAME, building_file->file, EngineArgs{});
    names_answered = StringStackDepth();
    // The other file has no build mark, so its NEXT reaches the handler and corruption code 77
    // lands on that file alone.
    EngineEntry(op::NEXT, other_file->file, EngineArgs{});
    inner_other = Errors().code;
    return 0;
  });
  // The outer call's success clears this posted error, and entry_depth returns to 0 after the
  // nested calls.
  PostError(ERR_RECORD_NOT_FOUND);
  Call(op::BUILDevent, building);
  EXPECT_EQ(inner_next, ERR_BUILD_IN_PROGRESS);
  EXPECT_EQ(names_answered, 1u);
  EXPECT_EQ(inner_other, ERR_FILE_SYSTEM);
  EXPECT_EQ(other.file.state->corruption_code, 77u);
  // The outer operation finished normally.
  EXPECT_EQ(building.file.state, &state);
  EXPECT_EQ(state.corruption_code, 0u);
  EXPECT_EQ(state.entry_depth, 0u);
  EXPECT_EQ(Errors().code, 0);
}

// A closed state in use by a running BUILD (which opens the file for
// itself) is neither rebuilt nor discarded by calls nested inside it.
TEST_F(EngineEntryTest, NestedCallsKeepAStateInUse) {
  TestFile t;
  static TestFile* file;
  static int32_t inner_next;
  static TableState* building_state;
  file = &t;
  ScopedHandlerOverride build(op::BUILDfile, [](OperationContext& context) {
    building_state = &context.state;
    EngineEntry(op::NAME, file->file, EngineArgs{});  // would rebuild a stale state
    PopString();
    EngineEntry(op::NEXT, file->file, EngineArgs{});  // 37 would discard it
    inner_next = Errors().code;
    EXPECT_EQ(file->file.state, &context.state);
    return 0;
  });
  Call(op::BUILDfile, t);
  // The nested NEXT posts ERR_FILE_NOT_OPEN yet leaves the state in place, and the outer BUILDfile
  // then ends with code 0.
  EXPECT_EQ(inner_next, ERR_FILE_NOT_OPEN);
  EXPECT_EQ(Errors().code, 0);
  EXPECT_EQ(t.file.state, building_state);
}

TEST_F(EngineEntryTest, QueryKeyAndView) {
  TestFile t;
  OpenFileState& state = WithState(t, FS_OPEN);
  EXPECT_EQ(Call(op::QUERY_KEY, t), 0);
  // QUERY_KEY answers 0 with no current key, and the key's 1-based position once a key is set: 2
  // for keys[1].
  state.current_key = &state.keys[1];
  EXPECT_EQ(Call(op::QUERY_KEY, t), 2);

  Call(op::INVIEW, t);
  EXPECT_EQ(state.in_view, 1);
  state.in_view = 0;
  // INVIEW sets in_view to 1 on a plain open file and leaves it at 0 while streaming.
  state.flags |= FS_STREAMING;
  Call(op::INVIEW, t);
  EXPECT_EQ(state.in_view, 0);
}

// A state broken behind the entry's back stops the next call at its end.
TEST_F(EngineEntryTest, BrokenStateInvariantsStopTheNextCall) {
  struct Case {
    const char* name;
    void (*damage)(TestFile&, OpenFileState&);
    const char* condition;
  };
  const Case cases[] = {
      {"a held record without a current record",
       [](TestFile&, OpenFileState& state) {
         // RS_HELD requires a current record, and 0 means there is none.
         state.table_flags |= RS_HELD;
         state.current_record = 0;
       },
       "RS_HELD"},
      {"a declared key pointing at another descriptor",
       [](TestFile& t, OpenFileState& state) { (*t.file.keys)[0].descriptor = &state.keys[1]; },
       "descriptor == &state.keys\\[k\\]"},
      {"a built mark on a key that is not dynamic",
       [](TestFile&, OpenFileState& state) { state.keys[0].state_flags |= FS_KEY_BUILT; }, "FS_KEY_BUILT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each damage breaks one invariant of the state, and the check at the end of NAME dies with a
    // message that matches the condition pattern.
    EXPECT_DEATH(
        {
          TestFile t;
          // Options set: the next call keeps the state instead of making
          // it afresh.
          OpenFileState& state = WithState(t, FS_OPTIONS_SET);
          c.damage(t, state);
          Call(op::NAME, t);
        },
        c.condition);
  }
}

}  // namespace
}  // namespace vantrose
