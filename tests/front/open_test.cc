#include <gtest/gtest.h>

#include <functional>

#include "engine/front/open_file_registry.h"
#include "engine/front/dispatch.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/table/memos.h"
#include "platform/fault_injection.h"
#include "runtime/memory_handles.h"
#include "tests/front/open_fixture.h"
#include "tests/support/store_check_at_close.h"

namespace vantrose {
namespace {

using OpenTest = TableOperationsTest;

// A declaration of `name` without record, keys or memos: the open takes the
// file's own definition.
struct BareFile : NamedFile {
  explicit BareFile(std::string name) : NamedFile(std::move(name)) {
    file.record_length = 0;
    file.record_buffer = nullptr;
    file.keys = nullptr;
    file.memos = nullptr;
    file.record = nullptr;
  }
};

TEST_F(OpenTest, NameReportsTheResolvedFileAndTable) {
  struct Case {
    const char* declared;
    const char* reported;  // relative to the test directory
  };
  const Case cases[] = {
      {"DATA", "DATA.VNT"},
      {"DATA.VNT\\!parts", "DATA.VNT\\!PARTS"},
      {"music.crz\\!UNNAMED", "music.crz"},
      {"./sub/../DATA.x", "DATA.x"},
  };
  std::filesystem::create_directory("sub");
  for (const Case& c : cases) {
    NamedFile t(c.declared);
    ASSERT_EQ(Create(t), 0) << c.declared;
    EXPECT_EQ(Name(t), c.declared) << "closed: the declared name";
    ASSERT_EQ(Open(t), 0) << c.declared;
    EXPECT_EQ(Name(t), InDir(c.reported));
    EXPECT_EQ(Close(t), 0);
  }
}

TEST_F(OpenTest, MissingFileOrTableFailsAndLeavesNothingBehind) {
  NamedFile absent("NOFILE");
  EXPECT_EQ(Open(absent), 2);
  EXPECT_EQ(absent.file.state, nullptr);
  EXPECT_EQ(Open(absent, 0x122), 2);  // the engine's create bit is not the caller's
  EXPECT_FALSE(Exists("NOFILE.VNT"));

  NamedFile a("F\\!A");
  ASSERT_EQ(Create(a), 0);
  NamedFile b("F\\!B");
  EXPECT_EQ(Open(b), 2);
  EXPECT_EQ(b.file.state, nullptr);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);
  // The file is really closed: it can be opened denying everyone else.
  EXPECT_EQ(Open(a, 0x12), 0);
  EXPECT_EQ(Close(a), 0);
}

TEST_F(OpenTest, DeclarationsThatDifferFromTheFile) {
  NamedFile stored("T");
  ASSERT_EQ(Create(stored), 0);

  NamedFile renamed("T");
  renamed.record[2].label = "T:TOTAL";
  renamed.keys[0].label = "T:OTHERKEY";
  EXPECT_EQ(Open(renamed), 0);
  EXPECT_EQ(Close(renamed), 0);

  NamedFile primary("T");
  primary.keys[0].attributes |= DKEY_PRIMARY;
  EXPECT_EQ(Open(primary), 0);
  EXPECT_EQ(Close(primary), 0);

  NamedFile retyped("T");
  retyped.record[2].type = TYPE_ULONG;
  EXPECT_EQ(Open(retyped), 47);
  EXPECT_EQ(retyped.file.state, nullptr);

  NamedFile unique("T");
  unique.keys[0].attributes &= static_cast<uint16_t>(~DKEY_DUP);
  EXPECT_EQ(Open(unique), 47);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);
}

TEST_F(OpenTest, ADeclarationWithoutRecordTakesTheFilesDefinition) {
  NamedFile stored("T");
  ASSERT_EQ(Create(stored), 0);
  BareFile bare("T");
  ASSERT_EQ(Open(bare), 0);
  ASSERT_NE(bare.file.state, nullptr);
  EXPECT_EQ(bare.file.state->record_length, 40u);
  EXPECT_EQ(bare.file.state->fields.size(), 6u);
  EXPECT_EQ(bare.file.state->keys.size(), 2u);
  EXPECT_EQ(Close(bare), 0);
}

