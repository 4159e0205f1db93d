#include "tools/vnt/table_check.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/front/path_names.h"
#include "engine/storage/file_store.h"
#include "engine/storage/integrity_check.h"
#include "engine/storage/page_tree.h"
#include "engine/storage/byte_order.h"
#include "engine/table/data_records.h"
#include "engine/table/external_sorter.h"
#include "engine/table/key_value.h"
#include "engine/table/record_kinds.h"
#include "tools/vnt/progress_line.h"

namespace vantrose::vnt {
namespace {

struct KeyFacts {
  KeyDescriptor* key;
  uint32_t count = 0;              // statistics count
  uint32_t first_not_indexed = 0;  // 0: complete
  bool has_statistics = false;
  uint32_t value_length = 0;
  // The entries the key must hold, [value][record], formed from the data
  // records and sorted in the order of the key's entries.
  std::unique_ptr<ExternalSorter> expected;
  int32_t sorter_error = 0;
};

// The check of one table. The data records are read once, in record
// order, and each forms its entries into one sorter per key; each key's
// entries are then read in their order and merged with the sorted
// entries formed from the records. Both passes only follow the tree from
// record to record, so the check costs a few reads of the file however
// many records and keys there are, and its memory is the sorters' bound.
class TableChecker {
 public:
  TableChecker(TableReader& table, const std::string& name,
               const std::function<void(const std::string&)>& problem, CheckSummary& summary,
               ProgressLine& progress)
      : table_(table), state_(table.state()), store_(*state_.store), name_(name), problem_(problem),
        summary_(summary), progress_(progress) {}

  void Run() {
    uint32_t data_count = 0, flags = 0;
    const bool data_statistics = ReadStatisticsWords(table_, kDataSubject, &data_count, &flags);
    if (!data_statistics) Problem("its data statistics record is missing");
    for (KeyDescriptor& key : table_.keys()) {
      if ((key.flags & KEY_DYNAMIC) != 0 || key.components.empty()) continue;
      KeyFacts facts;
      facts.key = &key;
      facts.has_statistics =
          ReadStatisticsWords(table_, static_cast<uint8_t>(key.number), &facts.count, &facts.first_not_indexed);
      if (!facts.has_statistics) Problem("key " + key.label + ": its statistics record is missing");
      facts.value_length = KeyValueLength(key);
      if (facts.value_length > kMaxKeyValueLength) {
        Problem("key " + key.label + ": its value of " + std::to_string(facts.value_length) +
                " bytes cannot be stored");
        continue;
      }
      facts.expected = std::make_unique<ExternalSorter>(facts.value_length + kRecordNumberLength);
      keys_.push_back(std::move(facts));
    }
    uint64_t records = 0;
    if (ReadGuarded(store_, [&] { records = ReadRecords(); }) != 0) {
      Problem("its data records cannot be read: " + EngineErrorLine());
      return;
    }
    if (data_statistics && records != data_count) {
      Problem("the data statistics count " + std::to_string(data_count) + " records; the table holds " +
              std::to_string(records));
    }
    for (KeyFacts& facts : keys_) {
      if (facts.sorter_error == 0) facts.sorter_error = facts.expected->PrepareMerge();
      if (facts.sorter_error != 0) {
        Problem("key " + facts.key->label + ": cannot be checked: " + ErrorLineFor(facts.sorter_error));
        continue;
      }
      uint64_t entries = 0;
      if (ReadGuarded(store_, [&] { entries = MergeEntries(facts); }) != 0) {
        Problem("key " + facts.key->label + ": its entries cannot be read: " + EngineErrorLine());
        continue;
      }
      facts.expected.reset();  // its temporary file goes now
      if (facts.has_statistics && entries != facts.count) {
        Problem("key " + facts.key->label + ": the statistics count " + std::to_string(facts.count) +
                " entries; the key holds " + std::to_string(entries));
      }
    }
  }

 private:
  void Problem(const std::string& text) {
    ++summary_.problems;
    problem_("table " + name_ + ": " + text);
  }

  // The image of a data record as a program reads it (text in the ANSI
  // code page), from which key values are formed; false when its length is
  // not the table's record length.
  bool ProgramImage(const RecordNode& record, std::vector<uint8_t>* image) {
    const std::span<const uint8_t> data = record.data();
    if (data.size() != state_.record_length) return false;
    image->assign(data.begin(), data.end());
    ConvertRecordText(state_, image->data(), false);
    return true;
  }

  // A key must index the records below its first not-indexed record (all
  // of them when it is complete); beyond, entries may lag behind.
  static bool MustIndex(const KeyFacts& facts, uint32_t record) {
    return facts.first_not_indexed == 0 || record < facts.first_not_indexed;
  }

  // Every data record in record-number order: its length, and the entries
  // the keys must hold for it. Answers the number of data records.
  uint64_t ReadRecords() {
    uint64_t records = 0;
    std::vector<uint8_t> probe(kDataKeyLength), image, item;
    TablePrefixKey(probe.data(), state_.table_number, KIND_DATA);
    const RecordNode* record = FindNext(store_, KeyBytes(probe.data(), kTablePrefixLength));
    for (; record != nullptr && record->key_length() == kDataKeyLength &&
           KeyTable(record->bytes()) == state_.table_number && KeyKind(record->bytes()) == KIND_DATA;
         record = FindNext(store_, *record)) {
      const uint32_t number = LoadBE32(record->bytes() + kTablePrefixLength);
      ++records;
      progress_.Show(++summary_.records);
      if (!ProgramImage(*record, &image)) {
        Problem("record " + std::to_string(number) + " holds " + std::to_string(record->data().size()) +
                " bytes, not the record's " + std::to_string(state_.record_length));
        continue;
      }
      for (KeyFacts& facts : keys_) {
        if (facts.sorter_error != 0 || !MustIndex(facts, number) || IsBlankForKey(*facts.key, image)) continue;
        item.resize(facts.value_length + kRecordNumberLength);
        FormKeyValue(state_, *facts.key, item.data(), image);
        StoreBE32(item.data() + facts.value_length, number);
        facts.sorter_error = facts.expected->Add(item.data());
      }
    }
    return records;
  }

