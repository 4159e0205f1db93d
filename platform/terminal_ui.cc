/*
 * Implements the interface on two stdio streams: dialogs prompt until a path is accepted or the
 * user cancels, messages print as lines, and progress is a status line. line_open_ marks a
 * carriage-return line that has no newline yet, and EndProgressLine ends it before other output.
 * drawn_current_ marks whether the latest count, which the redraw interval may hold back, is
 * already written. OpenProgress must come first, because refreshes are ignored until it has run.
 */
#include "platform/terminal_ui.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_system.h"

namespace vantrose {
namespace {

constexpr auto kTerminalRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kLogLineInterval = std::chrono::seconds(10);

// "Cratewise|*.crz|ALL|*.*" as "Cratewise (*.crz), ALL (*.*)".
std::string DescribeFilters(std::string_view filters) {
  std::string out;
  size_t start = 0;
  bool description = true;
  // The loop runs while start <= size so that the part after the last bar is handled. An empty
  // filter string gives an empty description.
  while (start <= filters.size()) {
    size_t bar = filters.find('|', start);
    if (bar == std::string_view::npos) bar = filters.size();
    const std::string_view part = filters.substr(start, bar - start);
    if (description) {
      if (!out.empty()) out += ", ";
      out += part;
    } else {
      out += " (" + std::string(part) + ")";
    }
    description = !description;
    start = bar + 1;
  }
  return out;
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

TerminalUserInterface::TerminalUserInterface(std::FILE* in, std::FILE* out, bool out_is_terminal)
    : in_(in), out_(out), out_is_terminal_(out_is_terminal) {}

bool TerminalUserInterface::ReadLine(std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(in_)) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A final line without a newline still counts; only end of input with nothing read reports
  // false.
  return c != EOF || !line.empty();
}

bool TerminalUserInterface::Acceptable(const std::string& path, FileDialogMode mode) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A folder is refused in either mode, before the mode is looked at.
  if (exists && S_ISDIR(st.st_mode)) {
    std::fprintf(out_, "  %s is a folder.\n", path.c_str());
    return false;
  }
  if (mode == FileDialogMode::Open) {
    if (!exists) std::fprintf(out_, "  %s does not exist.\n", path.c_str());
    return exists;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat folder_st;
  if (::stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) {
    std::fprintf(out_, "  The folder %s does not exist.\n", folder.c_str());
    return false;
  }
  if (!exists) return true;
  std::fprintf(out_, "  %s already exists. Replace it? [y/N] ", path.c_str());
  std::fflush(out_);
  std::string answer;
  // End of input at this question declines the replacement, and so does any answer other than y, Y
  // or yes.
  if (!ReadLine(answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

bool TerminalUserInterface::FileDialog(std::string_view title, std::string_view filters,
                                       std::string& variable, FileDialogMode mode) {
  // Ends a status line left open, so that the prompt starts on a line of its own.
  EndProgressLine();
  std::fprintf(out_, "%.*s\n  file types: %s\n", static_cast<int>(title.size()), title.data(),
               DescribeFilters(filters).c_str());
  for (;;) {
    std::fprintf(out_, "  name (empty to cancel): ");
    std::fflush(out_);
    std::string name;
    if (!ReadLine(name) || name.empty()) {
      std::fputc('\n', out_);
      return false;
    }
    // The length check comes after AbsolutePath has expanded the name, so a short relative name
    // can still be refused once the directory is prefixed.
    const std::string path = AbsolutePath(CurrentFileSystem(), name);
    // A cut path would name another file: a name that does not fit is refused.
    if (path.size() > variable.size()) {
      std::fprintf(out_, "  The name is longer than %zu characters.\n", variable.size());
      continue;
    }
    if (!Acceptable(path, mode)) continue;
    const size_t length = variable.size();
    // Pads with blanks: a 12-character variable and the path "/tmp/a.crz" give "/tmp/a.crz  ".
    variable = path;
    variable.resize(length, ' ');
    return true;
  }
}

void TerminalUserInterface::MessageBox(std::string_view text, std::string_view explanation) {
  // A count held back by the interval is drawn first, so the message follows the latest figure.
  if (progress_visible_ && !drawn_current_) DrawProgress();
  EndProgressLine();
  std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
  if (!explanation.empty()) {
    std::fprintf(out_, "%.*s\n", static_cast<int>(explanation.size()), explanation.data());
  }
  std::fflush(out_);
}

void TerminalUserInterface::Note(std::string_view line) {
  MessageBox(line, {});
}

void TerminalUserInterface::OpenProgress(const ProgressWindowSpec& spec) {
  progress_label_ = spec.label;
  progress_open_ = true;
  progress_visible_ = false;
}

void TerminalUserInterface::RefreshProgress(std::string_view count_text) {
  if (!progress_open_) return;
  count_text_.assign(count_text);
  drawn_current_ = false;
  const Clock::time_point now = Clock::now();
  const auto interval = out_is_terminal_ ? Clock::duration(kTerminalRedrawInterval)
                                         : Clock::duration(kLogLineInterval);
  // The first refresh always draws. Later ones draw only when the interval has passed since the
  // last draw (100 ms on a terminal, 10 s otherwise), and otherwise they only store the text.
  if (!progress_visible_ || now - last_draw_ >= interval) {
    progress_visible_ = true;
    last_draw_ = now;
    DrawProgress();
  }
}

void TerminalUserInterface::ShowLatestProgress() {
  if (progress_visible_ && !drawn_current_) DrawProgress();
}

void TerminalUserInterface::DrawProgress() {
  if (out_is_terminal_) {
    std::fprintf(out_, "\r%s %s", progress_label_.c_str(), count_text_.c_str());
    line_open_ = true;
  } else {
    // Skips the leading blanks of a right-aligned count in a log line: "       1" prints as "1",
    // while an all-blank text prints whole.
    const size_t digits = count_text_.find_first_not_of(' ');
    std::fprintf(out_, "%s %s\n", progress_label_.c_str(),
                 count_text_.c_str() + (digits == std::string::npos ? 0 : digits));
  }
  drawn_current_ = true;
  std::fflush(out_);
}

void TerminalUserInterface::EndProgressLine() {
  if (!line_open_) return;
  std::fputc('\n', out_);
  line_open_ = false;
}

void TerminalUserInterface::CloseWindows() {
  if (progress_visible_ && !drawn_current_) DrawProgress();
  EndProgressLine();
  std::fflush(out_);
  // Both flags are reset, so later refreshes are ignored until OpenProgress runs again.
  progress_open_ = false;
  progress_visible_ = false;
}

}  // namespace vantrose
