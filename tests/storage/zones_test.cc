// Zones: slot allocation arithmetic, freeing slots, pages that change size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/check_codes.h"
#include "engine/storage/commit.h"
#include "engine/storage/page.h"
#include "engine/storage/page_image.h"
#include "engine/storage/zones.h"
#include "platform/file_system.h"
#include "tests/storage/os_file_test_support.h"
#include "tests/storage/tree_fixture.h"

namespace vantrose::testing {
namespace {

class ZonesTest : public StoreTest {
 protected:
  // A writer on a new file whose zone table is set by hand (no pages are
  // involved as long as nothing has to move).
  FileStore& WithZones(const std::vector<std::pair<int32_t, int32_t>>& zones) {
    FileStore& store = OpenForWriting();
    for (int z = 0; z <= kMaxZone; ++z) {
      const auto [start, end] = z < int(zones.size()) ? zones[z] : zones.back();
      store.header.zone_start[z] = z == 0 ? 0 : start;
      store.header.zone_end[z] = z == 0 ? 0 : end;
    }
    return store;
  }

  // First key of every leaf -> its page number (leaves reached from the root).
  std::map<uint32_t, int32_t> LeafNumbers() {
    std::map<uint32_t, int32_t> numbers;
    RecordNode* at = FindExact(store(), {});
    while (at != nullptr) {
      const LeafPosition leaf = FindForCursor(store(), at->key());
      const RecordNode* first = leaf.leaf->records.First();
      numbers[first->total_length() == 0 ? 0 : KeyNumber(first)] = leaf.leaf->number;
      at = FindNext(store(), *leaf.leaf->records.Last());
    }
    return numbers;
  }

