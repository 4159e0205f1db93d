// The converter's error report.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/user_interface.h"

namespace vantrose {

// 0 when the last operation succeeded (ERRORCODE is 0), nothing shown.
// Otherwise shows "Error: " and the error text in the modal message box,
// with `explanation` (plain words for what happened, or empty) after it,
// waits for OK and returns ERRORCODE, which the box leaves as it was.
int32_t CheckError(UserInterface& ui, std::string_view explanation = {});

}  // namespace vantrose
