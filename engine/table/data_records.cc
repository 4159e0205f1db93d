/*
 * Makes one stored data record the table state's current record and serves the single-record
 * operations from it. GET and REGET build a probe: a data key from a record number, or an index
 * entry from the record buffer or a position string. Inside WithLockWait they look the probe up,
 * check that the find belongs to this table and key, and hand it to ReadRecord. FetchRecord drops
 * the previous current record, resolves an entry to its data record, takes any lock that HOLD
 * asked for, then copies and converts the image. HOLD, WATCH and NOMEMO only set flags in the
 * shared state, which the next read consumes, and POSITION builds the strings that REGET takes
 * back.
 */
#include "engine/table/data_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/storage/byte_order.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/dynamic_index.h"
#include "engine/table/end_operation.h"
#include "engine/table/key_value.h"
#include "engine/table/memos.h"
#include "engine/table/record_kinds.h"
#include "engine/table/statistics.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/error_codes.h"
#include "runtime/declared.h"

namespace vantrose {

namespace {

// These three bits are cleared together after every read, except one that met a held record and
// will be tried again.
constexpr uint16_t kOneReadRequests = RS_HOLD_NEXT | RS_WATCH_NEXT | RS_NOMEMO;
// Pause between two tries of a read that met a held record: the other user
// needs time to release it, and a loop without pause would only burn the
// processor while it waits.
constexpr uint32_t kHoldRetryPauseMs = 10;

bool TextIsOem(const TableState& state) { return (state.attributes & ATTR_OEM) != 0; }

// Unsigned subtraction keeps the elapsed time right even if the hundredths counter wraps; with
// hold_seconds 3 the limit is 300, so 300 waited goes on and 301 runs out.
bool WaitRanOut(TableState& state) {
  if (state.hold_seconds == -1) return false;
  const uint32_t waited = ClockHundredths() - state.hold_start;
  return waited > static_cast<uint32_t>(state.hold_seconds) * 100u;
}

// The current record number in stored form.
std::string StoredNumber(uint32_t record) {
  // Four bytes, most significant first: record 258 becomes 00 00 01 02.
  std::string text(kRecordNumberLength, '\0');
  StoreBE32(reinterpret_cast<uint8_t*>(text.data()), record);
  return text;
}

}  // namespace

void ConvertRecordText(const TableState& state, uint8_t* image, bool to_oem) {
  if (!TextIsOem(state)) return;
  const uint8_t* map = to_oem ? AnsiToOemMap() : OemToAnsiMap();
  const auto convert = [map](uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes[i] = map[bytes[i]];
  };
  for (const FieldDescriptor& field : state.fields) {
    // A field with over set lies on bytes that an earlier field already covers, so converting it
    // too would map those bytes twice.
    if (field.over != 0) continue;
    if (field.type != TYPE_STRING && field.type != TYPE_CSTRING && field.type != TYPE_PSTRING) continue;
    // A field starting at or past the record's end is skipped, and one running past the end is cut
    // to the bytes the record has.
    if (field.offset >= state.record_length) continue;
    const uint32_t size = std::min(field.size, state.record_length - field.offset);
    // An array field is converted element by element: size 30 with element_length 10 gives pieces
    // at 0, 10 and 20, and the last piece may be shorter.
    const uint32_t element = field.element_length != 0 ? field.element_length : size;
    for (uint32_t start = 0; start < size; start += element) {
      uint8_t* bytes = image + field.offset + start;
      const uint32_t length = std::min(element, size - start);
      if (field.type == TYPE_STRING) {
        convert(bytes, length);
      } else if (field.type == TYPE_CSTRING) {
        const void* zero = std::memchr(bytes, 0, length);
        convert(bytes, zero ? static_cast<const uint8_t*>(zero) - bytes : length);
      } else if (length > 0) {
        // A length byte beyond the field (a damaged record) converts only
        // the bytes the field has behind it.
        convert(bytes + 1, std::min<uint32_t>(bytes[0], length - 1));
      }
    }
  }
}

bool IsDataRecordOf(const TableState& state, const RecordNode* record) {
  // The key length, table number and kind must all match, so an index entry or a record of another
  // table is refused.
  return record != nullptr && record->key_length() == kDataKeyLength &&
         KeyTable(record->bytes()) == state.table_number && KeyKind(record->bytes()) == KIND_DATA;
}

bool IsEntryOf(const TableState& state, const KeyDescriptor& key, const RecordNode* record) {
  // The total length is checked too, so an entry whose key is the right length but whose stored
  // size is not the key's entry size is refused.
  return record != nullptr && record->key_length() == EntryKeyLength(key) &&
         record->total_length() == EntryLength(key) &&
         KeyTable(record->bytes()) == state.table_number && KeyKind(record->bytes()) == key.number;
}

RecordNode* FindDataRecord(const TableState& state, uint32_t record) {
  uint8_t key[kDataKeyLength];
  DataKey(key, state.table_number, record);
  // The lookup matches on key bytes alone, so the find is checked before it is trusted.
  RecordNode* found = FindExact(*state.store, KeyBytes(key, sizeof key));
  return IsDataRecordOf(state, found) ? found : nullptr;
}

std::vector<uint8_t> DataProbe(const TableState& state, uint32_t record) {
  std::vector<uint8_t> probe(kDataKeyLength);
  DataKey(probe.data(), state.table_number, record);
  return probe;
}

std::vector<uint8_t> EntryProbe(const TableState& state, const KeyDescriptor& key,
                                std::span<const uint8_t> image, uint32_t record) {
  RecordNodePtr entry = FormEntry(state, key, image);
  // GET passes 0 here, so that for a KEY_DUP key FindNext starts at the first entry of that value.
  SetEntryRecordNumber(*entry, record);
  // Only the key bytes are returned; for a key without KEY_DUP the record number lies beyond
  // EntryKeyLength and is dropped.
  return std::vector<uint8_t>(entry->bytes(), entry->bytes() + EntryKeyLength(key));
}

std::string PaddedPosition(std::string_view position, size_t length) {
  // A longer position is cut to length, and a shorter one is filled with blanks: "ab" padded to 4
  // becomes "ab  ".
  std::string padded(position.substr(0, length));
  padded.resize(length, ' ');
  return padded;
}

std::vector<uint8_t> PositionEntry(const TableState& state, const KeyDescriptor& key,
                                   const uint8_t* position, uint32_t record) {
  std::vector<uint8_t> entry(EntryLength(key));
  // The layout is the table prefix, then the key value copied from behind the position's four-byte
  // number, then the record number in the last four bytes.
  TablePrefixKey(entry.data(), state.table_number, static_cast<uint8_t>(key.number));
  std::memcpy(entry.data() + kTablePrefixLength, position + kRecordNumberLength, KeyValueLength(key));
  StoreBE32(entry.data() + entry.size() - kRecordNumberLength, record);
  return entry;
}

void ReleaseCurrentRecord(TableState& state) {
  if (state.table_flags & RS_HELD) {
    UnlockRecord(*state.store, state.current_record);
    state.table_flags &= static_cast<uint16_t>(~RS_HELD);
  }
  // The watch and memo-skipped marks are cleared even when nothing was held.
  state.table_flags &= static_cast<uint16_t>(~(RS_WATCHED | RS_MEMOS_SKIPPED));
  state.current_record = 0;
}

int32_t FetchRecord(TableState& state, const RecordNode* record) {
  // Releasing first means every failed fetch ends with no current record, although the record
  // buffer keeps its old bytes.
  ReleaseCurrentRecord(state);
  if (record == nullptr) return ERR_RECORD_NOT_FOUND;
  if (!IsDataRecordOf(state, record)) {
    // An index entry: its last four bytes name the data record.
    record = FindDataRecord(state, LoadBE32(record->bytes() + record->total_length() - kRecordNumberLength));
    if (record == nullptr) return ERR_RECORD_NOT_FOUND;
  }
  // The record number sits in the data key right after the table prefix.
  const uint32_t number = LoadBE32(record->bytes() + kTablePrefixLength);
  // Copying data of any other length would read past it or leave the buffer
  // half old.
  if (record->data().size() != state.record_length) ReportCorruption(CHECK_DATA_RECORD_LENGTH);
  if (state.table_flags & RS_HOLD_NEXT) {
    // The lock is taken before the copy, so a 43 leaves the buffer untouched.
    if (LockRecord(*state.store, number) != 0) {
      // Let the holder get on: this access ends before the wait goes on.
      EndOperation(state);
      return ERR_RECORD_HELD;
    }
    state.table_flags |= RS_HELD;
  }
  std::memcpy(state.record_buffer, record->data().data(), state.record_length);
  ConvertRecordText(state, state.record_buffer, false);
  // record_image keeps the converted image, from which PositionKeyOperation forms the key value.
  state.record_image.assign(state.record_buffer, state.record_buffer + state.record_length);
  state.current_record = number;
  if (state.table_flags & RS_WATCH_NEXT) {
    state.table_flags |= RS_WATCHED;
    for (MemoDescriptor& memo : state.memos) {
      // WATCH keeps a blank copy of each non-BLOB memo's size.
      if ((memo.flags & MEMO_BLOB) == 0) memo.watch_copy.assign(memo.size, ' ');
    }
  }
  return 0;
}

void ReadMemosOfCurrent(TableState& state) {
  if (state.table_flags & RS_NOMEMO) {
    state.table_flags |= RS_MEMOS_SKIPPED;
  } else if (!state.memos.empty()) {
    ReadMemos(state, state.current_record);
  }
}

void ClearOneReadRequests(TableState& state) {
  state.table_flags &= static_cast<uint16_t>(~kOneReadRequests);
}

int32_t ReadRecord(TableState& state, const RecordNode* record) {
  const int32_t result = FetchRecord(state, record);
  if (result == 0) ReadMemosOfCurrent(state);
  // A 43 keeps the requests, so the retry by WithLockWait still holds, watches and skips memos.
  if (result != ERR_RECORD_HELD) ClearOneReadRequests(state);
  return result;
}

void StartLockWait(TableState& state) {
  // Only a HOLD with a limit needs a start time; without HOLD no fetch can answer 43.
  if ((state.table_flags & RS_HOLD_NEXT) && state.hold_seconds != -1) {
    state.hold_start = ClockHundredths();
  }
}

bool LockWaitOver(TableState& state) {
  if (WaitRanOut(state)) {
    ClearOneReadRequests(state);
    return true;
  }
  WaitMilliseconds(kHoldRetryPauseMs);
  return false;
}

// --- GET and REGET ---

int32_t GetFileKeyOperation(OperationContext& context) {
  TableState& state = context.state;
  const KeyDescriptor& key = *context.key;
  return WithLockWait(state, [&]() -> int32_t {
    FileStore& store = EntryStoreOf(state, key);
    // The probe value comes from the current contents of the record buffer.
    std::vector<uint8_t> probe = EntryProbe(state, key, RecordBuffer(state), 0);
    RecordNode* found;
    if (key.flags & KEY_DUP) {
      // FindNext gives the first entry at or after the probe, which may hold another value or
      // belong to another key.
      found = FindNext(store, probe);
      // The first entry of that value: equal in all but its record number.
      const size_t value_end = probe.size() - kRecordNumberLength;
      // A different key length means a record of another kind, and differing value bytes mean no
      // entry has this value.
      if (found != nullptr && (found->key_length() != probe.size() ||
                               std::memcmp(found->bytes(), probe.data(), value_end) != 0)) {
        found = nullptr;
      }
    } else {
      found = FindExact(store, KeyBytes(probe.data(), probe.size()));
    }
    if (!IsEntryOf(state, key, found)) found = nullptr;
    if (found == nullptr) {
      // A lookup that finds nothing drops the current record and clears the requests, just as a
      // failed read does.
      ReleaseCurrentRecord(state);
      ClearOneReadRequests(state);
      return ERR_RECORD_NOT_FOUND;
    }
    return ReadRecord(state, found);
  });
}

namespace {

int32_t GetByNumber(TableState& state, uint32_t record) {
  return WithLockWait(state, [&]() -> int32_t {
    // Record 0 is never looked up, since 0 means no record.
    RecordNode* found = record == 0 ? nullptr : FindDataRecord(state, record);
    if (found == nullptr) {
      ReleaseCurrentRecord(state);
      ClearOneReadRequests(state);
      return ERR_RECORD_NOT_FOUND;
    }
    return ReadRecord(state, found);
  });
}

}  // namespace

int32_t GetFilePointerOperation(OperationContext& context) {
  return GetByNumber(context.state, static_cast<uint32_t>(context.cells[0]));
}

int32_t RegetFileOperation(OperationContext& context) {
  // The first four bytes of a file position are the record number.
  const std::string position = PaddedPosition(context.first_string, kRecordNumberLength);
  return GetByNumber(context.state, LoadBE32(reinterpret_cast<const uint8_t*>(position.data())));
}

int32_t RegetKeyOperation(OperationContext& context) {
  TableState& state = context.state;
  const KeyDescriptor& key = *context.key;
  CheckEntryFits(key);
  const uint32_t value_length = KeyValueLength(key);
  // A key position is the record number followed by the key value, as PositionKeyOperation builds
  // it.
  const std::string position = PaddedPosition(context.first_string, kRecordNumberLength + value_length);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(position.data());
  const uint32_t record = LoadBE32(bytes);
  // The entry is built once, outside the retries, because the position does not change between
  // tries.
  const std::vector<uint8_t> entry = PositionEntry(state, key, bytes, record);
  const KeyBytes probe(entry.data(), EntryKeyLength(key));
  return WithLockWait(state, [&]() -> int32_t {
    RecordNode* found = FindExact(EntryStoreOf(state, key), probe);
    // Without KEY_DUP the record number is not part of the key, so the exact find can be another
    // record's entry with the same value; the number check refuses it.
    if (!IsEntryOf(state, key, found) || EntryRecordNumber(*found) != record) {
      ReleaseCurrentRecord(state);
      ClearOneReadRequests(state);
      return ERR_RECORD_NOT_FOUND;
    }
    return ReadRecord(state, found);
  });
}

// --- Positions and counts ---

int32_t PointerOperation(OperationContext& context) {
  // This is 0 when there is no current record.
  context.result = static_cast<int32_t>(context.state.current_record);
  return 0;
}

int32_t PositionFileOperation(OperationContext& context) {
  context.result_string = StoredNumber(context.state.current_record);
  return 0;
}

int32_t PositionKeyOperation(OperationContext& context) {
  TableState& state = context.state;
  const KeyDescriptor& key = *context.key;
  CheckEntryFits(key);
  std::string position = StoredNumber(state.current_record);
  const uint32_t value_length = KeyValueLength(key);
  // The key value part starts as zero bytes: a key value of 10 bytes gives a 14-byte string.
  position.resize(kRecordNumberLength + value_length);
  // The value is formed only from a complete image; otherwise it stays zero.
  if (state.record_image.size() == state.record_length) {
    FormKeyValue(state, key, reinterpret_cast<uint8_t*>(position.data()) + kRecordNumberLength,
                 state.record_image);
  }
  context.result_string = std::move(position);
  return 0;
}

int32_t RecordsFileOperation(OperationContext& context) {
  context.result = static_cast<int32_t>(ReadCount(context.state, kDataSubject));
  return 0;
}

int32_t RecordsKeyOperation(OperationContext& context) {
  context.result = static_cast<int32_t>(ReadCount(context.state, static_cast<uint8_t>(context.key->number)));
  return 0;
}

int32_t BytesOperation(OperationContext& context) {
  TableState& state = context.state;
  // With FS_RECORD_CURRENT the answer is one record's length; otherwise it is the record count
  // times the length, so 100 records of 64 bytes give 6400.
  if (state.flags & FS_RECORD_CURRENT) {
    context.result = static_cast<int32_t>(state.record_length);
  } else {
    context.result = static_cast<int32_t>(ReadCount(state, kDataSubject) * state.record_length);
  }
  return 0;
}

// --- One-read requests ---

int32_t HoldOperation(OperationContext& context) {
  context.state.table_flags |= RS_HOLD_NEXT;
  // -1 means the wait never runs out.
  context.state.hold_seconds = -1;
  return 0;
}

int32_t HoldSecondsOperation(OperationContext& context) {
  context.state.table_flags |= RS_HOLD_NEXT;
  // A negative limit other than -1 would never run out either.
  context.state.hold_seconds = context.cells[0] < 0 ? -1 : context.cells[0];
  return 0;
}

int32_t WatchOperation(OperationContext& context) {
  context.state.table_flags |= RS_WATCH_NEXT;
  return 0;
}

int32_t NomemoOperation(OperationContext& context) {
  context.state.table_flags |= RS_NOMEMO;
  return 0;
}

int32_t ReleaseOperation(OperationContext& context) {
  TableState& state = context.state;
  // Unlike ReleaseCurrentRecord, this keeps the record current and leaves its watch and memo marks
  // in place.
  if (state.table_flags & RS_HELD) {
    UnlockRecord(*state.store, state.current_record);
    state.table_flags &= static_cast<uint16_t>(~RS_HELD);
  }
  return 0;
}

}  // namespace vantrose
