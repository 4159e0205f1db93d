#include "tools/vnt/progress_line.h"

namespace vantrose::vnt {

ProgressLine::ProgressLine(const std::string& label) {
  if (!IsTerminal(stderr)) return;
  terminal_ = std::make_unique<TerminalUserInterface>(stdin, stderr, true);
  ProgressWindowSpec spec;
  spec.label = label;
  terminal_->OpenProgress(spec);
}

ProgressLine::~ProgressLine() {
  if (terminal_ == nullptr) return;
  terminal_->ShowLatestProgress();
  terminal_->CloseWindows();
}

void ProgressLine::Show(uint64_t count, uint64_t total) {
  if (terminal_ == nullptr) return;
  // The terminal redraws at most ten times a second; the text is made only
  // every 256 counts so that a fast loop does not pay for it each time.
  if ((count & 0xFF) != 0 && count != total) return;
  std::string text = std::to_string(count);
  if (total != 0) text += " of " + std::to_string(total);
  terminal_->RefreshProgress(text);
}

}  // namespace vantrose::vnt