TEST_F(OpenTest, ADamagedDefinitionFailsTheOpen) {
  testing::DamagedTablesExpected damaged_definition;
  NamedFile t("D");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  FileStore& store = *t.file.state->store;
  uint8_t key[kDefinitionKeyLength];
  DefinitionKey(key, t.file.state->table_number, 0);
  ASSERT_EQ(EnterWriteMode(store), 0);
  // The first piece cut to three bytes: the stream ends inside its header.
  Delete(store, FindExact(store, KeyBytes(key, sizeof key)));
  Insert(store, RecordNode::FromBytes(KeyBytes(key, sizeof key), std::vector<uint8_t>(3, 1)));
  ASSERT_EQ(LeaveWriteMode(store), 0);
  ASSERT_EQ(Close(t), 0);
  EXPECT_EQ(Open(t), 47);
  BareFile bare("D");
  EXPECT_EQ(Open(bare), 47);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);
}

// An operation that changes the table and then finds the file damaged.
int32_t ChangeThenReportCorruption(OperationContext& context) {
  TableState& state = context.state;
  EnterWriteMode(*state.store);
  uint8_t key[kDataKeyLength];
  DataKey(key, state.table_number, 99);
  Insert(*state.store, RecordNode::FromBytes(KeyBytes(key, sizeof key)));
  ReportCorruption(4242);
}

TEST_F(OpenTest, CloseAfterACorruptionKeepsNothingUncommitted) {
  NamedFile t("C");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  {
    ScopedHandlerOverride records(op::RECORDSfile, ChangeThenReportCorruption);
    EXPECT_EQ(Call(op::RECORDSfile, t), 90);
  }
  EXPECT_EQ(Close(t), 0);
  EXPECT_EQ(t.file.state, nullptr);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);
  ASSERT_EQ(Open(t), 0);
  EXPECT_TRUE(RecordNumbers(t).empty());
  EXPECT_EQ(Close(t), 0);
}

TEST_F(OpenTest, TwoDeclaredFilesShareOneStore) {
  NamedFile first("SHARED");
  ASSERT_EQ(Create(first), 0);
  NamedFile second(InDir("SHARED.VNT"));
  std::filesystem::create_symlink("SHARED.VNT", "LINK.VNT");
  NamedFile third("LINK");
  ASSERT_EQ(Open(first, 0x42), 0);
  ASSERT_EQ(Open(second, 0x12), 0);  // its deny-all is not applied
  ASSERT_EQ(Open(third, 0x42), 0);
  EXPECT_EQ(first.file.state->store, second.file.state->store);
  EXPECT_EQ(first.file.state->store, third.file.state->store);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 1u);
  EXPECT_EQ(Close(first), 0);
  EXPECT_EQ(Close(third), 0);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 1u);
  EXPECT_EQ(Close(second), 0);
  EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);

  // Names that differ in letter case are two files here.
  NamedFile upper("CASE");
  NamedFile lower("case");
  ASSERT_EQ(Create(upper), 0);
  ASSERT_EQ(Create(lower), 0);
  ASSERT_EQ(Open(upper), 0);
  ASSERT_EQ(Open(lower), 0);
  EXPECT_NE(upper.file.state->store, lower.file.state->store);
  Close(upper);
  Close(lower);
}

}  // namespace
}  // namespace vantrose

