// vnt recover on files with damage planted where the test knows what lay:
// the records expected back are computed from the pages of the file before
// the damage (read with the engine's own image parser from the slots of its
// zones), and compared byte for byte, at their record numbers, with what the
// new file holds. In every case the damaged file is left as it was, the new
// file passes vnt check and, for catalogues, converts with crzconv.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "engine/storage/byte_order.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_header.h"
#include "engine/storage/page_image.h"
#include "engine/table/record_kinds.h"
#include "tests/tools/recover_test_support.h"
#include "tools/make_sample/sample_catalogue.h"

namespace vantrose {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

constexpr uint64_t kSeed = 20261213;
constexpr uint32_t kCatalogueRecords = 400;

// One page in a slot of the file's zones, as the engine's parser reads it.
struct Slot {
  uint64_t offset = 0;
  size_t size = 0;
  uint8_t level = 0;
  std::vector<uint32_t> records;  // data records it holds
  std::vector<Bytes> keys;        // every key it holds
};

class KeyCollector final : public RecordSink {
 public:
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override {
    records_.emplace_back(length);
    key_lengths_.push_back(key_length);
    return records_.back().data();
  }
  std::vector<Bytes> records_;
  std::vector<uint16_t> key_lengths_;
};

// The pages of a sound file, slot by slot of its zones.
std::vector<Slot> SlotsOf(const Bytes& file) {
  const FileHeader header = DecodeHeader(file.data());
  std::vector<Slot> slots;
  MarkEngineOperationInProgress();
  for (int zone = 1; zone <= kMaxZone; ++zone) {
    for (int32_t page = header.zone_start[zone]; page < header.zone_end[zone]; page += zone) {
      Slot slot;
      slot.offset = PageOffset(page);
      slot.size = size_t(zone) * kBlockSize;
      KeyCollector records;
      slot.level = ParseImage(std::span<const uint8_t>(file.data() + slot.offset, slot.size), records).level;
      for (size_t i = 0; i < records.records_.size(); ++i) {
        const Bytes& record = records.records_[i];
        slot.keys.emplace_back(record.begin(), record.begin() + records.key_lengths_[i]);
        if (slot.level == 0 && records.key_lengths_[i] == kDataKeyLength && record[kKindOffset] == KIND_DATA) {
          slot.records.push_back(LoadBE32(record.data() + kTablePrefixLength));
        }
      }
      slots.push_back(std::move(slot));
    }
  }
  ClearEngineOperationInProgress();
  return slots;
}

void Fill(Bytes& file, uint64_t offset, size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < length; ++i) file[offset + i] = static_cast<uint8_t>(random());
}

// The byte ranges of the report's "damaged: bytes A to B: why" lines.
std::vector<std::pair<uint64_t, uint64_t>> DamagedRanges(const std::string& report) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long first = 0, last = 0;
    if (std::sscanf(line.c_str(), "damaged: bytes %llu to %llu:", &first, &last) == 2) ranges.emplace_back(first, last);
  }
  return ranges;
}

class VntRecoverTest : public RecoverTest {
 protected:
  void SetUp() override { ASSERT_EQ(WriteSampleCatalogue(damaged_, kCatalogueRecords, kSeed), 0); }
};

struct DamageCase {
  const char* name;
  // Plants the damage into `file` (whose sound slots are `slots`) and adds
  // the numbers of the records it destroys to `lost`.
  std::function<void(Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>& lost)> plant;
};

void CutAt(Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>& lost, uint64_t cut) {
  file.resize(cut);
  for (const Slot& slot : slots) {
    if (slot.offset + slot.size > cut) lost.insert(slot.records.begin(), slot.records.end());
  }
}

const DamageCase kDamage[] = {
    {"header zeroed", [](Bytes& file, const std::vector<Slot>&, std::set<uint32_t>&) {
       std::fill_n(file.begin(), kHeaderSize, 0);
     }},
    {"pages above the leaves zeroed", [](Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>&) {
       for (const Slot& slot : slots) {
         if (slot.level > 0) std::fill_n(file.begin() + slot.offset, slot.size, 0);
       }
     }},
    {"leaf pages overwritten", [](Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>& lost) {
       size_t overwritten = 0;
       for (const Slot& slot : slots) {
         if (slot.records.empty() || ++overwritten % 5 != 0 || overwritten > 15) continue;
         Fill(file, slot.offset, slot.size, static_cast<uint32_t>(slot.offset));
         lost.insert(slot.records.begin(), slot.records.end());
       }
       ASSERT_GE(lost.size(), 3u);
     }},
    {"cut short in a page", [](Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>& lost) {
       CutAt(file, slots, lost, file.size() / 2 + 100);
     }},
    {"cut short at a block", [](Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>& lost) {
       CutAt(file, slots, lost, (file.size() * 3 / 4) & ~uint64_t{kBlockSize - 1});
     }},
    {"cut short in the last block", [](Bytes& file, const std::vector<Slot>& slots, std::set<uint32_t>& lost) {
       CutAt(file, slots, lost, file.size() - 1);
     }},
};

