// The project's test data (tests/data): files written by another
// implementation of the format, with the record images they must read as.
// A test that may change such a file works on its own copy.
#pragma once

#include <filesystem>
#include <string>

#include "test_locations.h"
#include "tests/support/files.h"

namespace vantrose::testing {

inline std::string TestDataPath(const std::string& name) { return std::string(VANTROSE_TEST_DATA) + "/" + name; }

// A copy of tests/data/<name> under the same name in `scratch`.
inline std::string CopyTestData(const ScratchDir& scratch, const std::string& name) {
  const std::string copy = scratch.File(name);
  std::filesystem::copy_file(TestDataPath(name), copy);
  return copy;
}

}  // namespace vantrose::testing
