#include "platform/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/invariant.h"

namespace vantrose {
namespace {
FatalErrorDisplay g_display = nullptr;
}  // namespace

void SetFatalErrorDisplay(FatalErrorDisplay display) { g_display = display; }

void FatalRuntimeError(std::string_view text) {
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  if (g_display != nullptr) g_display(text);
  std::_Exit(3);
}

void InvariantBroken(const char* file, int line, const char* condition) {
  const std::string text =
      std::string("Invariant broken at ") + file + ":" + std::to_string(line) + ": " + condition;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (g_display != nullptr) g_display(text);
  // abort, not exit: a debugger, a core dump or a fuzzer stops right here.
  std::abort();
}

}  // namespace vantrose
