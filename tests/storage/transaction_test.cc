// Transactions across files: where the control file lies and what the
// coordinators name, identifiers already taken, ROLLBACK, and how recovery
// decides a pending log by its coordinator and control file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "tests/storage/transaction_fixture.h"

namespace vantrose::testing {
namespace {

namespace fs = std::filesystem;

// Every file of `files` enlisted, changed and committed as one transaction.
struct Committed {
  int32_t result = -1;
  std::vector<Coordinator> coordinators;  // of each file, as committed
};

class TransactionPlacementTest : public TransactionTest {
 protected:
  Committed CommitTogether(const std::vector<std::string>& files, std::vector<size_t> changed) {
    Committed committed;
    OpenAll(files);
    for (size_t i = 0; i < files.size(); ++i) Fill(i, 20);
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(TxnEnlist(ProcessTransactionSet(), store(i)), 0);
      EXPECT_EQ(EnterWriteMode(store(i)), 0);
    }
    for (size_t i : changed) Change(i, 1);
    committed.result = TxnCommit(ProcessTransactionSet());
    for (size_t i = 0; i < files.size(); ++i) {
      Coordinator coordinator;
      if (!FindCoordinator(store(i), &coordinator)) coordinator.identifier = 0;
      committed.coordinators.push_back(coordinator);
    }
    return committed;
  }
};

TEST_F(TransactionPlacementTest, OneChangedFileCommitsAloneWithoutAControlFile) {
  const Committed committed = CommitTogether({"a/one.vnt", "b/two.vnt"}, {1});
  EXPECT_EQ(committed.result, 0);
  EXPECT_EQ(committed.coordinators[1].identifier, 0u) << "no coordinator";
  EXPECT_FALSE(fs::exists(Path("a/vantrose.tcf")));
  EXPECT_FALSE(fs::exists(Path("b/vantrose.tcf")));
  const Contents changed = Records(store(1));
  OpenAll({"a/one.vnt", "b/two.vnt"});
  EXPECT_EQ(Records(store(1)), changed);
}

// Where the one control file of a transaction lies, and the name every
// coordinator carries: the marker while the files share a directory, the
// first file's control file by its full path when they do not, the named
// control file when there is one.
TEST_F(TransactionPlacementTest, OneControlFileDecidesEveryFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string named;         // the control file named for every transaction
    std::string control_file;  // where the control file is made
    bool marker;               // the coordinators hold the marker, else its path
  };
  const Case cases[] = {
      {"one directory", {"a/one.vnt", "a/two.vnt", "a/three.vnt"}, "", "a/vantrose.tcf", true},
      {"two directories", {"a/one.vnt", "b/two.vnt", "a/three.vnt"}, "", "a/vantrose.tcf", false},
      {"a second spelling of one directory", {"a/one.vnt", "c/two.vnt"}, "", "a/vantrose.tcf", true},
      {"a named control file", {"a/one.vnt", "b/two.vnt"}, "t/named.tcf", "t/named.tcf", false},
  };
  fs::create_directory_symlink(Dir("a"), Dir("c"));
  fs::create_directories(Dir("t"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"a/one.vnt", "a/two.vnt", "a/three.vnt", "b/two.vnt", "a/vantrose.tcf",
                             "b/vantrose.tcf", "t/named.tcf"}) {
      fs::remove(Path(file));
    }
    TxnSetControlFile(ProcessTransactionSet(), c.named.empty() ? "" : Path(c.named));
    std::vector<size_t> all(c.files.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    const Committed committed = CommitTogether(c.files, all);
    TxnSetControlFile(ProcessTransactionSet(), "");
    ASSERT_EQ(committed.result, 0);

    const std::string expected_name = c.marker ? std::string(kOwnDirectoryMarker) : Path(c.control_file);
    for (const Coordinator& coordinator : committed.coordinators) {
      EXPECT_EQ(coordinator.identifier, committed.coordinators[0].identifier);
      EXPECT_NE(coordinator.identifier, 0u);
      EXPECT_EQ(coordinator.control_file, expected_name);
    }
    for (const char* control : {"a/vantrose.tcf", "b/vantrose.tcf", "t/named.tcf"}) {
      EXPECT_EQ(fs::exists(Path(control)), c.control_file == control) << control;
    }
    // Decided: the identifier is gone again.
    FileStore control;
    ASSERT_EQ(OpenControlFile(control, Path(c.control_file), kControlFileReadMode), 0);
    EXPECT_FALSE(HoldsIdentifier(control, committed.coordinators[0].identifier));
    StoreClose(control);
  }
}

