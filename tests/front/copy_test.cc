#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/file_header.h"
#include "engine/storage/os_file.h"
#include "platform/file_system.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

using CopyTest = TableOperationsTest;

uint32_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<uint32_t>(info.st_mode) & 0777;
}

// A file written from another holds what that one holds: a whole-file copy
// and a table copy into a new file take the source's permissions, masked by
// the umask as a copy's are, even over an earlier copy that everyone could
// read; a file that exists keeps its own; a file made from nothing gets what
// the permissions in force for new files and the umask let it have.
TEST_F(CopyTest, WhatIsWrittenFromAFileTakesItsPermissions) {
  struct Case {
    uint32_t source;
    mode_t umask;
    uint32_t made;
  };
  const Case cases[] = {{0600, 022, 0600}, {0644, 022, 0644}, {0640, 077, 0600}, {0444, 002, 0444}};
  const mode_t saved = umask(022);
  NamedFile existing("E\\!B");
  ASSERT_EQ(Create(existing), 0);
  ASSERT_EQ(chmod("E.VNT", 0644), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    umask(022);
    const std::string n = std::to_string(i);
    NamedFile source("S" + n + "\\!A");
    ASSERT_EQ(Create(source), 0);
    ASSERT_EQ(chmod(("S" + n + ".VNT").c_str(), c.source), 0);
    std::ofstream("copy" + n + ".bak") << "earlier copy";
    umask(c.umask);

    NamedFile whole("S" + n + ".VNT");
    EXPECT_EQ(WithTarget(op::COPY, whole, "copy" + n + ".bak"), 0);
    EXPECT_EQ(ModeOf("copy" + n + ".bak"), c.made);
    EXPECT_EQ(WithTarget(op::COPY, source, "T" + n + "\\!A"), 0);
    EXPECT_EQ(ModeOf("T" + n + ".VNT"), c.made);
    EXPECT_EQ(WithTarget(op::COPY, source, "E\\!A" + n), 0);
    EXPECT_EQ(ModeOf("E.VNT"), 0644u);
  }
  umask(027);
  NamedFile fresh("NEW");
  ASSERT_EQ(Create(fresh), 0);
  EXPECT_EQ(ModeOf("NEW.VNT"), 0640u);
  {
    ScopedCreatePermissions owner_only(kOwnerOnly);
    NamedFile private_file("PRIVATE");
    ASSERT_EQ(Create(private_file), 0);
  }
  EXPECT_EQ(ModeOf("PRIVATE.VNT"), 0600u);
  umask(saved);
}

TEST_F(CopyTest, WholeFileToANameToADirectoryAndOntoItself) {
  NamedFile source("SRC.crz");
  ASSERT_EQ(Create(source), 0);
  const std::string bytes = Contents("SRC.crz");
  ASSERT_FALSE(bytes.empty());

  EXPECT_EQ(WithTarget(op::COPY, source, "  copy.bak  "), 0);
  EXPECT_EQ(Contents("copy.bak"), bytes);
  EXPECT_EQ(WithTarget(op::COPY, source, "COPY"), 0);  // the source's extension
  EXPECT_EQ(Contents("COPY.crz"), bytes);

  std::filesystem::create_directory("backups");
  EXPECT_EQ(WithTarget(op::COPY, source, "backups"), 0);
  EXPECT_EQ(Contents("backups/SRC.crz"), bytes);

  EXPECT_EQ(WithTarget(op::COPY, source, InDir("SRC.crz")), 0);
  EXPECT_EQ(Contents("SRC.crz"), bytes);
  EXPECT_EQ(WithTarget(op::COPY, source, ""), 0);  // no target: nothing to do
  ExpectDirectoryHolds({"SRC.crz", "copy.bak", "COPY.crz", "backups"});
  EXPECT_EQ(source.file.state, nullptr);
}

TEST_F(CopyTest, WholeFileOfAFileHeldOpenDenyingWriters) {
  NamedFile source("HELD.crz");
  ASSERT_EQ(Create(source), 0);
  FileSystem& fs = CurrentFileSystem();
  FileOpenRequest deny_write;
  deny_write.write = true;
  deny_write.share_write = false;
  FileHandle held = kNoFile;
  ASSERT_EQ(fs.Open(InDir("HELD.crz"), deny_write, &held), 0);
  std::ofstream("old.bak") << "earlier backup";
  EXPECT_EQ(WithTarget(op::COPY, source, "old.bak"), 0);
  EXPECT_EQ(Contents("old.bak"), Contents("HELD.crz"));
  fs.Close(held);
}

TEST_F(CopyTest, AFailedCopyKeepsTheEarlierDestination) {
  std::ofstream("old.bak") << "earlier backup";
  NamedFile missing("NONE.crz");
  EXPECT_EQ(WithTarget(op::COPY, missing, "old.bak"), 2);
  EXPECT_EQ(Contents("old.bak"), "earlier backup");
  EXPECT_EQ(WithTarget(op::COPY, missing, "new.bak"), 2);
  ExpectDirectoryHolds({"old.bak"});
}