TEST_F(VntRecoverTest, RecoversExactlyTheRecordsOfTheLivePagesLeftWhole) {
  const Bytes sound = ReadBytes(damaged_);
  const std::vector<Slot> slots = SlotsOf(sound);
  const RecordMap all = RecordsOf(damaged_);
  ASSERT_EQ(all.size(), kCatalogueRecords);
  // A catalogue of the same version with no records stands in for a lost
  // definition.
  const std::string good = scratch_.File("good.crz");
  ASSERT_EQ(WriteSampleCatalogue(good, 0, kSeed), 0);
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out_);
    Bytes file = sound;
    std::set<uint32_t> lost;
    c.plant(file, slots, lost);
    WriteBytes(damaged_, file);
    RecordMap expected = all;
    for (uint32_t record : lost) expected.erase(record);

    const VntRun run = Recover({"--template", good});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ExpectRecovered(file, expected);
    // The next record added gets a number above every number kept, and
    // above every number the damaged file's counter gave where it reads.
    uint32_t counter_floor = expected.rbegin()->first;
    if (const FileHeader damaged = DecodeHeader(file.data()); damaged.has_signature()) {
      counter_floor = std::max(counter_floor, LoadBE32(damaged.sequence.data()));
    }
    const FileHeader header = DecodeHeader(ReadBytes(out_).data());
    EXPECT_GE(LoadBE32(header.sequence.data()), counter_floor);
    ExpectConverts();
    for (uint32_t record : lost) {
      EXPECT_NE(Report().find("lost: table 1 record " + std::to_string(record) + " "), std::string::npos) << record;
    }
    // Every slot changed or cut, and the header when changed, lies in a
    // damaged range of the report.
    const std::vector<std::pair<uint64_t, uint64_t>> ranges = DamagedRanges(Report());
    auto listed = [&ranges](uint64_t offset, uint64_t size) {
      return std::any_of(ranges.begin(), ranges.end(),
                         [&](const auto& r) { return r.first <= offset && offset + size - 1 <= r.second; });
    };
    if (!std::equal(file.begin(), file.begin() + kHeaderSize, sound.begin())) {
      EXPECT_TRUE(listed(0, kHeaderSize)) << Report();
    }
    for (const Slot& slot : slots) {
      const bool whole = slot.offset + slot.size <= file.size() &&
                         std::equal(sound.begin() + slot.offset, sound.begin() + slot.offset + slot.size,
                                    file.begin() + slot.offset);
      if (!whole) {
        EXPECT_TRUE(listed(slot.offset, slot.size)) << slot.offset << "\n" << Report();
      }
    }
  }
}

