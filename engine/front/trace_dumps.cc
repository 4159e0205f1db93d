#include "engine/front/trace_dumps.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/front/open_file_state.h"
#include "engine/storage/byte_order.h"
#include "engine/table/record_kinds.h"
#include "engine/table/memos.h"

namespace vantrose {
namespace {

constexpr std::string_view kTypeNames[] = {
    "END",     "BYTE",    "SHORT", "USHORT", "DATE",  "TIME",     "LONG",    "ULONG",
    "SREAL",   "REAL",    "DECIMAL", "PDECIMAL", "DUM1", "BFLOAT4", "BFLOAT8", "ANY",
    "TEMPUFO", "(17)",    "STRING", "CSTRING", "PSTRING", "MEMO", "GROUP",  "CLASS",
    "ARRAY",   "FIELD",   "QUEUE", "BLOB",   "STACKSTR", "PICTURE", "STDNUM",
};

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr const char* kEndOfLine = "\r\n";
constexpr size_t kFileLabelWidth = 18;
constexpr size_t kItemLabelWidth = 20;
constexpr size_t kFirstFieldIndent = 22;
constexpr size_t kGroupIndentStep = 2;
constexpr size_t kHexBytesPerLine = 16;
// No field of a record is wider than a record: a picture asking for more is
// not one the dump understands.
constexpr uint32_t kMaxDumpedPictureWidth = kMaxTableRecordLength;

// `text` followed by blanks up to `width` characters, and by one at least.
void AppendPadded(std::string& out, std::string_view text, size_t width) {
  out += text;
  out.append(text.size() < width ? width - text.size() : 1, ' ');
}

template <typename... Args>
void AppendFormat(std::string& out, const char* format, Args... args) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length > 0) out.append(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

// --- Declaration dump ---

std::string_view FieldLabel(const std::vector<DeclaredField>& record, size_t number) {
  return number < record.size() ? std::string_view(record[number].label) : std::string_view();
}

void AppendFileLine(std::string& out, const OpenFileState& state, const DeclaredFile& declared) {
  AppendPadded(out, DeclaredTextBytes(declared.name), kFileLabelWidth);
  out += "FILE,DRIVER('";
  out += state.driver_name;
  if (!state.driver_string.empty()) {
    out += "','";
    out += state.driver_string;
  }
  out += "')";
  if (!state.owner.empty()) out += ",OWNER(******)";
  if (!state.name.empty()) {
    out += ",NAME('";
    out += state.name;
    out += "')";
  }
  if (state.attributes & ATTR_CREATE) out += ",CREATE";
  if (state.attributes & ATTR_ENCRYPT) out += ",ENCRYPT";
  if (state.attributes & ATTR_RECLAIM) out += ",RECLAIM";
  if (state.attributes & ATTR_THREAD) out += ",THREAD";
  out += kEndOfLine;
}

void AppendKeyLines(std::string& out, const DeclaredFile& file) {
  if (file.keys == nullptr) return;
  static const std::vector<DeclaredField> kNoFields;
  const std::vector<DeclaredField>& record = file.record != nullptr ? *file.record : kNoFields;
  for (const DeclaredKey& key : *file.keys) {
    AppendPadded(out, key.label, kItemLabelWidth);
    out += (key.attributes & DKEY_INDEX) ? "INDEX(" : "KEY(";
    for (size_t c = 0; c < key.components.size(); ++c) {
      const int32_t component = key.components[c];
      // Ascending: the 1-based field number; descending: the complement of
      // the 0-based one. Item 0 of the record is the record itself.
      const bool descending = component < 0;
      const size_t number = descending ? static_cast<size_t>(~component) + 1 : static_cast<size_t>(component);
      if (c > 0) out += ',';
      out += descending ? '-' : '+';
      out += FieldLabel(record, number);
    }
    out += ')';
    if (key.attributes & DKEY_DUP) out += ",DUP";
    if (key.attributes & DKEY_OPT) out += ",OPT";
    if (key.attributes & DKEY_NOCASE) out += ",NOCASE";
    if (key.attributes & DKEY_PRIMARY) out += ",PRIMARY";
    if (!key.external_name.empty()) {
      out += ",NAME(";
      out += key.external_name;
      out += ')';
    }
    out += kEndOfLine;
  }
}

void AppendMemoLines(std::string& out, const DeclaredFile& file) {
  if (file.memos == nullptr) return;
  for (const DeclaredMemo& memo : *file.memos) {
    AppendPadded(out, memo.label, kItemLabelWidth);
    if (memo.attributes & DMEMO_BLOB) {
      out += "BLOB";
    } else {
      AppendFormat(out, "MEMO(%u)", memo.size);
    }
    if (!memo.external_name.empty()) {
      out += ",NAME(";
      out += memo.external_name;
      out += ')';
    }
    if (memo.attributes & DMEMO_BINARY) out += ",BINARY";
    out += kEndOfLine;
  }
}

bool IsTextType(uint8_t type) {
  return type == TYPE_STRING || type == TYPE_CSTRING || type == TYPE_PSTRING;
}

// Decision: a picture is kept as declared, with its "@" ("@s20"), so the
// dump writes it once with that "@"; a picture declared without one gets it.
void AppendPicture(std::string& out, std::string_view picture) {
  out += picture.front() == '@' ? "(" : "(@";
  out += picture;
  out += ')';
}

void AppendFieldLine(std::string& out, const std::vector<DeclaredField>& record, size_t i,
                     size_t indent) {
  const DeclaredField& field = record[i];
  AppendPadded(out, field.label, indent);
  out += TraceTypeName(field.type);
  if (field.type == TYPE_DECIMAL || field.type == TYPE_PDECIMAL) {
    const uint32_t digits = field.element_size > 0 ? field.element_size * 2 - 1 : 0;
    AppendFormat(out, "(%u,%u)", digits, static_cast<unsigned>(field.places));
  } else if (IsTextType(field.type)) {
    if (!field.picture.empty()) {
      AppendPicture(out, field.picture);
    } else {
      AppendFormat(out, "(%u)", field.element_size);
    }
  }
  if (!field.dimensions.empty() && field.dimensions[0] != 0) {
    out += ", DIM(";
    for (size_t d = 0; d < field.dimensions.size() && field.dimensions[d] != 0; ++d) {
      if (d > 0) out += ',';
      AppendFormat(out, "%u", field.dimensions[d]);
    }
    out += ')';
  }
  if (i > 1) {
    const DeclaredField& previous = record[i - 1];
    if (field.offset <= previous.offset && previous.type != TYPE_GROUP) {
      for (size_t earlier = 1; earlier < i; ++earlier) {
        if (record[earlier].offset == field.offset) {
          out += ", OVER(";
          out += record[earlier].label;
          out += ')';
          break;
        }
      }
    }
  }
  if (!field.external_name.empty() && field.external_name != field.label) {
    out += ",NAME('";
    out += field.external_name;
    out += "')";
  }
  out += kEndOfLine;
}

void AppendRecordLines(std::string& out, const DeclaredFile& file) {
  out.append(kItemLabelWidth, ' ');
  out += "RECORD";
  out += kEndOfLine;
  if (file.record != nullptr) {
    const std::vector<DeclaredField>& record = *file.record;
    // Levels of the GROUPs still open, innermost last; a GROUP at level L
    // holds the following fields deeper than L.
    std::vector<uint32_t> open_groups;
    auto close_groups_down_to = [&](uint32_t level) {
      while (!open_groups.empty() && open_groups.back() >= level) {
        out.append(kFirstFieldIndent + kGroupIndentStep * (open_groups.size() - 1), ' ');
        out += "END";
        out += kEndOfLine;
        open_groups.pop_back();
      }
    };
    for (size_t i = 1; i < record.size(); ++i) {
      close_groups_down_to(record[i].level);
      AppendFieldLine(out, record, i, kFirstFieldIndent + kGroupIndentStep * open_groups.size());
      if (record[i].type == TYPE_GROUP) open_groups.push_back(record[i].level);
    }
    close_groups_down_to(0);
  }
  out.append(kItemLabelWidth, ' ');
  out += "END";
  out += kEndOfLine;
}

// --- Values ---

// Decision: REAL and BFLOAT8 values are written as the shortest plain
// decimal (no exponent) that reads back as the same double.
std::string DoubleText(double value) {
  char buffer[400];
  const std::to_chars_result done =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (done.ec != std::errc()) return {};
  return std::string(buffer, done.ptr);
}

// An 8-byte float in the older binary format: byte 7 the exponent (bias 129
// for a mantissa 1.m; 0 is the value 0), bit 7 of byte 6 the sign, the rest
// a 55-bit mantissa, least significant byte first.
double OldBinaryDouble(const uint8_t* bytes) {
  const int exponent = bytes[7];
  if (exponent == 0) return 0.0;
  uint64_t mantissa = bytes[6] & 0x7Fu;
  for (int i = 5; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  const double magnitude = std::ldexp(static_cast<double>(mantissa | (uint64_t{1} << 55)), exponent - 129 - 55);
  return (bytes[6] & 0x80) ? -magnitude : magnitude;
}

// Decision: string pictures. "@S n" (any case) gives the text cut or
// blank-padded to n characters; "@P...P" is a pattern in which every "#" or
// "<" takes the next character of the text (a blank when the text is used
// up) and every other character stands for itself. Any other picture leaves
// the text as it stands.
std::string ThroughPicture(std::string_view picture, std::string_view text) {
  if (!picture.empty() && picture.front() == '@') picture.remove_prefix(1);
  if (picture.empty()) return std::string(text);
  const char kind = static_cast<char>(picture.front() | 0x20);
  if (kind == 's') {
    uint32_t width = 0;
    const std::from_chars_result read =
        std::from_chars(picture.data() + 1, picture.data() + picture.size(), width);
    if (read.ec != std::errc() || read.ptr != picture.data() + picture.size() ||
        width > kMaxDumpedPictureWidth) {
      return std::string(text);
    }
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
  }
  if (kind == 'p' && picture.size() >= 2 && (picture.back() | 0x20) == 'p') {
    std::string out;
    size_t next = 0;
    for (char c : picture.substr(1, picture.size() - 2)) {
      if (c == '#' || c == '<') {
        out += next < text.size() ? text[next++] : ' ';
      } else {
        out += c;
      }
    }
    return out;
  }
  return std::string(text);
}

std::string QuotedText(const FieldDescriptor& field, std::string_view text) {
  // Text is written as a C string: it ends at a zero byte.
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  std::string out = "'";
  out += field.picture.empty() ? std::string(text) : ThroughPicture(field.picture, text);
  out += '\'';
  return out;
}

// Bytes of one element: what a field of `type` occupies.
uint32_t ElementBytes(const FieldDescriptor& field) {
  switch (field.type) {
    case TYPE_BYTE: return 1;
    case TYPE_SHORT: case TYPE_USHORT: return 2;
    case TYPE_DATE: case TYPE_TIME: case TYPE_LONG: case TYPE_ULONG: case TYPE_SREAL: return 4;
    case TYPE_REAL: case TYPE_BFLOAT8: return 8;
    case TYPE_DECIMAL: case TYPE_PDECIMAL: return field.element_size;
    case TYPE_STRING: case TYPE_CSTRING: case TYPE_PSTRING: return field.element_length;
    default: return 0;
  }
}

void AppendFieldValueLine(std::string& out, const FieldDescriptor& field, const uint8_t* record,
                          uint32_t record_length) {
  if (field.type == TYPE_GROUP) {
    out += kEndOfLine;
    return;
  }
  const std::string_view label = field.label.empty() ? std::string_view(field.name) : field.label;
  out += "  ";
  out += label;
  if (label.size() < 18) out.append(18 - label.size(), ' ');
  out += ": ";
  out += FieldValueText(field, record, record_length);
  out += kEndOfLine;
}

void AppendMemoContents(std::string& out, const MemoDescriptor& memo) {
  AppendPadded(out, memo.label, kFileLabelWidth);
  const uint8_t* bytes;
  size_t length;
  if (memo.flags & MEMO_BLOB) {
    bytes = BlobData(memo);
    length = bytes != nullptr ? memo.blob_length : 0;
  } else {
    bytes = reinterpret_cast<const uint8_t*>(memo.buffer.data());
    length = memo.buffer.size();
  }
  const uint8_t blank = (memo.flags & MEMO_BINARY) ? 0 : ' ';
  while (length > 0 && bytes[length - 1] == blank) --length;
  if (length == 0) return;
  for (size_t line = 0; line < length; line += kHexBytesPerLine) {
    const size_t count = std::min(kHexBytesPerLine, length - line);
    out += "  ";
    for (size_t i = 0; i < kHexBytesPerLine; ++i) {
      if (i < count) {
        AppendFormat(out, "%02X ", static_cast<unsigned>(bytes[line + i]));
      } else {
        out += "   ";
      }
    }
    out += " | ";
    for (size_t i = 0; i < count; ++i) {
      const uint8_t c = bytes[line + i];
      out += (c < 32 || c > 126) ? '.' : static_cast<char>(c);
    }
    out += kEndOfLine;
  }
  out += kEndOfLine;
}

}  // namespace

// Decision: DECIMAL and PDECIMAL values are written as a plain decimal with
// the field's places: "-" for a negative value that is not zero, the whole
// part without leading zeros ("0" at least), "." and the places. DECIMAL
// holds its sign in the first nibble (nonzero: negative); PDECIMAL in the
// last (0xB or 0xD: negative). A digit nibble above 9 is written as its hex
// digit, so that damage shows.
std::string PackedDecimalText(const uint8_t* bytes, uint32_t size, uint32_t places,
                              bool sign_last) {
  std::string digits;
  bool negative;
  const uint32_t nibbles = size * 2;
  auto nibble = [bytes](uint32_t n) { return (n % 2 == 0) ? bytes[n / 2] >> 4 : bytes[n / 2] & 0x0F; };
  if (nibbles == 0) {
    negative = false;  // a field without bytes holds no digit
  } else if (sign_last) {
    const int sign = nibble(nibbles - 1);
    negative = sign == 0x0B || sign == 0x0D;
    for (uint32_t n = 0; n + 1 < nibbles; ++n) digits += "0123456789ABCDEF"[nibble(n)];
  } else {
    negative = nibble(0) != 0;
    for (uint32_t n = 1; n < nibbles; ++n) digits += "0123456789ABCDEF"[nibble(n)];
  }
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - places);
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string text;
  if (negative && digits.find_first_not_of('0') != std::string::npos) text += '-';
  text += whole;
  if (places > 0) {
    text += '.';
    text += digits.substr(digits.size() - places);
  }
  return text;
}

std::string_view TraceTypeName(uint32_t type) {
  return type < std::size(kTypeNames) ? kTypeNames[type] : "UNKNOWN";
}

std::string FieldValueText(const FieldDescriptor& field, const uint8_t* record,
                           uint32_t record_length) {
  const uint32_t size = ElementBytes(field);
  // Only the first element of an array is shown; a field that does not lie
  // inside the record shows nothing.
  if (size == 0 || record == nullptr || field.offset > record_length ||
      size > record_length - field.offset) {
    return {};
  }
  const uint8_t* bytes = record + field.offset;
  std::string out;
  switch (field.type) {
    case TYPE_BYTE:
      AppendFormat(out, "%02XH", static_cast<unsigned>(bytes[0]));
      break;
    case TYPE_SHORT:
      AppendFormat(out, "%d", static_cast<int>(static_cast<int16_t>(LoadLE16(bytes))));
      break;
    case TYPE_USHORT:
      AppendFormat(out, "%u", static_cast<unsigned>(LoadLE16(bytes)));
      break;
    case TYPE_LONG:
      AppendFormat(out, "%ld", static_cast<long>(static_cast<int32_t>(LoadLE32(bytes))));
      break;
    case TYPE_ULONG:
      AppendFormat(out, "%lu", static_cast<unsigned long>(LoadLE32(bytes)));
      break;
    case TYPE_SREAL: {
      float value;
      std::memcpy(&value, bytes, sizeof value);
      char buffer[400];
      const int length = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
      if (length > 0) out.assign(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
      break;
    }
    case TYPE_DATE: {
      const uint32_t raw = LoadLE32(bytes);
      const uint32_t day = raw & 0xFF, month = (raw >> 8) & 0xFF, year = raw >> 16;
      const long signed_raw = static_cast<int32_t>(raw);
      if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
        AppendFormat(out, "%02d %s %d (%ld)", static_cast<int>(day), kMonths[month - 1].data(),
                     static_cast<int>(year), signed_raw);
      } else {
        AppendFormat(out, "Invalid date (%ld)", signed_raw);
      }
      break;
    }
    case TYPE_TIME: {
      const uint32_t raw = LoadLE32(bytes);
      const uint32_t hours = raw >> 24, minutes = (raw >> 16) & 0xFF, seconds = (raw >> 8) & 0xFF,
                     hundredths = raw & 0xFF;
      const long signed_raw = static_cast<int32_t>(raw);
      if (minutes < 60 && seconds < 60 && hours < 24) {
        AppendFormat(out, "%02d:%02d:%02d.%02d (%ld)", static_cast<int>(hours),
                     static_cast<int>(minutes), static_cast<int>(seconds),
                     static_cast<int>(hundredths), signed_raw);
      } else {
        AppendFormat(out, "Invalid time (%ld)", signed_raw);
      }
      break;
    }
    case TYPE_REAL: {
      double value;
      std::memcpy(&value, bytes, sizeof value);
      out = DoubleText(value);
      break;
    }
    case TYPE_BFLOAT8:
      out = DoubleText(OldBinaryDouble(bytes));
      break;
    case TYPE_DECIMAL:
    case TYPE_PDECIMAL:
      out = PackedDecimalText(bytes, size, field.places, field.type == TYPE_PDECIMAL);
      break;
    case TYPE_STRING:
    case TYPE_CSTRING:
      out = QuotedText(field, std::string_view(reinterpret_cast<const char*>(bytes), size));
      break;
    case TYPE_PSTRING: {
      const uint32_t length = std::min<uint32_t>(bytes[0], size - 1);
      out = QuotedText(field, std::string_view(reinterpret_cast<const char*>(bytes + 1), length));
      break;
    }
    default:
      break;
  }
  return out;
}

std::string DeclarationDump(const OpenFileState& state) { return DeclarationDump(state, *state.declared); }

std::string DeclarationDump(const OpenFileState& state, const DeclaredFile& declared) {
  std::string out;
  AppendFileLine(out, state, declared);
  AppendKeyLines(out, declared);
  AppendMemoLines(out, declared);
  AppendRecordLines(out, declared);
  out.append(kFileLabelWidth, ' ');
  out += "END\r\n\r\n";
  return out;
}

std::string RecordDump(const TableState& state) {
  std::string out;
  for (const MemoDescriptor& memo : state.memos) AppendMemoContents(out, memo);
  for (const FieldDescriptor& field : state.fields) {
    AppendFieldValueLine(out, field, state.record_buffer, state.record_length);
  }
  out += kEndOfLine;
  return out;
}

std::string KeyDump(const TableState& state, const KeyDescriptor& key) {
  std::string out;
  for (const KeyComponent& component : key.components) {
    AppendFieldValueLine(out, *component.field, state.record_buffer, state.record_length);
  }
  out += kEndOfLine;
  return out;
}

}  // namespace vantrose
