// Event-driven BUILD through a scripted active window: property 29446 defers
// the next BUILD to an event (notification 9248), BUILDevent runs it with
// progress events and the end event, an answer cancels it, calls from the
// events are refused with 92 but for the few that may run, and a file closed
// or found damaged from an event ends the build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/corruption.h"
#include "runtime/events.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

constexpr size_t kTitleKey = 0;
constexpr size_t kDynamicKey = 1;
constexpr int kRecords = 300;

// The program's window: keeps what is posted and sent, and answers build
// events through `answer` (0, go on, by default).
class ScriptedWindow final : public ActiveWindow {
 public:
  void Post(uint32_t notification, DeclaredFile* file) override { posted.emplace_back(notification, file); }
  int32_t Send(uint32_t event, int32_t value) override {
    sent.emplace_back(event, value);
    return answer ? answer(event) : 0;
  }
  std::vector<std::pair<uint32_t, DeclaredFile*>> posted;
  std::vector<std::pair<uint32_t, int32_t>> sent;
  std::function<int32_t(uint32_t event)> answer;
};

class BuildEventTest : public TableOperationsTest {
 protected:
  void SetUp() override {
    TableOperationsTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeFile());
  }
  // A new file of 300 records appended: the title key is left to a BUILD.
  static void MakeFile() {
    NamedFile file("events.vnt");
    ASSERT_EQ(Create(file), 0);
    ASSERT_EQ(Open(file), 0);
    ASSERT_EQ(Call(op::STREAM, file), 0);
    for (int i = 0; i < kRecords; ++i) {
      std::fill(file.buffer.begin(), file.buffer.end(), ' ');
      char title[16];
      std::snprintf(title, sizeof title, "title %03d", kRecords - i);
      std::memcpy(file.buffer.data(), title, std::strlen(title));
      ASSERT_EQ(Call(op::APPEND, file), 0);
    }
    ASSERT_EQ(Call(op::FLUSH, file), 0);
    ASSERT_EQ(Close(file), 0);
  }

  static int32_t KeyCall(int32_t operation, TestFile& t, size_t key) {
    return vantrose::Call(operation, t.file, &t.keys[key]);
  }
  static int32_t KeyEntries(TestFile& t) { return Result(op::RECORDSkey, t.file, &t.keys[kTitleKey]); }
  // Asks for the next BUILD to be an event, reporting at `frequency` (by
  // default the highest, 100: after every 128 records).
  static void AskForEvent(TestFile& t, const char* frequency = "100") {
    ASSERT_EQ(SetProperty(t, "29446", frequency), 0);
  }
  // Defers a BUILDfile of the file at `frequency`, checks the notification,
  // runs the build event and checks its events, progress and outcome.
  void BuildDeferredFile(NamedFile& file, const char* frequency,
                         const std::vector<std::string>& expected_progress);
  std::vector<uint32_t> Events() const {
    std::vector<uint32_t> events;
    for (const auto& [event, value] : window_.sent) events.push_back(event);
    return events;
  }

  ScriptedWindow window_;
  ScopedActiveWindow active_{window_};
};

TEST_F(BuildEventTest, DeferredBuildRunsAsAnEventWithProgressAndEnd) {
  struct Case {
    const char* frequency;
    std::vector<std::string> progress;  // property 29447 at each progress event
  };
  const Case cases[] = {
      {"100", {"42", "85"}},  // after the 128th and the 256th record
      {"5", {}},              // a report every 24448 records: none in 300
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("frequency ") + c.frequency);
    std::filesystem::remove(InDir("events.vnt"));
    ASSERT_NO_FATAL_FAILURE(MakeFile());
    window_.posted.clear();
    window_.sent.clear();
    NamedFile file("events.vnt");
    ASSERT_NO_FATAL_FAILURE(BuildDeferredFile(file, c.frequency, c.progress));
  }
}