// A table whose definition pieces are lost keeps its records: under a
// table "RECOVERED_N" of one text field as long as its records without a
// template or with one whose records are of another length (said so), with
// the template's definition, name and collation record with one that fits.
TEST_F(VntRecoverTest, TableWithoutItsDefinitionKeepsItsRecords) {
  Bytes file = ReadBytes(damaged_);
  const RecordMap all = RecordsOf(damaged_);
  RecordMap expected = all;
  Bytes collation_key(kCollationKeyLength);
  CollationKey(collation_key.data(), 1);
  size_t overwritten = 0;
  bool collation_lost = false;
  for (const Slot& slot : SlotsOf(file)) {
    const bool holds_definition = std::any_of(slot.keys.begin(), slot.keys.end(), [](const Bytes& key) {
      return key.size() == kDefinitionKeyLength && key[kKindOffset] == KIND_DEFINITION;
    });
    if (!holds_definition || slot.level != 0) continue;
    Fill(file, slot.offset, slot.size, 7);
    for (uint32_t record : slot.records) expected.erase(record);
    collation_lost |= std::count(slot.keys.begin(), slot.keys.end(), collation_key) != 0;
    ++overwritten;
  }
  ASSERT_GE(overwritten, 1u);
  ASSERT_TRUE(collation_lost);
  WriteBytes(damaged_, file);
  const std::string record_length = std::to_string(all.begin()->second.size());

  VntRun run = Recover();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("table \"RECOVERED_1\" (1): " + std::to_string(expected.size()) + " records"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("--template"), std::string::npos) << run.out;
  ExpectRecovered(file, expected);
  const VntRun schema = Vnt({"schema", out_ + "\\!RECOVERED_1"});
  EXPECT_NE(schema.out.find("STRING(" + record_length + ")"), std::string::npos) << schema.out;

  // A template of another kind: its records are 83 bytes long.
  std::filesystem::remove(out_);
  const std::string other = scratch_.File("other.vnt");
  {
    EveryTypeFile table(other);
    ASSERT_EQ(table.Write(1), 0) << ErrorText();
  }
  run = Recover({"--template", other});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("table \"RECOVERED_1\" (1): "), std::string::npos) << run.out;
  EXPECT_NE(Report().find("\" has records of 83 bytes; the recovered records of table 1 are " + record_length +
                          " bytes long: not used"),
            std::string::npos)
      << Report();
  ExpectRecovered(file, expected);

  std::filesystem::remove(out_);
  const std::string good = scratch_.File("good.crz");
  ASSERT_EQ(WriteSampleCatalogue(good, 0, kSeed), 0);
  run = Recover({"--template", good});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("table \"UNNAMED\" (1): "), std::string::npos) << run.out;
  ExpectRecovered(file, expected);
  const std::optional<Bytes> collation = StoredRecord(good, collation_key);
  ASSERT_TRUE(collation.has_value());
  EXPECT_EQ(StoredRecord(out_, collation_key), collation);
  ExpectConverts();
}

// The new file and its report are never more readable than the damaged
// file; its owner may write them.
TEST_F(VntRecoverTest, TheNewFileIsNoMoreReadableThanTheDamagedOne) {
  using std::filesystem::perms;
  const struct {
    perms damaged;
    perms made;
  } cases[] = {
      {perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_write},
      {perms::owner_read | perms::group_read, perms::owner_read | perms::owner_write | perms::group_read},
  };
  const std::string report = out_ + ".recovered.txt";
  for (const auto& c : cases) {
    std::filesystem::remove(out_);
    std::filesystem::remove(report);
    std::filesystem::permissions(damaged_, c.damaged);
    const VntRun run = Recover();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& made : {out_, report}) {
      EXPECT_EQ(std::filesystem::status(made).permissions() & perms::all, c.made) << made;
    }
  }
}

// Without a usable header every page found counts. Where two pages hold
// one key differently, the page that an index entry leads to wins over an
// older or stray copy that comes first in the file, and both are listed.
TEST_F(VntRecoverTest, WithoutAHeaderThePageTheTreeLeadsToWinsADuplicate) {
  Bytes file = ReadBytes(damaged_);
  RecordMap expected = RecordsOf(damaged_);
  const std::vector<Slot> slots = SlotsOf(file);
  // Leaf `later` (led to by the tree) and an earlier leaf of its size whose
  // slot takes a copy of `later` with one record changed.
  const Slot* later = nullptr;
  const Slot* earlier = nullptr;
  for (auto a = slots.rbegin(); a != slots.rend() && earlier == nullptr; ++a) {
    if (a->records.empty()) continue;
    for (const Slot& b : slots) {
      if (b.offset < a->offset && b.size == a->size && !b.records.empty() && b.level == 0) {
        later = &*a;
        earlier = &b;
        break;
      }
    }
  }
  ASSERT_NE(earlier, nullptr);
  KeyCollector records;
  MarkEngineOperationInProgress();
  ParseImage(std::span<const uint8_t>(file.data() + later->offset, later->size), records);
  std::vector<RecordView> views;
  uint32_t estimate = kPageHeaderSize;
  uint32_t changed = 0;
  for (size_t i = 0; i < records.records_.size(); ++i) {
    Bytes& record = records.records_[i];
    if (changed == 0 && records.key_lengths_[i] == kDataKeyLength && record[kKindOffset] == KIND_DATA) {
      changed = LoadBE32(record.data() + kTablePrefixLength);
      record.back() ^= 0x01;
    }
    views.push_back(RecordView{record.data(), static_cast<uint16_t>(record.size()), records.key_lengths_[i]});
    estimate += static_cast<uint32_t>(record.size()) + 5;
  }
  Bytes copy = BuildImage(views, 0, estimate);
  ClearEngineOperationInProgress();
  ASSERT_LE(copy.size(), earlier->size);
  SetImageHomeOffset(copy.data(), static_cast<uint32_t>(earlier->offset));
  std::copy(copy.begin(), copy.end(), file.begin() + earlier->offset);
  std::fill_n(file.begin(), kHeaderSize, 0);
  for (uint32_t record : earlier->records) expected.erase(record);
  WriteBytes(damaged_, file);

  const VntRun run = Recover();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ExpectRecovered(file, expected);
  EXPECT_NE(Report().find("doubtful: table 1 record " + std::to_string(changed) + ": "), std::string::npos)
      << Report();
}