// A second run of the converter whose first dialog was cancelled copies a
// blank name onto the fixed backup path: the earlier backup stays.
TEST_F(CopyTest, CopyFromNoFileKeepsAnEarlierBackupThatIsATableFile) {
  NamedFile earlier("crzconv.bak");
  ASSERT_EQ(Create(earlier), 0);
  ASSERT_NO_FATAL_FAILURE(FillTable(earlier, 4));
  const std::string bytes = Contents("crzconv.bak");
  for (const char* name : {"", "    ", "gone.crz"}) {
    NamedFile nothing(name);
    EXPECT_NE(WithTarget(op::COPY, nothing, InDir("crzconv.bak")), 0) << name;
    EXPECT_EQ(Contents("crzconv.bak"), bytes) << name;
  }
  ASSERT_EQ(Open(earlier), 0);
  EXPECT_EQ(RecordNumbers(earlier).size(), 4u);
  Close(earlier);
}

TEST_F(CopyTest, TableIntoANewFileIsRenumberedPastItsCounter) {
  NamedFile source("F\\!A");
  ASSERT_EQ(Create(source), 0);
  ASSERT_EQ(Open(source), 0);
  AddRecords(source, 5);
  std::vector<uint32_t> before = RecordNumbers(source);
  // The FLAGS word, and a key that is not indexed from some record on (the
  // first: no record has an entry).
  ASSERT_EQ(EnterWriteMode(*source.file.state->store), 0);
  SetFirstNotIndexed(*source.file.state, kDataSubject, 7);
  SetFirstNotIndexed(*source.file.state, 0, before[0]);
  ASSERT_EQ(Close(source), 0);

  EXPECT_EQ(WithTarget(op::COPY, source, "G\\!A"), 0);
  NamedFile copy("G\\!A");
  ASSERT_EQ(Open(copy), 0);
  std::vector<uint32_t> after = RecordNumbers(copy);
  ASSERT_EQ(after.size(), before.size());
  // New table number and base drawn from G's counter, then every number
  // moved past the base, order kept.
  uint32_t table = copy.file.state->table_number;
  uint32_t base = table + 1;
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] + base) << i;
  EXPECT_EQ(ReadCount(*copy.file.state, kDataSubject), 5u);
  EXPECT_EQ(FirstNotIndexed(*copy.file.state, 0), after[0]);
  EXPECT_EQ(FirstNotIndexed(*copy.file.state, kDataSubject), 7u);
  // G's counter is past every record number it holds now.
  AddRecords(copy, 1);
  EXPECT_EQ(RecordNumbers(copy).back(), after.back() + 1);
  ASSERT_EQ(Close(copy), 0);

  ASSERT_EQ(Open(source), 0);  // the source is as it was
  EXPECT_EQ(RecordNumbers(source), before);
  Close(source);
}

// A table copied into a file whose counter lies further on: its records
// take new numbers, and so do the key entries that name them, so that every
// record is found through its key and through nothing else.
TEST_F(CopyTest, TableIntoANewFileKeepsItsKeyEntriesWithTheirRecords) {
  NamedFile other("G\\!OTHER");
  ASSERT_EQ(Create(other), 0);
  ASSERT_NO_FATAL_FAILURE(FillTable(other, 3));
  NamedFile source("F\\!A");
  ASSERT_EQ(Create(source), 0);
  ASSERT_EQ(Open(source), 0);
  const std::vector<std::string> titles = {"pear", "apple", "fig", "kiwi"};
  for (size_t i = 0; i < titles.size(); ++i) {
    std::fill(source.buffer.begin(), source.buffer.end(), ' ');
    std::memcpy(source.buffer.data(), titles[i].data(), titles[i].size());
    const int32_t count = int32_t(i);
    std::memcpy(source.buffer.data() + 24, &count, 4);
    ASSERT_EQ(Call(op::ADD, source), 0);
  }
  ASSERT_EQ(Close(source), 0);

  ASSERT_EQ(WithTarget(op::COPY, source, "G\\!A"), 0);
  NamedFile copy("G\\!A");
  ASSERT_EQ(Open(copy), 0);
  EngineArgs args;
  args.key = &copy.keys[0];
  ClearError();
  EngineEntry(op::SETkey, copy.file, args);
  ASSERT_EQ(Errors().code, 0);
  std::vector<std::string> walked;
  while (Call(op::NEXT, copy) == 0) {
    const std::string title(copy.buffer.begin(), copy.buffer.begin() + 24);
    walked.push_back(title.substr(0, title.find_last_not_of(' ') + 1));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"apple", "fig", "kiwi", "pear"}));
  EXPECT_EQ(Errors().code, 33);
  ASSERT_EQ(Close(copy), 0);
}

