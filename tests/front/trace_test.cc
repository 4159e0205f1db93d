// The trace log: its switches and its lines byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "engine/front/dispatch.h"
#include "engine/front/trace_log.h"
#include "engine/storage/corruption.h"
#include "tests/front/open_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/scoped_env.h"

namespace vantrose {
namespace {

// The working directory holds the settings file and the default log.
class TraceTest : public TableOperationsTest {
 protected:
  void SetUp() override {
    TableOperationsTest::SetUp();
    ini_.emplace("VANTROSE_INI", InDir("settings.ini"));
  }
  void TearDown() override {
    ini_.reset();
    TableOperationsTest::TearDown();
  }

  void Settings(const std::string& lines) {
    std::ofstream(InDir("settings.ini"), std::ios::binary | std::ios::trunc) << lines;
  }
  // The log with the working directory and the durations made constant.
  std::string Log(const std::string& name = "VANTROSE.LOG") const {
    std::string text = Contents(InDir(name));
    for (size_t at; (at = text.find(dir_.string())) != std::string::npos;) {
      text.replace(at, dir_.string().size(), "<DIR>");
    }
    return std::regex_replace(text, std::regex("Time Taken: [0-9]+\\.[0-9]{2} secs"),
                              "Time Taken: 0.00 secs");
  }

