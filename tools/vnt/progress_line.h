// The progress line of long verbs: a count redrawn in place on standard
// error when it is a terminal, as crzconv shows its count; nothing when
// standard error goes to a file or a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/terminal_ui.h"

namespace vantrose::vnt {

class ProgressLine {
 public:
  // `label` is the text before the count ("Checking record #:").
  explicit ProgressLine(const std::string& label);
  ~ProgressLine();  // ends the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The count, with the total when known (0: unknown).
  void Show(uint64_t count, uint64_t total = 0);

 private:
  std::unique_ptr<TerminalUserInterface> terminal_;
};

}  // namespace vantrose::vnt
