/*
 * Splits the text at commas and strips the leading blanks and any sign from each piece. The rest
 * of each piece is looked up among the table's fields by name, ignoring ASCII case. Each accepted
 * field becomes one component, and its size is added to a running key value length. That length is
 * checked against the entry limit only once the whole text has parsed, so an unknown name anywhere
 * answers 76 before any length is judged.
 */
#include "engine/table/component_text.h"

#include <algorithm>

#include "engine/table/key_value.h"
#include "platform/error_codes.h"
#include "runtime/declared.h"

namespace vantrose {
namespace {

// Only a to z are raised, so bytes above 127 compare exactly as they stand.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  // The size test comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// The types a record holds, the ones a key value can be formed from.
bool IsRecordType(uint8_t type) {
  return (type >= TYPE_BYTE && type <= TYPE_DECIMAL) || type == TYPE_STRING ||
         type == TYPE_CSTRING || type == TYPE_PSTRING || type == TYPE_GROUP;
}

bool CanBeComponent(const FieldDescriptor& field) {
  return field.element_count == 1 && IsRecordType(field.type);
}

std::string_view SkipBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  // An empty or all-blank piece becomes an empty view, which the parse refuses.
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace

const FieldDescriptor* FieldNamed(const std::vector<FieldDescriptor>& fields, std::string_view name) {
  for (const FieldDescriptor& field : fields) {
    if (SameName(field.name, name)) return &field;
  }
  return nullptr;
}

int32_t ParseComponentText(const std::vector<FieldDescriptor>& fields, std::string_view text,
                           std::vector<KeyComponent>* components) {
  std::vector<KeyComponent> parsed;
  // Held in 64 bits so that summing many field sizes cannot wrap before the single check at the
  // end.
  uint64_t value_length = 0;
  for (;;) {
    // With no comma left, substr(0, npos) takes the whole rest; for example " - MOV:TITLE" becomes
    // a descending component named "MOV:TITLE".
    const size_t comma = text.find(',');
    std::string_view component = SkipBlanks(text.substr(0, comma));
    uint8_t descending = 0;
    if (!component.empty() && (component.front() == '+' || component.front() == '-')) {
      descending = component.front() == '-' ? 1 : 0;
      component = SkipBlanks(component.substr(1));
    }
    const FieldDescriptor* field = FieldNamed(fields, component);
    if (component.empty() || field == nullptr || !CanBeComponent(*field)) {
      return ERR_INVALID_INDEX_STRING;
    }
    parsed.push_back({field, descending});
    value_length += field->size;
    if (comma == std::string_view::npos) break;
    // A trailing comma leaves an empty text, whose next pass yields an empty component and fails.
    text.remove_prefix(comma + 1);
  }
  if (value_length > kMaxKeyValueLength) return ERR_INVALID_KEY_LENGTH;
  *components = std::move(parsed);
  return 0;
}

}  // namespace vantrose