  std::optional<testing::ScopedEnv> ini_;
};

TEST(TraceLine, PrefixOutcomeAndTime) {
  TestFile t;
  ASSERT_EQ(CreateOpenFileState(t.file), 0);
  OpenFileState& state = *t.file.state;
  state.name = "C:\\X.VNT";
  SetFileErrorPair("1164", "Possible data corruption in file");
  struct Case {
    int32_t operation;
    bool with_key;
    int32_t outcome;
    uint32_t hundredths;
    const char* line;
  };
  const Case cases[] = {
      {op::NEXT, false, 0, 0, "NEXT(C:\\X.VNT 1)  Time Taken: 0.00 secs\r\n"},
      {op::NEXT, false, 33, 0,
       "NEXT(C:\\X.VNT 1)  Error: Record Not Available Time Taken: 0.00 secs\r\n"},
      {op::STREAM, false, -1, 7,
       "STREAM(C:\\X.VNT 1) Error: Unknown Error Posted : -1 Time Taken: 0.07 secs\r\n"},
      {op::NEXT, false, 90, 1234,
       "NEXT(C:\\X.VNT 1)  File Error: Possible data corruption in file Time Taken: 12.34 secs\r\n"},
      {op::OPEN, false, 112, 100,
       "OPEN(C:\\X.VNT 1)  Error: Unknown Error Posted : 112 Time Taken: 1.00 secs\r\n"},
      {op::GETfilekey, true, 35, 5,
       "GETfilekey(C:\\X.VNT,T:DYNKEY[1] 1) Error: Record Not Found Time Taken: 0.05 secs\r\n"},
      {op::BOF, false, 0, 0, "BOF(C:\\X.VNT 1)   Time Taken: 0.00 secs\r\n"},
  };
  for (const Case& c : cases) {
    TraceCall call;
    call.operation = c.operation;
    call.key = c.with_key ? &(*t.file.keys)[1] : nullptr;
    call.outcome = c.outcome;
    call.hundredths = c.hundredths;
    EXPECT_EQ(TraceLineText(state, call), c.line);
  }
  // A key's external name stands for it when it has one.
  (*t.file.keys)[0].external_name = "ByTitle";
  TraceCall keyed;
  keyed.operation = op::SETkey;
  keyed.key = &(*t.file.keys)[0];
  EXPECT_EQ(TraceLineText(state, keyed), "SETkey(C:\\X.VNT,ByTitle[0] 1) Time Taken: 0.00 secs\r\n");
  ClearError();
}

// Operations and outcomes as a program meets them, traced into the default
// log: refusals, errors, a key argument, a corruption.
TEST_F(TraceTest, OperationsAndOutcomesGolden) {
  Settings("[QXVANTROSE]\nProfile=1\n");
  NamedFile t("demo.vnt");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  ASSERT_EQ(Call(op::STREAM, t), 0);
  ASSERT_EQ(Call(op::STREAM, t), 0);  // refused silently: -1 in the log
  std::memcpy(t.buffer.data(), "First title", 11);
  ASSERT_EQ(Call(op::ADD, t), 0);
  ASSERT_EQ(Call(op::SETfile, t), 0);
  ASSERT_EQ(Call(op::NEXT, t), 0);
  ASSERT_EQ(Call(op::NEXT, t), ERR_RECORD_NOT_AVAILABLE);
  ASSERT_EQ(vantrose::Call(op::GETfilekey, t.file, &(*t.file.keys)[0]), 0);
  ASSERT_EQ(vantrose::Call(op::SETkeykey, t.file, &(*t.file.keys)[1]), ERR_KEY_MUST_BE_REBUILT);
  ASSERT_EQ(Call(op::ADDfilelen, t), ERR_UNSUPPORTED_FUNCTION);
  {
    ScopedHandlerOverride damaged(op::RECORDSfile, [](OperationContext&) -> int32_t {
      ReportCorruption(1164);
    });
    ASSERT_EQ(Call(op::RECORDSfile, t), ERR_FILE_SYSTEM);
  }
  ASSERT_EQ(Call(op::NEXT, t), ERR_FILE_SYSTEM);
  ASSERT_EQ(Close(t), 0);
  testing::ExpectGolden("trace/operations.log", Log());
}

TEST_F(TraceTest, SwitchesAreReadWhenAStateIsMade) {
  NamedFile t("f.vnt");
  auto name = [&] { return Name(t); };
  const struct {
    std::string settings;
    const char* log;  // the file that gets the line; null: none
  } cases[] = {
      {"", nullptr},
      {"[QXVANTROSE]\nProfile=0\nTraceFile=zero.log\n", nullptr},
      {"[QXVANTROSE]\nProfile=1\n", "VANTROSE.LOG"},
      {"[QXVANTROSE]\nProfile=1\nTraceFile=\n", "VANTROSE.LOG"},
      {"[QXVANTROSE]\nProfile=2\nTraceFile=mine.log\n", "mine.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    name();  // a closed state is made anew for NAME
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "settings.ini") files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, c.log ? std::set<std::string>{c.log} : std::set<std::string>{});
    if (c.log) {
      EXPECT_EQ(Log(c.log), "NAME(f.vnt 1)     Time Taken: 0.00 secs\r\n");
    }
    for (const std::string& file : files) std::filesystem::remove(InDir(file));
  }
  // A name of 260 characters is used; a longer one is not cut into another
  // name: tracing is off.
  const std::string directory(100, 'd');
  std::filesystem::create_directory(InDir(directory));
  const std::string longest = directory + "/" + std::string(kMaxTraceFileName - 101, 'y');
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=" + longest + "\n");
  name();
  EXPECT_TRUE(Exists(InDir(longest)));
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=" + longest + "y\n");
  name();
  EXPECT_FALSE(Exists(InDir(longest + "y")));
  std::filesystem::remove_all(InDir(directory));

  // The switches of a state stay as read: an open file keeps tracing after
  // the settings change.
  Settings("[QXVANTROSE]\nProfile=1\n");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  Settings("");
  std::filesystem::remove(InDir("VANTROSE.LOG"));
  ASSERT_EQ(Call(op::RECORDSfile, t), 0);
  EXPECT_EQ(Log(), "RECORDSfile(<DIR>/f.vnt 1) Time Taken: 0.00 secs\r\n");
  ASSERT_EQ(Close(t), 0);
}

TEST_F(TraceTest, ALogThatCannotBeWrittenChangesNothing) {
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=" + InDir("missing/dir.log") + "\n");
  NamedFile t("f.vnt");
  EXPECT_EQ(Create(t), 0);
  EXPECT_EQ(Open(t), 0);
  EXPECT_EQ(Call(op::NEXT, t), ERR_RECORD_NOT_AVAILABLE);
  EXPECT_EQ(Close(t), 0);
}

}  // namespace
}  // namespace vantrose
