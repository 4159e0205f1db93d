/*
 * Rebuilds a store from the page images that a prior scan found in a damaged file, and reports
 * each record it drops, doubts or loses through a note callback. RunSalvage hands the work to a
 * Salvager, whose Run fixes the order. First it decides which scanned pages are live, from the
 * header's zone table when that is usable and by the scan alone otherwise. Then it lists the
 * records of stale leaves and stages the records of live leaves into the output through an
 * OrderedInserter. Last it settles each table's definition, data, memos, statistics and name, then
 * makes a packed commit. Problems are counted in the SalvageOutcome as they are reported, and
 * neighbouring damaged ranges with the same reason are merged before they are listed.
 */
#include "tools/vnt/salvage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/corruption.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/storage/record_tree.h"
#include "engine/table/definition.h"
#include "engine/table/memos.h"
#include "engine/table/record_kinds.h"
#include "engine/table/table_state.h"
#include "runtime/declared.h"

namespace vantrose::vnt {
namespace {

// Changed pages after which the new file is committed. Decision: the
// checkpoint of a key build (engine/table/key_build.h), not the 40 pages of
// a streamed load: the file is new and nobody reads it before it is
// renamed, so a commit buys nothing but the memory it frees, and its
// flushes would otherwise dominate the salvage. 400 pages of at most 15 KB
// keep memory within a few MiB.
constexpr uint32_t kChangedPageLimit = 400;
// The name of a table whose own is lost or cannot be used, before its
// number. Decision: written in capitals, as the engine stores every table
// name (a program opening "FILE\!recovered_1" finds it), so that the name
// the report gives is one that opens the table.
constexpr std::string_view kRecoveredName = "RECOVERED_";

// Writes "0x" and lowercase hex digits; 24 characters hold the prefix, 16 digits and the
// terminator.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Builds the kTablePrefixLength-byte prefix of one kind of one table; ForEach and DeleteWithPrefix
// use it to walk or remove every record of that kind.
std::vector<uint8_t> Key(uint32_t table, uint8_t kind) {
  std::vector<uint8_t> key(kTablePrefixLength);
  TablePrefixKey(key.data(), table, kind);
  return key;
}

// What a stored record is, in words, for the report.
std::string Describe(KeyBytes key, size_t data_length) {
  if (key.empty()) return "the empty record";
  if (key[0] == KIND_TABLE_NAME) {
    // A name record keeps the name after its kind byte, so the key without its first byte is the
    // name.
    return "table name \"" + std::string(reinterpret_cast<const char*>(key.data()) + 1, key.size() - 1) + "\"";
  }
  if (key.size() == 1 && key[0] == KIND_COORDINATOR) return "transaction coordinator";
  // A shorter key cannot carry a table number and a kind, so only its length is reported.
  if (key.size() < kTablePrefixLength) return "record with a key of " + std::to_string(key.size()) + " bytes";
  const std::string table = "table " + std::to_string(KeyTable(key.data())) + " ";
  const uint8_t kind = KeyKind(key.data());
  if (IsIndexKind(kind)) return table + "index entry of key " + std::to_string(kind);
  switch (kind) {
    case KIND_DATA:
      // A data key holds the record number big-endian after the 5-byte prefix; a key of any other
      // length falls through to the generic text at the end.
      if (key.size() == kDataKeyLength) return table + "record " + std::to_string(LoadBE32(key.data() + 5));
      break;
    case KIND_STATISTICS:
      if (key.size() == kStatisticsKeyLength) return table + "statistics " + Hex(key[5]);
      break;
    case KIND_DEFINITION:
      if (key.size() == kDefinitionKeyLength) return table + "definition piece " + std::to_string(LoadLE16(key.data() + 5));
      break;
    case KIND_COLLATION:
      return table + "collation record";
    case KIND_MEMO:
      if (key.size() == kMemoKeyLength) {
        // A memo key holds the record number at bytes 5 to 8, the memo index at byte 9 and the
        // piece number big-endian at bytes 10 and 11.
        return table + "record " + std::to_string(LoadBE32(key.data() + 5)) + " memo " + std::to_string(key[9]) +
               " piece " + std::to_string((key[10] << 8) | key[11]);
      }
      break;
    default:
      break;
  }
  return table + "record of kind " + Hex(kind) + " (" + std::to_string(key.size()) + "-byte key, " +
         std::to_string(data_length) + " bytes of data)";
}

// Splits a raw record into its key and its data length for the key-based Describe.
std::string Describe(const RecordView& record) {
  return Describe(KeyBytes(record.bytes, record.key_length), record.length - record.key_length);
}

// Inserts records that mostly come in key order: each goes straight into the
// leaf of the one before it when it belongs there, else from the root.
class OrderedInserter {
 public:
  explicit OrderedInserter(FileStore& store) : store_(store), cursor_(store) {}

  // Leaves the cursor in place when the new key sorts after the cursor's record and before that
  // record's successor; otherwise it moves the cursor to the record just before the new key, or
  // releases the cursor when no record is smaller. In both cases the record is then inserted at
  // the cursor.
  void Insert(RecordNodePtr record) {
    bool placed = false;
    if (cursor_.attached()) {
      RecordNode* at = CursorCurrent(cursor_);
      // Example: the cursor is on key 7 and the next key is 12. A record of key 9 goes straight
      // in; keys 5 and 15 need a search from the root.
      if (at != nullptr && CompareKeys(*at, *record) < 0) {
        const RecordNode* after = RecordTree::Next(at);
        // Past the last record of the leaf, the successor is looked up in the store; if there is
        // none, the new record is the largest key so far.
        if (after == nullptr) after = FindNext(store_, *at);
        placed = after == nullptr || CompareKeys(*after, *record) > 0;
      }
    }
    if (!placed) {
      RecordNode* before = FindPrevious(store_, record->key());
      if (before != nullptr) {
        CursorSetAt(cursor_, *before);
        CursorCurrent(cursor_);
      } else {
        CursorRelease(cursor_);
      }
    }
    CursorInsert(cursor_, std::move(record));
  }
  // Run calls this once staging ends, before the first commit.
  void Release() { CursorRelease(cursor_); }

