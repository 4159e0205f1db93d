/*
 * Finds, names and removes a table's records in one ordered store whose keys start with the table
 * number (four bytes, most significant first) followed by a kind byte. Lookups of a kind's first
 * or last record probe with a prefix key through FindNext or FindPrevious, then check that the
 * record found still has that table and kind. Table names are separate records keyed by
 * KIND_TABLE_NAME and the name's bytes, with the four-byte table number as data. Deleting a table
 * removes its records through a cursor, then abandons the separate stores of its dynamic keys.
 */
#include "engine/table/table_records.h"

#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "engine/table/table_state.h"

namespace vantrose {

namespace {

bool SameTableAndKind(const RecordNode* record, uint32_t table, uint8_t kind) {
  return record != nullptr && record->key_length() >= kTablePrefixLength &&
         KeyTable(record->bytes()) == table && KeyKind(record->bytes()) == kind;
}

// Checks only the table number, so records of every kind match.
bool InTable(const RecordNode* record, uint32_t table) {
  return record != nullptr && record->key_length() >= 4 && KeyTable(record->bytes()) == table;
}

std::vector<uint8_t> NameKey(std::string_view name) {
  std::vector<uint8_t> key(1 + name.size());
  key[0] = KIND_TABLE_NAME;
  for (size_t i = 0; i < name.size(); ++i) key[1 + i] = static_cast<uint8_t>(name[i]);
  return key;
}

}  // namespace

// Any record of the kind sorts after the bare prefix, so the next record is the kind's first one
// if the kind has any.
RecordNode* FirstOfKind(FileStore& store, uint32_t table, uint8_t kind) {
  uint8_t key[kTablePrefixLength];
  TablePrefixKey(key, table, kind);
  RecordNode* record = FindNext(store, KeyBytes(key, sizeof key));
  return SameTableAndKind(record, table, kind) ? record : nullptr;
}

// Probes the prefix of the next kind and takes the record before it. For kind 0xFF the next kind
// would wrap to 0, so the probe becomes just the next table number: table 7 with kind 0xFF probes
// the four bytes of 8, and the record before that is table 7's last.
RecordNode* LastOfKind(FileStore& store, uint32_t table, uint8_t kind) {
  uint8_t key[kTablePrefixLength];
  TablePrefixKey(key, table, static_cast<uint8_t>(kind + 1));
  // The kind after 0xFF does not exist: the table's end bounds the search.
  size_t length = kind == 0xFF ? 4 : kTablePrefixLength;
  if (kind == 0xFF) StoreBE32(key, table + 1);
  RecordNode* record = FindPrevious(store, KeyBytes(key, length));
  return SameTableAndKind(record, table, kind) ? record : nullptr;
}

RecordNode* FindTableName(FileStore& store, std::string_view name) {
  std::vector<uint8_t> key = NameKey(name);
  return FindExact(store, KeyBytes(key));
}

bool FindTableNumber(FileStore& store, std::string_view name, uint32_t* table) {
  RecordNode* record = FindTableName(store, name);
  // A name record whose data is not exactly four bytes counts as absent.
  if (record == nullptr || record->data().size() != 4) return false;
  *table = LoadBE32(record->data().data());
  return true;
}

void InsertTableName(FileStore& store, std::string_view name, uint32_t table) {
  std::vector<uint8_t> key = NameKey(name);
  uint8_t number[4];
  StoreBE32(number, table);
  Insert(store, RecordNode::FromBytes(KeyBytes(key), std::span<const uint8_t>(number, 4)));
}

// True when the first record after the lone kind byte is a name record, that is, when the store
// holds at least one name.
bool AnyTableName(FileStore& store) {
  const uint8_t key[1] = {KIND_TABLE_NAME};
  RecordNode* record = FindNext(store, KeyBytes(key, 1));
  return record != nullptr && record->key_length() >= 1 && record->bytes()[0] == KIND_TABLE_NAME;
}

uint32_t NextNumber(FileStore& store) {
  std::array<uint8_t, 4> number = NextSequence(store);
  return LoadBE32(number.data());
}

// The record before the next table number's bytes is this table's last record. If it belongs to
// another table, this table has no records, and no bulk scope or cursor is made.
void DeleteTableRecords(FileStore& store, uint32_t table) {
  uint8_t end[4];
  StoreBE32(end, table + 1);
  RecordNode* last = FindPrevious(store, KeyBytes(end, 4));
  if (!InTable(last, table)) return;
  // Memory stays bounded however large the table (commit.h).
  BulkDeleteScope bulk(store);
  Cursor cursor;
  CursorInit(cursor, store);
  CursorSetAt(cursor, *last);
  // Each delete leaves the cursor on another record. The loop stops at the first current record
  // outside the table, or when no record is left.
  for (RecordNode* record = CursorCurrent(cursor); InTable(record, table);
       record = CursorCurrent(cursor)) {
    CursorDelete(cursor);
  }
  CursorRelease(cursor);
}

// The table's own records go first. A dynamic key's store is abandoned only when it is separate
// from the table's store, so the shared store is never abandoned here.
void DeleteTable(TableState& state) {
  DeleteTableRecords(*state.store, state.table_number);
  for (KeyDescriptor& key : state.keys) {
    if ((key.flags & KEY_DYNAMIC) != 0 && key.store != nullptr && key.store != state.store) {
      Abandon(*key.store);
    }
  }
}

}  // namespace vantrose
