// Ground for tests that run the converter or use its two declarations on
// real catalogue files: a scratch directory per test holding the source
// ("old.crz") and the target ("new.crz"), with $HOME pointed into it for the
// run, since the converter writes its backup copy there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/declarations.h"
#include "engine/front/operations.h"
#include "runtime/error_state.h"
#include "tests/support/engine_calls.h"
#include "tests/support/files.h"

namespace vantrose {

// `Base` is ::testing::Test, or ::testing::TestWithParam<T> for a
// parameterised suite.
template <typename Base = ::testing::Test>
class ConverterTest : public Base {
 protected:
  void SetUp() override {
    const char* home = getenv("HOME");
    home_ = home != nullptr ? home : "";
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", home_.c_str(), 1);
    ClearError();
  }

  testing::ScratchDir scratch_;
  const std::filesystem::path dir_ = scratch_.path();
  const std::string source_ = scratch_.File("old.crz");
  const std::string target_ = scratch_.File("new.crz");

 private:
  std::string home_;
};

// One record of a catalogue made for a test: its title and money values;
// every other field blank or zero.
struct CatalogueRecord {
  std::string title;
  int32_t buy_price = 0;
  int32_t value = 0;
};

// Makes the version-2 catalogue `path` holding `records`, through the source
// declaration itself, keys built. Leaves the program's variables as at
// start-up. Answers 0 or the first error code.
inline int32_t WriteVersion2Catalogue(const std::string& path,
                                      const std::vector<CatalogueRecord>& records) {
  StartProgram();
  SetFileName(SourceName, path);
  REELBIN1.attributes |= DECL_CREATE;
  int32_t rc = Call(op::CREATE, REELBIN1);
  REELBIN1.attributes &= static_cast<uint8_t>(~DECL_CREATE);
  if (rc == 0) rc = Call(op::OPEN, REELBIN1, 0x22);
  for (size_t i = 0; rc == 0 && i < records.size(); ++i) {
    StartProgram();
    std::memcpy(InRecord.data(), records[i].title.data(), records[i].title.size());
    std::memcpy(InRecord.data() + kBuyPriceOffset, &records[i].buy_price, 4);
    std::memcpy(InRecord.data() + kValueOffset, &records[i].value, 4);
    rc = Call(op::APPEND, REELBIN1);
  }
  if (rc == 0) rc = Call(op::BUILDfile, REELBIN1);
  const int32_t closed = Call(op::CLOSE, REELBIN1);
  StartProgram();
  ClearError();
  return rc != 0 ? rc : closed;
}

}  // namespace vantrose
