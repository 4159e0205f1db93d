// LOGOUT, COMMIT and ROLLBACK through the engine entry: files of two
// directories in one transaction, kept or dropped together, and the state
// rules around a transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/storage/transaction_set.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

class TransactionOperationsTest : public TransactionFilesTest {
 protected:

  static int32_t Add(TestFile& t, const char* title) {
    std::fill(t.buffer.begin(), t.buffer.end(), ' ');
    std::memcpy(t.buffer.data(), title, std::strlen(title));
    return Call(op::ADD, t);
  }
  static int32_t Records(TestFile& t) { return Result(op::RECORDSfile, t.file); }
  static std::string Send(TestFile& t, const std::string& option) {
    PushString(option);
    EXPECT_EQ(Result(op::SEND, t.file), 0) << option;
    EXPECT_EQ(Errors().code, 0) << option;
    return PopString();
  }
  // Both files enlisted, one record added to each, committed together.
  static void CommitOneRecordEach(TestFile& one, TestFile& two) {
    ASSERT_EQ(Open(one), 0);
    ASSERT_EQ(Open(two), 0);
    ASSERT_EQ(Call(op::LOGOUT, one), 0);
    ASSERT_EQ(Call(op::LOGOUT, two), 0);
    ASSERT_EQ(Add(one, "one"), 0);
    ASSERT_EQ(Add(two, "two"), 0);
    ASSERT_EQ(Call(op::COMMIT, one), 0);
    ASSERT_EQ(Call(op::COMMIT, two), 0);  // ends the second file's part
    ASSERT_EQ(Close(one), 0);
    ASSERT_EQ(Close(two), 0);
  }
};

TEST_F(TransactionOperationsTest, CommitKeepsTheChangesOfEveryFileAndRollbackNone) {
  for (const int32_t ending : {op::COMMIT, op::ROLLBACK}) {
    SCOPED_TRACE(ending == op::COMMIT ? "COMMIT" : "ROLLBACK");
    NamedFile one("one.vnt");
    NamedFile two("sub/two.vnt");
    ASSERT_EQ(Create(one), 0);
    ASSERT_EQ(Create(two), 0);
    ASSERT_EQ(Open(one), 0);
    ASSERT_EQ(Open(two), 0);
    ASSERT_EQ(Add(one, "kept before"), 0);
    ASSERT_EQ(Call(op::LOGOUT, one), 0);
    ASSERT_EQ(Call(op::LOGOUT, two), 0);
    ASSERT_EQ(Add(one, "first"), 0);
    ASSERT_EQ(Add(two, "second"), 0);
    ASSERT_EQ(Add(two, "third"), 0);
    EXPECT_EQ(Records(two), 2) << "the transaction sees its own changes";
    // The first call ends the transaction of every file; the second finds
    // nothing left to do and ends the second file's part.
    EXPECT_EQ(Call(ending, one), 0);
    EXPECT_EQ(Call(ending, two), 0);
    ASSERT_EQ(Close(one), 0);
    ASSERT_EQ(Close(two), 0);

    ASSERT_EQ(Open(one), 0);
    ASSERT_EQ(Open(two), 0);
    EXPECT_EQ(Records(one), ending == op::COMMIT ? 2 : 1);
    EXPECT_EQ(Records(two), ending == op::COMMIT ? 2 : 0);
    ASSERT_EQ(Close(one), 0);
    ASSERT_EQ(Close(two), 0);
    std::filesystem::remove(InDir("one.vnt"));
    std::filesystem::remove(InDir("sub/two.vnt"));
    std::filesystem::remove(InDir("vantrose.tcf"));
  }
}

TEST_F(TransactionOperationsTest, StateRulesAroundATransaction) {
  NamedFile one("one.vnt");
  ASSERT_EQ(Create(one), 0);
  ASSERT_EQ(Open(one), 0);

  // Without LOGOUT, COMMIT and ROLLBACK post nothing and change nothing.
  for (const int32_t ending : {op::COMMIT, op::ROLLBACK}) {
    PostError(ERR_FILE_NOT_FOUND);
    EngineEntry(ending, one.file, EngineArgs());  // the error state is not cleared first
    EXPECT_EQ(Errors().code, ERR_FILE_NOT_FOUND);
  }
  ASSERT_EQ(Call(op::LOGOUT, one), 0);
  EXPECT_EQ(Call(op::LOGOUT, one), ERR_LOGOUT_ACTIVE);
  ASSERT_EQ(Add(one, "pending"), 0);
  EXPECT_EQ(Close(one), ERR_LOGOUT_ACTIVE);
  EXPECT_EQ(Records(one), 1) << "still open, the change still pending";
  ASSERT_EQ(Call(op::LOCKfile, one), 0);
  EXPECT_EQ(Call(op::UNLOCK, one), ERR_LOGOUT_ACTIVE);
  EXPECT_EQ(Call(op::BUILDfile, one), ERR_LOGOUT_ACTIVE);
  ASSERT_EQ(Call(op::COMMIT, one), 0);
  EXPECT_EQ(Call(op::UNLOCK, one), 0);
  EXPECT_EQ(Close(one), 0);
  ASSERT_EQ(Open(one), 0);
  EXPECT_EQ(Records(one), 1);
  EXPECT_EQ(Close(one), 0);
}

// SEND "TCF" names one control file for every transaction of the process,
// whichever file it is sent to, and answers the name it replaces.
TEST_F(TransactionOperationsTest, SendTcfNamesTheControlFileOfEveryTransaction) {
  NamedFile one("one.vnt");
  NamedFile two("two.vnt");
  const struct {
    TestFile* file;
    const char* option;
    const char* answer;
  } steps[] = {
      {&one, "TCF", ""},  // none named at first
      {&one, "TCF=first.tcf", ""},
      {&two, "TCF", "first.tcf"},
      {&two, "tcf=other.tcf", ""},                  // letter case as written: no option
      {&two, "xTCF=sub/named.tcf", "first.tcf"},    // found anywhere in the text
      {&one, "TCF", "sub/named.tcf"},
  };
  for (const auto& step : steps) EXPECT_EQ(Send(*step.file, step.option), step.answer) << step.option;

  // Files of one directory commit through the named file, not the one
  // beside them.
  ASSERT_EQ(Create(one), 0);
  ASSERT_EQ(Create(two), 0);
  ASSERT_NO_FATAL_FAILURE(CommitOneRecordEach(one, two));
  EXPECT_TRUE(Exists(InDir("sub/named.tcf")));
  EXPECT_FALSE(Exists(InDir("vantrose.tcf")));

  // "TCF=" clears the name: the next transaction uses the file beside them.
  EXPECT_EQ(Send(one, "TCF="), "sub/named.tcf");
  EXPECT_EQ(Send(two, "TCF"), "");
  ASSERT_NO_FATAL_FAILURE(CommitOneRecordEach(one, two));
  EXPECT_TRUE(Exists(InDir("vantrose.tcf")));

  ASSERT_EQ(Open(one), 0);
  ASSERT_EQ(Open(two), 0);
  EXPECT_EQ(Records(one), 2);
  EXPECT_EQ(Records(two), 2);
  EXPECT_EQ(Close(one), 0);
  EXPECT_EQ(Close(two), 0);
}

}  // namespace
}  // namespace vantrose