void BuildEventTest::BuildDeferredFile(NamedFile& file, const char* frequency,
                                       const std::vector<std::string>& expected_progress) {
  // Set on the closed file: the state survives until the OPEN.
  AskForEvent(file, frequency);
  ASSERT_EQ(Open(file), 0);
  ASSERT_EQ(Call(op::BUILDfile, file), 0);
  ASSERT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(window_.posted[0].first, NOTIFY_BUILD_DEFERRED);
  EXPECT_EQ(window_.posted[0].second, &file.file);
  EXPECT_TRUE(window_.sent.empty());
  EXPECT_EQ(KeyEntries(file), 0) << "nothing built yet";

  // From the events: the file refuses all but a few calls; the properties
  // say how far the build is and which key it builds.
  std::vector<std::string> progress;
  std::vector<std::string> keys;
  window_.answer = [&](uint32_t event) {
    if (event != EVENT_BUILD_PROGRESS) return 0;
    // (A refused NEXT ends the sequence, as every failed NEXT does: only
    // the first one finds the file positioned.)
    if (progress.empty()) {
      EXPECT_EQ(Call(op::NEXT, file), ERR_BUILD_IN_PROGRESS);
    }
    EXPECT_EQ(Call(op::BUILDfile, file), ERR_BUILD_IN_PROGRESS);
    EXPECT_EQ(Name(file), InDir("events.vnt"));
    progress.push_back(GetProperty(file, "29447"));
    keys.push_back(GetProperty(file, "29440"));
    return 0;
  };
  ASSERT_EQ(Call(op::SETfile, file), 0);
  EXPECT_EQ(Call(op::BUILDevent, file), 0);
  std::vector<uint32_t> expected_events(expected_progress.size(), EVENT_BUILD_PROGRESS);
  expected_events.push_back(EVENT_BUILD_END);
  EXPECT_EQ(Events(), expected_events);
  EXPECT_EQ(window_.sent.back().second, 1);
  EXPECT_EQ(progress, expected_progress);
  const std::string title_key = std::to_string(reinterpret_cast<uintptr_t>(&file.keys[kTitleKey]));
  EXPECT_EQ(keys, std::vector<std::string>(expected_progress.size(), title_key));
  EXPECT_EQ(KeyEntries(file), kRecords);
  EXPECT_EQ(GetProperty(file, "29447"), "0");
  EXPECT_EQ(GetProperty(file, "29440"), "");
  EXPECT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(Close(file), 0);
}

TEST_F(BuildEventTest, EachDeferralNeedsTheSwitchAgain) {
  NamedFile file("events.vnt");
  ASSERT_EQ(Open(file), 0);
  AskForEvent(file);
  ASSERT_EQ(Call(op::BUILDfile, file), 0);
  EXPECT_EQ(KeyEntries(file), 0);
  ASSERT_EQ(Call(op::BUILDfile, file), 0);
  EXPECT_EQ(KeyEntries(file), kRecords) << "built at once";
  EXPECT_EQ(window_.posted.size(), 1u);
  EXPECT_TRUE(window_.sent.empty());
  // Switched off again before the BUILD: built at once as well.
  AskForEvent(file);
  ASSERT_EQ(SetProperty(file, "29446", "0"), 0);
  ASSERT_EQ(Call(op::BUILDfile, file), 0);
  EXPECT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(Close(file), 0);
}

