// Numbers that arrive as text (option values, property numbers and values):
// leading blanks skipped, an optional sign, digits up to the first other
// character; text without digits reads as 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrose {

// The number, held below 10^12 (far past any 32-bit number) so that no
// text can overflow it.
int64_t ReadDecimal(std::string_view text);

}  // namespace vantrose