namespace vantrose {
namespace {

TEST_F(OpenTest, CloseCutsBlocksBeyondTheDataEndOfAFileItWrote) {
  NamedFile t("TRIM.VNT");
  ASSERT_EQ(Create(t), 0);
  auto add_tail = [](size_t bytes) {
    // What a writer that died between growing the file and its commit may
    // leave: blocks after the data that no committed state uses.
    std::ofstream tail("TRIM.VNT", std::ios::binary | std::ios::app);
    tail << std::string(bytes, '\0');
  };
  add_tail(4096);
  const std::string grown = Contents("TRIM.VNT");

  // A file that was only read stays exactly as it is.
  ASSERT_EQ(Open(t), 0);
  ASSERT_EQ(Close(t), 0);
  EXPECT_EQ(Contents("TRIM.VNT"), grown);

  // A CLOSE after changes gives the blocks back.
  ASSERT_EQ(Open(t), 0);
  ASSERT_NO_FATAL_FAILURE(AddRecords(t, 1));
  ASSERT_EQ(Close(t), 0);
  const auto size = std::filesystem::file_size("TRIM.VNT");
  EXPECT_LT(size, grown.size());
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(RecordNumbers(t).size(), 1u);
  ASSERT_EQ(Close(t), 0);

  // A read-only open cannot cut the file and still closes cleanly.
  add_tail(512);
  ASSERT_EQ(Open(t, 0x40), 0);
  EXPECT_EQ(Close(t), 0);
  EXPECT_EQ(std::filesystem::file_size("TRIM.VNT"), size + 512);
}

}  // namespace
}  // namespace vantrose

namespace vantrose {
namespace {

TEST_F(OpenTest, CloseFreesTheMemoryOfBlobs) {
  NamedFile t("BLOBS.VNT");
  t.memos[0].attributes = DMEMO_BLOB;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  MemoDescriptor& blob = t.file.state->memos[0];
  SetBlobSize(blob, 300);
  const MemoryHandle handle = blob.blob_handle;
  ASSERT_EQ(MovableSize(handle), 300u);
  ASSERT_EQ(Close(t), 0);
  EXPECT_EQ(MovableSize(handle), 0u);
}

}  // namespace
}  // namespace vantrose

namespace vantrose {
namespace {

// A CLOSE whose commit fails closes the declared file all the same: its
// state goes, the error stays posted, and what follows answers "File Not
// Open" instead of reaching for a store that is no longer there. The
// changes the commit could not write are not in the file; the file opens
// again as it was committed.
TEST_F(OpenTest, AFailedCloseClosesTheFile) {
  struct Case {
    const char* fault;
    std::function<void(FaultInjectingFileSystem&)> arm;
    int32_t close_error;
  };
  const Case cases[] = {
      {"the disk is full", [](FaultInjectingFileSystem& faults) { faults.FailWrite(1, 112); }, 112},
      {"damage met while committing",
       [](FaultInjectingFileSystem& faults) { faults.FaultRead(1, ReadFault::Failed(1117)); }, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultInjectingFileSystem faults;
    ScopedFileSystem use(faults);
    NamedFile t("FAILCLOSE");
    ASSERT_EQ(Create(t), 0);
    ASSERT_EQ(Open(t), 0);
    ASSERT_NO_FATAL_FAILURE(AddRecords(t, 2));
    ASSERT_EQ(Call(op::STREAM, t), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(op::APPEND, t), 0);
    c.arm(faults);
    EXPECT_EQ(Close(t), c.close_error);
    EXPECT_EQ(Errors().code, c.close_error);
    EXPECT_EQ(t.file.state, nullptr);
    EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);

    const int32_t after_close[] = {op::RECORDSfile, op::SETfile, op::NEXT, op::ADD, op::APPEND,
                                   op::PUT,         op::DELETE,  op::CLOSE};
    for (int32_t operation : after_close) {
      EXPECT_EQ(Call(operation, t), ERR_FILE_NOT_OPEN) << OperationName(operation);
    }
    EXPECT_EQ(Name(t), "FAILCLOSE");

    ASSERT_EQ(Open(t), 0);
    EXPECT_EQ(RecordNumbers(t).size(), 2u);
    EXPECT_EQ(Close(t), 0);
  }
}

}  // namespace
}  // namespace vantrose
