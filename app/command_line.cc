/*
 * Reads the command line and stands in for the file dialogs when both names are given.
 * ParseCommandLine picks the action, and CheckNamesFit refuses paths too long for the dialogs'
 * variable before anything runs. PresetNamesUserInterface answers the two file dialogs with the
 * given names and passes messages and progress on to the real display.
 */
#include "app/command_line.h"

#include <utility>

#include "app/declarations.h"
#include "app/plain_words.h"
#include "platform/file_system.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// The full path that a dialog gives for `name`.
std::string FullPath(const std::string& name) { return AbsolutePath(CurrentFileSystem(), name); }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Anything not matched below stays Usage: one plain name, three arguments, or a name starting
  // with '-' such as "-v x".
  if (arguments.empty()) {
    line.action = CommandLine::Action::Dialogs;
  } else if (arguments.size() == 1 && arguments[0] == "--help") {
    line.action = CommandLine::Action::Help;
  } else if (arguments.size() == 1 && arguments[0] == "--version") {
    line.action = CommandLine::Action::Version;
  } else if (arguments.size() == 2 && !arguments[0].empty() && !arguments[1].empty() &&
             arguments[0][0] != '-' && arguments[1][0] != '-') {
    line.action = CommandLine::Action::Convert;
    line.source = arguments[0];
    line.target = arguments[1];
  }
  return line;
}

std::string HelpText() {
  return "Usage: crzconv [SOURCE TARGET]\n"
         "Converts a version-2 Cratewise catalogue into a version-3 one: the money\n"
         "fields BUYPRICE and VALUE become two-place decimals, every other byte is\n"
         "copied, and the keys of the new catalogue are built.\n"
         "\n"
         "  crzconv                 choose both files in file dialogs (on the desktop,\n"
         "                          or as prompts when no display is available)\n"
         "  crzconv SOURCE TARGET   convert the catalogue SOURCE into TARGET\n"
         "  --help                  show this text\n"
         "  --version               show the version\n"
         "\n"
         "The source is first copied to crzconv.bak in the home directory.\n"
         "A BUYPRICE or VALUE beyond 99,999 either way does not fit version 3: it is\n"
         "stored as 99,999.99 or -99,999.99 and listed in TARGET.adjusted.txt.\n"
         "Exit status: 0 when no error was reported, 1 after a reported error,\n"
         "2 for a wrong command line, 3 when money values were changed that way.\n";
}

bool CheckNamesFit(const CommandLine& line, UserInterface& ui) {
  for (const std::string& name : {line.source, line.target}) {
    // Measured as the full path a dialog would give, so a short relative name still fails when the
    // current directory is deep.
    if (FullPath(name).size() > kFileNameLength) {
      ui.MessageBox("Error: " + std::string(MessageText(ERR_INVALID_FILENAME)),
                    PlainWords({ERR_INVALID_FILENAME, Finding::kPathTooLong}));
      return false;
    }
  }
  return true;
}

// Stored target first, so that back() yields the source for the first dialog.
PresetNamesUserInterface::PresetNamesUserInterface(UserInterface& display, std::string source,
                                                   std::string target)
    : display_(display), names_{std::move(target), std::move(source)} {}

bool PresetNamesUserInterface::FileDialog(std::string_view, std::string_view,
                                          std::string& variable, FileDialogMode) {
  // Any dialog after both names have been given counts as cancelled.
  if (names_.empty()) return false;
  const std::string name = FullPath(std::move(names_.back()));
  names_.pop_back();
  // Too long for the variable: that name is used up and the variable is left as it was, never cut.
  if (name.size() > variable.size()) return false;
  const size_t length = variable.size();
  variable = name;
  // The variable is fixed-width: the name is padded with blanks back to its old length, so "a.crz"
  // in a 10-character variable becomes "a.crz     ".
  variable.resize(length, ' ');
  return true;
}

void PresetNamesUserInterface::MessageBox(std::string_view text, std::string_view explanation) {
  // Everything but the file dialogs goes to the real display unchanged.
  display_.MessageBox(text, explanation);
}
void PresetNamesUserInterface::OpenProgress(const ProgressWindowSpec& spec) {
  display_.OpenProgress(spec);
}
void PresetNamesUserInterface::RefreshProgress(std::string_view count_text) {
  display_.RefreshProgress(count_text);
}
void PresetNamesUserInterface::Note(std::string_view line) { display_.Note(line); }
void PresetNamesUserInterface::CloseWindows() { display_.CloseWindows(); }

}  // namespace vantrose
