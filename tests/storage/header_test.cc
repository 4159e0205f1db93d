/*
 * Tests the on-disk file header and the FileStore built on it. The header is encoded and decoded
 * at fixed byte offsets, and its derived values are checked: the data end, page offsets and the
 * zone table rules. Through StoreOpen and StoreSync the tests cover validation, password handling,
 * sharing modes, header rereads, sequence numbers, the commit and record locks, and deletion.
 * Access locks are ended with EndTestAccess and the lock kind is switched to LOCK_WRITER, so each
 * later StoreSync starts a fresh access under that kind.
 */
#include "engine/storage/file_header.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/file_store.h"
#include "tests/storage/os_file_test_support.h"

namespace vantrose {
namespace {

using testing::CorruptionCode;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;
using Bytes = std::vector<uint8_t>;

// Shared stores reread the header on each sync; deny-write stores read it once, as the DenyWrite
// tests below show.
constexpr uint32_t kShared = OPEN_READ_WRITE | OPEN_DENY_NONE;
constexpr uint32_t kDenyWrite = OPEN_READ_WRITE | OPEN_DENY_WRITE;

// A header as a committed file with one root page in zone 1 holds it.
FileHeader CommittedHeader(int32_t change_count = 2) {
  // Zone 1 holds page 0 (start 0, end 1).
  FileHeader header;
  header.signature = kHeaderSignature;
  header.change_count = change_count;
  header.zone_end[1] = 1;
  // Zones 2 and up are empty, each starting and ending at 1, just above zone 1, which
  // ZoneTableValid accepts.
  for (int i = 2; i <= kMaxZone; ++i) header.zone_start[i] = header.zone_end[i] = 1;
  // Equal marks mean an empty log; 768 = 512 + 256 * 1 is the end of the one data page, as DataEnd
  // computes.
  header.log_start = header.log_end = 768;
  return header;
}

// Buffer of exactly kHeaderSize bytes, so a test can compare it byte for byte or write it as a
// whole file.
Bytes Encoded(const FileHeader& header) {
  Bytes bytes(kHeaderSize);
  EncodeHeader(header, bytes.data());
  return bytes;
}

// Puts a page in the store's cache and answers its number, so that a test
// sees whether StoreSync drops the cache.
int32_t CachePage(FileStore& store) { return store.cache.NewPage(0)->number; }
// A StoreSync that drops the cache makes this false for a page cached before it.
bool Cached(const FileStore& store, int32_t page) { return store.cache.Find(page) != nullptr; }

// Ends an access the way the cache does: the access lock goes, the store is
// no longer in an access.
void EndTestAccess(FileStore& store) {
  // Only a shared store holds an access lock at offset 0 to release; a deny-write store skips the
  // unlock.
  if (store.shared) OsUnlock(store.file, 0, store.access_lock_kind);
  store.in_access = false;
}

TEST(FileHeaderLayout, FieldsLieAtTheirOffsets) {
  // Each field gets a distinct value so a wrong offset or byte order shows in the checks below.
  FileHeader header = CommittedHeader(0x01020304);
  header.log_start = 0x11223344;
  header.log_end = 0x55667788;
  header.sequence = {0, 0, 1, 2};
  header.root_page = -1;
  header.zone_start[59] = 0x0A0B0C0D;
  header.zone_end[3] = 49;
  Bytes bytes = Encoded(header);
  // Bytes 0 to 3 are always written as zero.
  EXPECT_EQ(LoadLE32(&bytes[0]), 0u);
  EXPECT_EQ(LoadLE16(&bytes[4]), 512);
  EXPECT_EQ(LoadLE32(&bytes[6]), 0x11223344u);
  EXPECT_EQ(LoadLE32(&bytes[10]), 0x55667788u);
  EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.begin() + 18), (Bytes{'v', 'A', 'n', 'T'}));
  // The sequence is read big-endian: {0, 0, 1, 2} reads as 0x0102, unlike the little-endian fields
  // around it.
  EXPECT_EQ(LoadBE32(&bytes[20]), 0x0102u);
  EXPECT_EQ(LoadLE32(&bytes[24]), 0x01020304u);
  // Root page -1 is stored as the 32-bit pattern 0xFFFFFFFF.
  EXPECT_EQ(LoadLE32(&bytes[28]), 0xFFFFFFFFu);
  // zone_start[z] lies at 32 + 4z and zone_end[z] at 272 + 4z, so zone 59 starts at byte 268.
  EXPECT_EQ(LoadLE32(&bytes[32 + 4 * 59]), 0x0A0B0C0Du);
  EXPECT_EQ(LoadLE32(&bytes[272 + 4 * 3]), 49u);
  FileHeader back = DecodeHeader(bytes.data());
  // Decoding and re-encoding gives the same bytes, so every encoded byte survives the round trip.
  EXPECT_EQ(Encoded(back), bytes);
}