TEST_F(BuildEventTest, AnAnswerToCancelEndsTheBuildWith93) {
  struct Case {
    const char* name;
    uint32_t cancelling_event;
    int32_t entries_after;
  };
  const Case cases[] = {
      {"a progress event: the pass is dropped", EVENT_BUILD_PROGRESS, 0},
      {"the end event: the keys are built", EVENT_BUILD_END, kRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(InDir("events.vnt"));
    ASSERT_NO_FATAL_FAILURE(MakeFile());
    NamedFile file("events.vnt");
    ASSERT_EQ(Open(file), 0);
    AskForEvent(file);
    ASSERT_EQ(Call(op::BUILDfile, file), 0);
    window_.sent.clear();
    window_.answer = [&](uint32_t event) { return event == c.cancelling_event ? 1 : 0; };
    EXPECT_EQ(Call(op::BUILDevent, file), ERR_BUILD_CANCELLED);
    EXPECT_EQ(window_.sent.back().first, EVENT_BUILD_END);
    EXPECT_EQ(KeyEntries(file), c.entries_after);
    // A build that was cancelled is taken up again by the next one.
    window_.answer = nullptr;
    EXPECT_EQ(Call(op::BUILDfile, file), 0);
    EXPECT_EQ(KeyEntries(file), kRecords);
    ASSERT_EQ(Close(file), 0);
  }
}

// A program that closes the file from an event ends the build: the build
// touches nothing more and answers 37; the file stays sound and the next
// build takes up the work.
TEST_F(BuildEventTest, ClosingTheFileFromAnEventEndsTheBuild) {
  NamedFile file("events.vnt");
  ASSERT_EQ(Open(file), 0);
  AskForEvent(file);
  ASSERT_EQ(Call(op::BUILDfile, file), 0);
  window_.answer = [&](uint32_t) { return Close(file); };
  EXPECT_EQ(Call(op::BUILDevent, file), ERR_FILE_NOT_OPEN);
  EXPECT_EQ(Events(), std::vector<uint32_t>{EVENT_BUILD_PROGRESS});
  window_.answer = nullptr;
  ASSERT_EQ(Open(file), 0);
  EXPECT_EQ(KeyEntries(file), 0);
  EXPECT_EQ(Call(op::BUILDfile, file), 0);
  EXPECT_EQ(KeyEntries(file), kRecords);
  EXPECT_EQ(Close(file), 0);
}

// Damage met while the build runs is posted at once and the end event sent
// with 1, before the build's call returns 90.
TEST_F(BuildEventTest, DamageDuringTheBuildEndsItWithTheEndEvent) {
  NamedFile file("events.vnt");
  ASSERT_EQ(Open(file), 0);
  AskForEvent(file);
  ASSERT_EQ(Call(op::BUILDfile, file), 0);
  int32_t posted_at_end = 0;
  window_.answer = [&](uint32_t event) -> int32_t {
    if (event == EVENT_BUILD_PROGRESS) ReportCorruption(CHECK_UNPACKED_SIZE);
    posted_at_end = Errors().code;
    return 0;
  };
  EXPECT_EQ(Call(op::BUILDevent, file), ERR_FILE_SYSTEM);
  EXPECT_EQ(Events(), (std::vector<uint32_t>{EVENT_BUILD_PROGRESS, EVENT_BUILD_END}));
  EXPECT_EQ(window_.sent.back().second, 1);
  EXPECT_EQ(posted_at_end, ERR_FILE_SYSTEM);
  EXPECT_EQ(Call(op::SETfile, file), ERR_FILE_SYSTEM);
  EXPECT_EQ(Close(file), 0);
}

// A deferred build of a dynamic index leaves it unbuilt until its event:
// reads of it are refused with 46 meanwhile.
TEST_F(BuildEventTest, DeferredDynamicIndexIsUnbuiltUntilItsEvent) {
  NamedFile file("events.vnt");
  ASSERT_EQ(Open(file), 0);
  AskForEvent(file);
  PushString("T:TITLE");
  ASSERT_EQ(KeyCall(op::BUILDdyn, file, kDynamicKey), 0);
  EXPECT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(KeyCall(op::SETkey, file, kDynamicKey), ERR_KEY_MUST_BE_REBUILT);
  EXPECT_EQ(Call(op::BUILDevent, file), 0);
  EXPECT_EQ(Events(), (std::vector<uint32_t>{EVENT_BUILD_PROGRESS, EVENT_BUILD_PROGRESS}))
      << "the build of one key sends no end event";
  ASSERT_EQ(KeyCall(op::SETkey, file, kDynamicKey), 0);
  ASSERT_EQ(Call(op::NEXT, file), 0);
  EXPECT_EQ(std::string(file.buffer.begin(), file.buffer.begin() + 9), "title 001");
  EXPECT_EQ(Close(file), 0);
}

}  // namespace
}  // namespace vantrose