TEST_F(TransactionPlacementTest, AnIdentifierTheControlFileHoldsIsPassedOver) {
  const uint32_t now = LocalTimeSeconds();
  {
    FileStore control;
    ASSERT_EQ(OpenControlFile(control, Path("a/vantrose.tcf"), kControlFileCommitMode), 0);
    ASSERT_EQ(EnterWriteMode(control), 0);
    for (uint32_t id = now - 1; id <= now + 60; ++id) Insert(control, IdentifierRecord(id));
    ASSERT_EQ(Commit(control), 0);
    StoreClose(control);
  }
  const Committed committed = CommitTogether({"a/one.vnt", "a/two.vnt"}, {0, 1});
  ASSERT_EQ(committed.result, 0);
  EXPECT_EQ(committed.coordinators[0].identifier, now + 61);
  FileStore control;
  ASSERT_EQ(OpenControlFile(control, Path("a/vantrose.tcf"), kControlFileReadMode), 0);
  EXPECT_TRUE(HoldsIdentifier(control, now + 60)) << "identifiers of others stay";
  EXPECT_FALSE(HoldsIdentifier(control, now + 61));
  StoreClose(control);
}

TEST_F(TransactionPlacementTest, EndingATransactionLeavesEveryFileAsLastCommitted) {
  OpenAll({"a/one.vnt", "b/two.vnt"});
  std::vector<Contents> before;
  for (size_t i = 0; i < 2; ++i) {
    Fill(i, 25);
    before.push_back(Records(store(i)));
    ASSERT_EQ(TxnEnlist(ProcessTransactionSet(), store(i)), 0);
    ASSERT_EQ(EnterWriteMode(store(i)), 0);
    Change(i, 1);
    ASSERT_NE(Records(store(i)), before[i]);
  }
  // Commits of enlisted stores wait for the transaction.
  EXPECT_EQ(Commit(store(0)), 0);
  EXPECT_EQ(LeaveWriteMode(store(1)), 0);
  TxnEnd(ProcessTransactionSet());
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Records(store(i)), before[i]);
  OpenAll({"a/one.vnt", "b/two.vnt"});
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Records(store(i)), before[i]);
}

TEST(ControlFilePath, BesideTheDataFileAndNeverCut) {
  const std::string dir246 = "/" + std::string(245, 'd');
  struct Case {
    std::string data_file;
    int32_t result;
    std::string control_file;
  };
  const Case cases[] = {
      {"/music/catalogue.crz", 0, "/music/vantrose.tcf"},
      {"catalogue.crz", 0, "vantrose.tcf"},
      {dir246 + "/a.vnt", 0, dir246 + "/vantrose.tcf"},  // 259 characters
      {dir246 + "d/a.vnt", 45, ""},                      // 260 would not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_file);
    std::string path;
    EXPECT_EQ(ControlFilePathBeside(c.data_file, &path), c.result);
    if (c.result == 0) {
      EXPECT_EQ(path, c.control_file);
    }
  }
  // A file whose control file could not be named is not enlisted.
  TxnReset(ProcessTransactionSet());
  FileStore store;
  EXPECT_NE(StoreOpen(store, dir246 + "d/a.vnt", 0x40, ""), 0);  // the name is kept
  EXPECT_EQ(TxnEnlist(ProcessTransactionSet(), store), 45);
  EXPECT_FALSE(store.enlisted);
  EXPECT_EQ(ProcessTransactionSet().enlisted, nullptr);
}