// A finished log stays past the data end until the file is trimmed: its
// page copies (home offsets below their place) and its header copy are
// remnants, not damage, and not pages.
TEST_F(VntRecoverTest, LogRemnantsPastTheDataEndOfASoundFileAreNoDamage) {
  Bytes file = ReadBytes(damaged_);
  const std::vector<Slot> slots = SlotsOf(file);
  const Slot& leaf = *std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return !s.records.empty(); });
  Bytes remnant(file.begin() + leaf.offset, file.begin() + leaf.offset + leaf.size);
  remnant[12] = 0;  // still a leaf, whatever it was
  file.insert(file.end(), remnant.begin(), remnant.end());
  file.insert(file.end(), file.begin(), file.begin() + kHeaderSize);
  WriteBytes(damaged_, file);

  const VntRun run = Recover();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("log remnant blocks: " + std::to_string(leaf.size / kBlockSize + 2)), std::string::npos)
      << run.out;
  // Each table's count beside the one its statistics record kept.
  EXPECT_NE(run.out.find("table \"UNNAMED\" (1): " + std::to_string(kCatalogueRecords) + " records recovered; the file said " +
                         std::to_string(kCatalogueRecords) + "\n"),
            std::string::npos)
      << run.out;
  ExpectRecovered(file, RecordsOf(damaged_));
  ExpectConverts();
}

// Free space between the zones of `header`: [start, end) byte ranges below
// the data end that no zone covers.
std::vector<std::pair<uint64_t, uint64_t>> GapsBetweenZones(const FileHeader& header) {
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  for (int zone = 1; zone < kMaxZone; ++zone) {
    if (header.zone_end[zone] < header.zone_start[zone + 1]) {
      gaps.emplace_back(PageOffset(header.zone_end[zone]), PageOffset(header.zone_start[zone + 1]));
    }
  }
  return gaps;
}

// A page found outside the zones is an older state, in free space between
// the zones as past the data end: its records are listed as stale and never
// come back, neither an older version of a record that lives on nor a
// record deleted since, and the file counts as sound.
TEST_F(VntRecoverTest, StalePagesAreListedNotRecovered) {
  const Bytes sound = ReadBytes(damaged_);
  const RecordMap all = RecordsOf(damaged_);
  const std::vector<Slot> slots = SlotsOf(sound);
  // Older copies of two leaves: the first record of one has since changed,
  // the first record of the other has since been deleted.
  std::vector<const Slot*> leaves;
  for (const Slot& slot : slots) {
    if (!slot.records.empty() && leaves.size() < 2) leaves.push_back(&slot);
  }
  ASSERT_EQ(leaves.size(), 2u);
  const uint32_t changed = leaves[0]->records[0];
  const uint32_t deleted = leaves[1]->records[0];
  RecordMap expected = all;
  {
    vnt::OwnerText owner("");
    vnt::TableReader table;
    ASSERT_EQ(table.Open(damaged_ + "\\!UNNAMED", owner, vnt::kModeReadWriteDenyWrite), 0) << ErrorText();
    ASSERT_EQ(table.Start(), 0);
    while (table.Next() == 0 && table.record_number() != changed) {
    }
    ASSERT_EQ(table.record_number(), changed);
    const_cast<uint8_t*>(table.record().data())[0] ^= 0x20;
    expected[changed][0] ^= 0x20;
    ASSERT_EQ(table.Call(op::PUT), 0) << ErrorText();
    while (table.Next() == 0 && table.record_number() != deleted) {
    }
    ASSERT_EQ(table.record_number(), deleted);
    ASSERT_EQ(table.Call(op::DELETE), 0) << ErrorText();
    expected.erase(deleted);
    ASSERT_EQ(table.Close(), 0);
  }
  const Bytes current = ReadBytes(damaged_);
  const FileHeader header = DecodeHeader(current.data());

  for (const bool between_zones : {false, true}) {
    SCOPED_TRACE(between_zones ? "between zones" : "past the data end");
    std::filesystem::remove(out_);
    Bytes file = current;
    std::vector<std::pair<uint64_t, uint64_t>> gaps = GapsBetweenZones(header);
    for (const Slot* leaf : leaves) {
      uint64_t place = (file.size() + kBlockSize - 1) & ~uint64_t{kBlockSize - 1};
      if (between_zones) {
        auto gap = std::find_if(gaps.begin(), gaps.end(),
                                [&](const auto& g) { return g.second - g.first >= leaf->size; });
        ASSERT_NE(gap, gaps.end()) << "no free space between the zones for a page of " << leaf->size << " bytes";
        place = gap->first;
        gap->first += leaf->size;
        ASSERT_LE(place + leaf->size, uint64_t(DataEnd(header)));
      }
      file.resize(std::max<uint64_t>(file.size(), place + leaf->size));
      std::copy_n(sound.begin() + leaf->offset, leaf->size, file.begin() + place);
      StoreLE32(file.data() + place, static_cast<uint32_t>(place));
    }
    WriteBytes(damaged_, file);

    const VntRun run = Recover();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ExpectRecovered(file, expected);
    const std::string report = Report();
    for (uint32_t record : {changed, deleted}) {
      EXPECT_NE(report.find("stale: table 1 record " + std::to_string(record) + " "), std::string::npos) << report;
    }
  }
}

