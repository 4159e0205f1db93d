// A line typed at the terminal without echo, for texts that must not show
// on the screen or in the process list (an encrypted file's owner text).
//
// Offers: ReadHiddenLine. Needs: POSIX terminals (termios).
#pragma once

#include <string>

namespace vantrose {

// Writes `prompt` to standard error and reads one line from standard input
// with echo switched off (and back on afterwards). False, with nothing
// asked, when standard input is not a terminal; false too at the end of
// input.
bool ReadHiddenLine(const std::string& prompt, std::string* line);

}  // namespace vantrose