// A transaction lists a control file for each directory of its files, found
// by identity, up to 100; a file in a 101st directory is refused (2183) and
// not enlisted, a further file of a listed directory still is.
TEST_F(TransactionTest, AHundredAndFirstDirectoryIsRefused) {
  std::vector<std::string> files;
  for (size_t d = 0; d <= kMaxControlFiles; ++d) {
    fs::create_directories(Dir("many/" + std::to_string(d)));
    files.push_back("many/" + std::to_string(d) + "/data.vnt");
  }
  files.push_back("many/0/more.vnt");
  OpenAll(files);
  TransactionSet& set = ProcessTransactionSet();
  for (size_t i = 0; i < kMaxControlFiles; ++i) ASSERT_EQ(TxnEnlist(set, store(i)), 0);
  EXPECT_EQ(CorruptionCode([&] { TxnEnlist(set, store(kMaxControlFiles)); }), CHECK_TOO_MANY_CONTROL_FILES);
  EXPECT_FALSE(store(kMaxControlFiles).enlisted);
  EXPECT_EQ(CorruptionCode([&] { EXPECT_EQ(TxnEnlist(set, store(kMaxControlFiles + 1)), 0); }), 0u);
  EXPECT_TRUE(store(kMaxControlFiles + 1).enlisted);
  EXPECT_EQ(set.control_file_names.size(), kMaxControlFiles);
}

// A pending log left by a crash between the two phases of a commit, its
// coordinator as given.
class PendingLogTest : public TransactionTest {
 protected:
  void LeavePendingLog(const std::optional<Coordinator>& coordinator) {
    OpenAll({"a/one.vnt"});
    Fill(0, 30);
    old_ = Records(store(0));
    Change(0, 1);
    if (coordinator.has_value()) Insert(store(0), CoordinatorRecord(*coordinator));
    new_ = Records(store(0));
    ASSERT_EQ(CommitPhase1(store(0)), 0);
    Crash();
  }
  void MakeControlFile(const std::string& path, std::optional<uint32_t> holding) {
    FileStore control;
    ASSERT_EQ(OpenControlFile(control, path, kControlFileCommitMode), 0);
    ASSERT_EQ(EnterWriteMode(control), 0);
    Insert(control, IdentifierRecord(7));
    if (holding.has_value()) Insert(control, IdentifierRecord(*holding));
    ASSERT_EQ(Commit(control), 0);
    StoreClose(control);
  }
  Contents old_;
  Contents new_;
};

