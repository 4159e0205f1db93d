/*
 * Looks up ini keys by loading the settings file on every call, with its size capped, and scanning
 * it line by line. ReadSettingsFile resolves the path and loads the text. FindValue tracks the
 * current section and returns the first key that matches. ReadProfileInt parses that value and
 * saturates it to 32 bits. A file that cannot be opened, or is not a regular file, reads as
 * missing.
 */
#include "platform/user_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace vantrose {
namespace {

// Only blanks and tabs are trimmed, and an all-blank text gives an empty view.
std::string_view TrimSpace(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Only ASCII letters fold; any other byte must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The first kMaxSettingsFileBytes of the file; none when it cannot be read.
std::optional<std::string> ReadSettingsFile() {
  const std::string path = SettingsFilePath();
  if (path.empty()) return std::nullopt;
  // Non-blocking, and regular files only: a name that reaches a pipe or a
  // device must not hang the program that reads its settings.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  // The cap is checked before each read, so the last chunk can overshoot it by up to 4095 bytes;
  // the resize below cuts that off.
  while (text.size() < kMaxSettingsFileBytes) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // Any read error other than EINTR ends the loop, and the text read so far is still returned.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  if (text.size() > kMaxSettingsFileBytes) text.resize(kMaxSettingsFileBytes);
  return text;
}

std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  bool in_section = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without a closing bracket switches the section off, and text after the bracket is
      // ignored.
      in_section = close != std::string_view::npos &&
                   SameNameIgnoringCase(TrimSpace(line.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const size_t equals = line.find('=');
    // The key is everything before the first "=", so a value may itself contain "=".
    if (equals == std::string_view::npos) continue;
    if (!SameNameIgnoringCase(TrimSpace(line.substr(0, equals)), key)) continue;
    std::string_view value = TrimSpace(line.substr(equals + 1));
    // Quotes are removed only when both ends carry one: "\"abc\"" gives abc, while "\"abc" stays
    // as written.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string SettingsFilePath() {
  // A set but empty VANTROSE_INI still wins: the path is empty, and no settings are read.
  if (const char* explicit_path = std::getenv("VANTROSE_INI"); explicit_path != nullptr) {
    return explicit_path;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] != '\0') return std::string(config) + "/vantrose.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/vantrose.ini";
  return {};
}

std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key) {
  const std::optional<std::string> text = ReadSettingsFile();
  if (!text) return std::nullopt;
  return FindValue(*text, section, key);
}

int32_t ReadProfileInt(std::string_view section, std::string_view key, int32_t fallback) {
  const std::optional<std::string> value = ReadProfileString(section, key);
  if (!value) return fallback;
  std::string_view digits = *value;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int64_t number = 0;
  for (char c : digits) {
    // Parsing stops at the first non-digit, so "12ab" reads as 12, and "abc" or "-" reads as 0.
    if (c < '0' || c > '9') break;
    // Held just past the 32-bit range so that it cannot overflow.
    if (number <= std::numeric_limits<int32_t>::max()) number = number * 10 + (c - '0');
  }
  // The magnitude stops growing just above 2147483647, so negation stays within int64 and the
  // clamp picks the right bound: "-99999999999" stops at 9999999999 and returns -2147483648.
  if (negative) number = -number;
  if (number > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (number < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(number);
}

}  // namespace vantrose