 private:
  FileStore& store_;
  Cursor cursor_;
};

// Reads the definition pieces of a table from a store.
bool ReadTableDefinition(FileStore& store, uint32_t table, TableState* state) {
  // Points the state at the store and the table before reading; only a zero result from
  // ReadDefinition counts as a complete definition.
  state->store = &store;
  state->table_number = table;
  return ReadDefinition(*state) == 0;
}

// Holds references to the scan index, header basis, templates, output store and note callback for
// one Run. The outcome is moved out at the end of Run, so each Salvager runs once.
class Salvager {
 public:
  Salvager(ImageSource& source, const ScanIndex& index, const HeaderBasis& basis,
           const std::vector<TemplateTable>& templates, FileStore& out,
           const std::function<void(const std::string&)>& note)
      : source_(source), index_(index), basis_(basis), templates_(templates), out_(out), note_(note),
        inserter_(out) {}

  // Stale leaves are noted before any staging. The inserter is released before the first commit.
  // That commit uses kRoomAhead while settling still adds and deletes records, and the last one is
  // kPacked once nothing more is written.
  SalvageOutcome Run() {
    DecideLive();
    for (size_t i : stale_) ListStale(index_.images[i]);
    for (size_t i : live_leaves_) StagePage(index_.images[i]);
    inserter_.Release();
    Flush(Placement::kRoomAhead);
    SettleTables();
    Flush(Placement::kPacked);
    return std::move(outcome_);
  }

 private:
  // Only problems are counted; plain notes, such as those for stale records and unused templates,
  // go straight to note_.
  void Problem(const std::string& line) {
    ++outcome_.problems;
    note_(line);
  }

  // --- Live pages ---

  const FoundImage* ImageAt(uint64_t offset) const {
    // This is a binary search, so index_.images must be sorted by offset. It returns an image only
    // when one starts exactly at `offset`.
    auto found = std::lower_bound(index_.images.begin(), index_.images.end(), offset,
                                  [](const FoundImage& image, uint64_t at) { return image.offset < at; });
    return found != index_.images.end() && found->offset == offset ? &*found : nullptr;
  }

  // Neighbouring damaged ranges of one kind are listed as one.
  void Damaged(uint64_t offset, uint64_t length, const std::string& why) {
    // Example: (4096, 4096, "x") followed by (8192, 4096, "x") becomes one range covering bytes
    // 4096 to 12287. A gap or a different reason lists the pending range first.
    if (damage_length_ != 0 && damage_offset_ + damage_length_ == offset && damage_why_ == why) {
      damage_length_ += length;
      return;
    }
    ListDamage();
    damage_offset_ = offset;
    damage_length_ = length;
    damage_why_ = why;
  }
  void ListDamage() {
    // A length of 0 means no range is pending. The report gives the range inclusively, hence the
    // -1.
    if (damage_length_ == 0) return;
    ++outcome_.damaged_ranges;
    Problem("damaged: bytes " + std::to_string(damage_offset_) + " to " +
            std::to_string(damage_offset_ + damage_length_ - 1) + ": " + damage_why_);
    damage_length_ = 0;
  }

  // Decision: stale pages and log remnants are not damage. A sound file
  // holds them (a finished log past the data end, older copies in free
  // space), and its salvage holds exactly its records: the exit status
  // says damage only for what was lost or is in doubt.
  void DecideLive() {
    std::vector<bool> live(index_.images.size(), false);
    if (basis_.usable) {
      DecideByZones(live);
    } else {
      DecideByScan(live);
    }
    // The last range found may still be pending, so it is listed before the counts are made.
    ListDamage();
    for (size_t i = 0; i < index_.images.size(); ++i) {
      const FoundImage& image = index_.images[i];
      // Every page image is counted, live or not.
      if (image.kind == ImageClass::kPage) ++outcome_.pages;
      if (live[i]) {
        if (image.level == 0) ++outcome_.live_leaves;
        continue;
      }
      if (image.kind == ImageClass::kPage) {
        ++outcome_.stale_pages;
        // Only stale leaves are kept for ListStale; stale inner pages are just counted.
        if (image.level == 0) stale_.push_back(i);
      } else {
        // Each non-page image counts as many remnant blocks as its slot spans; for example, a slot
        // of 3 * kBlockSize adds 3.
        outcome_.remnant_blocks += image.slot / kBlockSize;
      }
    }
  }