TEST(FileHeaderLayout, DataEndIsTheEndOfTheHighestNonemptyZone) {
  FileHeader header;
  // A default header has no pages, so data ends right after the 512-byte header.
  EXPECT_EQ(DataEnd(header), 512);
  header = CommittedHeader();
  EXPECT_EQ(DataEnd(header), 768);
  // Zone 3 holds pages 40 to 49; the zones above start and end at 49.
  header.zone_start[3] = 40;
  header.zone_end[3] = 49;
  for (int i = 4; i <= kMaxZone; ++i) header.zone_start[i] = header.zone_end[i] = 49;
  // The highest zone end is 49, so data ends at 512 + 256 * 49 = 13056, the same offset PageOffset
  // gives page 49.
  EXPECT_EQ(DataEnd(header), 512 + 256 * 49);
  EXPECT_EQ(PageOffset(0), 512);
  EXPECT_EQ(PageOffset(49), 512 + 256 * 49);
}

TEST(FileHeaderLayout, ZoneTableInvariants) {
  EXPECT_TRUE(ZoneTableValid(FileHeader{}));
  EXPECT_TRUE(ZoneTableValid(CommittedHeader()));
  struct Case {
    const char* name;
    int zone;
    int32_t start;
    int32_t end;
  };
  // Each case breaks one rule in an otherwise valid committed header. Zone 3 spanning 2 pages is
  // not a whole number of its pages. Zone 2 starting at 0 overlaps zone 1, which ends at 1.
  const Case cases[] = {
      {"zone 0 used", 0, 0, 1},
      {"zone 1 moved", 1, 1, 1},
      {"zone ends before it starts", 2, 5, 3},
      {"zone not a whole number of pages", 3, 1, 3},
      {"zone overlaps the one below", 2, 0, 2},
      {"negative page numbers", 4, -8, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHeader header = CommittedHeader();
    header.zone_start[c.zone] = c.start;
    header.zone_end[c.zone] = c.end;
    EXPECT_FALSE(ZoneTableValid(header));
  }
}

class FileStoreTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_ = dir_.File("catalogue.crz");
};

TEST_F(FileStoreTest, OpenValidatesTheHeader) {
  FileHeader big_size = CommittedHeader();
  // A valid signature and zone table, but a header size other than 512, which is refused.
  big_size.header_size = 1024;
  FileHeader broken_zones = CommittedHeader();
  broken_zones.zone_end[2] = 3;
  Bytes unsigned_header = Encoded(CommittedHeader());
  // Byte 14 is the first signature byte.
  unsigned_header[14] = 'V';
  Bytes longer = Encoded(CommittedHeader());
  // Bytes past the header do not affect validation: padding with 0xB0 still opens.
  longer.resize(1280, 0xB0);
  Bytes longer_unsigned = unsigned_header;
  longer_unsigned.resize(1280, 0);
  struct Case {
    const char* name;
    Bytes contents;
    int32_t expected;
  };
  // Any non-empty file shorter than 512 bytes is refused like a bad header. Only an empty file
  // counts as a new file.
  const Case cases[] = {
      {"empty file is new", {}, 0},
      {"one byte", Bytes(1, 0), 36},
      {"short header", Bytes(100, 0), 36},
      {"511 bytes", Bytes(511, 0), 36},
      {"committed file", Encoded(CommittedHeader()), 0},
      {"longer committed file", longer, 0},
      {"wrong signature", unsigned_header, 36},
      {"wrong signature in a longer file", longer_unsigned, 36},
      {"header size other than 512", Encoded(big_size), 36},
      {"broken zone table", Encoded(broken_zones), 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, c.contents);
    FileStore store;
    EXPECT_EQ(StoreOpen(store, path_, kShared, ""), c.expected);
    // A failed open leaves no file handle and no access open. A successful one leaves the store
    // inside an access.
    EXPECT_EQ(store.opened, c.expected == 0);
    EXPECT_EQ(store.file.is_open(), c.expected == 0);
    EXPECT_EQ(store.in_access, c.expected == 0);
    if (c.expected == 0) {
      EXPECT_TRUE(store.header.has_signature());
    }
  }
}

