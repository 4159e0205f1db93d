/*
 * Reads a signed whole number from text, stopping at the first character that is not a digit.
 */
#include "engine/front/decimal_text.h"

namespace vantrose {

int64_t ReadDecimal(std::string_view text) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return 0;
  bool negative = false;
  // A sign without digits, such as "-", reads as 0.
  if (text[at] == '-' || text[at] == '+') negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // From 10^12 on, further digits are consumed but not added.
    if (value < 1'000'000'000'000) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

}  // namespace vantrose
