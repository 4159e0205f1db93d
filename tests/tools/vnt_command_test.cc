// vnt as a user runs it from a shell: exit statuses, "Error: ..." texts,
// and an encrypted file with and without its owner text in the environment.

#include <gtest/gtest.h>

#include "test_locations.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/tools/vnt_test_support.h"

namespace vantrose {
namespace {

using testing::RunProgram;

class VntCommandTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh types.vnt holding two records, written through EveryTypeFile.
  void SetUp() override {
    EveryTypeFile table(table_);
    ASSERT_EQ(table.Write(2), 0) << ErrorText();
  }
  void TearDown() override { ClearError(); }
  testing::ScratchDir scratch_;
  const std::string table_ = scratch_.File("types.vnt");
};

TEST_F(VntCommandTest, ExitStatuses) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;  // a part of what it writes
  };
  // Never created, so every verb given it must fail to open it.
  const std::string missing = scratch_.File("missing.vnt");
  // Status 0 is success or help, 2 a usage error found before any file is read, and 3 a file or
  // table that cannot be opened; a number too large for --limit is refused like one that is not a
  // number.
  const Case cases[] = {
      {{}, 2, "usage: vnt VERB"},
      {{"--help"}, 0, "vnt records FILE"},
      {{"records", "--help"}, 0, "--format csv|json|tsv"},
      {{"frobnicate", table_}, 2, "unknown verb frobnicate"},
      {{"records"}, 2, "a file name is needed"},
      {{"records", table_, table_}, 2, "one file name is taken"},
      {{"records", table_, "--format", "xml"}, 2, "--format is csv, json or tsv"},
      {{"records", table_, "--limit", "some"}, 2, "--limit takes a number"},
      {{"records", table_, "--limit", "99999999999999999999999"}, 2, "--limit takes a number"},
      {{"records", table_, "--colour"}, 2, "unknown option --colour"},
      {{"records", missing}, 3, "Error: File Not Found"},
      {{"records", table_ + "\\!NOSUCH"}, 3, "Error: File Not Found"},
      {{"tables", missing}, 3, "Error: File Not Found"},
      {{"schema", "--help"}, 0, "usage: vnt schema FILE"},
      {{"schema"}, 2, "a file name is needed"},
      {{"schema", missing}, 3, "Error: File Not Found"},
      {{"schema", table_ + "\\!NOSUCH"}, 3, "Error: File Not Found"},
      {{"check", missing}, 3, "Error: File Not Found"},
      {{"stats", missing}, 3, "Error: File Not Found"},
      {{"rebuild", missing}, 3, "Error: File Not Found"},
      {{"export", table_}, 2, "--sqlite OUT.db names the database"},
      {{"check", table_}, 0, "no problems in 1 table, 2 records and 2 index entries"},
      {{"records", table_, "--limit", "1", "--fields", "ID"}, 0, "ID\r\n1\r\n"},
  };
  for (const Case& c : cases) {
    // The built vnt binary runs as a process of its own, as from a shell, not through the
    // in-process Vnt helper.
    const testing::ProgramRun run = RunProgram(VANTROSE_VNT, c.arguments);
    std::string line;
    // The arguments are joined with spaces only to name the failing case in messages.
    for (const std::string& a : c.arguments) line += a + " ";
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << line << "\n" << run.output;
  }
}

TEST_F(VntCommandTest, EncryptedFileNeedsItsOwnerFromTheEnvironment) {
  const std::string path = scratch_.File("secret.vnt");
  const std::string owner = "Tr0ub4dor";
  {
    EveryTypeFile table(path);
    // The owner text and the encrypt attribute are set before Write, so the file is written
    // encrypted.
    table.file.owner = DeclaredText{owner.c_str(), TEXT_ZERO_TERMINATED};
    table.file.attributes |= DECL_ENCRYPT;
    ASSERT_EQ(table.Write(2), 0) << ErrorText();
  }
  const std::vector<std::string> arguments = {"records", path, "--fields", "ID,STR"};
  // The owner reaches vnt only through VANTROSE_OWNER in the child's environment.
  const testing::ProgramRun with = RunProgram(VANTROSE_VNT, arguments, {{"VANTROSE_OWNER", owner.c_str()}});
  EXPECT_EQ(with.status, 0) << with.output;
  // CSV rows end in CR LF, and a field holding a comma or quotes is quoted, with each inner quote
  // doubled.
  EXPECT_EQ(with.output, "ID,STR\r\n1,\"Caf\xC3\xA9, \"\"x\"\"\"\r\n2,\"Caf\xC3\xA9, \"\"x\"\"\"\r\n");

  // Without it (and no terminal to ask at) the file cannot be read; a wrong
  // one reads no better.
  for (const char* given : {static_cast<const char*>(nullptr), "wrong"}) {
    const testing::ProgramRun run = RunProgram(VANTROSE_VNT, arguments, {{"VANTROSE_OWNER", given}});
    EXPECT_EQ(run.status, 3) << run.output;
    // The run must fail with status 3 and its output must begin with "Error: ".
    EXPECT_EQ(run.output.rfind("Error: ", 0), 0u) << run.output;
  }
}

}  // namespace
}  // namespace vantrose