  // Zone z holds pages z blocks long, so its page numbers step by z and each slot is z *
  // kBlockSize bytes. A page is live only when an image starts at the offset that the basis maps
  // its home to, with that same home and slot size. Anything else makes the slot's length damaged.
  void DecideByZones(std::vector<bool>& live) {
    const FileHeader& header = basis_.header;
    for (int zone = 1; zone <= kMaxZone; ++zone) {
      const uint64_t slot = uint64_t(zone) * kBlockSize;
      // Bounded by the zone table (HeaderUsable keeps it within the largest
      // file) and cut at the end of the file.
      for (int64_t page = header.zone_start[zone]; page < header.zone_end[zone]; page += zone) {
        const uint32_t home = static_cast<uint32_t>(PageOffset(static_cast<int32_t>(page)));
        const uint64_t at = basis_.read_offset(home);
        // Once a slot lies past the end of the file, the rest of the zone becomes one damaged
        // range up to the zone's end, and the zone is left.
        if (at >= index_.file_size) {
          const uint64_t zone_end = PageOffset(header.zone_end[zone]);
          Damaged(home, zone_end - home, "zone " + std::to_string(zone) + " slots past the end of the file");
          break;
        }
        const FoundImage* image = ImageAt(at);
        if (image == nullptr || image->home != home || image->slot != slot) {
          Damaged(home, slot,
                  image == nullptr ? "no whole page in these slots of zone " + std::to_string(zone)
                                   : "the page in this slot of zone " + std::to_string(zone) + " does not fit it");
          continue;
        }
        const size_t i = static_cast<size_t>(image - index_.images.data());
        live[i] = true;
        if (image->level == 0) live_leaves_.push_back(i);
      }
    }
    // Live leaves are staged in first-key order so that most inserts land beside the previous one.
    SortByFirstKey(live_leaves_.begin(), live_leaves_.end());
  }

  // Without a usable header, every page image is live. A leaf counts as reached by the tree only
  // when some scanned index link names its page number with a matching first-key hash.
  void DecideByScan(std::vector<bool>& live) {
    Damaged(0, kHeaderSize, "the file header is not usable");
    // Pages that an index entry leads to whose key is the page's first key.
    std::unordered_set<uint64_t> reached;
    for (const ChildLink& link : index_.links) reached.insert(link.key_hash ^ (uint64_t(uint32_t(link.child)) * 0x9E3779B97F4A7C15ull));
    std::vector<size_t> through_tree, others;
    uint64_t covered_to = kHeaderSize;
    for (size_t i = 0; i < index_.images.size(); ++i) {
      const FoundImage& image = index_.images[i];
      // Gaps between images in offset order are listed as damage; this relies on the images being
      // sorted by offset.
      if (image.offset > covered_to) Damaged(covered_to, image.offset - covered_to, "no whole page here");
      // Remnant images also advance covered_to, so their bytes are not reported as gaps.
      covered_to = image.offset + image.slot;
      if (image.kind != ImageClass::kPage) continue;
      live[i] = true;
      if (image.level != 0) continue;
      // The page number is counted in blocks past the header; for example, a home of kHeaderSize +
      // 3 * kBlockSize gives page 3.
      const uint32_t page = (image.home - kHeaderSize) / kBlockSize;
      const bool led_to = reached.count(image.first_key_hash ^ (uint64_t(page) * 0x9E3779B97F4A7C15ull)) != 0;
      (led_to ? through_tree : others).push_back(i);
    }
    // The file size is rounded down to whole blocks, so a partial trailing block is not reported.
    const uint64_t whole_end = index_.file_size & ~uint64_t{kBlockSize - 1};
    if (whole_end > covered_to) Damaged(covered_to, whole_end - covered_to, "no whole page here");
    // Pages the tree leads to come first, in key order; the others follow
    // in file order, so that the first one met wins a duplicate.
    SortByFirstKey(through_tree.begin(), through_tree.end());
    live_leaves_ = std::move(through_tree);
    live_leaves_.insert(live_leaves_.end(), others.begin(), others.end());
    // Put mentions the tree in its doubt messages only when some leaf was reached through it; on
    // the zone path this stays 0.
    tree_pages_ = live_leaves_.size() - others.size();
  }

  template <typename It>
  void SortByFirstKey(It begin, It end) {
    // A stable sort on each first key's stored prefix. Equal prefixes fall back to file offset, so
    // the copy nearer the start of the file is staged first.
    std::stable_sort(begin, end, [this](size_t a, size_t b) {
      const FoundImage& x = index_.images[a];
      const FoundImage& y = index_.images[b];
      const int order = CompareKeys(KeyBytes(x.first_key_prefix.data(), x.prefix_length),
                                    KeyBytes(y.first_key_prefix.data(), y.prefix_length));
      return order != 0 ? order < 0 : x.offset < y.offset;
    });
  }

  // --- Staging ---

  void ListStale(const FoundImage& page) {
    ReadImageRecords(source_, page, [&](const RecordView& record) {
      // The zero-length empty record is skipped; stale records are only noted, never staged or
      // counted as problems.
      if (record.length == 0) return;
      note_("stale: " + Describe(record) + " (page at offset " + std::to_string(page.offset) + ", outside the zones)");
    });
  }

  void StagePage(const FoundImage& page) {
    // current_page_ lets Put name the page of a differing copy.
    current_page_ = &page;
    if (!ReadImageRecords(source_, page, [&](const RecordView& record) { Stage(record); })) {
      // A page that fails to read again is listed at once, not merged with later ranges.
      Damaged(page.offset, page.slot, "the page no longer reads as it did when the file was scanned");
      ListDamage();
    }
  }

