// A catalogue that its owner may only read (made read-only, or on
// read-only media) converts: the conversion only reads its source. One that
// the user may not read at all is reported in words that say so. Both run
// as an ordinary account, since root may open any file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/assign_record.h"
#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/operations.h"
#include "platform/scripted_ui.h"
#include "runtime/error_state.h"
#include "tests/support/converter_test.h"
#include "tests/support/ordinary_account.h"
#include "test_locations.h"

namespace vantrose {
namespace {

using testing::Contents;

class ReadOnlySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", source_);
    StartProgram();
    ClearError();
  }
  void TearDown() override { ClearError(); }

  // Runs the converter as the ordinary account, $HOME in the scratch
  // directory. Answers 0 when it ended with `status` and showed exactly the
  // messages `texts` with the explanations `words`; another number says
  // what differed.
  int ConvertAsOrdinaryAccount(int status, const std::vector<std::string>& texts,
                               const std::vector<std::string>& words) {
    return testing::RunAsOrdinaryAccount([&] {
      setenv("HOME", scratch_.path().c_str(), 1);
      ScriptedUserInterface ui;
      ui.Confirm(source_);
      ui.Confirm(target_);
      if (RunConverter(ui) != status) return 1;
      if (ui.messages() != texts) return 2;
      return ui.explanations() == words ? 0 : 3;
    });
  }

  testing::AccountScratchDir scratch_;
  const std::string source_ = scratch_.File("old.crz");
  const std::string target_ = scratch_.File("new.crz");
};

TEST_F(ReadOnlySourceTest, ACatalogueItsOwnerMayOnlyReadConverts) {
  ASSERT_TRUE(testing::HandOver(source_, 0444));
  const std::string before = Contents(source_);
  EXPECT_EQ(ConvertAsOrdinaryAccount(kExitConverted, {}, {}), 0);
  EXPECT_EQ(Contents(source_), before);

  // The target holds every record of the source, converted, in order.
  std::vector<std::string> records;
  SetFileName(SourceName, source_);
  ASSERT_EQ(Call(op::OPEN, REELBIN1, kReadOnlySourceOpenMode), 0);
  ASSERT_EQ(Call(op::SETfile, REELBIN1), 0);
  while (Call(op::NEXT, REELBIN1) == 0) {
    AssignRecord();
    records.emplace_back(reinterpret_cast<const char*>(MovRecord.data()), kCatalogueRecordLength);
  }
  EXPECT_EQ(Call(op::CLOSE, REELBIN1), 0);
  ASSERT_EQ(records.size(), 50u);
  SetFileName(TargetName, target_);
  ASSERT_EQ(Call(op::OPEN, REELBIN2, kConversionOpenMode), 0);
  ASSERT_EQ(Call(op::SETfile, REELBIN2), 0);
  for (const std::string& expected : records) {
    ASSERT_EQ(Call(op::NEXT, REELBIN2), 0);
    ASSERT_EQ(std::memcmp(MovRecord.data(), expected.data(), kCatalogueRecordLength), 0);
  }
  EXPECT_EQ(Call(op::NEXT, REELBIN2), ERR_RECORD_NOT_AVAILABLE);
  EXPECT_EQ(Call(op::CLOSE, REELBIN2), 0);
}

TEST_F(ReadOnlySourceTest, ACatalogueTheUserMayNotReadIsReportedInWords) {
  ASSERT_TRUE(testing::HandOver(source_, 0000));
  EXPECT_EQ(ConvertAsOrdinaryAccount(
                kExitError, {"Error: Access Denied"},
                {"You may not read this file: its permissions do not allow it. Ask its owner for "
                 "access, or convert a copy that you may read."}),
            0);
  EXPECT_FALSE(std::filesystem::exists(target_));
}

}  // namespace
}  // namespace vantrose
