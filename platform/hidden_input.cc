/*
 * Reads one line from the terminal with echo off, restoring the saved terminal settings after the
 * read however it ended.
 */
#include "platform/hidden_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace vantrose {

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
  line->clear();
  if (::isatty(STDIN_FILENO) != 1) return false;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios silent = saved;
  silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // ECHONL still echoes the Enter key's newline, so the next output starts on a fresh line.
  silent.c_lflag |= ECHONL;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) return false;
  bool got = false;
  for (int c; (c = std::getchar()) != EOF;) {
    got = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // True when any character was read, even a bare newline; false only when input ended first.
  return got;
}

}  // namespace vantrose
