/*
 * Keeps a table's collation in step with one record of its store, keyed by the table number:
 * loading parses that record into the table state, storing writes the built-in tables under that
 * key, and releasing frees the tables in memory.
 */
#include "engine/table/collation_record.h"

#include <algorithm>
#include <memory>

#include "engine/storage/page_tree.h"
#include "engine/table/collation.h"
#include "engine/table/record_kinds.h"
#include "engine/table/table_state.h"

namespace vantrose {

namespace {

// Creates the tables from the built-in collation on first use; after ReleaseCollation the next
// call creates them again.
CollationTables& TablesOf(TableState& state) {
  if (state.collation == nullptr) state.collation = std::make_unique<CollationTables>(BuiltInCollation());
  return *state.collation;
}

}  // namespace

// False only when no record exists; a record that fails to parse still answers true and is deleted
// with remove, leaving tables and OEM attribute unchanged.
bool LoadCollation(TableState& state, bool remove) {
  uint8_t key[kCollationKeyLength];
  CollationKey(key, state.table_number);
  RecordNode* record = FindExact(*state.store, KeyBytes(key, sizeof key));
  if (record == nullptr) return false;
  bool oem = false;
  CollationTables stored;
  if (ParseCollationRecord(record->data(), &oem, &stored)) {
    TablesOf(state) = stored;
    if (oem) {
      state.attributes |= ATTR_OEM;
    } else {
      state.attributes &= static_cast<uint8_t>(~ATTR_OEM);
    }
  }
  if (remove) Delete(*state.store, record);
  return true;
}

void StoreCollation(TableState& state) {
  CollationTables& tables = TablesOf(state);
  // Whatever was loaded is overwritten: the stored record always carries the built-in tables, and
  // only the OEM flag comes from the state.
  tables = BuiltInCollation();
  uint8_t key[kCollationKeyLength];
  CollationKey(key, state.table_number);
  Delete(*state.store, FindExact(*state.store, KeyBytes(key, sizeof key)));
  RecordNodePtr record = RecordNode::New(kCollationKeyLength, kCollationRecordDataSize);
  std::copy(key, key + sizeof key, record->bytes());
  SerialiseCollationRecord((state.attributes & ATTR_OEM) != 0, tables,
                           std::span<uint8_t, kCollationRecordDataSize>(
                               record->mutable_data().data(), kCollationRecordDataSize));
  Insert(*state.store, std::move(record));
}

void ReleaseCollation(TableState& state) {
  state.collation.reset();
}

}  // namespace vantrose