  // Sorts each record into kept, ignored or dropped. A name record needs a non-empty name and 4
  // data bytes. A table record needs a kind below KIND_TABLE_NAME, with key and data lengths that
  // fit that kind.
  void Stage(const RecordView& record) {
    if (record.length == 0) return;  // the empty record: the new file has its own
    const KeyBytes key(record.bytes, record.key_length);
    const size_t data = record.length - record.key_length;
    if (key.size() == 1 && key[0] == KIND_COORDINATOR) return;  // a transaction's, not the data's
    if (!key.empty() && key[0] == KIND_TABLE_NAME) {
      if (key.size() > 1 && data == 4) return Put(record);
      return Problem("dropped: " + Describe(record) + ": not a table name record");
    }
    // Keys whose first byte is at or above KIND_TABLE_NAME belong to no table.
    if (key.size() < kTablePrefixLength || key[0] >= KIND_TABLE_NAME) {
      return Problem("dropped: " + Describe(record) + ": no record kind of a table");
    }
    const uint32_t table = KeyTable(key.data());
    const uint8_t kind = KeyKind(key.data());
    if (IsIndexKind(kind)) {
      // Keys are built anew; an entry only tells which record it indexed.
      if (record.length >= kTablePrefixLength + 4) NoteNamed(table, LoadBE32(record.bytes + record.length - 4));
      return;
    }
    bool fits = false;
    switch (kind) {
      case KIND_DATA: fits = key.size() == kDataKeyLength; break;
      case KIND_STATISTICS: fits = key.size() == kStatisticsKeyLength && data >= kStatisticsDataLength; break;
      // A definition piece holds 1 to kDefinitionPieceSize bytes. A memo piece may hold a full
      // piece plus the BLOB length prefix, which only piece 0 of a BLOB carries.
      case KIND_DEFINITION: fits = key.size() == kDefinitionKeyLength && data >= 1 && data <= kDefinitionPieceSize; break;
      case KIND_COLLATION: fits = key.size() == kCollationKeyLength; break;
      case KIND_MEMO: fits = key.size() == kMemoKeyLength && data >= 1 && data <= kMemoPieceLength + kBlobLengthPrefix; break;
      default: break;
    }
    if (!fits) return Problem("dropped: " + Describe(record) + ": not a record of this kind's layout");
    Put(record);
  }

  // Decision: two copies of a record with the same bytes are one record,
  // not a doubt (a page and its older copy often agree on most records);
  // only copies that differ are listed, both of them.
  void Put(const RecordView& record) {
    const KeyBytes key(record.bytes, record.key_length);
    // The first copy staged wins. On the scan path, leaves reached through the tree are staged
    // first, so their copies win.
    if (const RecordNode* existing = FindExact(out_, key); existing != nullptr) {
      const bool same = existing->total_length() == record.length &&
                        std::memcmp(existing->bytes(), record.bytes, record.length) == 0;
      if (!same) {
        Problem("doubtful: " + Describe(record) + ": two pages hold it differently; kept the copy " +
                (tree_pages_ > 0 ? "the tree leads to or " : std::string()) + "met first, not the one at offset " +
                std::to_string(current_page_->offset));
      }
      return;
    }
    inserter_.Insert(RecordNode::FromBytes(key, std::span<const uint8_t>(record.bytes + record.key_length,
                                                                         record.length - record.key_length)));
    // Commits partway once enough pages have changed, which bounds memory (see kChangedPageLimit).
    if (out_.cache.changed_count() >= kChangedPageLimit) Flush(Placement::kRoomAhead);
  }

  void Flush(Placement placement) {
    // A non-zero commit result is passed to ReportWriteFailure with its code.
    if (int32_t rc = Commit(out_, placement); rc != 0) ReportWriteFailure(rc);
  }

  void NoteNamed(uint32_t table, uint32_t record) {
    std::vector<uint32_t>& numbers = named_[table];
    numbers.push_back(record);
    // Kept sorted and unique every time it doubles: memory follows the
    // distinct numbers, not the entries.
    if (numbers.size() >= 2 * named_unique_[table] + 1024) {
      std::sort(numbers.begin(), numbers.end());
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      named_unique_[table] = numbers.size();
    }
  }

  // --- Settling the tables ---

  // Calls `each` for every record whose key starts with `prefix`, in key
  // order. `each` must not change the tree; deletions are collected.
  void ForEach(const std::vector<uint8_t>& prefix, const std::function<void(const RecordNode&)>& each) {
    RecordNode* node = FindNext(out_, KeyBytes(prefix.data(), prefix.size()));
    // Stops at the first key that is shorter than the prefix or differs from it.
    while (node != nullptr && node->key_length() >= prefix.size() &&
           std::memcmp(node->bytes(), prefix.data(), prefix.size()) == 0) {
      each(*node);
      node = FindNext(out_, *node);
    }
  }

  void DeleteKeys(const std::vector<std::vector<uint8_t>>& keys) {
    // Deletes by exact key, skips keys that are already gone, and commits partway just as Put
    // does.
    for (const std::vector<uint8_t>& key : keys) {
      RecordNode* node = FindExact(out_, KeyBytes(key.data(), key.size()));
      if (node != nullptr) Delete(out_, node);
      if (out_.cache.changed_count() >= kChangedPageLimit) Flush(Placement::kRoomAhead);
    }
  }

  void DeleteWithPrefix(const std::vector<uint8_t>& prefix, const std::string& why) {
    // Keys are collected first and deleted afterwards, because ForEach's callback must not change
    // the tree. An empty `why` deletes without reporting.
    std::vector<std::vector<uint8_t>> keys;
    ForEach(prefix, [&](const RecordNode& node) {
      if (!why.empty()) Problem("dropped: " + Describe(node.key(), node.data().size()) + ": " + why);
      keys.emplace_back(node.key().begin(), node.key().end());
    });
    DeleteKeys(keys);
  }

  // Lists, in key order, each table number that has any record. It jumps from one table to the
  // first key at or after the big-endian prefix of the next number.
  std::vector<uint32_t> TablesInFile() {
    std::vector<uint32_t> tables;
    std::vector<uint8_t> probe;
    // Bounded: each turn moves past one table number.
    for (RecordNode* node = FindNext(out_, KeyBytes()); node != nullptr;) {
      const KeyBytes key = node->key();
      // Name records and other keys without a table end the list.
      if (key.size() < kTablePrefixLength || key[0] >= KIND_TABLE_NAME) break;
      const uint32_t table = KeyTable(key.data());
      tables.push_back(table);
      probe.assign(4, 0);
      // Example: at table 7 the probe is 00 00 00 08, so the next node is the first key of table 8
      // or above.
      StoreBE32(probe.data(), table + 1);
      node = FindNext(out_, KeyBytes(probe.data(), probe.size()));
    }
    return tables;
  }

