// Per-user settings: the user's initialisation file, read as an ordinary
// ini file of sections ("[QXVANTROSE]") and keys ("Profile=1").
//
// The file is $VANTROSE_INI when that is set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/vantrose.ini. A missing file, section
// or key means the caller's default. Section and key names compare without
// regard to letter case; blanks around names and values are dropped, and a
// value wholly inside double quotes loses them; lines starting with ";" or
// "#" are comments; the first occurrence of a key in a section counts.
//
// Every call reads the file anew (settings are read seldom: when a file's
// engine state is made), so a change to the file applies to the next state.
// At most kMaxSettingsFileBytes of the file are read: whatever the file
// holds, the memory used is bounded.
//
// Offers: ReadProfileInt, ReadProfileString, SettingsFilePath.
// Needs: POSIX files and the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrose {

inline constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// The path of the settings file; empty when neither variable gives one.
std::string SettingsFilePath();

// The value of `key` in `section`, or none when the file, the section or
// the key is missing.
std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key);

// The value of `key` in `section` as a decimal integer (an optional sign,
// then digits; anything that is not a number reads as 0, a number beyond
// 32 bits as the nearest 32-bit value), or `fallback` when the key is
// missing.
int32_t ReadProfileInt(std::string_view section, std::string_view key, int32_t fallback);

}  // namespace vantrose
