// SEND: the options of a declared file and the engine's self-description.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/front/driver_info.h"
#include "engine/front/operations.h"
#include "runtime/declared_file_list.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

class SendTest : public TableOperationsTest {
 protected:
  // SEND `option`; answers the string result, and the posted error in *error.
  static std::string Send(TestFile& t, const std::string& option, int32_t* error = nullptr,
                          int32_t* result = nullptr) {
    PushString(option);
    const int32_t value = Result(op::SEND, t.file);
    if (error != nullptr) *error = Errors().code;
    if (result != nullptr) *result = value;
    return PopString();
  }
};

TEST_F(SendTest, FullbuildAnswersTheSettingBeforeTheChange) {
  NamedFile t("F");
  ASSERT_EQ(Create(t), 0);
  const struct {
    const char* option;
    const char* answer;
    bool on_after;
  } steps[] = {
      {"FULLBUILD=on", "OFF", true},   // on a closed file: the state keeps it for OPEN
      {"FULLBUILD=on", "ON", true},
      {"fullbuild", "ON", true},       // no "=": only asks
      {"FullBuild=Off", "ON", false},
      {"FULLBUILD=ONWARDS", "OFF", true},  // the two letters after "=" decide
      {"FULLBUILD=O", "ON", false},
      {"FULLBUILDX=ON", "OFF", false},     // no "=" right after the word
  };
  for (const auto& step : steps) {
    int32_t error = -5;
    EXPECT_EQ(Send(t, step.option, &error), step.answer) << step.option;
    EXPECT_EQ(error, 0) << step.option;
    ASSERT_NE(t.file.state, nullptr) << step.option;
    EXPECT_EQ((t.file.state->table_flags & RS_FULLBUILD) != 0, step.on_after) << step.option;
  }
  // Set on the closed file, the switch is still there at OPEN, and the
  // build it asks for clears it.
  EXPECT_EQ(Send(t, "FULLBUILD=ON"), "OFF");
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(Send(t, "FULLBUILD"), "ON");
  ASSERT_EQ(Call(op::BUILDfile, t), 0);
  EXPECT_EQ(Send(t, "FULLBUILD"), "OFF");
  EXPECT_EQ(Close(t), 0);
}

TEST_F(SendTest, RegisterAnswersTheDriverBlockAndLeavesNoStateOnAClosedFile) {
  NamedFile t("NEVER");
  int32_t error = -5;
  const std::string answer = Send(t, "REGISTER", &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(answer, std::to_string(reinterpret_cast<uintptr_t>(&EngineDriverInfo())));
  EXPECT_EQ(t.file.state, nullptr);
  EXPECT_FALSE(IsDeclaredFileRegistered(&t.file));
  EXPECT_FALSE(Exists("NEVER"));

  const DriverInfo& info = *reinterpret_cast<const DriverInfo*>(std::stoull(answer));
  EXPECT_STREQ(info.driver_name, "VANTROSE");
  EXPECT_STREQ(info.description, "Vantrose (VNT)");
  EXPECT_EQ(info.capabilities, 0x01BDEFBFu);
  EXPECT_EQ(info.entry, &EngineEntry);
  EXPECT_EQ(info.supported[0], 70);
  EXPECT_EQ(info.supported[1 + 70], 17);

  // An open file stays open; a text that is not exactly "REGISTER" is an
  // option that does nothing.
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(Send(t, "REGISTER"), answer);
  EXPECT_NE(t.file.state, nullptr);
  EXPECT_EQ(Close(t), 0);
  EXPECT_EQ(Send(t, "register"), "");
  EXPECT_NE(t.file.state, nullptr);  // an option marked the state
}

TEST_F(SendTest, TheSupportedOperationsAreTheDispatchedOnesButTheInternal) {
  const std::set<int32_t> internal = {op::QUERY_KEY, op::CLEAR, op::BUILDevent, op::Internal91,
                                      op::INVIEW, op::ENDVIEW};
  std::set<int32_t> listed;
  for (uint8_t code : SupportedOperations()) EXPECT_TRUE(listed.insert(code).second) << int(code);
  for (int32_t code = 0; code < op::kCount; ++code) {
    const bool dispatched = FindOperation(code)->handler != nullptr;
    EXPECT_EQ(listed.count(code) != 0, dispatched && internal.count(code) == 0) << code;
  }
  const std::set<uint8_t> types(SupportedFieldTypes().begin(), SupportedFieldTypes().end());
  EXPECT_EQ(types, (std::set<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 19, 20, 21, 22, 24, 27}));
}

TEST_F(SendTest, FlagsReadsAndStoresTheTablesFlagsWord) {
  NamedFile t("F");
  ASSERT_EQ(Create(t), 0);
  EXPECT_EQ(Send(t, "FLAGS"), "");  // closed
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(Send(t, "FLAGS"), "0");
  EXPECT_EQ(Send(t, "flags=4097"), "0");
  EXPECT_EQ(Send(t, "FLAGS"), "4097");
  ASSERT_EQ(Close(t), 0);

  // Kept in the file; a file opened for reading reads it but cannot set it.
  ASSERT_EQ(Open(t, 0x40), 0);
  EXPECT_EQ(Send(t, "Flags"), "4097");
  int32_t error = 0;
  EXPECT_EQ(Send(t, "FLAGS=1", &error), "");
  EXPECT_EQ(error, ERR_ACCESS_DENIED);
  EXPECT_EQ(Send(t, "FLAGS"), "4097");
  EXPECT_EQ(Close(t), 0);
}

TEST_F(SendTest, PnmWalksTheTableNamesOfTheFile) {
  NamedFile a("F\\!ALPHA"), b("F\\!BETA");
  ASSERT_EQ(Create(a), 0);
  ASSERT_EQ(Create(b), 0);
  EXPECT_EQ(Send(a, "PNM="), "");  // closed
  ASSERT_EQ(Open(a), 0);
  EXPECT_EQ(Send(a, "PNM="), "ALPHA");
  EXPECT_EQ(Send(a, "PNM=ALPHA"), "BETA");
  EXPECT_EQ(Send(a, "xPNM=ALPHA"), "BETA");  // found anywhere in the text
  EXPECT_EQ(Send(a, "PNM=BETA"), "");
  EXPECT_EQ(Send(a, "pnm=ALPHA"), "");       // letter case as written
  EXPECT_EQ(Close(a), 0);
}

TEST_F(SendTest, OtherTextsDoNothingAndSucceed) {
  NamedFile t("F");
  for (const char* option : {"", "   ", "NOTHING", "ALLOWDETAILS"}) {
    int32_t error = -5;
    EXPECT_EQ(Send(t, option, &error), "") << option;
    EXPECT_EQ(error, 0) << option;
  }
  EXPECT_FALSE(Exists("F"));
}

}  // namespace
}  // namespace vantrose