  // Per-table result of settling. definition_from stays empty while the table's own definition is
  // used, and becomes "template" or "recovered" when ReplaceDefinition writes another. records,
  // record_length and lengths_vary come from CountData; DropMisfits then recounts records and sets
  // highest_record.
  struct TablePlan {
    uint32_t number = 0;
    std::string own_name;
    std::string name;
    std::unique_ptr<TableState> definition = std::make_unique<TableState>();
    bool has_definition = false;
    std::string definition_from;
    uint64_t records = 0;
    uint32_t record_length = 0;  // of the first data record
    bool lengths_vary = false;
    uint32_t highest_record = 0;
  };

  // Names are read first so that templates can be matched by them. SettleNames runs after every
  // table, so it knows which definitions were replaced. The counter is set last.
  void SettleTables() {
    // Own names first: a template is matched by the name a table had.
    std::map<uint32_t, std::string> own_names;
    // The one-byte prefix covers every name record. emplace keeps, for each table, the first name
    // in key order.
    ForEach({KIND_TABLE_NAME}, [&](const RecordNode& node) {
      const uint32_t table = LoadBE32(node.data().data());
      own_names.emplace(table, std::string(reinterpret_cast<const char*>(node.key().data()) + 1,
                                           node.key().size() - 1));
    });
    std::vector<std::unique_ptr<TablePlan>> plans;
    uint32_t highest = 0;
    for (uint32_t table : TablesInFile()) {
      auto plan = std::make_unique<TablePlan>();
      plan->number = table;
      if (auto found = own_names.find(table); found != own_names.end()) plan->own_name = found->second;
      // A table with nothing kept is left out of the outcome and of `highest`.
      if (!SettleTable(*plan)) continue;
      // highest covers both table numbers and kept record numbers; for example, table 3 with a
      // highest record of 250 gives 250.
      highest = std::max({highest, table, plan->highest_record});
      plans.push_back(std::move(plan));
    }
    SettleNames(plans);
    for (const auto& plan : plans) {
      outcome_.tables.push_back(TableOutcome{plan->number, plan->name, plan->records, false, 0, plan->definition_from});
    }
    for (TableOutcome& table : outcome_.tables) {
      // statistics_ holds the data count of each table whose statistics record survived.
      if (auto found = statistics_.find(table.number); found != statistics_.end()) {
        table.statistics_survived = true;
        table.statistics_count = found->second;
      }
    }
    SetCounter(highest);
  }

  // False when nothing of the table is kept (its records are listed and
  // removed).
  bool SettleTable(TablePlan& plan) {
    const uint32_t table = plan.number;
    // The definition is read from the output, where the staged definition pieces now are.
    plan.has_definition = ReadTableDefinition(out_, table, plan.definition.get());
    if (!plan.has_definition) {
      // Incomplete pieces are removed so that a replacement can be written in their place.
      DeleteWithPrefix(Key(table, KIND_DEFINITION), "the table's definition is incomplete");
    }
    CountData(plan);
    // With no definition and no data, nothing of the table is kept. Its memos and collation are
    // reported as dropped, its statistics are removed silently, and records that index entries
    // named are listed as lost.
    if (!plan.has_definition && plan.records == 0) {
      DeleteWithPrefix(Key(table, KIND_MEMO), "no data record and no definition of its table");
      DeleteWithPrefix(Key(table, KIND_STATISTICS), "");
      DeleteWithPrefix(Key(table, KIND_COLLATION), "no data record and no definition of its table");
      ListLost(plan);
      return false;
    }
    // The replacement comes before DropMisfits, which needs the definition's record length.
    if (!plan.has_definition) ReplaceDefinition(plan);
    DropMisfits(plan);
    CheckMemos(plan);
    ListLost(plan);
    WriteStatistics(plan);
    return true;
  }

  // record_length is the length of the first data record, and lengths_vary marks any other length.
  // Example: lengths 40, 40 and 36 give a length of 40, lengths that vary, and 3 records.
  void CountData(TablePlan& plan) {
    ForEach(Key(plan.number, KIND_DATA), [&](const RecordNode& node) {
      const uint32_t length = static_cast<uint32_t>(node.data().size());
      if (plan.records == 0) plan.record_length = length;
      plan.lengths_vary |= length != plan.record_length;
      ++plan.records;
    });
  }

  // Data records that the definition cannot read (another length).
  void DropMisfits(TablePlan& plan) {
    const uint32_t length = plan.definition->record_length;
    std::vector<std::vector<uint8_t>> keys;
    // The counts restart so that they cover kept records only. Keys arrive in order, so the last
    // record kept is the highest.
    plan.records = 0;
    plan.highest_record = 0;
    ForEach(Key(plan.number, KIND_DATA), [&](const RecordNode& node) {
      if (node.data().size() != length) {
        Problem("dropped: " + Describe(node.key(), node.data().size()) + ": " + std::to_string(node.data().size()) +
                " bytes long where the table's records are " + std::to_string(length));
        keys.emplace_back(node.key().begin(), node.key().end());
        return;
      }
      ++plan.records;
      plan.highest_record = LoadBE32(node.key().data() + 5);
    });
    DeleteKeys(keys);
  }