TEST_F(FileStoreTest, OpenPathsForMissingFiles) {
  FileStore missing;
  // Without OPEN_PRIVATE_CREATE a missing file answers 2 and is not created.
  EXPECT_EQ(StoreOpen(missing, path_, kShared, ""), 2);
  EXPECT_FALSE(missing.opened);

  FileStore created;
  ASSERT_EQ(StoreOpen(created, path_, OPEN_PRIVATE_CREATE | kShared, ""), 0);
  EXPECT_TRUE(created.opened);
  EXPECT_TRUE(created.shared);
  // A freshly opened shared store holds a reader access lock.
  EXPECT_EQ(created.access_lock_kind, LOCK_READER);
  // A new file keeps the header the store was set up with.
  EXPECT_EQ(created.header.change_count, 0);
  EXPECT_EQ(created.header.header_size, 512);
  EXPECT_TRUE(created.header.has_signature());
}

TEST_F(FileStoreTest, PasswordMustMatchForTheSignatureToRead) {
  {
    OsFile file;
    // The header is written through a handle opened with password "abc". Only a store opened with
    // the same password reads the signature back.
    ASSERT_EQ(OsOpen(file, path_, OPEN_PRIVATE_CREATE | kShared, "abc"), 0);
    Bytes header = Encoded(CommittedHeader());
    OsWrite(file, 0, header.data(), header.size());
  }
  FileStore wrong;
  EXPECT_EQ(StoreOpen(wrong, path_, kShared, "abd"), 36);
  FileStore plain;
  EXPECT_EQ(StoreOpen(plain, path_, kShared, ""), 36);
  FileStore right;
  EXPECT_EQ(StoreOpen(right, path_, kShared, "abc"), 0);
  EXPECT_EQ(right.header.change_count, 2);
}

TEST_F(FileStoreTest, SharingFlagsFollowTheOpenMode) {
  WriteBytes(path_, Encoded(CommittedHeader()));
  struct Case {
    uint32_t mode;
    bool shared;
    bool deny_write;
  };
  // Only OPEN_COMPATIBILITY and OPEN_DENY_NONE make a store shared; only OPEN_DENY_WRITE sets
  // deny_write. OPEN_DENY_READ and OPEN_DENY_ALL set neither.
  for (const Case& c : {Case{OPEN_READ_WRITE | OPEN_COMPATIBILITY, true, false},
                        Case{OPEN_READ_WRITE | OPEN_DENY_NONE, true, false},
                        Case{OPEN_READ_WRITE | OPEN_DENY_WRITE, false, true},
                        Case{OPEN_READ_WRITE | OPEN_DENY_READ, false, false},
                        Case{OPEN_READ_WRITE | OPEN_DENY_ALL, false, false}}) {
    FileStore store;
    ASSERT_EQ(StoreOpen(store, path_, c.mode, ""), 0) << c.mode;
    EXPECT_EQ(store.shared, c.shared) << c.mode;
    EXPECT_EQ(store.deny_write, c.deny_write) << c.mode;
  }
}