TEST_F(PendingLogTest, ThePendingLogFollowsItsControlFile) {
  constexpr uint32_t kId = 4242;
  enum Control { kNone, kHolding, kWithout };
  struct Case {
    const char* name;
    std::optional<std::string> coordinator;  // the name it carries; none: no coordinator
    Control control;                         // the control file it names
    bool stands;
  };
  const Case cases[] = {
      {"no coordinator: a commit of this file alone", std::nullopt, kNone, true},
      {"control file beside, holding the identifier", std::string(kOwnDirectoryMarker), kHolding, false},
      {"control file beside, without the identifier", std::string(kOwnDirectoryMarker), kWithout, true},
      {"no control file beside", std::string(kOwnDirectoryMarker), kNone, false},
      {"named control file holding the identifier", "b/named.tcf", kHolding, false},
      {"named control file without the identifier", "b/named.tcf", kWithout, true},
      {"named control file missing", "b/named.tcf", kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"a/one.vnt", "a/vantrose.tcf", "b/named.tcf"}) fs::remove(Path(file));
    std::optional<Coordinator> coordinator;
    std::string control_path = Path("a/vantrose.tcf");
    if (c.coordinator.has_value()) {
      const bool marker = *c.coordinator == kOwnDirectoryMarker;
      if (!marker) control_path = Path(*c.coordinator);
      coordinator = Coordinator{kId, marker ? *c.coordinator : control_path};
    }
    ASSERT_NO_FATAL_FAILURE(LeavePendingLog(coordinator));
    if (c.control != kNone) {
      ASSERT_NO_FATAL_FAILURE(MakeControlFile(control_path, c.control == kHolding ? std::optional(kId) : std::nullopt));
    }
    const Contents& expected = c.stands ? new_ : old_;
    OpenAll({"a/one.vnt"});
    EXPECT_EQ(Records(store(0)), expected) << "read through the log";
    ASSERT_EQ(EnterWriteMode(store(0)), 0);
    EXPECT_EQ(Records(store(0)), expected) << "finished by a writer";
    const std::vector<std::string> problems = Problems(store(0));
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

// A coordinator too short to hold its identifier is damage: the open of the
// data file reports it, and neither decision is taken for the log.
TEST_F(PendingLogTest, ACoordinatorTooShortIsReportedAndTheLogStays) {
  OpenAll({"a/one.vnt"});
  Fill(0, 30);
  Change(0, 1);
  const uint8_t short_data[] = {1, 2, 3};
  Insert(store(0), RecordNode::FromBytes(KeyBytes(&kCoordinatorKey, 1), short_data));
  ASSERT_EQ(CommitPhase1(store(0)), 0);
  Crash();
  const std::vector<uint8_t> on_disk = ReadBytes(Path("a/one.vnt"));
  FileStore data;
  EXPECT_EQ(CorruptionCode([&] { StoreOpen(data, Path("a/one.vnt"), kSharedMode, ""); }),
            CHECK_COORDINATOR_RECORD);
  EXPECT_EQ(ReadBytes(Path("a/one.vnt")), on_disk);
}

// A control file this process may not open (a sharing conflict that does
// not pass, permissions) fails the open of the data file after a bounded
// wait, and leaves the log to decide once the control file can be read.
TEST_F(PendingLogTest, AControlFileThatStaysClosedFailsTheOpenAndLeavesTheLog) {
  constexpr uint32_t kId = 99;
  ASSERT_NO_FATAL_FAILURE(LeavePendingLog(Coordinator{kId, std::string(kOwnDirectoryMarker)}));
  ASSERT_NO_FATAL_FAILURE(MakeControlFile(Path("a/vantrose.tcf"), kId));
  const std::vector<uint8_t> on_disk = ReadBytes(Path("a/one.vnt"));

  {
    FaultInjectingFileSystem faults;
    ScopedFileSystem use(faults);
    // Far more refusals than a bounded wait tries: a wait without bound (or
    // without pause) would go on past them and decide.
    faults.FailOpens(Path("a/vantrose.tcf"), 1'000'000, 5);
    const auto start = std::chrono::steady_clock::now();
    {
      FileStore data;
      EXPECT_EQ(StoreOpen(data, Path("a/one.vnt"), kSharedMode, ""), 5);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // The clock counts hundredths: the wait may end up to one short.
    EXPECT_GE(waited, std::chrono::milliseconds(kControlFileRetryLimitMs - 20));
    EXPECT_LT(waited, std::chrono::milliseconds(kControlFileRetryLimitMs + 5000));
    EXPECT_LE(faults.opens_of(Path("a/vantrose.tcf")),
              int(kControlFileRetryLimitMs / kControlFileRetryPauseMs) + 2);
    EXPECT_EQ(ReadBytes(Path("a/one.vnt")), on_disk) << "the log and its marks stay";
  }
  OpenAll({"a/one.vnt"});
  EXPECT_EQ(Records(store(0)), old_);
}

}  // namespace
}  // namespace vantrose::testing