  // A template with the same table number wins, then one with the same own name, then the only
  // template when exactly one was given.
  const TemplateTable* TemplateFor(const TablePlan& plan) const {
    for (const TemplateTable& t : templates_) {
      if (t.number == plan.number) return &t;
    }
    for (const TemplateTable& t : templates_) {
      if (!plan.own_name.empty() && t.name == plan.own_name) return &t;
    }
    return templates_.size() == 1 ? &templates_.front() : nullptr;
  }

  void ReplaceDefinition(TablePlan& plan) {
    const uint32_t table = plan.number;
    // This is checked before any change, so a surviving collation is kept and not replaced by the
    // template's.
    const bool collation_survived = FindExact(out_, CollationKeyOf(table)) != nullptr;
    if (const TemplateTable* chosen = TemplateFor(plan); chosen != nullptr) {
      auto good = std::make_unique<TableState>();
      const bool readable = ReadTableDefinition(*chosen->store, chosen->number, good.get());
      // A template is used only when every record has one length and that length equals the
      // template's record length.
      if (readable && !plan.lengths_vary && good->record_length == plan.record_length) {
        // The template's definition is pointed at the output and this table's number before it is
        // written.
        good->store = &out_;
        good->table_number = table;
        WriteDefinition(*good);
        plan.definition = std::move(good);
        plan.has_definition = true;
        plan.definition_from = "template";
        plan.name = chosen->name;
        if (!collation_survived) CopyCollation(*chosen, table);
        Problem("lost: table " + std::to_string(table) + " definition; table \"" + chosen->name +
                "\" of the template gives it its definition and name");
        return;
      }
      // A template that does not fit is only noted; the table then falls back to the one-field
      // definition.
      note_("template: table \"" + chosen->name + "\" " +
            (readable ? "has records of " + std::to_string(good->record_length) + " bytes" : "has no readable definition") +
            "; the recovered records of table " + std::to_string(table) +
            (plan.lengths_vary ? " differ in length" : " are " + std::to_string(plan.record_length) + " bytes long") +
            ": not used");
    }
    // Nothing readable is dropped: one STRING field as long as the records.
    plan.definition = std::make_unique<TableState>();
    TableState& definition = *plan.definition;
    definition.store = &out_;
    definition.table_number = table;
    definition.record_length = plan.record_length;
    FieldDescriptor field;
    field.type = TYPE_STRING;
    field.name = "RECORD";
    // Example: records of 120 bytes give one 120-byte STRING field named RECORD, so every byte
    // stays readable.
    field.size = plan.record_length;
    field.element_length = plan.record_length;
    definition.fields.push_back(field);
    WriteDefinition(definition);
    plan.has_definition = true;
    plan.definition_from = "recovered";
    plan.name = std::string(kRecoveredName) + std::to_string(table);
    // Marks the outcome so that the caller can suggest a run with a template.
    outcome_.template_suggested = true;
    Problem("lost: table " + std::to_string(table) + " definition; its records go to table \"" + plan.name +
            "\" as one text field (run again with --template and a catalogue of the same version)");
  }

  // Returns a view into a per-thread buffer, which the next call on the same thread overwrites.
  // CopyCollation therefore builds its output key in a local buffer.
  static KeyBytes CollationKeyOf(uint32_t table) {
    static thread_local uint8_t key[kCollationKeyLength];
    CollationKey(key, table);
    return KeyBytes(key, sizeof key);
  }

  void CopyCollation(const TemplateTable& chosen, uint32_t table) {
    const RecordNode* record = FindExact(*chosen.store, CollationKeyOf(chosen.number));
    if (record == nullptr) return;
    uint8_t key[kCollationKeyLength];
    CollationKey(key, table);
    Insert(out_, RecordNode::FromBytes(KeyBytes(key, sizeof key), record->data()));
  }