TEST_F(FileStoreTest, SequenceNumbersStartAtOneAndStopBelowFE) {
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, OPEN_PRIVATE_CREATE | kShared, ""), 0);
  // The open left a reader access, and handing out a sequence number under it is refused.
  EXPECT_EQ(CorruptionCode([&] { NextSequence(store); }), 1163u);  // reader mode
  EndTestAccess(store);
  store.access_lock_kind = LOCK_WRITER;
  // A new file's counter starts at zero, so the first number handed out is 1. Handing one out
  // marks the store changed.
  EXPECT_EQ(NextSequence(store), (std::array<uint8_t, 4>{0, 0, 0, 1}));
  EXPECT_TRUE(store.changed);
  EXPECT_EQ(NextSequence(store), (std::array<uint8_t, 4>{0, 0, 0, 2}));

  // The carry runs from byte 23 towards byte 20.
  SetSequence(store, {0x00, 0x00, 0xFF, 0xFF});
  // 00 00 FF FF plus one carries into the next byte up: 00 01 00 00.
  EXPECT_EQ(NextSequence(store), (std::array<uint8_t, 4>{0x00, 0x01, 0x00, 0x00}));

  SetSequence(store, {0xFD, 0xFF, 0xFF, 0xFE});
  // FD FF FF FE still advances to FD FF FF FF; the step after that would reach FE 00 00 00 and is
  // refused.
  EXPECT_EQ(NextSequence(store), (std::array<uint8_t, 4>{0xFD, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(CorruptionCode([&] { NextSequence(store); }), 1173u);
  // The refused number leaves the counter at the last one handed out.
  EXPECT_EQ(store.header.sequence, (std::array<uint8_t, 4>{0xFD, 0xFF, 0xFF, 0xFF}));
  // A damaged counter cannot wrap round to numbers already used.
  SetSequence(store, {0xFF, 0xFF, 0xFF, 0xFF});
  // FF FF FF FF would wrap to zero, and it is refused with the same code.
  EXPECT_EQ(CorruptionCode([&] { NextSequence(store); }), 1173u);
}

TEST_F(FileStoreTest, SequenceNeedsASuccessfulSync) {
  WriteBytes(path_, Encoded(CommittedHeader()));
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, kShared, ""), 0);
  EndTestAccess(store);
  store.access_lock_kind = LOCK_WRITER;
  Bytes damaged = Encoded(CommittedHeader(9));
  // Changing a signature byte on disk makes the sync inside NextSequence fail.
  damaged[15] = 'x';
  WriteBytes(path_, damaged);
  EXPECT_EQ(CorruptionCode([&] { NextSequence(store); }), 1164u);
  // The failed StoreSync holds no lock: another handle can take the writer lock.
  EXPECT_FALSE(store.in_access);
  OsFile other;
  ASSERT_EQ(OsOpen(other, path_, kShared, ""), 0);
  // The writer lock at offset 0 is free, so the failed sync released its lock.
  EXPECT_EQ(OsLock(other, 0, LOCK_WRITER, false), 0);
}

TEST_F(FileStoreTest, ZoneOfAPageNumber) {
  FileStore store;
  store.header = CommittedHeader();
  store.header.zone_start[2] = 1;
  store.header.zone_end[2] = 5;
  // Zones 3 to 6 are empty at 5, leaving pages 5 to 8 in a gap before zone 7 starts at 9.
  for (int i = 3; i <= kMaxZone; ++i) store.header.zone_start[i] = store.header.zone_end[i] = 5;
  store.header.zone_start[7] = 9;
  store.header.zone_end[7] = 16;
  for (int i = 8; i <= kMaxZone; ++i) store.header.zone_start[i] = store.header.zone_end[i] = 16;
  // Negative page numbers map to zone 0 and page 0 to zone 1. Pages in a gap or past the last zone
  // end fail with a corruption code.
  EXPECT_EQ(ZoneOf(store, -3), 0);
  EXPECT_EQ(ZoneOf(store, 0), 1);
  EXPECT_EQ(ZoneOf(store, 1), 2);
  EXPECT_EQ(ZoneOf(store, 4), 2);
  EXPECT_EQ(ZoneOf(store, 9), 7);
  EXPECT_EQ(ZoneOf(store, 15), 7);
  for (int32_t lost : {5, 8, 16, 1000}) {
    EXPECT_EQ(CorruptionCode([&] { ZoneOf(store, lost); }), 1735u) << lost;
  }
}

