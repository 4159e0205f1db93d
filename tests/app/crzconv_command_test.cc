// crzconv run from a shell as `crzconv SOURCE TARGET`: what it writes on
// standard error after the count, and its exit status.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "app/conversion.h"
#include "tests/support/converter_test.h"
#include "tests/support/run_program.h"
#include "test_locations.h"

namespace vantrose {
namespace {

using testing::ProgramRun;
using testing::RunProgram;

using CrzconvCommandTest = ConverterTest<>;

TEST_F(CrzconvCommandTest, ReportsAfterTheCountAndAnswersTheExitStatus) {
  struct Case {
    const char* name;
    std::vector<CatalogueRecord> records;
    std::string home;
    int status;
    std::string tail;  // the output's last lines
  };
  const std::string list = target_ + ".adjusted.txt";
  const std::string no_home = dir_.string() + "/gone";
  const Case cases[] = {
      {"in range", {{"One", 12, 99999}, {"Two", -99999, 0}}, dir_.string(), kExitConverted,
       "Converting Record #: 2\n"},
      // The run goes on without a backup, as before, and says so.
      {"no home folder", {{"One", 12, 99999}, {"Two", -99999, 0}}, no_home, kExitConverted,
       "Converting Record #: 2\n"
       "No backup copy was made at " + no_home + "/crzconv.bak: Path Not Found.\n"},
      {"money beyond the range",
       {{"One", 100000, 0}, {"Two", 5, 5}, {"Three", INT32_MIN, INT32_MAX}},
       dir_.string(),
       kExitMoneyAdjusted,
       "Converting Record #: 3\n"
       "2 records had money values outside the range of version 3.\n"
       "Each such value was stored as the nearest value in range, 99,999.99 or -99,999.99. "
       "The records, their fields and original values are listed in " + list + ".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(WriteVersion2Catalogue(source_, c.records), 0);
    const ProgramRun run =
        RunProgram(VANTROSE_CRZCONV, {source_, target_}, {{"HOME", c.home.c_str()}});
    EXPECT_EQ(run.status, c.status) << run.output;
    ASSERT_GE(run.output.size(), c.tail.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - c.tail.size()), c.tail);
  }
}

}  // namespace
}  // namespace vantrose
