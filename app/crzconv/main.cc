// crzconv: converts a version-2 Cratewise catalogue into a version-3 one.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/conversion.h"
#include "platform/desktop_ui.h"
#include "platform/terminal_ui.h"

namespace {
constexpr const char* kVersion = "crzconv 0.1 (Vantrose table files)";
}  // namespace

int main(int argc, char** argv) {
  using vantrose::CommandLine;
  // The parser sees only the arguments, without the program name.
  const CommandLine line =
      vantrose::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(vantrose::HelpText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::printf("%s\n", kVersion);
      return 0;
    case CommandLine::Action::Usage:
      std::fputs("crzconv: expected no arguments or SOURCE TARGET (see crzconv --help)\n", stderr);
      return vantrose::kExitUsage;
    case CommandLine::Action::Dialogs:
    case CommandLine::Action::Convert:
      break;
  }
  // The terminal interface is made only after help, version and usage have returned, since those
  // need none.
  vantrose::TerminalUserInterface terminal(stdin, stderr, vantrose::IsTerminal(stderr));
  if (line.action == CommandLine::Action::Convert) {
    // Names that fail CheckNamesFit end the run with kExitError before any conversion starts.
    if (!vantrose::CheckNamesFit(line, terminal)) return vantrose::kExitError;
    // The preset supplies the command line's source and target to the terminal interface. Both
    // live in this block until the run ends.
    vantrose::PresetNamesUserInterface preset(terminal, line.source, line.target);
    return vantrose::RunConverter(preset);
  }
  std::unique_ptr<vantrose::UserInterface> desktop = vantrose::MakeDesktopUserInterface();
  // With no arguments, the desktop interface runs the conversion when one can be made; otherwise
  // the terminal interface does.
  return vantrose::RunConverter(desktop ? *desktop : terminal);
}
