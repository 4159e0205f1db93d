// Golden files: expected outputs kept byte for byte in the test data
// (tests/data/<name>). A test compares what it made with its golden file;
// run with VANTROSE_UPDATE_GOLDEN=1 in the environment to write the files
// anew after a deliberate change of format, and review the difference.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/test_data.h"

namespace vantrose::testing {

inline void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = TestDataPath(name);
  const char* update = getenv("VANTROSE_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return;
  }
  const std::string expected = Contents(path);
  ASSERT_FALSE(expected.empty()) << "no golden file " << path;
  EXPECT_EQ(text, expected) << "differs from " << path;
}

}  // namespace vantrose::testing