  // Memo values: pieces 0..n-1 without a gap, every piece but the last
  // full, a BLOB's total length matching, for a memo the definition
  // declares and a data record that survived.
  void CheckMemos(TablePlan& plan) {
    const std::vector<MemoDescriptor>& memos = plan.definition->memos;
    // Under a recovered definition the memos are not known, so every memo value is reported as an
    // orphan and deleted.
    const bool own = plan.definition_from != "recovered";
    std::vector<std::vector<uint8_t>> doomed;
    // One memo value: the pieces of one record and memo index, read consecutively in key order.
    struct Value {
      std::vector<uint8_t> first_key;
      uint32_t record = 0;
      uint8_t memo = 0;
      uint32_t pieces = 0;
      uint64_t bytes = 0;
      uint64_t blob_length = 0;
      size_t last_piece = 0;
      std::string broken;
      bool orphan = false;
    };
    Value value;
    std::vector<std::vector<uint8_t>> keys;
    // Judges the value that just ended. A sound value only clears its piece keys; a reported value
    // moves all its piece keys into `doomed`.
    auto finish = [&] {
      if (value.first_key.empty()) return;
      const std::string what = "table " + std::to_string(plan.number) + " record " + std::to_string(value.record) +
                               " memo " + std::to_string(value.memo);
      // Size checks run only for an unbroken value with a data record, under a memo the definition
      // declares.
      if (value.broken.empty() && value.memo < memos.size() && !value.orphan) {
        const MemoDescriptor& memo = memos[value.memo];
        if ((memo.flags & MEMO_BLOB) != 0) {
          // For a BLOB, the bytes after the length prefix must add up exactly to the stored
          // length.
          if (value.bytes != value.blob_length) value.broken = "its pieces hold " + std::to_string(value.bytes) +
                                                               " bytes of a value of " + std::to_string(value.blob_length);
        } else if (value.bytes > memo.size) {
          // Decision: a MEMO whose pieces hold more than its size is
          // damaged (no write stores that); a read would cut it short.
          value.broken = "its pieces hold more than the memo's " + std::to_string(memo.size) + " bytes";
        } else if (value.last_piece == kMemoPieceLength && value.bytes < memo.size) {
          Problem("doubtful: " + what + ": its last piece is full and its text stops short of the memo's size");
        }
      }
      if (value.orphan) {
        // The record number of an orphan goes to NoteNamed, so ListLost, which runs next, reports
        // its data record as lost.
        NoteNamed(plan.number, value.record);
        Problem("orphan: " + what + ": " + std::to_string(value.pieces) + " pieces without a data record");
      } else if (!own) {
        Problem("orphan: " + what + ": the table's definition is lost, so its memos are not known");
      } else if (value.memo >= memos.size()) {
        Problem("orphan: " + what + ": the definition declares " + std::to_string(memos.size()) + " memos");
      } else if (!value.broken.empty()) {
        Problem("dropped: " + what + " (the record keeps everything else): " + value.broken);
      } else {
        keys.clear();
        value.first_key.clear();
        return;
      }
      for (std::vector<uint8_t>& key : keys) doomed.push_back(std::move(key));
      keys.clear();
      value.first_key.clear();
    };
    ForEach(Key(plan.number, KIND_MEMO), [&](const RecordNode& node) {
      const uint8_t* key = node.key().data();
      const uint32_t record = LoadBE32(key + 5);
      const uint8_t memo = key[9];
      const uint32_t piece = (uint32_t(key[10]) << 8) | key[11];
      // A new record number or memo index starts a new value, and the previous value is finished
      // first.
      if (value.first_key.empty() || value.record != record || value.memo != memo) {
        finish();
        value = Value();
        value.first_key.assign(node.key().begin(), node.key().end());
        value.record = record;
        value.memo = memo;
        uint8_t data_key[kDataKeyLength];
        DataKey(data_key, plan.number, record);
        // The value is an orphan when its table has no data record with that number.
        value.orphan = FindExact(out_, KeyBytes(data_key, sizeof data_key)) == nullptr;
      }
      keys.emplace_back(node.key().begin(), node.key().end());
      std::span<const uint8_t> content = node.data();
      const bool blob = memo < memos.size() && (memos[memo].flags & MEMO_BLOB) != 0;
      // Pieces must run 0, 1, 2 and so on; for example, pieces 0 and 2 give "piece 1 is missing".
      // Every piece before the current one must have been full. Only the first fault is kept.
      if (piece != value.pieces) {
        if (value.broken.empty()) value.broken = "piece " + std::to_string(value.pieces) + " is missing";
      } else if (value.pieces > 0 && value.last_piece != kMemoPieceLength) {
        if (value.broken.empty()) value.broken = "piece " + std::to_string(piece - 1) + " is not full";
      }
      // A BLOB's piece 0 starts with a little-endian total length, which is read and then stripped
      // before its bytes are counted.
      if (blob && piece == 0) {
        if (content.size() < kBlobLengthPrefix) {
          if (value.broken.empty()) value.broken = "its first piece holds no length";
        } else {
          value.blob_length = LoadLE32(content.data());
          content = content.subspan(kBlobLengthPrefix);
        }
      }
      if (content.size() > kMemoPieceLength && value.broken.empty()) value.broken = "a piece is too long";
      value.bytes += content.size();
      value.last_piece = content.size();
      // After a gap, the next expected piece follows the one just seen, so one gap is not reported
      // again for every later piece.
      value.pieces = piece + 1;
    });
    finish();
    // The deletions wait until the walk is done, because ForEach must not change the tree.
    DeleteKeys(doomed);
  }

  // Reports each distinct record number, named by index entries or orphan memos, whose data record
  // is absent, then forgets the table's list. Records that DropMisfits removed are included.
  void ListLost(TablePlan& plan) {
    auto found = named_.find(plan.number);
    if (found == named_.end()) return;
    std::vector<uint32_t>& numbers = found->second;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    uint8_t key[kDataKeyLength];
    for (uint32_t record : numbers) {
      DataKey(key, plan.number, record);
      if (FindExact(out_, KeyBytes(key, sizeof key)) == nullptr) {
        Problem("lost: table " + std::to_string(plan.number) + " record " + std::to_string(record) +
                " (an index entry or memo piece names it; no data record of it survived)");
      }
    }
    named_.erase(found);
  }

  // Decision: statistics written anew: the data count recomputed, the table's flags
  // word kept when its record survived; every key empty, and from record
  // 1 not yet indexed when the table has records, so that a build makes
  // its entries as a full build does (with the table's own collation).
  void WriteStatistics(TablePlan& plan) {
    const uint32_t table = plan.number;
    uint32_t flags = 0;
    uint8_t key[kStatisticsKeyLength];
    StatisticsKey(key, table, kDataSubject);
    // The old data statistics record gives the count for the report and the flags word that is
    // kept.
    if (const RecordNode* data = FindExact(out_, KeyBytes(key, sizeof key)); data != nullptr) {
      statistics_[table] = LoadLE32(data->data().data());
      flags = LoadLE32(data->data().data() + 4);
    }
    // Every old statistics record of the table is then removed without reporting.
    DeleteWithPrefix(Key(table, KIND_STATISTICS), "");
    auto write = [&](uint8_t subject, uint32_t count, uint32_t second) {
      uint8_t words[kStatisticsDataLength];
      StoreLE32(words, count);
      StoreLE32(words + 4, second);
      StatisticsKey(key, table, subject);
      Insert(out_, RecordNode::FromBytes(KeyBytes(key, sizeof key), std::span<const uint8_t>(words, sizeof words)));
    };
    write(kDataSubject, static_cast<uint32_t>(plan.records), flags);
    for (const KeyDescriptor& k : plan.definition->keys) {
      if ((k.flags & KEY_DYNAMIC) != 0) continue;
      // The second word is 1 for a non-index key with components when the table has records, and 0
      // otherwise. Dynamic keys get no statistics record.
      const bool built = (k.flags & KEY_INDEX) == 0 && !k.components.empty() && plan.records > 0;
      write(static_cast<uint8_t>(k.number), 0, built ? 1 : 0);
    }
  }

