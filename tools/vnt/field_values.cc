/*
 * Turns a table's stored definition and a read record into output columns and typed values.
 * TableColumns or SelectColumns picks the columns, ColumnNames names their values, and
 * ColumnValues decodes each column's bytes or memo into Values through ElementValue or MemoValue.
 * A Column holds a pointer into state.fields or an index into state.memos, so it is valid only
 * while that TableState lives unchanged. Base64 and SqlType serve the formats that write raw bytes
 * and SQLite tables.
 */
#include "tools/vnt/field_values.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "engine/front/trace_dumps.h"
#include "engine/storage/byte_order.h"
#include "engine/table/memos.h"
#include "platform/code_page.h"
#include "runtime/declared.h"

namespace vantrose::vnt {
namespace {

// Keeps what follows the first colon, so "INV:NAME" gives "NAME"; a name without a colon comes
// back whole.
std::string_view WithoutPrefix(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The casts to unsigned char keep bytes above 127 from reaching toupper as negative values, which
// the C library does not allow.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// A memo's shown name is its external name when it has one, else its label.
std::string_view MemoName(const MemoDescriptor& memo) {
  return memo.external_name.empty() ? std::string_view(memo.label) : std::string_view(memo.external_name);
}

Column FieldColumn(const FieldDescriptor& field) {
  Column column;
  column.name = field.name;
  column.field = &field;
  // An element count of 0 counts as one, so a plain field and an array of one both give a single
  // value.
  column.elements = std::max<uint32_t>(field.element_count, 1);
  return column;
}

Column MemoColumn(const TableState& state, size_t memo) {
  Column column;
  column.name = std::string(MemoName(state.memos[memo]));
  // Memo columns carry no field pointer; ColumnValues and SqlType tell them apart by field ==
  // nullptr and then use this index.
  column.memo = static_cast<int>(memo);
  return column;
}

// Column names without their prefix, unless that makes two equal.
void ShortenNames(std::vector<Column>& columns) {
  // The choice is all or nothing: short names are compared upper-cased, and the first empty or
  // repeated one returns with every name left whole, so "INV:NAME" beside "cus:name" keeps both
  // prefixes.
  std::set<std::string> seen;
  for (const Column& column : columns) {
    std::string name(WithoutPrefix(column.name));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (name.empty() || !seen.insert(name).second) return;
  }
  for (Column& column : columns) column.name = std::string(WithoutPrefix(column.name));
}

// The fields that a GROUP holds: those after it that lie inside its bytes,
// up to the first that does not.
std::vector<const FieldDescriptor*> GroupMembers(const TableState& state, size_t group) {
  std::vector<const FieldDescriptor*> members;
  const FieldDescriptor& g = state.fields[group];
  for (size_t i = group + 1; i < state.fields.size(); ++i) {
    const FieldDescriptor& f = state.fields[i];
    // Sums are taken in 64 bits so a large offset plus size cannot wrap; a nested group adds no
    // column, but its members, lying inside the outer group, are collected.
    if (f.offset < g.offset || uint64_t{f.offset} + f.size > uint64_t{g.offset} + g.size) break;
    if (f.type != TYPE_GROUP) members.push_back(&f);
  }
  return members;
}

std::string Utf8(const uint8_t* bytes, size_t length) { return AnsiToUtf8(bytes, length); }

Value TextValue(const uint8_t* bytes, size_t length) {
  Value value;
  value.kind = Value::Kind::kText;
  value.text = Utf8(bytes, length);
  return value;
}

Value IntegerValue(int64_t number) {
  Value value;
  value.kind = Value::Kind::kInteger;
  value.integer = number;
  return value;
}

Value BytesValue(const uint8_t* bytes, size_t length) {
  Value value;
  value.kind = Value::Kind::kBytes;
  value.text.assign(reinterpret_cast<const char*>(bytes), length);
  return value;
}

// Packed decimal as the trace log's record dump writes it.
Value DecimalValue(const uint8_t* bytes, size_t size, uint32_t places, bool sign_last) {
  Value value;
  value.kind = Value::Kind::kDecimal;
  value.text = PackedDecimalText(bytes, static_cast<uint32_t>(size), places, sign_last);
  return value;
}

Value DateValue(uint32_t raw) {
  // A zero date is null, the default kind of Value.
  if (raw == 0) return {};
  // The day is in the low byte, the month in the next and the year in the high 16 bits; only
  // ranges are checked, so a month byte of 13 returns the raw number as an integer.
  const uint32_t day = raw & 0xFF, month = (raw >> 8) & 0xFF, year = raw >> 16;
  if (day < 1 || day > 31 || month < 1 || month > 12) return IntegerValue(static_cast<int32_t>(raw));
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
  Value value;
  value.kind = Value::Kind::kText;
  value.text = text;
  return value;
}

Value TimeValue(uint32_t raw) {
  // Hours sit in the high byte and hundredths in the low one: 0x0D1E0005 gives "13:30:00.05".
  // Unlike a date, zero is midnight, not null.
  const uint32_t hours = raw >> 24, minutes = (raw >> 16) & 0xFF, seconds = (raw >> 8) & 0xFF,
                 hundredths = raw & 0xFF;
  if (hours >= 24 || minutes >= 60 || seconds >= 60 || hundredths >= 100) {
    return IntegerValue(static_cast<int32_t>(raw));
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", hours, minutes, seconds, hundredths);
  Value value;
  value.kind = Value::Kind::kText;
  value.text = text;
  return value;
}

Value ElementValue(const FieldDescriptor& field, const uint8_t* p, size_t size) {
  Value value;
  // Each case needs enough bytes for its type, and a shorter element yields the null Value
  // declared above; numbers are read little-endian, with SHORT and LONG sign-extended through the
  // casts.
  switch (field.type) {
    case TYPE_BYTE: return size >= 1 ? IntegerValue(p[0]) : value;
    case TYPE_SHORT: return size >= 2 ? IntegerValue(static_cast<int16_t>(LoadLE16(p))) : value;
    case TYPE_USHORT: return size >= 2 ? IntegerValue(LoadLE16(p)) : value;
    case TYPE_LONG: return size >= 4 ? IntegerValue(static_cast<int32_t>(LoadLE32(p))) : value;
    case TYPE_ULONG: return size >= 4 ? IntegerValue(LoadLE32(p)) : value;
    case TYPE_DATE: return size >= 4 ? DateValue(LoadLE32(p)) : value;
    case TYPE_TIME: return size >= 4 ? TimeValue(LoadLE32(p)) : value;
    case TYPE_SREAL:
      if (size >= 4) {
        float f;
        // memcpy reads the float without an unaligned or type-punned access to the record bytes.
        std::memcpy(&f, p, 4);
        value.kind = Value::Kind::kReal;
        value.real = f;
      }
      return value;
    case TYPE_REAL:
      if (size >= 8) {
        std::memcpy(&value.real, p, 8);
        value.kind = Value::Kind::kReal;
      }
      return value;
    case TYPE_DECIMAL: return DecimalValue(p, size, field.places, false);
    case TYPE_PDECIMAL: return DecimalValue(p, size, field.places, true);
    case TYPE_STRING: {
      // Only trailing blanks (0x20) are cut; leading blanks and trailing zero bytes remain in the
      // text.
      size_t length = size;
      while (length > 0 && p[length - 1] == ' ') --length;
      return TextValue(p, length);
    }
    case TYPE_CSTRING: {
      const void* zero = std::memchr(p, 0, size);
      // Without a zero byte the whole field is the text.
      return TextValue(p, zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : size);
    }
    case TYPE_PSTRING:
      // The first byte counts the text and is capped by the bytes after it: a 10-byte field whose
      // length byte says 20 gives 9 bytes.
      return size == 0 ? TextValue(p, 0) : TextValue(p + 1, std::min<size_t>(p[0], size - 1));
    // Any other type, GROUP included, comes back as raw bytes.
    default: return BytesValue(p, size);
  }
}

Value MemoValue(const MemoDescriptor& memo) {
  // When BlobData answers null the value is empty bytes, not null.
  if (memo.flags & MEMO_BLOB) {
    const uint8_t* data = BlobData(memo);
    return BytesValue(data, data != nullptr ? memo.blob_length : 0);
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(memo.buffer.data());
  size_t length = memo.buffer.size();
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return (memo.flags & MEMO_BINARY) ? BytesValue(bytes, length) : TextValue(bytes, length);
}

}  // namespace

// Groups and fields with a nonzero over are left out so each record byte appears once; memos
// follow all fields, in memo order.
std::vector<Column> TableColumns(const TableState& state) {
  std::vector<Column> columns;
  for (const FieldDescriptor& field : state.fields) {
    if (field.type != TYPE_GROUP && field.over == 0) columns.push_back(FieldColumn(field));
  }
  for (size_t m = 0; m < state.memos.size(); ++m) columns.push_back(MemoColumn(state, m));
  ShortenNames(columns);
  return columns;
}

bool SelectColumns(const TableState& state, const std::string& names, std::vector<Column>* columns,
                   std::string* unknown) {
  columns->clear();
  size_t start = 0;
  // The <= lets the name after the last comma be read; empty pieces are skipped, so an empty list
  // selects no columns and still answers true.
  while (start <= names.size()) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool found = false;
    // The first field matching by full or short name wins and ends the search; a memo is tried
    // only when no field matched, so a field hides a memo of the same name. A name given twice
    // gives its column twice.
    for (size_t i = 0; i < state.fields.size() && !found; ++i) {
      const FieldDescriptor& field = state.fields[i];
      if (!SameIgnoringCase(field.name, name) && !SameIgnoringCase(WithoutPrefix(field.name), name)) continue;
      found = true;
      if (field.type == TYPE_GROUP) {
        for (const FieldDescriptor* member : GroupMembers(state, i)) columns->push_back(FieldColumn(*member));
      } else {
        columns->push_back(FieldColumn(field));
      }
    }
    for (size_t m = 0; m < state.memos.size() && !found; ++m) {
      const std::string_view memo = MemoName(state.memos[m]);
      if (SameIgnoringCase(memo, name) || SameIgnoringCase(WithoutPrefix(memo), name)) {
        found = true;
        columns->push_back(MemoColumn(state, m));
      }
    }
    if (!found) {
      *unknown = name;
      return false;
    }
  }
  // Shortening is judged over the selected columns only.
  ShortenNames(*columns);
  return true;
}

void ColumnValues(const TableState& state, const Column& column, std::span<const uint8_t> record,
                  std::vector<Value>* values) {
  values->clear();
  // A memo column gives one value, taken from the state's memo descriptor rather than from record.
  if (column.field == nullptr) {
    values->push_back(MemoValue(state.memos[static_cast<size_t>(column.memo)]));
    return;
  }
  const FieldDescriptor& field = *column.field;
  // The definition reader keeps every field inside the record; checked
  // again here, as the values are read straight from the record's bytes.
  if (uint64_t{field.offset} + field.size > record.size()) {
    // One null per element keeps the value count equal to the names ColumnNames gives this column.
    values->assign(column.elements, Value{});
    return;
  }
  // Elements are equal slices: a 12-byte field of 3 elements reads 4 bytes at offset, offset+4 and
  // offset+8; a remainder from uneven division is not read.
  const size_t element_size = field.size / column.elements;
  for (uint32_t e = 0; e < column.elements; ++e) {
    values->push_back(ElementValue(field, record.data() + field.offset + e * element_size, element_size));
  }
}

std::vector<std::string> ColumnNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) {
    if (column.elements == 1) {
      names.push_back(column.name);
    } else {
      for (uint32_t e = 1; e <= column.elements; ++e) names.push_back(column.name + "[" + std::to_string(e) + "]");
    }
  }
  return names;
}

std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 2 bytes reserve 4.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint8_t(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One or two leftover bytes are padded: "Ma" (0x4D 0x61) packs to 0x4D6100 and gives "TWE="; a
  // single byte gives two digits and "==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

const char* SqlType(const TableState& state, const Column& column) {
  if (column.field == nullptr) {
    const MemoDescriptor& memo = state.memos[static_cast<size_t>(column.memo)];
    // Memos flagged BLOB or BINARY map to BLOB, all others to TEXT.
    return (memo.flags & (MEMO_BLOB | MEMO_BINARY)) ? "BLOB" : "TEXT";
  }
  switch (column.field->type) {
    case TYPE_BYTE: case TYPE_SHORT: case TYPE_USHORT: case TYPE_LONG: case TYPE_ULONG:
      return "INTEGER";
    case TYPE_SREAL: case TYPE_REAL: return "REAL";
    case TYPE_DECIMAL: case TYPE_PDECIMAL: return "NUMERIC";
    // Dates and times map to TEXT even though one that is no date or time comes out as an integer.
    case TYPE_DATE: case TYPE_TIME: case TYPE_STRING: case TYPE_CSTRING: case TYPE_PSTRING:
      return "TEXT";
    default: return "BLOB";
  }
}

}  // namespace vantrose::vnt