TEST_F(CopyTest, TableCopyWithoutSourceLeavesTheTargetAlone) {
  NamedFile target("G\\!A");
  ASSERT_EQ(Create(target), 0);
  uint32_t table = 0;
  std::vector<uint32_t> kept;
  ASSERT_NO_FATAL_FAILURE(FillTable(target, 3, &table, &kept));
  const std::string bytes = Contents("G.VNT");

  NamedFile no_table("G\\!MISSING");
  EXPECT_EQ(WithTarget(op::COPY, no_table, "G\\!A"), 2);
  NamedFile no_file("NOWHERE\\!A");
  EXPECT_EQ(WithTarget(op::COPY, no_file, "G\\!A"), 2);
  EXPECT_EQ(WithTarget(op::RENAME, no_file, "G\\!A"), 2);
  EXPECT_EQ(Contents("G.VNT"), bytes);
  ASSERT_EQ(Open(target), 0);
  EXPECT_EQ(target.file.state->table_number, table);
  EXPECT_EQ(RecordNumbers(target), kept);
  Close(target);
  // Nor is a target file made for a copy that did not happen.
  EXPECT_EQ(WithTarget(op::COPY, no_file, "H\\!A"), 2);
  EXPECT_FALSE(Exists("H.VNT"));
}

// A source table found damaged while it is opened for a table copy or move:
// the operation fails with 90 and holds neither file open afterwards.
TEST_F(CopyTest, TableCopyOfADamagedSourceLeavesNoFileOpen) {
  NamedFile source("F\\!A");
  ASSERT_EQ(Create(source), 0);
  ASSERT_NO_FATAL_FAILURE(FillTable(source, 3));
  // The root page's stored size no longer fits its slot.
  std::vector<uint8_t> bytes = testing::ReadBytes("F.VNT");
  const int64_t root = PageOffset(DecodeHeader(bytes.data()).root_page);
  ASSERT_LT(root + 6, int64_t(bytes.size()));
  StoreLE16(&bytes[size_t(root) + 4], 0xFFFF);
  testing::WriteBytes("F.VNT", bytes);

  for (const int32_t operation : {op::COPY, op::RENAME}) {
    EXPECT_EQ(WithTarget(operation, source, "G\\!A"), 90) << OperationName(operation);
    EXPECT_EQ(source.file.state, nullptr) << OperationName(operation);
    EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u) << OperationName(operation);
  }
  EXPECT_FALSE(Exists("G.VNT"));
}

TEST_F(CopyTest, RenameInsideAFileKeepsNumbersAndRefusesAnExistingTable) {
  NamedFile a("F\\!A");
  NamedFile c("F\\!C");
  ASSERT_EQ(Create(a), 0);
  ASSERT_EQ(Create(c), 0);
  uint32_t table = 0;
  std::vector<uint32_t> numbers;
  ASSERT_NO_FATAL_FAILURE(FillTable(a, 4, &table, &numbers));

  EXPECT_EQ(WithTarget(op::RENAME, a, "F\\!C"), 5);
  ASSERT_EQ(Open(a), 0);  // still there, under its name
  EXPECT_EQ(RecordNumbers(a), numbers);
  ASSERT_EQ(Close(a), 0);

  EXPECT_EQ(WithTarget(op::RENAME, a, "F\\!b"), 0);
  EXPECT_EQ(Open(a), 2);
  NamedFile b("F\\!B");
  ASSERT_EQ(Open(b), 0);
  EXPECT_EQ(b.file.state->table_number, table);
  EXPECT_EQ(RecordNumbers(b), numbers);
  Close(b);
}

TEST_F(CopyTest, RenameOfAWholeFileNeverReplacesAnother) {
  NamedFile source("OLD.crz");
  ASSERT_EQ(Create(source), 0);
  const std::string bytes = Contents("OLD.crz");
  std::ofstream("taken.crz") << "someone's file";
  EXPECT_NE(WithTarget(op::RENAME, source, "taken.crz"), 0);
  EXPECT_EQ(Contents("taken.crz"), "someone's file");
  EXPECT_EQ(Contents("OLD.crz"), bytes);

  NamedFile other("TAKEN.crz");
  ASSERT_EQ(Create(other), 0);
  EXPECT_EQ(WithTarget(op::RENAME, source, "TAKEN.crz"), 5);  // its table exists
  EXPECT_EQ(Contents("OLD.crz"), bytes);

  EXPECT_EQ(WithTarget(op::RENAME, source, "NEW.crz"), 0);
  EXPECT_FALSE(Exists("OLD.crz"));
  EXPECT_EQ(Contents("NEW.crz"), bytes);
}

TEST_F(CopyTest, RenameIntoAnotherFileMovesTheTable) {
  NamedFile a("F\\!A");
  ASSERT_EQ(Create(a), 0);
  ASSERT_NO_FATAL_FAILURE(FillTable(a, 2));
  NamedFile keep("F\\!KEEP");
  ASSERT_EQ(Create(keep), 0);
  EXPECT_EQ(WithTarget(op::RENAME, a, "G\\!A"), 0);
  EXPECT_EQ(Open(a), 2);
  NamedFile moved("G\\!A");
  ASSERT_EQ(Open(moved), 0);
  EXPECT_EQ(RecordNumbers(moved).size(), 2u);
  Close(moved);
}

}  // namespace
}  // namespace vantrose