TEST_F(FileStoreTest, FinalizeHeaderClearsTheLogMarksOnDiskOnly) {
  FileHeader marked = CommittedHeader(6);
  marked.log_start = 768;
  // A pending log of 768 bytes follows the data end.
  marked.log_end = 768 + 256 + 512;
  WriteBytes(path_, Encoded(marked));
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, kDenyWrite, ""), 0);
  FileHeader cached_before = store.header;

  FinalizeHeader(store);
  FileHeader on_disk = DecodeHeader(ReadBytes(path_).data());
  EXPECT_EQ(on_disk.log_start, 768u);
  EXPECT_EQ(on_disk.log_end, 768u);
  // On disk the log end is pulled back to the log start and the change count rises from 6 to 7.
  // The cached header stays as it was.
  EXPECT_EQ(on_disk.change_count, 7);
  EXPECT_EQ(Encoded(store.header), Encoded(cached_before));

  WriteBytes(path_, Bytes(100, 0));
  // Once the file is cut to 100 bytes, the header can no longer be finalized.
  EXPECT_EQ(CorruptionCode([&] { FinalizeHeader(store); }), 2172u);
}

TEST_F(FileStoreTest, SharedStoreRereadsTheHeaderAfterAnotherCommit) {
  WriteBytes(path_, Encoded(CommittedHeader(2)));
  FileStore store;
  int32_t page = CachePage(store);
  // StoreOpen drops a page cached before it.
  ASSERT_EQ(StoreOpen(store, path_, kShared, ""), 0);
  EXPECT_FALSE(Cached(store, page));
  EndTestAccess(store);

  // Nobody committed: the cache stays.
  page = CachePage(store);
  // The header on disk matches the cached copy, so the sync keeps the cache.
  ASSERT_EQ(StoreSync(store, true), 0);
  EXPECT_TRUE(Cached(store, page));
  EndTestAccess(store);

  // Another process committed: the header is reloaded and the cache dropped.
  FileHeader newer = CommittedHeader(4);
  newer.sequence = {0, 0, 0, 9};
  WriteBytes(path_, Encoded(newer));
  // A higher change count and sequence on disk make a shared store reload the header and drop its
  // cache.
  ASSERT_EQ(StoreSync(store, true), 0);
  EXPECT_FALSE(Cached(store, page));
  EXPECT_EQ(store.header.change_count, 4);
  EXPECT_EQ(store.header.sequence[3], 9);
  EXPECT_FALSE(store.cache.pending_log_read);
  EndTestAccess(store);

  // A header with log marks hands the log to the recovery: this one has
  // nothing behind it, and a reader reads around a broken log.
  FileHeader pending = CommittedHeader(5);
  // log_end is above log_start (1280 against 768), so the sync flags a pending log read rather
  // than failing.
  pending.log_end = 768 + 512;
  WriteBytes(path_, Encoded(pending));
  ASSERT_EQ(StoreSync(store, true), 0);
  EXPECT_TRUE(store.cache.pending_log_read);
}

TEST_F(FileStoreTest, DenyWriteStoreReadsTheHeaderOnce) {
  WriteBytes(path_, Encoded(CommittedHeader(2)));
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, kDenyWrite, ""), 0);
  EndTestAccess(store);
  const int32_t page = CachePage(store);
  {
    // Another handle that may only read cannot change it; write the bytes
    // behind the store's back to show they are not looked at.
    WriteBytes(path_, Encoded(CommittedHeader(8)));
  }
  // A deny-write store keeps its cached header and pages; the change count stays 2 even though the
  // disk now says 8.
  ASSERT_EQ(StoreSync(store, true), 0);
  EXPECT_EQ(store.header.change_count, 2);
  EXPECT_TRUE(Cached(store, page));
  // Once the header copy is marked not loaded (as after abandoned changes),
  // the next StoreSync rereads it.
  EndTestAccess(store);
  // An empty signature marks the cached header as not loaded, which forces the next sync to read
  // the disk.
  store.header.signature = {};
  ASSERT_EQ(StoreSync(store, true), 0);
  EXPECT_EQ(store.header.change_count, 8);
}

