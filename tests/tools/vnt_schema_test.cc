// vnt schema: a table's stored definition in the trace log's declaration
// form, made back into a declaration from what the file stores.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/test_data.h"
#include "tests/support/golden.h"
#include "tests/tools/vnt_test_support.h"

namespace vantrose {
namespace {

class VntSchemaTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearError(); }
  // The schema of `path` with the file's own name written as FILE, so that
  // it reads the same wherever the test runs.
  static std::string Schema(const std::string& path) {
    const VntRun run = Vnt({"schema", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string text = run.out;
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "FILE");
    return text;
  }
  testing::ScratchDir scratch_;
};

// The catalogue written by another implementation: its 22 keys (two of
// them indexes without components), its fields and its two groups.
TEST_F(VntSchemaTest, TheCatalogueFixtureAsDeclared) {
  const std::string path = testing::CopyTestData(scratch_, "catalogue-v3-50.crz");
  testing::ExpectGolden("catalogue-v3-50.schema", Schema(path));
}

// Every kind of item: a group with its members and END, an array's DIM, a
// field over another (shown as a field of its own: the definition keeps
// offsets, not OVER), the memo and the BLOB, the key with its component.
TEST_F(VntSchemaTest, EveryKindOfItem) {
  const std::string path = scratch_.File("types.vnt");
  {
    EveryTypeFile table(path);
    ASSERT_EQ(table.Write(1), 0) << ErrorText();
  }
  const std::string schema = Schema(path);
  for (const char* part : {"FILE FILE,DRIVER('VANTROSE')", "KEY(+G:ID)", "DECIMAL(7,2)", "STRING(10)",
                           "CSTRING(8)", "PSTRING(8)", "G:PAIR", "GROUP", "LONG, DIM(3)", "MEMO(50)",
                           "BLOB"}) {
    EXPECT_NE(schema.find(part), std::string::npos) << part << "\n" << schema;
  }
  // Members of the group are indented one step further than it, and the
  // group ends before the array that follows it.
  const size_t pair = schema.find("G:PAIR"), left = schema.find("G:LEFT"), end = schema.find("END", pair),
               array = schema.find("G:ARR");
  ASSERT_NE(pair, std::string::npos);
  EXPECT_LT(pair, left);
  EXPECT_LT(left, end);
  EXPECT_LT(end, array);
  EXPECT_EQ(schema.find('\r'), std::string::npos) << "lines end with LF on a terminal";
}

}  // namespace
}  // namespace vantrose
