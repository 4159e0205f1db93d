/*
 * Plays back a queue of prepared dialog answers and records every call as a journal entry, in its
 * own list and also in a shared journal when one was given. Dialogs take answers front first,
 * messages keep text and explanation in parallel vectors, and progress calls only store the count
 * text and flip the visible flag.
 */
#include "platform/scripted_ui.h"

#include <utility>

namespace vantrose {

ScriptedUserInterface::ScriptedUserInterface(std::vector<std::string>* journal)
    : journal_(journal) {}

void ScriptedUserInterface::Confirm(std::string path) { answers_.emplace_back(std::move(path)); }
void ScriptedUserInterface::Cancel() { answers_.emplace_back(std::nullopt); }

// The shared journal gets a copy before the entry is moved into the own list, so both hold the
// same text.
void ScriptedUserInterface::Journal(std::string entry) {
  if (journal_ != nullptr) journal_->push_back(entry);
  entries_.push_back(std::move(entry));
}

bool ScriptedUserInterface::FileDialog(std::string_view title, std::string_view filters,
                                       std::string& variable, FileDialogMode mode) {
  Journal(std::string(mode == FileDialogMode::Open ? "dialog open " : "dialog save ") +
       std::string(title));
  last_filters_.assign(filters);
  // Trailing blanks are cut from the initial name: "a.crz   " gives "a.crz", and an all-blank
  // variable gives an empty name because npos plus one wraps to 0.
  last_initial_name_ = variable.substr(0, variable.find_last_not_of(' ') + 1);
  std::optional<std::string> answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  // An empty queue and a queued Cancel both return false with the variable untouched.
  if (!answer) return false;
  // As a real dialog does: cut or blank-padded to the variable's length.
  const size_t length = variable.size();
  variable = answer->substr(0, length);
  variable.resize(length, ' ');
  return true;
}

void ScriptedUserInterface::MessageBox(std::string_view text, std::string_view explanation) {
  messages_.emplace_back(text);
  explanations_.emplace_back(explanation);
  Journal("message " + std::string(text) +
       (explanation.empty() ? "" : " / " + std::string(explanation)));
}

void ScriptedUserInterface::OpenProgress(const ProgressWindowSpec& spec) {
  progress_spec_ = spec;
  Journal("progress open");
}

void ScriptedUserInterface::RefreshProgress(std::string_view count_text) {
  count_text_.assign(count_text);
  progress_visible_ = true;
  Journal("refresh " + count_text_);
}

void ScriptedUserInterface::Note(std::string_view line) { Journal("note " + std::string(line)); }

void ScriptedUserInterface::CloseWindows() {
  progress_visible_ = false;
  Journal("close");
}

}  // namespace vantrose