TEST_F(FileStoreTest, WriterLockTakenElsewhereFailsTheSyncWith5) {
  WriteBytes(path_, Encoded(CommittedHeader()));
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, kShared, ""), 0);
  EndTestAccess(store);
  OsFile other;
  ASSERT_EQ(OsOpen(other, path_, kShared, ""), 0);
  // Another handle holds the writer lock at offset 0.
  ASSERT_EQ(OsLock(other, 0, LOCK_WRITER, false), 0);

  store.access_lock_kind = LOCK_WRITER;
  // A writer sync answers 5 and leaves no access open.
  EXPECT_EQ(StoreSync(store, false), 5);
  EXPECT_FALSE(store.in_access);
  // Readers are not kept out by a writer.
  store.access_lock_kind = LOCK_READER;
  // A reader sync still succeeds while the other handle holds the writer lock.
  EXPECT_EQ(StoreSync(store, false), 0);
  EndTestAccess(store);
  OsUnlock(other, 0, LOCK_WRITER);
  store.access_lock_kind = LOCK_WRITER;
  EXPECT_EQ(StoreSync(store, false), 0);
}

TEST_F(FileStoreTest, CommitLockIsTakenOnceAndReleasedOnlyWhenHeld) {
  WriteBytes(path_, Encoded(CommittedHeader()));
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, kDenyWrite, ""), 0);
  OsFile reader;
  ASSERT_EQ(OsOpen(reader, path_, OPEN_READ_ONLY | OPEN_DENY_NONE, ""), 0);
  TakeCommitLock(store);
  // A second TakeCommitLock while the lock is held takes nothing more.
  TakeCommitLock(store);
  EXPECT_TRUE(store.commit_lock_held);
  // The held commit lock keeps another handle's reader lock at offset 0 out, with answer 33.
  EXPECT_EQ(OsLock(reader, 0, LOCK_READER, false), 33);
  ReleaseCommitLock(store);
  EXPECT_FALSE(store.commit_lock_held);
  EXPECT_EQ(OsLock(reader, 0, LOCK_READER, false), 0);
  // Not held: releasing does not touch the reader's slot.
  ReleaseCommitLock(store);
  OsFile third;
  ASSERT_EQ(OsOpen(third, path_, OPEN_READ_ONLY | OPEN_DENY_NONE, ""), 0);
  EXPECT_EQ(OsLock(third, 0, LOCK_COMMIT, false), 33);

  // Locking record 41 blocks another handle's writer lock at offset 42 until UnlockAll(store, 41)
  // releases it.
  ASSERT_EQ(LockRecord(store, 41), 0);
  EXPECT_EQ(OsLock(reader, 42, LOCK_WRITER, false), 33);
  UnlockAll(store, 41);
  EXPECT_EQ(OsLock(reader, 42, LOCK_WRITER, false), 0);
}

TEST_F(FileStoreTest, DeleteStoreFileDropsChangesAndRemovesTheFile) {
  FileStore store;
  ASSERT_EQ(StoreOpen(store, path_, OPEN_PRIVATE_CREATE | kShared, ""), 0);
  EndTestAccess(store);
  store.access_lock_kind = LOCK_WRITER;
  // Under a writer lock this marks the store changed, which DeleteStoreFile must discard.
  NextSequence(store);
  ASSERT_TRUE(store.changed);
  EXPECT_EQ(DeleteStoreFile(store), 0);
  EXPECT_FALSE(store.changed);
  EXPECT_FALSE(store.file.is_open());
  EXPECT_FALSE(std::filesystem::exists(path_));
  // With the file already gone, a second delete answers 2, the same as opening a missing file.
  EXPECT_EQ(DeleteStoreFile(store), 2);
}

}  // namespace
}  // namespace vantrose
