/*
 * Splits a driver string into its options and tests whether one of them equals a given option
 * without regard to letter case. The whole text is split again on every question.
 */
#include "engine/front/driver_options.h"

namespace vantrose {
namespace {

// Only a to z change, and any other byte is compared as it is.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<std::string_view> DriverOptions(std::string_view driver_string) {
  std::vector<std::string_view> options;
  if (driver_string.empty()) return options;
  const bool slash_form = driver_string[0] == '/';
  const char separator = slash_form ? '/' : ',';
  // The leading slash is skipped, so "/X/Y" gives X and Y with no empty first option.
  size_t start = slash_form ? 1 : 0;
  bool quoted = false;
  for (size_t at = start; at < driver_string.size(); ++at) {
    const char c = driver_string[at];
    if (c == '"') {
      // An unclosed quote makes the rest of the text one option.
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      options.push_back(driver_string.substr(start, at - start));
      start = at + 1;
    }
  }
  // The last option is added after the loop, so "A," ends with an empty option and text without
  // separators gives one option.
  options.push_back(driver_string.substr(start));
  return options;
}

bool HasDriverOption(std::string_view driver_string, std::string_view option) {
  for (std::string_view candidate : DriverOptions(driver_string)) {
    // Options of a different length are passed over without comparing letters.
    if (candidate.size() != option.size()) continue;
    bool same = true;
    for (size_t i = 0; i < option.size() && same; ++i) same = Upper(candidate[i]) == Upper(option[i]);
    if (same) return true;
  }
  return false;
}

}  // namespace vantrose
