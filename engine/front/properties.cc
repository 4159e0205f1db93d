#include "engine/front/properties.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/front/blob_operations.h"
#include "engine/front/decimal_text.h"
#include "engine/front/driver_info.h"
#include "engine/front/open_file_state.h"
#include "engine/front/trace_dumps.h"
#include "engine/front/trace_log.h"
#include "engine/storage/scope_guard.h"
#include "engine/table/definition.h"
#include "engine/table/memos.h"
#include "runtime/declared_file_list.h"
#include "runtime/error_state.h"
#include "runtime/memory_handles.h"

namespace vantrose {
namespace {

constexpr int32_t kMaxEventFrequency = 100;
// Bits of the driver's capability word that properties report.
constexpr uint32_t kCapabilityBit24 = 1u << 24;  // 29454
constexpr uint32_t kCapabilityBit22 = 1u << 22;  // 29508
// Numbers read from texts stop growing here, far past any 32-bit number,
// so that reading cannot overflow.
constexpr uint64_t kNumberCeiling = 1'000'000'000'000;

// A value as the BLOB properties read it: the digits of the text, every
// other character skipped.
uint64_t ReadDigits(std::string_view text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9' && value < kNumberCeiling) value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string Flag(bool set) { return set ? "1" : ""; }

std::string Reference(const void* address) {
  return std::to_string(reinterpret_cast<uintptr_t>(address));
}

// What a row works on.
enum class Target : uint8_t {
  kAnyIndexFirst,  // SET_PROPERTY, any index, before the index's own rows
  kFile,           // index 0
  kField,          // index n > 0: field n
  kKeyByIndex,     // index n > 0: key n
  kMemo,           // index -n: MEMO n, BLOBs not counted
  kAnyIndexLast,   // any index that has no row of the number
  kKey,            // SETPROPERTYkey, GETPROPERTYkey
  kBlob,           // 78, 79: the entry a BLOB number names
};

// The objects a call addresses. The pointer a row's target needs is set
// before the row runs, except `memo` for kBlob, which is null for a BLOB
// number that names no entry.
struct Subject {
  OpenFileState& state;
  FieldDescriptor* field = nullptr;
  size_t field_number = 0;       // 1-based
  const DeclaredKey* declared_key = nullptr;
  MemoDescriptor* memo = nullptr;
  const KeyDescriptor* key = nullptr;
  int32_t component = 0;         // GETPROPERTYkey's index, 1-based
};

// A setter answers the outcome; a getter the text.
using Setter = int32_t (*)(Subject& subject, std::string_view value);
using Getter = std::string (*)(const Subject& subject);

struct PropertyRow {
  Target target;
  uint32_t number;
  Setter set;  // null: setting is ignored
  Getter get;  // null: the empty text ("0" for kBlob)
};

// ---- The file (index 0) -----------------------------------------------------

int32_t RefuseRemoteAccess(Subject&, std::string_view value) {
  // No remote-access component is present to take the value.
  return value.empty() ? 0 : ERR_UNSUPPORTED_FUNCTION;
}

int32_t SetFullBuild(Subject& s, std::string_view value) {
  if (value.empty()) {
    s.state.table_flags &= static_cast<uint16_t>(~RS_FULLBUILD);
  } else {
    s.state.table_flags |= RS_FULLBUILD;
  }
  return 0;
}
std::string FullBuild(const Subject& s) { return Flag((s.state.table_flags & RS_FULLBUILD) != 0); }

std::string BuildingKey(const Subject& s) {
  const KeyDescriptor* key = s.state.building_key;
  const DeclaredFile* file = s.state.declared;
  if (key == nullptr || file == nullptr || file->keys == nullptr || key->number >= file->keys->size()) {
    return {};
  }
  return Reference(&(*file->keys)[key->number]);
}

int32_t SetTransactionLog(Subject& s, std::string_view value) {
  if ((s.state.flags & FS_OPEN) == 0) return ERR_FILE_NOT_OPEN;
  return SetTransactionLogging(s.state.declared, ClampToInt32(ReadDecimal(value)));
}
std::string TransactionLog(const Subject& s) {
  return std::to_string(TransactionLogging(s.state.declared));
}

int32_t AppendToTrace(Subject& s, std::string_view value) {
  AppendTraceText(s.state, value);
  return 0;
}

// Decision: names set by property (the file's name, owner and driver
// string, the trace file, a field's stored name) are taken without their
// leading and trailing blanks, as the state keeps every name it copies from
// the declaration: a program's fixed-length text would otherwise name
// another file, or key another password, than the same text declared.
int32_t SetTraceFileName(Subject& s, std::string_view value) {
  SetTraceFile(s.state, TrimBlanks(value));
  return 0;
}
std::string TraceFileName(const Subject& s) { return TraceFileAnswer(s.state); }

int32_t SetDetails(Subject& s, std::string_view value) {
  SetTraceDetails(s.state, ReadDecimal(value));
  return 0;
}
std::string Details(const Subject& s) { return TraceDetailsAnswer(s.state); }

int32_t SetBuildAsEvent(Subject& s, std::string_view value) {
  const int64_t n = ReadDecimal(value);
  if (n == 0) {
    s.state.flags &= ~FS_BUILD_AS_EVENT;
    return 0;
  }
  const int64_t frequency = n < 0 ? 1 : std::min<int64_t>(n, kMaxEventFrequency);
  s.state.flags |= FS_BUILD_AS_EVENT;
  s.state.build_event_step = uint16_t(kMaxEventFrequency + 1 - frequency);
  return 0;
}

std::string BuildProgress(const Subject& s) {
  return std::to_string((s.state.flags & FS_IN_BUILD_EVENT) != 0 ? s.state.build_progress : 0);
}

std::string DriverName(const Subject& s) { return std::string(s.state.driver_name); }
std::string CapabilityBit24(const Subject&) { return Flag((kDriverCapabilities & kCapabilityBit24) != 0); }
std::string CapabilityBit22(const Subject&) { return Flag((kDriverCapabilities & kCapabilityBit22) != 0); }

size_t CountMemos(const OpenFileState& state, bool blobs) {
  return static_cast<size_t>(std::count_if(state.memos.begin(), state.memos.end(), [&](const MemoDescriptor& m) {
    return ((m.flags & MEMO_BLOB) != 0) == blobs;
  }));
}
std::string KeyCount(const Subject& s) { return std::to_string(s.state.keys.size()); }
std::string BlobCount(const Subject& s) { return std::to_string(CountMemos(s.state, true)); }
std::string MemoCount(const Subject& s) { return std::to_string(CountMemos(s.state, false)); }
std::string FieldCount(const Subject& s) { return std::to_string(s.state.fields.size()); }

template <uint8_t kAttribute>
std::string Attribute(const Subject& s) {
  return Flag((s.state.attributes & kAttribute) != 0);
}

// The three texts of the declaration that a property overrides: the state
// keeps the value and no longer refreshes it from the declaration until
// the state is discarded (a closed file's next OPEN uses it).
template <std::string OpenFileState::*kText, uint32_t kMark>
int32_t SetOverride(Subject& s, std::string_view value) {
  (s.state.*kText).assign(TrimBlanks(value));
  s.state.override_marks |= kMark;
  return 0;
}
template <std::string OpenFileState::*kText>
std::string Override(const Subject& s) {
  return s.state.*kText;
}

// ---- A field (index n > 0), or key n (31851) -------------------------------

// Decision: a name the stored definition could not hold is refused with 47
// rather than written into a definition that no OPEN would read again.
int32_t SetStoredName(Subject& s, std::string_view value) {
  const std::string_view name = TrimBlanks(value);
  if (name.size() > kMaxDefinitionText) return ERR_INVALID_RECORD_DECL;
  s.field->name.assign(name);
  return 0;
}
std::string StoredName(const Subject& s) {
  return s.field->name != s.field->label ? s.field->name : std::string();
}
std::string FieldLabel(const Subject& s) { return s.field->label; }

// Fields inside a GROUP are the declared items after it that lie deeper;
// the descriptors keep no levels, so they are counted in the declaration.
std::string FieldsContained(const Subject& s) {
  if (s.field->type != TYPE_GROUP) return "1";
  const DeclaredFile* file = s.state.declared;
  if (file == nullptr || file->record == nullptr || s.field_number >= file->record->size()) return "0";
  const std::vector<DeclaredField>& items = *file->record;
  const uint8_t level = items[s.field_number].level;
  size_t count = 0;
  for (size_t i = s.field_number + 1; i < items.size() && items[i].level > level; ++i) ++count;
  return std::to_string(count);
}

std::string DecimalPlaces(const Subject& s) {
  return s.field->type == TYPE_DECIMAL ? std::to_string(s.field->places) : std::string();
}
std::string ElementCount(const Subject& s) {
  return std::to_string(s.field->element_count >= 2 ? s.field->element_count : 0);
}
std::string OverlaidField(const Subject& s) { return std::to_string(s.field->overlaid_field); }
std::string TypeName(const Subject& s) { return std::string(TraceTypeName(s.field->type)); }
std::string FieldSize(const Subject& s) { return std::to_string(s.field->size); }
std::string DeclaredKeyReference(const Subject& s) { return Reference(s.declared_key); }

// ---- A MEMO (index -n) -----------------------------------------------------

// The value becomes the memo's contents as a string assignment makes it:
// cut to the memo's size, or padded with blanks up to it.
int32_t SetMemoContents(Subject& s, std::string_view value) {
  std::vector<char>& buffer = s.memo->buffer;
  const size_t given = std::min(value.size(), buffer.size());
  std::copy_n(value.data(), given, buffer.begin());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(given), buffer.end(), ' ');
  return 0;
}
std::string MemoContents(const Subject& s) { return std::string(s.memo->buffer.begin(), s.memo->buffer.end()); }
std::string MemoLabel(const Subject& s) { return s.memo->label; }
std::string MemoExternalName(const Subject& s) { return s.memo->external_name; }
std::string MemoBinary(const Subject& s) { return Flag((s.memo->flags & MEMO_BINARY) != 0); }
std::string MemoSize(const Subject& s) { return std::to_string(s.memo->size); }

// ---- A key (GETPROPERTYkey) ------------------------------------------------

std::string KeyExternalName(const Subject& s) { return s.key->external_name; }
std::string KeyLabel(const Subject& s) { return s.key->label; }
std::string ComponentCount(const Subject& s) { return std::to_string(s.key->ComponentCount()); }
template <uint8_t kFlags>
std::string KeyFlag(const Subject& s) {
  return Flag((s.key->flags & kFlags) != 0);
}
std::string KeyKind(const Subject& s) { return (s.key->flags & KEY_INDEX) != 0 ? "INDEX" : "KEY"; }

// Decision: a component index of 0 or past the last component answers the
// empty text, never a component that was not asked for.
const KeyComponent* Component(const Subject& s) {
  if (s.component < 1 || size_t(s.component) > s.key->ComponentCount()) return nullptr;
  return &s.key->components[size_t(s.component) - 1];
}
std::string ComponentField(const Subject& s) {
  const KeyComponent* c = Component(s);
  return c != nullptr && c->field != nullptr ? std::to_string(c->field->index + 1) : std::string();
}
std::string ComponentAscending(const Subject& s) {
  const KeyComponent* c = Component(s);
  return Flag(c != nullptr && c->descending == 0);
}

// ---- A BLOB (78, 79) -------------------------------------------------------

// The setters change BLOBs only (blob_operations.h: a MEMO or no entry
// reads as an empty BLOB and changes nothing); a change sets the mark.
int32_t SetBlobLength(Subject& s, std::string_view value) {
  if (!IsBlobEntry(s.memo)) return 0;
  if (const int32_t rc = ResizeBlob(*s.memo, ReadDigits(value)); rc != 0) return rc;
  s.memo->blob_changed = true;
  return 0;
}

// A nonzero value is a handle of the program's: the BLOB becomes a copy of
// that block. Decision: a handle that names no block fails with 7 and
// changes nothing, rather than emptying the BLOB for a block that is not
// there.
int32_t SetBlobContents(Subject& s, std::string_view value) {
  if (!IsBlobEntry(s.memo)) return 0;
  MemoDescriptor& blob = *s.memo;
  const uint64_t number = ReadDigits(value);
  if (number == 0) {
    SetBlobSize(blob, 0);
  } else if (number != blob.blob_handle) {  // its own block: nothing to copy
    if (number > std::numeric_limits<MemoryHandle>::max()) return ERR_MEMORY_CORRUPTED;
    const MemoryHandle handle = static_cast<MemoryHandle>(number);
    const uint8_t* source = LockMovable(handle);
    if (source == nullptr) return ERR_MEMORY_CORRUPTED;
    ScopeGuard unlock([handle] { UnlockMovable(handle); });
    const uint32_t size = MovableSize(handle);
    if (const int32_t rc = ResizeBlob(blob, size); rc != 0) return rc;
    if (size > 0) std::memcpy(BlobData(blob), source, size);
  }
  blob.blob_changed = true;
  return 0;
}

std::string BlobLabel(const Subject& s) { return s.memo != nullptr ? s.memo->label : std::string(); }
std::string BlobExternalName(const Subject& s) {
  return s.memo != nullptr ? s.memo->external_name : std::string();
}
std::string BlobBinary(const Subject& s) { return Flag(s.memo != nullptr && (s.memo->flags & MEMO_BINARY) != 0); }
// A MEMO's declared size; a BLOB's current length.
std::string BlobLength(const Subject& s) {
  if (s.memo == nullptr) return "0";
  return std::to_string(IsBlobEntry(s.memo) ? s.memo->blob_length : s.memo->size);
}
std::string BlobChanged(const Subject& s) { return IsBlobEntry(s.memo) && s.memo->blob_changed ? "1" : "0"; }
std::string BlobHandle(const Subject& s) { return std::to_string(IsBlobEntry(s.memo) ? s.memo->blob_handle : 0); }

// ---- The table --------------------------------------------------------------

// Property numbers with neither row nor meaning (29444 and 29445 among
// them) are ignored when set and answer the empty text.
constexpr PropertyRow kProperties[] = {
    {Target::kAnyIndexFirst, 29510, RefuseRemoteAccess, nullptr},

    {Target::kFile, 29440, nullptr, BuildingKey},
    {Target::kFile, 29441, SetTransactionLog, TransactionLog},
    {Target::kFile, 29442, AppendToTrace, nullptr},
    {Target::kFile, 29443, SetTraceFileName, TraceFileName},
    {Target::kFile, 29446, SetBuildAsEvent, nullptr},
    {Target::kFile, 29447, nullptr, BuildProgress},
    {Target::kFile, 29453, nullptr, DriverName},
    {Target::kFile, 29454, nullptr, CapabilityBit24},
    {Target::kFile, 29455, nullptr, KeyCount},
    {Target::kFile, 29456, nullptr, BlobCount},
    {Target::kFile, 29457, nullptr, MemoCount},
    {Target::kFile, 29458, nullptr, FieldCount},
    {Target::kFile, 29459, nullptr, Attribute<ATTR_ENCRYPT>},
    {Target::kFile, 29460, SetOverride<&OpenFileState::driver_string, OVERRIDE_DRIVER>,
     Override<&OpenFileState::driver_string>},
    {Target::kFile, 29461, SetOverride<&OpenFileState::owner, OVERRIDE_OWNER>, Override<&OpenFileState::owner>},
    {Target::kFile, 29462, SetOverride<&OpenFileState::name, OVERRIDE_NAME>, Override<&OpenFileState::name>},
    {Target::kFile, 29464, nullptr, Attribute<ATTR_OEM>},
    {Target::kFile, 29465, nullptr, Attribute<ATTR_RECLAIM>},
    {Target::kFile, 29481, SetDetails, Details},
    {Target::kFile, 29508, nullptr, CapabilityBit22},
    {Target::kFile, 31893, nullptr, Attribute<ATTR_THREAD>},
    {Target::kFile, 31942, nullptr, Attribute<ATTR_CREATE>},

    {Target::kField, 29458, nullptr, FieldsContained},
    {Target::kField, 29462, SetStoredName, StoredName},
    {Target::kField, 29463, nullptr, FieldLabel},
    {Target::kField, 29474, nullptr, DecimalPlaces},
    {Target::kField, 29475, nullptr, ElementCount},
    {Target::kField, 29476, nullptr, OverlaidField},
    {Target::kField, 31745, nullptr, TypeName},
    {Target::kField, 31929, nullptr, FieldSize},
    {Target::kKeyByIndex, 31851, nullptr, DeclaredKeyReference},

    {Target::kMemo, 29462, nullptr, MemoLabel},
    {Target::kMemo, 29463, nullptr, MemoExternalName},
    {Target::kMemo, 29473, nullptr, MemoBinary},
    {Target::kMemo, 31744, SetMemoContents, MemoContents},
    {Target::kMemo, 31929, nullptr, MemoSize},
    {Target::kMemo, 31935, SetMemoContents, MemoContents},

    {Target::kAnyIndexLast, 29232, SetFullBuild, FullBuild},

    {Target::kKey, 29462, nullptr, KeyExternalName},
    {Target::kKey, 29463, nullptr, KeyLabel},
    {Target::kKey, 29466, nullptr, ComponentCount},
    {Target::kKey, 29467, nullptr, KeyFlag<KEY_DUP | KEY_INDEX>},
    {Target::kKey, 29468, nullptr, KeyFlag<KEY_OPT>},
    {Target::kKey, 29469, nullptr, KeyFlag<KEY_NOCASE>},
    {Target::kKey, 29470, nullptr, KeyFlag<KEY_PRIMARY>},
    {Target::kKey, 29471, nullptr, ComponentField},
    {Target::kKey, 29472, nullptr, ComponentAscending},
    {Target::kKey, 31745, nullptr, KeyKind},

    {Target::kBlob, 29462, nullptr, BlobLabel},
    {Target::kBlob, 29463, nullptr, BlobExternalName},
    {Target::kBlob, 29473, nullptr, BlobBinary},
    {Target::kBlob, 31894, SetBlobContents, BlobHandle},
    {Target::kBlob, 31899, nullptr, BlobChanged},
    {Target::kBlob, 31929, SetBlobLength, BlobLength},
};

const PropertyRow* FindRow(Target target, int64_t number) {
  for (const PropertyRow& row : kProperties) {
    if (row.target == target && row.number == number) return &row;
  }
  return nullptr;
}

// MEMO n of the file, counting only the memos that are not BLOBs.
MemoDescriptor* NthMemo(OpenFileState& state, int64_t n) {
  for (MemoDescriptor& memo : state.memos) {
    if ((memo.flags & MEMO_BLOB) == 0 && --n == 0) return &memo;
  }
  return nullptr;
}

// The row of `number` for the index of SET_PROPERTY or GET_PROPERTY, with
// the subject it addresses filled in; null when the index has none.
const PropertyRow* FindIndexRow(Subject& s, int32_t index, int64_t number) {
  if (index == 0) return FindRow(Target::kFile, number);
  OpenFileState& state = s.state;
  if (index > 0) {
    const size_t n = size_t(index);
    if (n <= state.fields.size()) {
      s.field = &state.fields[n - 1];
      s.field_number = n;
      if (const PropertyRow* row = FindRow(Target::kField, number)) return row;
    }
    // Decision: key n is counted against the keys, not against the fields.
    const DeclaredFile* file = state.declared;
    if (file != nullptr && file->keys != nullptr && n <= file->keys->size()) {
      s.declared_key = &(*file->keys)[n - 1];
      return FindRow(Target::kKeyByIndex, number);
    }
    return nullptr;
  }
  s.memo = NthMemo(state, -int64_t(index));
  return s.memo != nullptr ? FindRow(Target::kMemo, number) : nullptr;
}

OpenFileState& StateOf(OperationContext& context) { return static_cast<OpenFileState&>(context.state); }

}  // namespace

int32_t SetPropertyOperation(OperationContext& context) {
  Subject subject{StateOf(context)};
  const std::string_view value = context.first_string;
  const int64_t number = ReadDecimal(context.second_string);
  if (const PropertyRow* first = FindRow(Target::kAnyIndexFirst, number)) {
    if (const int32_t rc = first->set(subject, value); rc != 0) return rc;
  }
  const PropertyRow* row = FindIndexRow(subject, context.cells[0], number);
  if (row == nullptr) row = FindRow(Target::kAnyIndexLast, number);
  return row != nullptr && row->set != nullptr ? row->set(subject, value) : 0;
}

int32_t GetPropertyOperation(OperationContext& context) {
  Subject subject{StateOf(context)};
  const int64_t number = ReadDecimal(context.first_string);
  const PropertyRow* row = FindIndexRow(subject, context.cells[0], number);
  if (row == nullptr) row = FindRow(Target::kAnyIndexLast, number);
  if (row != nullptr && row->get != nullptr) context.result_string = row->get(subject);
  return 0;
}

// Keys have no property that can be set.
int32_t SetKeyPropertyOperation(OperationContext&) { return 0; }

int32_t GetKeyPropertyOperation(OperationContext& context) {
  Subject subject{StateOf(context)};
  subject.key = context.key;
  subject.component = context.cells[0];
  const PropertyRow* row = FindRow(Target::kKey, ReadDecimal(context.first_string));
  if (row != nullptr && row->get != nullptr) context.result_string = row->get(subject);
  return 0;
}

int32_t SetBlobPropertyOperation(OperationContext& context) {
  Subject subject{StateOf(context)};
  subject.memo = BlobEntry(context.state, context.cells[0]);
  const PropertyRow* row = FindRow(Target::kBlob, ReadDecimal(context.second_string));
  return row != nullptr && row->set != nullptr ? row->set(subject, context.first_string) : 0;
}

int32_t GetBlobPropertyOperation(OperationContext& context) {
  Subject subject{StateOf(context)};
  subject.memo = BlobEntry(context.state, context.cells[0]);
  const PropertyRow* row = FindRow(Target::kBlob, ReadDecimal(context.first_string));
  context.result_string = row != nullptr && row->get != nullptr ? row->get(subject) : "0";
  return 0;
}

}  // namespace vantrose
