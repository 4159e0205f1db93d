// The driver string of a declared file read as a list of options.
//
// Two list forms: options separated by commas ("X,ALLOWDETAILS"), chosen
// when the text starts with any other character than "/", or options each
// introduced by a slash ("/X/ALLOWDETAILS"), chosen by a leading "/". A
// comma or slash inside double quotes does not separate, and the quotes
// stay part of the option. Options are taken as written: no blanks are
// dropped, so " ALLOWDETAILS" is an option of its own.
//
// Decision: the list is read whole on every question, rather than through
// one process-wide reader that remembers where it stopped in the last text:
// a reader shared by every file could answer a question about one file from
// the middle of another's text.
#pragma once

#include <string_view>
#include <vector>

namespace vantrose {

// The options of `driver_string`, in order; empty options (",," or "//")
// are kept as empty texts.
std::vector<std::string_view> DriverOptions(std::string_view driver_string);

// True when one option of `driver_string` equals `option` without regard to
// letter case (an option whose first letter differs never matches).
bool HasDriverOption(std::string_view driver_string, std::string_view option);

}  // namespace vantrose
