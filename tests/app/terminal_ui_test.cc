/*
 * Each test drives the terminal interface with scripted answers read from an in-memory stream and
 * checks what it wrote to a temporary file. The fixture's Ui call builds a fresh interface over
 * new input but always the same output, so one test's Output holds everything shown across its Ui
 * calls. The cases run inside a scratch folder that holds one existing file, old.crz. They cover
 * open and save dialogs, progress shown to a log or redrawn on a terminal, where messages land,
 * preset names, and the choice of action from the command line.
 */
#include "platform/terminal_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_line.h"
#include "tests/support/files.h"

namespace vantrose {
namespace {

namespace fs = std::filesystem;

// A terminal interface over a scripted input and a captured output.
class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    // The dialogs need one file that already exists, so every test gets old.crz.
    std::ofstream(dir_ / "old.crz") << "x";
    out_ = std::tmpfile();
    // Kept so the destructor can return to it after a test has moved into the scratch folder.
    cwd_ = fs::current_path();
  }
  ~TerminalTest() override {
    // Done in the destructor body, which runs before members such as scratch_ are destroyed.
    fs::current_path(cwd_);
    if (in_ != nullptr) std::fclose(in_);
    std::fclose(out_);
  }
  TerminalUserInterface& Ui(const std::string& input, bool terminal = false) {
    input_ = input;
    // The stream reads input_'s own bytes, so input_ has to stay alive and unchanged while the
    // interface reads.
    in_ = ::fmemopen(input_.data(), input_.size(), "r");
    // emplace destroys any earlier interface before building the new one on the same out_.
    ui_.emplace(in_, out_, terminal);
    return *ui_;
  }
  std::string Output() {
    std::fflush(out_);
    std::string text;
    std::rewind(out_);
    // Reads from the start of the file each time, so the result is the whole output so far, not
    // only what was written since the last call.
    for (int c; (c = std::fgetc(out_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  static std::string Padded(std::string text, size_t length = 260) {
    // Dialog variables are fixed-width and filled with spaces, 260 wide unless a test asks for
    // another width.
    text.resize(length, ' ');
    return text;
  }

  testing::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  fs::path cwd_;
  std::string input_;
  std::FILE* in_ = nullptr;
  std::FILE* out_;
  std::optional<TerminalUserInterface> ui_;
};

TEST_F(TerminalTest, OpenDialogTakesOnlyAnExistingFileAsAFullPath) {
  const std::string missing = (dir_ / "missing.crz").string();
  std::string variable = Padded("");
  fs::current_path(dir_);
  // The answers run in order: the missing full path is refused, then the folder is refused, and
  // then the relative old.crz is taken and turned into a full path against dir_.
  EXPECT_TRUE(Ui(missing + "\n" + dir_.string() + "\nold.crz\n")
                  .FileDialog("Select File to Convert", "Cratewise|*.crz|ALL|*.*", variable,
                              FileDialogMode::Open));
  EXPECT_EQ(variable, Padded((dir_ / "old.crz").string()));
  const std::string shown = Output();
  EXPECT_NE(shown.find("Select File to Convert"), std::string::npos);
  // Each name|pattern pair of the filter is shown as "name (pattern)", and the pairs are joined
  // with commas.
  EXPECT_NE(shown.find("Cratewise (*.crz), ALL (*.*)"), std::string::npos);
  EXPECT_NE(shown.find(missing + " does not exist"), std::string::npos);
  EXPECT_NE(shown.find(" is a folder"), std::string::npos);
}

TEST_F(TerminalTest, EmptyAnswerOrEndOfInputCancelsAndKeepsTheVariable) {
  // A blank line, no input at all, and a blank line followed by a name each cancel at the first
  // answer.
  for (const std::string input : {"\n", "", "\nlater\n"}) {
    std::string variable = Padded("kept");
    EXPECT_FALSE(Ui(input).FileDialog("t", "ALL|*.*", variable, FileDialogMode::Save));
    EXPECT_EQ(variable, Padded("kept"));
  }
}

TEST_F(TerminalTest, SaveDialogAsksBeforeReplacingAndRefusesNamesThatDoNotFit) {
  const std::string existing = (dir_ / "old.crz").string();
  const std::string fresh = (dir_ / "new.crz").string();
  // The variable is existing.size() + 10 wide, and old.crz is 7 characters, so it has room for a
  // name of up to 17 characters in dir_; 40 characters is too long.
  const std::string too_long = (dir_ / std::string(40, 'n')).string();
  std::string variable = Padded("", existing.size() + 10);
  // The answers run in order: the name that is too long is refused, replacing the existing file is
  // declined with n, the path whose folder is missing is refused, and the fresh name is taken.
  EXPECT_TRUE(Ui(too_long + "\n" + existing + "\nn\n" + (dir_ / "nofolder" / "x").string() +
                 "\n" + fresh + "\n")
                  .FileDialog("Select Coverted File Name", "ALL|*.*", variable,
                              FileDialogMode::Save));
  EXPECT_EQ(variable, Padded(fresh, existing.size() + 10));
  const std::string shown = Output();
  EXPECT_NE(shown.find("longer than"), std::string::npos);
  EXPECT_NE(shown.find("already exists. Replace it?"), std::string::npos);
  EXPECT_NE(shown.find("does not exist"), std::string::npos);

  EXPECT_TRUE(Ui(existing + "\ny\n").FileDialog("t", "ALL|*.*", variable, FileDialogMode::Save));
  EXPECT_EQ(variable, Padded(existing, existing.size() + 10));
}

TEST_F(TerminalTest, ProgressDoesNotFloodALogButShowsTheLatestCount) {
  TerminalUserInterface& ui = Ui("");
  ProgressWindowSpec spec;
  spec.label = "Converting Record #:";
  ui.OpenProgress(spec);
  EXPECT_EQ(Output(), "");  // opened hidden
  for (int i = 1; i <= 100000; ++i) ui.RefreshProgress(std::to_string(i));
  ui.MessageBox("Error: Access Denied", "");
  ui.CloseWindows();
  const std::string shown = Output();
  // 100000 refreshes must come down to a few lines: the first count, the latest one, and the
  // message.
  EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), 4);
  EXPECT_NE(shown.find("Converting Record #: 1\n"), std::string::npos);
  EXPECT_NE(shown.find("Converting Record #: 100000\nError: Access Denied\n"), std::string::npos);
}

TEST_F(TerminalTest, ProgressOnATerminalIsRedrawnInPlace) {
  TerminalUserInterface& ui = Ui("", true);
  ProgressWindowSpec spec;
  spec.label = "Converting Record #:";
  ui.OpenProgress(spec);
  for (int i = 1; i <= 1000; ++i) ui.RefreshProgress(std::to_string(i));
  ui.CloseWindows();
  const std::string shown = Output();
  // 27 is the length of "\r" + the 20-character label + " 1000" + "\n", so this last redraw, ended
  // by CloseWindows, is at the very end of the output.
  EXPECT_EQ(shown.rfind("\rConverting Record #: 1000\n"), shown.size() - 27);
  // Each redraw starts with a carriage return on the same line, so only the close ends the line.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
}

// The status line is ended first; an explanation takes the next line, and
// a message without one takes a single line.
TEST_F(TerminalTest, MessageShowsItsExplanationOnTheNextLine) {
  TerminalUserInterface& ui = Ui("", true);
  ProgressWindowSpec spec;
  spec.label = "Converting Record #:";
  ui.OpenProgress(spec);
  ui.RefreshProgress("       3");
  ui.MessageBox("Error: Access Denied", "This is a folder.");
  ui.MessageBox("Error: File Not Found", "");
  EXPECT_EQ(Output(),
            "\rConverting Record #:        3\nError: Access Denied\nThis is a folder.\n"
            "Error: File Not Found\n");
}

TEST_F(TerminalTest, LatestProgressIsShownOnceTheCountStopsChanging) {
  TerminalUserInterface& ui = Ui("", true);
  ProgressWindowSpec spec;
  spec.label = "Converting Record #:";
  ui.OpenProgress(spec);
  for (int i = 1; i <= 1000; ++i) ui.RefreshProgress(std::to_string(i));
  ui.ShowLatestProgress();  // before the long commit and key build
  const std::string shown = Output();
  // The status line is left open, with no newline.
  EXPECT_EQ(shown.substr(shown.rfind('\r')), "\rConverting Record #: 1000");
  ui.ShowLatestProgress();  // nothing new to draw
  EXPECT_EQ(Output(), shown);
  ui.CloseWindows();
}

TEST(PresetNamesTest, AnswersBothNamesAsFullPathsAndNeverCutsOne) {
  TerminalUserInterface display(stdin, stderr, false);
  const std::string cwd = fs::current_path().string();
  PresetNamesUserInterface ui(display, "a/../src.crz", "/abs/dst.crz");
  std::string first(260, ' '), second(260, ' '), third(260, ' ');
  EXPECT_TRUE(ui.FileDialog("", "", first, FileDialogMode::Open));
  EXPECT_EQ(first.substr(0, first.find_last_not_of(' ') + 1), cwd + "/src.crz");
  EXPECT_TRUE(ui.FileDialog("", "", second, FileDialogMode::Save));
  // Comparing 13 characters includes one padding space, which shows that nothing follows the name.
  EXPECT_EQ(second.substr(0, 13), "/abs/dst.crz ");
  // Both preset names are used up, so a third dialog is refused.
  EXPECT_FALSE(ui.FileDialog("", "", third, FileDialogMode::Save));

  // A 301-character path cannot fit in 260 characters, so it is refused and the variable is left
  // unchanged.
  PresetNamesUserInterface long_names(display, "/" + std::string(300, 's'), "t");
  std::string variable(260, ' ');
  EXPECT_FALSE(long_names.FileDialog("", "", variable, FileDialogMode::Open));
  EXPECT_EQ(variable, std::string(260, ' '));
}

TEST(CommandLineTest, ChoosesTheActionFromTheArguments) {
  using Action = CommandLine::Action;
  const std::pair<std::vector<std::string>, Action> cases[] = {
      {{}, Action::Dialogs},
      {{"--help"}, Action::Help},
      {{"--version"}, Action::Version},
      {{"old.crz", "new.crz"}, Action::Convert},
      {{"old.crz"}, Action::Usage},
      {{"a", "b", "c"}, Action::Usage},
      {{"--help", "x"}, Action::Usage},
      {{"-x", "new.crz"}, Action::Usage},
      {{"", "new.crz"}, Action::Usage},
  };
  for (const auto& [arguments, action] : cases) {
    // PrintToString shows which argument list failed.
    EXPECT_EQ(ParseCommandLine(arguments).action, action) << ::testing::PrintToString(arguments);
  }
  const CommandLine line = ParseCommandLine({"old.crz", "new.crz"});
  EXPECT_EQ(line.source, "old.crz");
  EXPECT_EQ(line.target, "new.crz");
}

}  // namespace
}  // namespace vantrose