// The cipher works on each 64-byte block alone, so blocks decipher wherever
// they lie: an enciphered file with its header gone still gives its
// records, into a file enciphered with the same owner text. Without the
// text nothing passes the checks.
TEST_F(VntRecoverTest, EncipheredFileRecoversWithItsOwnerTextOnly) {
  const std::string owner = "Tr0ub4dor";
  std::filesystem::remove(damaged_);
  RecordMap expected;
  {
    EveryTypeFile table(damaged_);
    table.file.owner = DeclaredText{owner.c_str(), TEXT_ZERO_TERMINATED};
    table.file.attributes |= DECL_ENCRYPT;
    ASSERT_EQ(table.Write(30), 0) << ErrorText();
  }
  expected = RecordsOf(damaged_, owner);
  ASSERT_EQ(expected.size(), 30u);
  Bytes file = ReadBytes(damaged_);
  std::fill_n(file.begin(), kHeaderSize, 0);
  WriteBytes(damaged_, file);

  for (const char* given : {static_cast<const char*>(nullptr), "wrong"}) {
    const testing::ProgramRun run =
        testing::RunProgram(VANTROSE_VNT, {"recover", damaged_, out_}, {{"VANTROSE_OWNER", given}});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
  const testing::ProgramRun run =
      testing::RunProgram(VANTROSE_VNT, {"recover", damaged_, out_}, {{"VANTROSE_OWNER", owner.c_str()}});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(ReadBytes(damaged_), file);
  EXPECT_EQ(RecordsOf(out_, owner), expected);
  // Enciphered: its header does not read without the owner text.
  const Bytes written = ReadBytes(out_);
  EXPECT_FALSE(std::equal(kHeaderSignature.begin(), kHeaderSignature.end(), written.begin() + 14));
}

TEST_F(VntRecoverTest, RefusesWhatItMustNotWriteOrRead) {
  const std::string existing = scratch_.File("existing.crz");
  WriteBytes(existing, {1, 2, 3});
  // A table file named as a control file, and a control file named as a
  // table file: either is refused, by its name or by what it holds.
  const std::string control = scratch_.File("vantrose.tcf");
  std::filesystem::copy_file(damaged_, control);
  const std::string renamed_control = scratch_.File("journal.crz");
  WriteControlFile(renamed_control, 4242);
  const Bytes control_before = ReadBytes(renamed_control);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  } cases[] = {
      {{"recover", damaged_}, 2, "2 file names are needed"},
      {{"recover", damaged_, out_, "--template"}, 2, "needs a value"},
      {{"recover", damaged_, existing}, 3, "exists"},
      {{"recover", damaged_, damaged_}, 3, "is the damaged file"},
      {{"recover", control, out_}, 2, "transaction control file"},
      {{"recover", renamed_control, out_}, 2, "transaction control file"},
      {{"recover", scratch_.File("missing.crz"), out_}, 3, "Error: "},
      {{"recover", damaged_, out_, "--template", scratch_.File("missing.crz")}, 3, "(the template "},
  };
  const Bytes before = ReadBytes(damaged_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const VntRun run = Vnt(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
  EXPECT_EQ(ReadBytes(damaged_), before);
  EXPECT_EQ(ReadBytes(existing), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadBytes(renamed_control), control_before);
}

}  // namespace
}  // namespace vantrose