  // 20 or so one-block leaves under a one-block root, all in zone 1.
  void BuildZoneOneTree() {
    FileStore& store = OpenForWriting();
    for (uint32_t n = 1; n <= 200; ++n) Insert(store, MakeRecord(n * 10, 196));
    ASSERT_EQ(Commit(store), 0);
    ASSERT_GE(store.header.zone_end[1], 10);
  }
};

TEST_F(ZonesTest, AllocationTakesFreeBlocksJustBelowTheZone) {
  // Zone 2 empty at [2, 2), zone 3 and above empty at [5, 5): three free blocks.
  FileStore& store = WithZones({{0, 0}, {0, 0}, {2, 2}, {5, 5}});
  EXPECT_EQ(AllocateSlot(store, 3), 2);
  EXPECT_EQ(store.header.zone_start[3], 2);
  EXPECT_EQ(store.header.zone_end[3], 5);
  EXPECT_EQ(store.header.zone_start[4], 5);
  Abandon(store);
}

TEST_F(ZonesTest, AllocationWithoutRoomBelowAppendsAndPushesHigherZonesUp) {
  FileStore& store = WithZones({{0, 0}});
  EXPECT_EQ(AllocateSlot(store, 3), 0);
  EXPECT_EQ(store.header.zone_end[3], 3);
  for (int z = 4; z <= kMaxZone; ++z) {
    EXPECT_EQ(store.header.zone_start[z], 3) << z;
    EXPECT_EQ(store.header.zone_end[z], 3) << z;
  }
  Abandon(store);
}

// With room ahead, zones above that hold little next to the zones below them
// are moved up by a quarter of what lies below, so that they move again only
// once the zones below have grown by that much, not at every page taken.
TEST_F(ZonesTest, RoomAheadMovesTheZonesAboveByAQuarterOfTheBlocksBelow) {
  // 4000 blocks in zone 1 (nothing there moves), the zones above empty.
  FileStore& store = WithZones({{0, 4000}, {0, 4000}, {4000, 4000}});
  EXPECT_EQ(AllocateSlot(store, 2, Placement::kRoomAhead), 4000);
  EXPECT_EQ(store.header.zone_end[2], 4002);
  for (int z = 3; z <= kMaxZone; ++z) EXPECT_EQ(store.header.zone_start[z], 4000 + 1000) << z;
  // The room lasts: the next 499 slots of zone 2 move nothing above it.
  for (int k = 1; k < 500; ++k) ASSERT_EQ(AllocateSlot(store, 2, Placement::kRoomAhead), 4000 + 2 * k);
  EXPECT_EQ(store.header.zone_start[3], 5000);
  Abandon(store);
}

TEST_F(ZonesTest, EmptyZoneSlidesDownWithoutMovingAnyPage) {
  // Four free blocks below an empty zone 2; zone 3 right above it.
  FileStore& store = WithZones({{0, 0}, {0, 0}, {4, 4}, {4, 4}});
  EXPECT_EQ(AllocateSlot(store, 3), 1);
  EXPECT_EQ(store.header.zone_start[2], 0);
  EXPECT_EQ(store.header.zone_end[2], 0);
  EXPECT_EQ(store.header.zone_start[3], 1);
  Abandon(store);
}

TEST_F(ZonesTest, FreeingASlotInTheMiddleMovesTheZonesLastPageIntoIt) {
  BuildZoneOneTree();
  FileStore& store = this->store();
  std::map<uint32_t, int32_t> before = LeafNumbers();
  const int32_t last = store.header.zone_end[1] - 1;
  // A leaf that is neither the zone's last page nor the first leaf.
  auto victim = std::next(before.begin(), 3);
  ASSERT_NE(victim->second, last);
  const int32_t freed = victim->second;
  uint32_t last_first_key = 0;
  for (const auto& [key, number] : before) {
    if (number == last) last_first_key = key;
  }
  const uint32_t victim_end = std::next(victim)->first;
  for (uint32_t key = victim->first; key < victim_end; key += 10) Delete(store, FindExact(store, Key(key)));

  EXPECT_EQ(store.header.zone_end[1], last);
  std::map<uint32_t, int32_t> after = LeafNumbers();
  EXPECT_EQ(after.count(victim->first), 0u);
  EXPECT_EQ(after[last_first_key], freed);
  ASSERT_EQ(Commit(store), 0);
  EXPECT_TRUE(Problems().empty());
}

TEST_F(ZonesTest, FreeingTheZonesLastPageOnlyShortensTheZone) {
  BuildZoneOneTree();
  FileStore& store = this->store();
  std::map<uint32_t, int32_t> before = LeafNumbers();
  const int32_t last = store.header.zone_end[1] - 1;
  auto victim = before.begin();
  while (victim->second != last) ++victim;
  ASSERT_NE(victim, before.begin());
  const uint32_t victim_end = std::next(victim) == before.end() ? 2001 : std::next(victim)->first;
  for (uint32_t key = victim->first; key < victim_end; key += 10) Delete(store, FindExact(store, Key(key)));

  EXPECT_EQ(store.header.zone_end[1], last);
  before.erase(victim);
  EXPECT_EQ(LeafNumbers(), before);
  ASSERT_EQ(Commit(store), 0);
  EXPECT_TRUE(Problems().empty());
}

TEST_F(ZonesTest, PageGrowingToTwoBlocksMovesToZoneTwoAndItsSlotIsRefilled) {
  BuildZoneOneTree();
  FileStore& store = this->store();
  const std::map<uint32_t, int32_t> before = LeafNumbers();
  const int32_t last = store.header.zone_end[1] - 1;
  auto grower = std::next(before.begin(), 2);
  ASSERT_NE(grower->second, last);
  const int32_t old_slot = grower->second;
  uint32_t last_first_key = 0;
  for (const auto& [key, number] : before) {
    if (number == last) last_first_key = key;
  }
  // A record that does not compress makes the leaf need a second block.
  Insert(store, MakeNoisyRecord(grower->first + 5, 300));
  ASSERT_EQ(Commit(store), 0);

  const std::map<uint32_t, int32_t> after = LeafNumbers();
  EXPECT_EQ(ZoneOf(store, after.at(grower->first)), 2);
  EXPECT_EQ(after.at(last_first_key), old_slot);
  EXPECT_EQ(store.header.zone_end[1], last);
  EXPECT_TRUE(Problems().empty());
}

// A leaf read only to be moved keeps its image as read; a later change of
// its records in the same commit must still reach the disk, and a leaf moved
// untouched must read back whole.
TEST_F(ZonesTest, LeafMovedFromAColdCacheKeepsItsRecordsAndLaterChanges) {
  for (const bool change_after_move : {false, true}) {
    SCOPED_TRACE(change_after_move);
    BuildZoneOneTree();
    Close();
    FileStore& store = OpenForWriting();  // nothing cached: the move reads the leaf
    const std::map<uint32_t, int32_t> before = LeafNumbers();
    const int32_t last = store.header.zone_end[1] - 1;
    Close();
    OpenForWriting();
    auto victim = std::next(before.begin(), 3);
    auto moved = before.begin();
    while (moved->second != last) ++moved;
    ASSERT_NE(victim, moved);
    const uint32_t victim_end = std::next(victim)->first;
    for (uint32_t key = victim->first; key < victim_end; key += 10) Delete(this->store(), FindExact(this->store(), Key(key)));
    if (change_after_move) Insert(this->store(), MakeRecord(moved->first + 5, 100));
    ASSERT_EQ(Commit(this->store()), 0);
    EXPECT_TRUE(Problems().empty());
    Close();
    Open();
    const std::vector<uint32_t> keys = AllKeys();
    std::vector<uint32_t> expected;
    for (uint32_t n = 1; n <= 200; ++n) {
      if (n * 10 < victim->first || n * 10 >= victim_end) expected.push_back(n * 10);
      if (change_after_move && n * 10 == moved->first) expected.push_back(n * 10 + 5);
    }
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(HasContent(FindExact(this->store(), Key(moved->first)), moved->first, 196));
    Close();
    std::filesystem::remove(path_);
  }
}

// A leaf cached unchanged (every leaf here, read by an operation) that a
// commit's placing moves goes by its image as it lies in the file: to a
// slot the committed state leaves free (past its data end) the image is
// written at once; to a slot the committed state uses, the commit logs it
// from where it lies. Either way the page stays cached, unchanged and
// loaded, under its new number, and the file reads back whole.
TEST_F(ZonesTest, LeafCachedUnchangedMovesByItsImage) {
  Contents expected;
  auto insert = [&](uint32_t n, uint32_t data_length) {
    RecordNodePtr record = MakeNoisyRecord(n, data_length);
    expected[Key(n)].assign(record->all().begin(), record->all().end());
    Insert(store(), std::move(record));
  };
  // A dozen leaves in zone 1 (few enough to stay cached), two of them grown
  // into zone 3 by records that do not compress.
  OpenForWriting();
  for (uint32_t n = 1; n <= 100; ++n) Insert(store(), MakeRecord(n * 10, 196));
  ASSERT_EQ(Commit(store()), 0);
  std::map<uint32_t, int32_t> numbers = LeafNumbers();
  for (int i : {5, 6}) insert(std::next(numbers.begin(), i)->first + 5, 560);
  ASSERT_EQ(Commit(store()), 0);
  Close();

  FileStore& store = OpenForWriting();
  expected = ReadContents();
  numbers = LeafNumbers();
  // Three leaves of zone 1 grow into zone 2: the last pages of zone 1 move
  // into their slots (which the committed state uses), and zone 3 makes
  // room below it by moving its first page past the data end.
  for (int i : {1, 2, 3}) insert(std::next(numbers.begin(), i)->first + 5, 300);
  // The leaves cached unchanged, by first key.
  std::map<std::vector<uint8_t>, int32_t> unchanged;
  auto first_key = [](const Page& page) {
    const KeyBytes key = page.records.First()->key();
    return std::vector<uint8_t>(key.begin(), key.end());
  };
  store.cache.ForEachPage([&](const Page& page) {
    if (page.level == 0 && page.loaded && !page.changed) unchanged[first_key(page)] = page.number;
  });

  ASSERT_EQ(CommitPhase1(store), 0);
  int written_at_once = 0;
  int logged = 0;
  store.cache.ForEachPage([&](const Page& page) {
    if (page.level != 0 || !page.loaded) return;
    auto before = unchanged.find(first_key(page));
    if (before == unchanged.end() || before->second == page.number) return;
    SCOPED_TRACE("leaf moved from page " + std::to_string(before->second) + " to " + std::to_string(page.number));
    EXPECT_FALSE(page.changed);
    if (store.cache.moved_leaves.count(page.number) != 0) {
      ++logged;
    } else {
      ++written_at_once;
    }
  });
  EXPECT_GT(written_at_once, 0);
  EXPECT_GT(logged, 0);
  CommitPhase2(store);
  EXPECT_EQ(Problems(), std::vector<std::string>{});
  Close();
  Open();
  EXPECT_TRUE(ReadContents() == expected);
  EXPECT_EQ(Problems(), std::vector<std::string>{});
}

// A leaf read only to be moved by its image is parsed whole before the
// image goes anywhere: one whose record area is damaged behind a sound page
// header (here its record count, one more than the area holds) is reported
// as the move reads it, not carried into the next commit's log, and the
// committed file stands as it was.
TEST_F(ZonesTest, DamagedLeafIsReportedWhenAMoveReadsIt) {
  BuildZoneOneTree();
  const std::map<uint32_t, int32_t> before = LeafNumbers();
  const int32_t last = store().header.zone_end[1] - 1;
  Close();
  std::vector<uint8_t> bytes = ReadBytes(path_);
  uint8_t* count = bytes.data() + PageOffset(last) + 10;
  StoreLE16(count, uint16_t(LoadLE16(count) + 1));
  WriteBytes(path_, bytes);

  FileStore& store = OpenForWriting();  // nothing cached: the move reads the leaf
  auto victim = std::next(before.begin(), 3);
  ASSERT_NE(victim->second, last);
  const uint32_t victim_end = std::next(victim)->first;
  const uint32_t code = CorruptionCode([&] {
    // The committed state uses both slots: the leaf would be logged from
    // where it lies, its image never read again but by the log's copy.
    BulkDeleteScope bulk(store);
    for (uint32_t key = victim->first; key < victim_end; key += 10) Delete(store, FindExact(store, Key(key)));
  });
  EXPECT_EQ(code, CHECK_UNPACKED_SIZE);
  Crash();
  EXPECT_EQ(ReadBytes(path_), bytes);
}

// Blocks between each zone holding pages and the zone below it, and whether
// the zones are packed: no gap below a zone as large as one of its pages,
// none at all below a zone of one page.
bool ZonesPacked(const FileHeader& header) {
  for (int z = 2; z <= kMaxZone; ++z) {
    const int32_t length = header.zone_end[z] - header.zone_start[z];
    const int32_t gap = header.zone_start[z] - header.zone_end[z - 1];
    if (length > 0 && (gap >= z || (length == z && gap != 0))) return false;
  }
  return true;
}

// A bulk load of pages of many sizes (records that do not compress, one or
// a few to a page), committed every 25 records as a STREAM run commits.
class BulkLoadTest : public StoreTest {
 protected:
  // Records as a catalogue's: too long for two to share a page, but most of
  // each a run that compresses away, leaving pages of a few sizes and a long
  // tail of large ones.
  static constexpr uint32_t kRecords = 600;
  static constexpr uint32_t kLength = 9000;
  static uint32_t TextOf(uint32_t n) { return n % 5 == 0 ? 1300 + n * 7919 % 4700 : 300 + n * 7919 % 1000; }
  static RecordNodePtr MakeCatalogueRecord(uint32_t n) {
    RecordNodePtr record = MakeNoisyRecord(n, kLength);
    std::span<uint8_t> data = record->mutable_data();
    std::fill(data.begin() + TextOf(n), data.end(), uint8_t(' '));
    return record;
  }