  // Why an entry of `record` that its record does not form is there.
  void UnformedEntry(const KeyDescriptor& key, uint32_t record) {
    std::vector<uint8_t> image;
    const RecordNode* data = FindDataRecord(state_, record);
    const std::string prefix = "key " + key.label + ": ";
    if (data == nullptr) {
      Problem(prefix + "an entry names record " + std::to_string(record) + ", which does not exist");
    } else if (!ProgramImage(*data, &image)) {
      Problem(prefix + "an entry names record " + std::to_string(record) + ", whose length is wrong");
    } else if (IsBlankForKey(key, image)) {
      Problem(prefix + "record " + std::to_string(record) + " is blank for the key but has an entry");
    } else {
      Problem(prefix + "the entry of record " + std::to_string(record) +
              " does not hold the value formed from the record");
    }
  }

  // The key's entries in order against the entries formed from the
  // records. Answers the number of entries.
  uint64_t MergeEntries(KeyFacts& facts) {
    const KeyDescriptor& key = *facts.key;
    const size_t item_size = facts.value_length + kRecordNumberLength;
    uint64_t entries = 0;
    const uint8_t* expected = nullptr;
    auto next_expected = [&] {
      if (int32_t rc = facts.expected->Next(&expected); rc != 0) {
        Problem("key " + key.label + ": the check's own sort failed: " + ErrorLineFor(rc));
        expected = nullptr;
      }
    };
    auto missing = [&](const uint8_t* item) {
      Problem("key " + key.label + ": record " + std::to_string(LoadBE32(item + facts.value_length)) +
              " has no entry");
    };
    next_expected();
    std::vector<uint8_t> probe(kTablePrefixLength), actual(item_size);
    TablePrefixKey(probe.data(), state_.table_number, static_cast<uint8_t>(key.number));
    const RecordNode* found = FindNext(store_, KeyBytes(probe.data(), probe.size()));
    while (found != nullptr && found->key_length() >= kTablePrefixLength &&
           KeyTable(found->bytes()) == state_.table_number && KeyKind(found->bytes()) == key.number) {
      ++entries;
      ++summary_.entries;
      if (!IsEntryOf(state_, key, found)) {
        Problem("key " + key.label + ": an entry of " + std::to_string(found->total_length()) +
                " bytes, not the key's " + std::to_string(EntryLength(key)));
        found = FindNext(store_, *found);
        continue;
      }
      std::memcpy(actual.data(), found->bytes() + kTablePrefixLength, facts.value_length);
      std::memcpy(actual.data() + facts.value_length,
                  found->bytes() + found->total_length() - kRecordNumberLength, kRecordNumberLength);
      while (expected != nullptr && std::memcmp(expected, actual.data(), item_size) < 0) {
        missing(expected);
        next_expected();
      }
      if (expected != nullptr && std::memcmp(expected, actual.data(), item_size) == 0) {
        next_expected();
        found = FindNext(store_, *found);
        continue;
      }
      const uint32_t record = LoadBE32(actual.data() + facts.value_length);
      if (!MustIndex(facts, record)) {
        found = FindNext(store_, *found);
        continue;
      }
      // Looking the record up may drop the entry's page from the cache:
      // the walk goes on from a copy of its key.
      probe.assign(found->bytes(), found->bytes() + found->key_length());
      UnformedEntry(key, record);
      found = FindNext(store_, KeyBytes(probe.data(), probe.size()));
    }
    for (; expected != nullptr; next_expected()) missing(expected);
    return entries;
  }

  TableReader& table_;
  OpenFileState& state_;
  FileStore& store_;
  std::string name_;
  const std::function<void(const std::string&)>& problem_;
  CheckSummary& summary_;
  ProgressLine& progress_;
  std::vector<KeyFacts> keys_;
};

}  // namespace

int32_t CheckFile(const std::string& file, OwnerText& owner,
                  const std::function<void(const std::string&)>& problem, CheckSummary* summary) {
  *summary = CheckSummary{};
  FileHold hold;
  if (int32_t rc = hold.Open(file, owner); rc != 0) return rc;
  for (const std::string& text : CheckIntegrity(hold.store())) {
    ++summary->problems;
    problem(text);
  }
  std::vector<std::string> names;
  if (ListTableNames(hold, &names) != 0) {
    ++summary->problems;
    problem("the table names cannot be read: " + EngineErrorLine());
    return 0;
  }
  ProgressLine progress("Checking record #:");
  for (const std::string& name : names) {
    ++summary->tables;
    TableReader table;
    if (table.Open(hold.path() + std::string(kTableSeparator) + name, owner) != 0) {
      ++summary->problems;
      problem("table " + name + " cannot be opened: " + EngineErrorLine());
      continue;
    }
    TableChecker(table, name, problem, *summary, progress).Run();
  }
  return 0;
}

}  // namespace vantrose::vnt
