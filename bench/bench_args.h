// The benchmarks' command-line counts. A count is decimal digits alone,
// from 1 to a most the benchmark names; anything else (a word, a sign, 0,
// a count past the most) ends the run with its usage line rather than
// running on a count of 0 or a wrapped one, which would divide by zero or
// ask for memory without end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/decimal_argument.h"

namespace vantrose::bench {

inline uint64_t CountArgument(const char* text, uint64_t most, const char* usage) {
  uint64_t value = 0;
  if (!ParseDecimalArgument(text, &value) || value == 0 || value > most) {
    std::fprintf(stderr, "not a count from 1 to %llu: \"%s\"\nusage: %s\n", static_cast<unsigned long long>(most),
                 text, usage);
    std::exit(2);
  }
  return value;
}

}  // namespace vantrose::bench
