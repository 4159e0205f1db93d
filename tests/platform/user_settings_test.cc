/*
 * Checks how user settings are read from an INI file. The fixture creates a scratch file and
 * points VANTROSE_INI at it, and each test writes the text and then queries a section and key
 * through ReadProfileInt and ReadProfileString. The cases cover parsing rules and files that are
 * absent, unreadable or oversized. The last test checks the order in which SettingsFilePath picks
 * a path from the environment.
 */
#include "platform/user_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace vantrose {
namespace {

using testing::ScopedEnv;

class UserSettingsTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    testing::WriteBytes(path_, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // Members are initialised in declaration order: path_ needs scratch_ and ini_ needs path_, so
  // this order must be kept.
  testing::ScratchDir scratch_;
  const std::string path_ = scratch_.File("settings.ini");
  ScopedEnv ini_{"VANTROSE_INI", path_};
};

TEST_F(UserSettingsTest, ValuesOfTheSectionAsAnIniFileHoldsThem) {
  // The section is written in lower case and queried in upper case, and lines end in CR LF. An
  // earlier section also holds Profile=7, which must not be picked up.
  Write("; trace switches\r\n"
        "[Other]\r\n"
        "Profile=7\r\n"
        "[qxvantrose]\r\n"
        "  profile = 1 \r\n"
        "TraceFile=\"/tmp/with blanks.log\"\r\n"
        "Details=x\r\n"
        "Profile=9\r\n"
        "NoEquals\r\n"
        "# comment=2\r\n"
        "Negative=-12abc\r\n"
        "Huge=99999999999999\r\n"
        "Empty=\r\n"
        "[Last]\r\n"
        "TraceFile=other\r\n");
  struct Case {
    const char* key;
    int32_t number;            // ReadProfileInt with fallback -5
    std::optional<std::string> text;
  };
  // Huge exceeds int32 and reads as 2147483647. Negative reads its leading -12 and stops at the
  // letters. Empty gives 0 as a number but an empty string rather than nullopt.
  const Case cases[] = {
      {"Profile", 1, "1"},                     // names without regard to case; first one counts
      {"TraceFile", 0, "/tmp/with blanks.log"},  // quotes around the whole value dropped
      {"Details", 0, "x"},                     // not a number reads as 0
      {"Negative", -12, "-12abc"},
      {"Huge", 2147483647, "99999999999999"},
      {"Empty", 0, ""},
      {"NoEquals", -5, std::nullopt},          // not a key line
      {"comment", -5, std::nullopt},
      {"Missing", -5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileInt("QXVANTROSE", c.key, -5), c.number) << c.key;
    EXPECT_EQ(ReadProfileString("QXVANTROSE", c.key), c.text) << c.key;
  }
  // A section absent from the file gives nullopt, even for a key that exists in another section.
  EXPECT_EQ(ReadProfileString("Missing", "Profile"), std::nullopt);
}

TEST_F(UserSettingsTest, MissingOrUnreadableFileMeansTheDefault) {
  // Nothing has been written yet, so no file exists and the default is returned.
  EXPECT_EQ(ReadProfileInt("QXVANTROSE", "Profile", 3), 3);
  // A pipe is not read (reading it would wait for a writer).
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(ReadProfileInt("QXVANTROSE", "Profile", 3), 3);
}

TEST_F(UserSettingsTest, OnlyTheStartOfAHugeFileIsRead) {
  std::string text = "[QXVANTROSE]\nProfile=1\n";
  // The ';' padding starts a comment line right after the Profile line and brings the text to
  // exactly kMaxSettingsFileBytes, so Details lies wholly past the limit.
  text.resize(kMaxSettingsFileBytes, ';');
  text += "\nDetails=1\n";
  Write(text);
  EXPECT_EQ(ReadProfileInt("QXVANTROSE", "Profile", 0), 1);
  EXPECT_EQ(ReadProfileInt("QXVANTROSE", "Details", 0), 0);
}

TEST(SettingsFilePath, ExplicitThenConfigDirectoryThenHome) {
  {
    ScopedEnv ini("VANTROSE_INI", "/a/b.ini");
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    // VANTROSE_INI wins even when XDG_CONFIG_HOME is also set.
    EXPECT_EQ(SettingsFilePath(), "/a/b.ini");
  }
  // nullopt unsets the variable, and each ScopedEnv restores the earlier value when its scope
  // ends.
  ScopedEnv ini("VANTROSE_INI", std::nullopt);
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(SettingsFilePath(), "/cfg/vantrose.ini");
  }
  {
    // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to one under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "");
    EXPECT_EQ(SettingsFilePath(), "/home/u/.config/vantrose.ini");
  }
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  // With VANTROSE_INI, XDG_CONFIG_HOME and HOME all unset, the result is an empty path.
  EXPECT_EQ(SettingsFilePath(), "");
}

}  // namespace
}  // namespace vantrose
