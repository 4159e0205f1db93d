// Money values at the edges of what version 3 holds, converted through the
// engine: values beyond 99,999 either way are stored as the nearest value in
// range, listed beside the target and reported once; a catalogue without
// such values gets neither a message nor a list.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/adjusted_money.h"
#include "app/assign_record.h"
#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/operations.h"
#include "platform/scripted_ui.h"
#include "runtime/error_state.h"
#include "tests/support/converter_test.h"
#include "test_locations.h"

namespace vantrose {
namespace {

using testing::Contents;

class MoneyRangeTest : public ConverterTest<> {
 protected:
  // The money bytes (BUYPRICE then VALUE) of every record of the target.
  std::vector<std::vector<uint8_t>> TargetMoney() {
    std::vector<std::vector<uint8_t>> money;
    SetFileName(TargetName, target_);
    EXPECT_EQ(Call(op::OPEN, REELBIN2, kConversionOpenMode), 0);
    EXPECT_EQ(Call(op::SETfile, REELBIN2), 0);
    while (Call(op::NEXT, REELBIN2) == 0) {
      std::vector<uint8_t> bytes(MovRecord.begin() + kBuyPriceOffset,
                                 MovRecord.begin() + kBuyPriceOffset + 4);
      bytes.insert(bytes.end(), MovRecord.begin() + kValueOffset, MovRecord.begin() + kValueOffset + 4);
      money.push_back(bytes);
    }
    EXPECT_EQ(Call(op::CLOSE, REELBIN2), 0);
    return money;
  }

  int Convert(ScriptedUserInterface& ui) {
    ui.Confirm(source_);
    ui.Confirm(target_);
    return RunConverter(ui);
  }

  const std::string list_ = target_ + ".adjusted.txt";
};

TEST_F(MoneyRangeTest, ValuesBeyondTheRangeAreStoredAtItsEdgeListedAndReported) {
  ASSERT_EQ(WriteVersion2Catalogue(source_, {{"In range", 99999, -99999},
                                             {"Just over", 100000, 0},
                                             {"Just under", 12, -100000},
                                             {"Extremes \xE9t\xE9\n", INT32_MAX, INT32_MIN}}),
            0);
  ScriptedUserInterface ui;
  EXPECT_EQ(Convert(ui), kExitMoneyAdjusted);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0], "3 records had money values outside the range of version 3.");
  EXPECT_EQ(ui.explanations()[0],
            "Each such value was stored as the nearest value in range, 99,999.99 or -99,999.99. "
            "The records, their fields and original values are listed in " + list_ + ".");
  EXPECT_EQ(TargetMoney(), (std::vector<std::vector<uint8_t>>{
                               {0x09, 0x99, 0x99, 0x00, 0xF9, 0x99, 0x99, 0x00},
                               {0x09, 0x99, 0x99, 0x99, 0x00, 0x00, 0x00, 0x00},
                               {0x00, 0x00, 0x12, 0x00, 0xF9, 0x99, 0x99, 0x99},
                               {0x09, 0x99, 0x99, 0x99, 0xF9, 0x99, 0x99, 0x99},
                           }));
  // Records by their number in the source (the file's counter gave 1 to the
  // table, so the records are 2 to 5); the title is UTF-8 on one line.
  EXPECT_EQ(Contents(list_),
            "Money values outside the range of version 3 (-99,999.99 to 99,999.99),\n"
            "each stored as the nearest value in range.\n"
            "Converted catalogue: " + target_ + "\n"
            "\n"
            "    Record  Field     Original value  Stored as   Title\n"
            "         3  BUYPRICE         100,000  99,999.99   Just over\n"
            "         4  VALUE           -100,000  -99,999.99  Just under\n"
            "         5  BUYPRICE   2,147,483,647  99,999.99   Extremes \xC3\xA9t\xC3\xA9?\n"
            "         5  VALUE     -2,147,483,648  -99,999.99  Extremes \xC3\xA9t\xC3\xA9?\n");
}

TEST_F(MoneyRangeTest, ACatalogueWithoutSuchValuesGetsNoMessageAndNoList) {
  std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", source_);
  ScriptedUserInterface ui;
  EXPECT_EQ(Convert(ui), kExitConverted);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(Count, 50u);
  EXPECT_FALSE(std::filesystem::exists(list_));
}

TEST(AdjustedMoneyListPathTest, IsBesideTheFileThatTheEngineWrites) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"/data/new.crz", "/data/new.crz.adjusted.txt"},
      {"/data/new.crz\\!parts", "/data/new.crz.adjusted.txt"},
      {"/data/new", "/data/new.VNT.adjusted.txt"},  // the engine's default extension
      {"new.crz", cwd + "/new.crz.adjusted.txt"},
      {"", ""},
  };
  for (const auto& [target, list] : cases) {
    EXPECT_EQ(AdjustedMoneyListPath(target), list) << target;
  }
}

}  // namespace
}  // namespace vantrose
