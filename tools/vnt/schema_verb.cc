// vnt schema: a table's stored definition, rendered by the trace log's
// declaration dump (engine/front/trace_dumps.h), so that a table reads the
// same here as in a trace of a program that declares it.
//
// The dump renders a declaration; the stored definition is turned back
// into one. What the definition does not store is made up soundly:
//
// Decision: a field's name is the stored one (the external name where one
// was declared, else the label), shown as its label. A GROUP holds the
// fields after it that lie inside its bytes, up to the first that does
// not: the definition stores offsets, not nesting, and a declaration nests
// its groups so. An array's dimensions are shown as one, its element count.

#include <vector>

#include "engine/front/trace_dumps.h"
#include "tools/vnt/table_reader.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

struct StoredDeclaration {
  std::string name;
  std::vector<DeclaredField> record;
  std::vector<DeclaredKey> keys;
  std::vector<DeclaredMemo> memos;
  DeclaredFile file;
};

void MakeDeclaration(const TableState& state, const std::string& name, StoredDeclaration* out) {
  out->name = name;
  DeclaredField record;
  record.label = "RECORD";
  record.type = TYPE_GROUP;
  record.element_size = state.record_length;
  record.level = 0;
  out->record.push_back(record);
  // The groups open at the field being placed: their ends, innermost last.
  std::vector<uint64_t> group_ends;
  std::vector<uint32_t> group_starts;
  for (const FieldDescriptor& field : state.fields) {
    while (!group_ends.empty() &&
           (field.offset < group_starts.back() || uint64_t{field.offset} + field.size > group_ends.back())) {
      group_ends.pop_back();
      group_starts.pop_back();
    }
    DeclaredField declared;
    declared.label = field.name;
    declared.type = field.type;
    declared.offset = field.offset;
    declared.level = static_cast<uint8_t>(std::min<size_t>(group_ends.size() + 1, 255));
    const uint32_t elements = std::max<uint32_t>(field.element_count, 1);
    if (elements > 1) declared.dimensions = {elements};
    if (field.type == TYPE_DECIMAL || field.type == TYPE_PDECIMAL) {
      declared.element_size = field.element_size;
      declared.places = field.places;
    } else if (field.type == TYPE_STRING || field.type == TYPE_CSTRING || field.type == TYPE_PSTRING) {
      declared.element_size = field.element_length;
      declared.picture = field.picture;
    } else {
      declared.element_size = field.size / elements;
    }
    out->record.push_back(declared);
    if (field.type == TYPE_GROUP) {
      group_starts.push_back(field.offset);
      group_ends.push_back(uint64_t{field.offset} + field.size);
    }
  }
  for (const KeyDescriptor& key : state.keys) {
    DeclaredKey declared;
    declared.label = key.label;
    declared.external_name = key.external_name;
    declared.attributes = key.flags & (KEY_DUP | KEY_OPT | KEY_NOCASE | KEY_ATTR_08 | KEY_PRIMARY);
    if (key.flags & KEY_INDEX) declared.attributes |= DKEY_INDEX;
    for (const KeyComponent& component : key.components) {
      const int32_t index = static_cast<int32_t>(component.field->index);
      declared.components.push_back(component.descending ? ~index : index + 1);
    }
    out->keys.push_back(declared);
  }
  for (const MemoDescriptor& memo : state.memos) {
    DeclaredMemo declared;
    declared.label = memo.label;
    declared.external_name = memo.external_name;
    declared.size = memo.size;
    declared.attributes = memo.flags & (DMEMO_BINARY | DMEMO_BLOB);
    out->memos.push_back(declared);
  }
  out->file.name = DeclaredText{out->name.c_str(), TEXT_ZERO_TERMINATED};
  out->file.record = &out->record;
  out->file.keys = &out->keys;
  out->file.memos = &out->memos;
  out->file.record_length = state.record_length;
}

}  // namespace

int SchemaVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  OwnerText owner;
  TableReader table;
  if (table.Open(line.positional[0], owner) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  StoredDeclaration declaration;
  MakeDeclaration(table.state(), line.positional[0], &declaration);
  std::string dump = DeclarationDump(table.state(), declaration.file);
  // The trace log's lines end with CR LF; a terminal's with LF.
  std::string text;
  for (size_t i = 0; i < dump.size(); ++i) {
    if (dump[i] == '\r' && i + 1 < dump.size() && dump[i + 1] == '\n') continue;
    text += dump[i];
  }
  out << text;
  return kExitFine;
}

}  // namespace vantrose::vnt