  // Loads the records committing with `placement`; answers the bytes
  // written, every commit leaving a sound file.
  uint64_t Load(Placement placement) {
    const uint64_t before = unflushed_.bytes_written();
    FileStore& store = OpenForWriting();
    for (uint32_t n = 1; n <= kRecords; ++n) {
      Insert(store, MakeCatalogueRecord(n));
      if (n % 25 == 0) {
        EXPECT_EQ(Commit(store, placement), 0);
        EXPECT_EQ(Problems(), std::vector<std::string>{}) << n;
      }
    }
    EXPECT_EQ(TrimFile(store), 0);  // as CLOSE does
    const uint64_t written = unflushed_.bytes_written() - before;
    Close();
    return written;
  }

  void ExpectAllRecords() {
    Open();
    const Contents contents = ReadContents();
    ASSERT_EQ(contents.size(), kRecords);
    uint32_t n = 0;
    for (const auto& [key, bytes] : contents) {
      ++n;
      RecordNodePtr expected = MakeCatalogueRecord(n);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected->all().begin(), expected->all().end())) << n;
    }
  }

  UnflushedFileSystem unflushed_;
  ScopedFileSystem use_{unflushed_};
};

// Packed, a page taken in a low zone moves one page of every zone above it
// at each commit; with room ahead each page moves a few times over the
// whole load. CLOSE compacts the zones and trims the file either way.
TEST_F(BulkLoadTest, RoomAheadWritesEachPageAFewTimesAndCloseLeavesTheZonesPacked) {
  const uint64_t packed = Load(Placement::kPacked);
  ExpectAllRecords();
  const uint64_t packed_size = std::filesystem::file_size(path_);
  Close();
  std::filesystem::remove(path_);

  const uint64_t room_ahead = Load(Placement::kRoomAhead);
  ExpectAllRecords();
  FileStore& store = this->store();
  EXPECT_TRUE(ZonesPacked(store.header));
  EXPECT_EQ(uint64_t(DataEnd(store.header)), std::filesystem::file_size(path_));
  EXPECT_EQ(Problems(), std::vector<std::string>{});
  const uint64_t size = std::filesystem::file_size(path_);
  EXPECT_LT(room_ahead, 7 * size);
  EXPECT_LT(2 * room_ahead, packed) << "packed wrote " << packed << " for a file of " << packed_size;
}

// Room kept ahead stays between the commits of a load; the packed commit
// that ends it compacts in rounds when the moves are many, each round a
// commit of its own, until the zones are packed.
TEST_F(BulkLoadTest, CompactionInRoundsEndsWithThePackedZones) {
  FileStore& store = OpenForWriting();
  for (uint32_t n = 1; n <= kRecords; ++n) {
    Insert(store, MakeCatalogueRecord(n));
    if (n % 25 == 0) {
      ASSERT_EQ(Commit(store, Placement::kRoomAhead), 0);
    }
  }
  ASSERT_FALSE(ZonesPacked(store.header));
  store.cache.compaction_round = 500;
  const int32_t count_before = store.header.change_count;
  Delete(store, FindExact(store, Key(kRecords)));
  ASSERT_EQ(Commit(store), 0);
  EXPECT_GT(store.header.change_count - count_before, 2) << "rounds, each a commit";
  EXPECT_TRUE(ZonesPacked(store.header));
  EXPECT_EQ(Problems(), std::vector<std::string>{});
  Insert(store, MakeCatalogueRecord(kRecords));
  Close();
  ExpectAllRecords();
}

}  // namespace
}  // namespace vantrose::testing