  // Each table keeps the first name record that names it while its own
  // definition stands (or the name it takes from a template); a table
  // without one is named "RECOVERED_N". Other name records are listed.
  void SettleNames(std::vector<std::unique_ptr<TablePlan>>& plans) {
    std::map<uint32_t, TablePlan*> by_number;
    for (auto& plan : plans) by_number[plan->number] = plan.get();
    std::set<std::string> taken;
    std::set<uint32_t> named_in_file;
    std::vector<std::vector<uint8_t>> doomed;
    // Name records come in key order, so the first name of each table that passes the checks is
    // kept.
    ForEach({KIND_TABLE_NAME}, [&](const RecordNode& node) {
      const std::string name(reinterpret_cast<const char*>(node.key().data()) + 1, node.key().size() - 1);
      const uint32_t table = LoadBE32(node.data().data());
      auto found = by_number.find(table);
      std::string why;
      if (found == by_number.end()) {
        why = "its table " + std::to_string(table) + " has no definition and no data left";
      } else if (named_in_file.count(table) != 0) {
        why = "table " + std::to_string(table) + " has another name";
      } else if (found->second->definition_from.empty() || found->second->name == name) {
        found->second->name = name;
        named_in_file.insert(table);
        taken.insert(name);
        return;
      } else {
        why = "table " + std::to_string(table) + " lost its definition; its records are in table \"" +
              found->second->name + "\"";
      }
      Problem("dropped: table name \"" + name + "\": " + why);
      doomed.emplace_back(node.key().begin(), node.key().end());
    });
    DeleteKeys(doomed);
    // Each table without a kept name record gets one written. Its own or template name is used
    // when free; otherwise it is RECOVERED_N, then RECOVERED_N_2, RECOVERED_N_3 and so on until a
    // name is unused.
    for (auto& plan : plans) {
      if (named_in_file.count(plan->number) != 0) continue;
      const bool lost = plan->name.empty();
      std::string name = plan->name;
      const std::string fallback = std::string(kRecoveredName) + std::to_string(plan->number);
      if (lost || taken.count(name) != 0) name = fallback;
      // Bounded: each turn tries a name no other table has taken.
      for (int n = 2; taken.count(name) != 0; ++n) name = fallback + "_" + std::to_string(n);
      // Only a table that received no name at all is reported lost; recovered tables already carry
      // RECOVERED_N.
      if (lost) Problem("lost: table " + std::to_string(plan->number) + " name; the table is named \"" + name + "\"");
      plan->name = name;
      taken.insert(name);
      uint8_t number[4];
      StoreBE32(number, plan->number);
      Insert(out_, RecordNode::FromBytes(NameKey(name), std::span<const uint8_t>(number, 4)));
    }
  }

  // Builds the key in name_key_, so the returned view is good only until the next call.
  KeyBytes NameKey(const std::string& name) {
    name_key_.assign(1, KIND_TABLE_NAME);
    name_key_.insert(name_key_.end(), name.begin(), name.end());
    return KeyBytes(name_key_.data(), name_key_.size());
  }

  // The sequence counter: the largest number kept, or the damaged header's
  // counter where that is readable and larger.
  void SetCounter(uint32_t highest) {
    // Example: a highest kept number of 250 and a readable header counter of 900 give 900.
    if (basis_.counter_readable) highest = std::max(highest, LoadBE32(basis_.counter.data()));
    std::array<uint8_t, 4> counter;
    StoreBE32(counter.data(), highest);
    SetSequence(out_, counter);
    // Marks the output store changed once the sequence is set.
    out_.changed = true;
  }

  ImageSource& source_;
  const ScanIndex& index_;
  const HeaderBasis& basis_;
  const std::vector<TemplateTable>& templates_;
  FileStore& out_;
  // Held by reference, so the caller's function must outlive the Salvager; RunSalvage keeps both
  // within one call.
  const std::function<void(const std::string&)>& note_;
  OrderedInserter inserter_;
  SalvageOutcome outcome_;
  std::vector<size_t> live_leaves_;
  std::vector<size_t> stale_;
  size_t tree_pages_ = 0;
  const FoundImage* current_page_ = nullptr;
  // For each table, the record numbers named by index entries or orphan memos. NoteNamed compacts
  // these lists, and ListLost sorts, checks and erases each one.
  std::map<uint32_t, std::vector<uint32_t>> named_;
  std::map<uint32_t, size_t> named_unique_;
  // The surviving data count of each table, read by WriteStatistics for the report.
  std::map<uint32_t, uint32_t> statistics_;
  std::vector<uint8_t> name_key_;
  uint64_t damage_offset_ = 0;  // the damaged range not yet listed
  uint64_t damage_length_ = 0;
  std::string damage_why_;
};

}  // namespace

// Builds one Salvager for this call only, so the references it holds need to live only as long as
// the call.
SalvageOutcome RunSalvage(ImageSource& source, const ScanIndex& index, const HeaderBasis& basis,
                          const std::vector<TemplateTable>& templates, FileStore& out,
                          const std::function<void(const std::string&)>& note) {
  Salvager salvager(source, index, basis, templates, out, note);
  return salvager.Run();
}

}  // namespace vantrose::vnt
