// Numbers given on a command line, by the tools and the benchmarks.
//
// Offers: ParseDecimalArgument. Needs: nothing.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace vantrose {

// Reads `text` as decimal digits alone into *value. False for an empty
// text, a sign, a blank or any other character, and a number past 64 bits
// (which from_chars leaves unread but reports out of range): such a text is
// never taken for 0 or for a wrapped number.
inline bool ParseDecimalArgument(std::string_view text, uint64_t* value) {
  uint64_t read_value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, read_value);
  if (text.empty() || read.ptr != end || read.ec != std::errc()) return false;
  *value = read_value;
  return true;
}

}  // namespace vantrose
