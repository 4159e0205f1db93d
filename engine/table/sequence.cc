#include "engine/table/sequence.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/page_tree.h"
#include "engine/table/data_records.h"
#include "engine/table/dynamic_index.h"
#include "engine/table/key_value.h"
#include "engine/table/record_kinds.h"

namespace vantrose {
namespace {

// The record after (forward) or before (backward) `key` in the store.
RecordNode* FindBeside(FileStore& store, KeyBytes key, bool forward) {
  return forward ? FindNext(store, key) : FindPrevious(store, key);
}

RecordNode* DataRecordOrNone(const TableState& state, RecordNode* record) {
  return IsDataRecordOf(state, record) ? record : nullptr;
}

RecordNode* EntryOrNone(const TableState& state, const KeyDescriptor& key, RecordNode* record) {
  return IsEntryOf(state, key, record) ? record : nullptr;
}

// The record number of a data record (after its table and kind).
uint32_t DataRecordNumber(const RecordNode& record) { return LoadBE32(record.bytes() + kTablePrefixLength); }

// The whole entry (key and data): the probe of SET(key, key, pointer),
// which needs the record number of a key without KEY_DUP as well.
std::vector<uint8_t> WholeEntryProbe(const TableState& state, const KeyDescriptor& key,
                                     std::span<const uint8_t> image, uint32_t record) {
  RecordNodePtr entry = FormEntry(state, key, image);
  SetEntryRecordNumber(*entry, record);
  return std::vector<uint8_t>(entry->bytes(), entry->bytes() + entry->total_length());
}

// The probe of SET(key, pointer): only the four bytes after the key number
// count, and they hold the pointer.
std::vector<uint8_t> PointerProbe(const TableState& state, const KeyDescriptor& key, uint32_t record) {
  std::vector<uint8_t> probe(kTablePrefixLength + kRecordNumberLength);
  TablePrefixKey(probe.data(), state.table_number, static_cast<uint8_t>(key.number));
  StoreBE32(probe.data() + kTablePrefixLength, record);
  return probe;
}

// The entry that an entry probe leads to by the rule of SET(key, key): the
// first entry whose value is not smaller (forward), or the last whose value
// is not greater (backward). Of a key with KEY_DUP, whose entries carry the
// record number in their key, the value's first or last entry.
RecordNode* FindFromValue(const TableState& state, const KeyDescriptor& key,
                          std::vector<uint8_t> probe, bool forward) {
  FileStore& store = EntryStoreOf(state, key);
  if (key.flags & KEY_DUP) {
    StoreBE32(probe.data() + probe.size() - kRecordNumberLength, forward ? 0 : 0xFFFFFFFFu);
  } else if (RecordNode* exact = FindExact(store, probe)) {
    return exact;
  }
  return FindBeside(store, probe, forward);
}

// The entry at (value, record number) of a whole-entry probe (its last four
// bytes are the record number), else the next or previous one in the key's
// order (value, then record number).
RecordNode* FindFromValueAndNumber(const TableState& state, const KeyDescriptor& key,
                                   const std::vector<uint8_t>& entry, bool forward) {
  FileStore& store = EntryStoreOf(state, key);
  if (entry.size() != EntryLength(key)) return nullptr;
  const uint32_t record = LoadBE32(entry.data() + entry.size() - kRecordNumberLength);
  const KeyBytes probe(entry.data(), EntryKeyLength(key));
  RecordNode* exact = FindExact(store, probe);
  if (key.flags & KEY_DUP) {
    if (exact != nullptr) return exact;
  } else if (exact != nullptr && IsEntryOf(state, key, exact)) {
    // One entry per value: it lies at (value, its number).
    const uint32_t number = EntryRecordNumber(*exact);
    if (number == record || (forward ? number > record : number < record)) return exact;
  }
  return FindBeside(store, probe, forward);
}

// The first lookup of a move.
struct Step {
  // False when the state holds no usable position (no key where it needs
  // one, a probe of the wrong length): the move finds nothing and leaves
  // the one-read requests alone.
  bool positioned = true;
  // The record found, checked to be of the kind the state reads (a data
  // record of the table, or an entry of `key`); none when nothing lies that
  // way.
  RecordNode* found = nullptr;
  // The key whose entries the state reads (SEQ_FILE_AT_KEY: the key of the
  // SET), or that forms the next probe (SEQ_KEY_AT_POINTER).
  KeyDescriptor* key = nullptr;
  uint32_t state_after = SEQ_FILE_ORDER;
};

Step Unpositioned() {
  Step step;
  step.positioned = false;
  return step;
}

Step Lookup(const TableState& state, bool forward) {
  const std::vector<uint8_t>& probe = state.position_record;
  FileStore& data_store = *state.store;
  Step step;
  switch (state.positioning_mode) {
    case SEQ_FILE_ORDER:
      if (probe.size() != kDataKeyLength) return Unpositioned();
      step.found = DataRecordOrNone(state, FindBeside(data_store, probe, forward));
      return step;
    case SEQ_FILE_START: {
      uint8_t start[kTablePrefixLength];
      TablePrefixKey(start, state.table_number, forward ? KIND_DATA : KIND_DATA + 1);
      step.found = DataRecordOrNone(state, FindBeside(data_store, start, forward));
      return step;
    }
    case SEQ_FILE_AT_POINTER: {
      // Decision: no record at or beyond the pointer in the reading
      // direction answers 33; the sequence never jumps to a record
      // elsewhere in the table instead.
      RecordNode* found = FindExact(data_store, probe);
      if (found == nullptr) found = FindBeside(data_store, probe, forward);
      step.found = DataRecordOrNone(state, found);
      return step;
    }
    case SEQ_FILE_AT_KEY:
      if (state.position_key == nullptr) return Unpositioned();
      step.key = state.position_key;
      step.found = EntryOrNone(state, *step.key, FindFromValue(state, *step.key, probe, forward));
      return step;
    case SEQ_KEY_START:
    case SEQ_KEY_AT_KEY:
    case SEQ_KEY_AT_KEY_POINTER:
    case SEQ_KEY_ORDER: {
      if (state.current_key == nullptr) return Unpositioned();
      const KeyDescriptor& key = *state.current_key;
      RecordNode* found;
      if (state.positioning_mode == SEQ_KEY_START) {
        uint8_t start[kTablePrefixLength];
        TablePrefixKey(start, state.table_number, static_cast<uint8_t>(key.number + (forward ? 0 : 1)));
        found = FindBeside(EntryStoreOf(state, key), start, forward);
      } else if (state.positioning_mode == SEQ_KEY_AT_KEY) {
        found = FindFromValue(state, key, probe, forward);
      } else if (state.positioning_mode == SEQ_KEY_AT_KEY_POINTER) {
        found = FindFromValueAndNumber(state, key, probe, forward);
      } else {
        found = FindBeside(EntryStoreOf(state, key), probe, forward);
      }
      step.key = state.current_key;
      step.found = EntryOrNone(state, key, found);
      step.state_after = SEQ_KEY_ORDER;
      return step;
    }
    case SEQ_KEY_AT_POINTER:
      // Decision: a missing record answers 33 rather than falling back to
      // the key's last entry.
      if (state.current_key == nullptr || probe.size() != kTablePrefixLength + kRecordNumberLength) {
        return Unpositioned();
      }
      step.key = state.current_key;
      step.found = FindDataRecord(state, LoadBE32(probe.data() + kTablePrefixLength));
      step.state_after = SEQ_KEY_ORDER;
      return step;
    default:
      return Unpositioned();
  }
}

// The probe that a move onto `found` leaves, in every state but
// SEQ_KEY_AT_POINTER (whose probe is formed from the record). Taken before
// the fetch, which may move the tree's pages.
std::vector<uint8_t> ProbeOn(const TableState& state, const RecordNode& found) {
  if (state.positioning_mode == SEQ_FILE_AT_KEY) return DataProbe(state, EntryRecordNumber(found));
  return std::vector<uint8_t>(found.bytes(), found.bytes() + found.key_length());
}

void MoveTo(TableState& state, uint32_t mode, std::vector<uint8_t> probe) {
  state.positioning_mode = mode;
  state.position_record = std::move(probe);
}

// Sets the sequence to `mode` with `probe`, making `key` current (file
// forms pass none); SET(file, key) keeps its key as the position key only.
void StartSequence(TableState& state, uint32_t mode, KeyDescriptor* key,
                   std::vector<uint8_t> probe) {
  state.positioning_mode = mode;
  state.position_record = std::move(probe);
  state.current_key = (mode == SEQ_FILE_START || mode == SEQ_FILE_AT_POINTER ||
                       mode == SEQ_FILE_AT_KEY) ? nullptr : key;
  state.position_key = key;
}

}  // namespace

int32_t ReadInSequence(TableState& state, bool forward) {
  // Each turn either returns or moves past an orphan entry, onto the next
  // entry of the key.
  for (;;) {
    const Step step = Lookup(state, forward);
    if (!step.positioned) return ERR_RECORD_NOT_AVAILABLE;
    if (step.found == nullptr) {
      ClearOneReadRequests(state);
      return ERR_RECORD_NOT_AVAILABLE;
    }
    const bool at_pointer = state.positioning_mode == SEQ_KEY_AT_POINTER;
    const uint32_t number = at_pointer ? DataRecordNumber(*step.found) : 0;
    std::vector<uint8_t> probe = at_pointer ? std::vector<uint8_t>() : ProbeOn(state, *step.found);

    const int32_t fetched = FetchRecord(state, step.found);
    if (fetched == ERR_RECORD_HELD) return fetched;
    // An entry whose data record is gone (35) is passed over. A data record
    // found by number cannot be missing.
    const bool orphan = fetched == ERR_RECORD_NOT_FOUND && !at_pointer;
    if (fetched != 0 && !orphan) {
      ClearOneReadRequests(state);
      return fetched;
    }
    if (at_pointer) probe = EntryProbe(state, *step.key, RecordBuffer(state), number);
    MoveTo(state, step.state_after, std::move(probe));
    if (orphan) continue;
    ReadMemosOfCurrent(state);
    ClearOneReadRequests(state);
    return 0;
  }
}

bool RecordLiesAhead(TableState& state, bool forward) { return Lookup(state, forward).found != nullptr; }

bool SkipInSequence(TableState& state, bool forward) {
  const Step step = Lookup(state, forward);
  if (!step.positioned) return false;
  if (step.found == nullptr) {
    ClearOneReadRequests(state);
    return false;
  }
  uint32_t state_after = step.state_after;
  std::vector<uint8_t> probe;
  if (state.positioning_mode == SEQ_KEY_AT_POINTER) {
    // Skipping does not fetch: the entry is formed from the stored record.
    // One that is not a whole record continues in file order.
    const uint32_t number = DataRecordNumber(*step.found);
    std::vector<uint8_t> image(step.found->data().begin(), step.found->data().end());
    if (image.size() == state.record_length) {
      ConvertRecordText(state, image.data(), false);
      probe = EntryProbe(state, *step.key, image, number);
    } else {
      probe = DataProbe(state, number);
      state_after = SEQ_FILE_ORDER;
    }
  } else {
    probe = ProbeOn(state, *step.found);
  }
  MoveTo(state, state_after, std::move(probe));
  ClearOneReadRequests(state);
  return true;
}

// --- SET and RESET ---

int32_t SetFileOperation(OperationContext& context) {
  StartSequence(context.state, SEQ_FILE_START, nullptr, {});
  return 0;
}

int32_t SetFilePointerOperation(OperationContext& context) {
  TableState& state = context.state;
  const int32_t pointer = context.cells[0];
  if (pointer < 1) {
    StartSequence(state, SEQ_FILE_START, nullptr, {});
  } else {
    StartSequence(state, SEQ_FILE_AT_POINTER, nullptr, DataProbe(state, static_cast<uint32_t>(pointer)));
  }
  return 0;
}

int32_t SetFileKeyOperation(OperationContext& context) {
  TableState& state = context.state;
  StartSequence(state, SEQ_FILE_AT_KEY, context.key, EntryProbe(state, *context.key, RecordBuffer(state), 0));
  return 0;
}

int32_t SetKeyOperation(OperationContext& context) {
  StartSequence(context.state, SEQ_KEY_START, context.key, {});
  return 0;
}

int32_t SetKeyKeyOperation(OperationContext& context) {
  TableState& state = context.state;
  StartSequence(state, SEQ_KEY_AT_KEY, context.key, EntryProbe(state, *context.key, RecordBuffer(state), 0));
  return 0;
}

int32_t SetKeyPointerOperation(OperationContext& context) {
  TableState& state = context.state;
  const int32_t pointer = context.cells[0];
  if (pointer < 1) {
    StartSequence(state, SEQ_KEY_START, context.key, {});
  } else {
    StartSequence(state, SEQ_KEY_AT_POINTER, context.key,
                  PointerProbe(state, *context.key, static_cast<uint32_t>(pointer)));
  }
  return 0;
}

int32_t SetKeyKeyPointerOperation(OperationContext& context) {
  TableState& state = context.state;
  const uint32_t pointer = static_cast<uint32_t>(context.cells[0]);
  StartSequence(state, SEQ_KEY_AT_KEY_POINTER, context.key,
                WholeEntryProbe(state, *context.key, RecordBuffer(state), pointer));
  return 0;
}

int32_t ResetFileOperation(OperationContext& context) {
  TableState& state = context.state;
  const std::string position = PaddedPosition(context.first_string, kRecordNumberLength);
  const uint32_t record = LoadBE32(reinterpret_cast<const uint8_t*>(position.data()));
  StartSequence(state, SEQ_FILE_AT_POINTER, nullptr, DataProbe(state, record));
  return 0;
}

int32_t ResetKeyOperation(OperationContext& context) {
  TableState& state = context.state;
  KeyDescriptor& key = *context.key;
  CheckEntryFits(key);
  const uint32_t value_length = KeyValueLength(key);
  const std::string position = PaddedPosition(context.first_string, kRecordNumberLength + value_length);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(position.data());
  const uint32_t record = LoadBE32(bytes);
  StartSequence(state, SEQ_KEY_AT_KEY_POINTER, &key, PositionEntry(state, key, bytes, record));
  return 0;
}

// --- NEXT, PREVIOUS, SKIP, EOF, BOF ---

int32_t NextOperation(OperationContext& context) {
  TableState& state = context.state;
  return WithLockWait(state, [&] { return ReadInSequence(state, true); });
}

int32_t PreviousOperation(OperationContext& context) {
  TableState& state = context.state;
  return WithLockWait(state, [&] { return ReadInSequence(state, false); });
}

int32_t SkipOperation(OperationContext& context) {
  TableState& state = context.state;
  const int32_t count = context.cells[0];
  const bool forward = count > 0;
  const int64_t steps = count < 0 ? -static_cast<int64_t>(count) : count;
  for (int64_t i = 0; i < steps; ++i) {
    if (!SkipInSequence(state, forward)) break;
  }
  return 0;
}

int32_t EofOperation(OperationContext& context) {
  context.result = RecordLiesAhead(context.state, true) ? 0 : 1;
  return 0;
}

int32_t BofOperation(OperationContext& context) {
  context.result = RecordLiesAhead(context.state, false) ? 0 : 1;
  return 0;
}

}  // namespace vantrose
