/*
 * Compiles a filter text by recursive descent into a flat node array, then evaluates it against a
 * record buffer. The Parser appends nodes children first, so the root is the last node added. It
 * keeps AND/OR operand lists and the bytes of text literals in side arrays, indexed by each node's
 * first and second. Evaluate walks the tree from the root and reads fields straight from the bound
 * record on every call, so results follow the buffer's current contents. Values are a number, a
 * view of text bytes, or unknown, and truth is three-valued throughout.
 */
#include "runtime/expression.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/declared.h"

namespace vantrose {

enum class Relation : uint8_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

enum class NodeKind : uint8_t { kNumber, kText, kField, kNegate, kCompare, kNot, kAnd, kOr };

struct FilterExpression::Node {
  explicit Node(NodeKind node_kind) : kind(node_kind) {}

  NodeKind kind;
  Relation relation = Relation::kEqual;  // kCompare
  FilterField field;                     // kField
  double number = 0;                     // kNumber
  // kNegate, kNot: first = the operand. kCompare: first, second = the two
  // sides. kAnd, kOr: operands_[first, first + second). kText: texts_[first,
  // first + second).
  uint32_t first = 0;
  uint32_t second = 0;
};

// Text values point into the record buffer or into texts_ without owning them, so a Value holds
// only while those bytes stay unchanged.
struct FilterExpression::Value {
  enum Kind : uint8_t { kNumber, kText, kUnknown } kind = kUnknown;
  double number = 0;
  const uint8_t* text = nullptr;
  size_t size = 0;

  static Value Number(double n) {
    Value v;
    // A NaN, for example from a REAL field, becomes unknown rather than a number that compares
    // false with everything.
    v.kind = std::isnan(n) ? kUnknown : kNumber;
    v.number = n;
    return v;
  }
  static Value Text(const uint8_t* bytes, size_t size) {
    Value v;
    v.kind = kText;
    v.text = bytes;
    v.size = size;
    return v;
  }
  // Maps true to 1, false to 0 and undecided to unknown, so comparison results can feed AND, OR,
  // NOT and further comparisons.
  static Value FromTruth(Truth truth) {
    return truth == Truth::kUndecided ? Value() : Number(truth == Truth::kTrue ? 1 : 0);
  }
};

namespace {

using Value = FilterExpression::Value;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Upper-cases only the ASCII letters of text before comparing, so word must already be uppercase;
// "and" and "And" both match "AND".
bool EqualsWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// Length of the number that starts `text` (0 when none does).
size_t NumberLength(std::string_view text) {
  size_t i = 0;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // A lone "." or an exponent with no mantissa digits is not a number.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // An "e" with no digits after it is left out of the length: "12e" measures 2, and the parser
    // then rejects the trailing letter.
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

// The numeric value of a whole text (blanks around it allowed), or false.
bool TextAsNumber(const uint8_t* bytes, size_t size, double* number) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // NumberLength accepts no sign, so one leading sign is removed here first: " -3.5 " gives -3.5,
  // while "--3" fails.
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || NumberLength(text) != text.size()) return false;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) return false;
  *number = negative ? -value : value;
  return true;
}

// Texts compare as if the shorter one were padded with blanks.
int CompareTexts(const Value& a, const Value& b) {
  // memcmp orders by unsigned bytes. Once the common part matches, only the longer text's
  // remaining bytes decide: all blanks mean equal, and a byte below a blank makes that text
  // smaller. Example: "AB" against "AB\t" gives 1, and against "AB  " gives 0.
  const size_t common = std::min(a.size, b.size);
  if (const int c = std::memcmp(a.text, b.text, common)) return c;
  const Value& longer = a.size > b.size ? a : b;
  for (size_t i = common; i < longer.size; ++i) {
    if (longer.text[i] != ' ') {
      const int c = longer.text[i] < ' ' ? -1 : 1;
      return a.size > b.size ? c : -c;
    }
  }
  return 0;
}

// An empty text counts as all blanks and is therefore false.
Truth Condition(const Value& v) {
  switch (v.kind) {
    case Value::kNumber:
      return v.number != 0 ? Truth::kTrue : Truth::kFalse;
    case Value::kText:
      for (size_t i = 0; i < v.size; ++i) {
        if (v.text[i] != ' ') return Truth::kTrue;
      }
      return Truth::kFalse;
    case Value::kUnknown:
      break;
  }
  return Truth::kUndecided;
}

// If either side is unknown, every relation is undecided, <> included. A number and a text compare
// numerically: a field holding " 42 " equals 42, while "x" against 42 is undecided.
Truth Compare(Relation relation, const Value& a, const Value& b) {
  if (a.kind == Value::kUnknown || b.kind == Value::kUnknown) return Truth::kUndecided;
  int order;
  if (a.kind == Value::kText && b.kind == Value::kText) {
    order = CompareTexts(a, b);
  } else {
    double x = a.number;
    double y = b.number;
    if (a.kind == Value::kText && !TextAsNumber(a.text, a.size, &x)) return Truth::kUndecided;
    if (b.kind == Value::kText && !TextAsNumber(b.text, b.size, &y)) return Truth::kUndecided;
    order = x < y ? -1 : (x > y ? 1 : 0);
  }
  bool result = false;
  switch (relation) {
    case Relation::kEqual: result = order == 0; break;
    case Relation::kNotEqual: result = order != 0; break;
    case Relation::kLess: result = order < 0; break;
    case Relation::kLessEqual: result = order <= 0; break;
    case Relation::kGreater: result = order > 0; break;
    case Relation::kGreaterEqual: result = order >= 0; break;
  }
  return result ? Truth::kTrue : Truth::kFalse;
}

// Bytes a field of this type needs in its element (0: a text of any size;
// -1: a type whose value cannot be read here).
int FixedWidth(uint8_t type) {
  switch (type) {
    case TYPE_BYTE: return 1;
    case TYPE_SHORT: case TYPE_USHORT: return 2;
    case TYPE_DATE: case TYPE_TIME: case TYPE_LONG: case TYPE_ULONG: case TYPE_SREAL: return 4;
    case TYPE_REAL: return 8;
    case TYPE_DECIMAL: case TYPE_STRING: case TYPE_CSTRING: case TYPE_PSTRING: case TYPE_GROUP:
      return 0;
    // PDECIMAL is refused rather than guessed at: nothing fixes its nibble
    // layout as DECIMAL's is fixed, and a misread value would silently
    // filter the wrong records.
    default: return -1;
  }
}

template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);  // record fields are little-endian, as is the host
  return value;
}

// Packed decimal: the first nibble is the sign (0 positive, anything else
// negative), then 2 * size - 1 digits, the last `places` of them after the
// point.
Value ReadDecimal(const uint8_t* p, uint32_t size, uint8_t places) {
  // Example: the two bytes 0x01 0x23 with places 1 give sign 0 and digits 1, 2, 3, so 123 / 10 =
  // 12.3. Any digit nibble above 9 makes the whole value unknown.
  double value = 0;
  for (uint32_t nibble = 1; nibble < 2 * size; ++nibble) {
    // Odd nibbles are the low halves and even ones the high halves of byte nibble / 2; nibble 0 is
    // the sign and is skipped.
    const uint8_t digit = (nibble % 2 == 0) ? (p[nibble / 2] >> 4) : (p[nibble / 2] & 0x0F);
    if (digit > 9) return Value();
    value = value * 10 + digit;
  }
  value /= std::pow(10.0, places);
  return Value::Number((p[0] >> 4) != 0 ? -value : value);
}

}  // namespace

// Recursive descent with one method per grammar rule. Each method starts with position_ at its
// token, leaves it after the trailing blanks, and stores the new subtree's node index in *node.
class FilterExpression::Parser {
 public:
  Parser(std::string_view text, const FilterFields& fields, uint32_t record_length,
         FilterExpression& out)
      : text_(text), fields_(fields), record_length_(record_length), out_(out) {}

  // The root index is not kept, because children are appended before parents and the last node
  // added is the root Evaluate starts from. Anything left unparsed, such as a stray ")", fails the
  // whole text.
  int32_t Run() {
    Skip();
    uint32_t root;
    if (const int32_t error = ParseOr(&root)) return error;
    Skip();
    return position_ == text_.size() ? 0 : ERR_INVALID_EXPRESSION;
  }

 private:
  void Skip() {
    while (position_ < text_.size() && IsBlank(text_[position_])) ++position_;
  }

  // Answers '\0' past the end, which matches no token, so callers need no bounds check.
  char Peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

  // Consumes the keyword when it stands next as a whole word.
  bool TakeWord(std::string_view word) {
    // Scans the whole name-like run first, so a keyword prefix is not taken: "ORDER" is not OR,
    // and "AND:x" is not AND.
    size_t end = position_;
    while (end < text_.size() && (IsLetter(text_[end]) || IsDigit(text_[end]) || text_[end] == ':')) {
      ++end;
    }
    if (!EqualsWord(text_.substr(position_, end - position_), word)) return false;
    position_ = end;
    Skip();
    return true;
  }

  uint32_t Add(Node node) {
    out_.nodes_.push_back(node);
    return static_cast<uint32_t>(out_.nodes_.size() - 1);
  }

  // Counts the levels of NOT, signs and parentheses. Each successful Enter is matched by a
  // decrement once the nested parse returns.
  int32_t Enter() { return ++depth_ > kMaxNesting ? ERR_INVALID_EXPRESSION : 0; }

  // AND and OR: one node over all operands of a chain, so that a long chain
  // does not nest.
  int32_t ParseChain(NodeKind kind, std::string_view word, uint32_t* node) {
    // operands starts with one slot for the first operand. OR parses AND chains as its operands,
    // and those parse NOT factors, which gives AND the higher precedence: a OR b AND c groups as a
    // OR (b AND c).
    std::vector<uint32_t> operands(1);
    const auto parse_next = [&](uint32_t* operand) {
      return kind == NodeKind::kOr ? ParseChain(NodeKind::kAnd, "AND", operand) : ParseNot(operand);
    };
    if (const int32_t error = parse_next(&operands[0])) return error;
    while (TakeWord(word)) {
      operands.push_back(0);
      if (const int32_t error = parse_next(&operands.back())) return error;
    }
    // A single operand needs no chain node, so plain expressions stay small trees.
    if (operands.size() == 1) {
      *node = operands[0];
      return 0;
    }
    Node chain(kind);
    chain.first = static_cast<uint32_t>(out_.operands_.size());
    chain.second = static_cast<uint32_t>(operands.size());
    // Copied only after all operands are parsed, because nested chains append their own lists to
    // operands_ while parsing. This keeps the chain's slice contiguous.
    out_.operands_.insert(out_.operands_.end(), operands.begin(), operands.end());
    *node = Add(chain);
    return 0;
  }

  int32_t ParseOr(uint32_t* node) { return ParseChain(NodeKind::kOr, "OR", node); }

  // NOT NOT a becomes two nested kNot nodes, and each level counts against kMaxNesting.
  int32_t ParseNot(uint32_t* node) {
    if (!TakeWord("NOT")) return ParseRelation(node);
    if (const int32_t error = Enter()) return error;
    Node negation(NodeKind::kNot);
    if (const int32_t error = ParseNot(&negation.first)) return error;
    --depth_;
    *node = Add(negation);
    return 0;
  }

  int32_t ParseRelation(uint32_t* node) {
    uint32_t left;
    if (const int32_t error = ParseOperand(&left)) return error;
    Relation relation;
    // Two-character operators are checked before their one-character prefixes, so "<=" is not read
    // as "<" followed by "=".
    const char c = Peek();
    const char d = position_ + 1 < text_.size() ? text_[position_ + 1] : '\0';
    if (c == '=') {
      relation = Relation::kEqual;
      position_ += 1;
    } else if (c == '<' && d == '>') {
      relation = Relation::kNotEqual;
      position_ += 2;
    } else if (c == '<' && d == '=') {
      relation = Relation::kLessEqual;
      position_ += 2;
    } else if (c == '<') {
      relation = Relation::kLess;
      position_ += 1;
    } else if (c == '>' && d == '=') {
      relation = Relation::kGreaterEqual;
      position_ += 2;
    } else if (c == '>') {
      relation = Relation::kGreater;
      position_ += 1;
    } else {
      *node = left;
      return 0;
    }
    Skip();
    Node comparison(NodeKind::kCompare);
    comparison.relation = relation;
    comparison.first = left;
    // Only one relation is parsed per level, so "a < b < c" leaves "< c" unparsed and Run rejects
    // it.
    if (const int32_t error = ParseOperand(&comparison.second)) return error;
    *node = Add(comparison);
    return 0;
  }

  int32_t ParseOperand(uint32_t* node) {
    const char c = Peek();
    // A '+' returns its operand's node unchanged, while a '-' wraps it in kNegate, so "--5" is two
    // negations and gives 5.
    if (c == '-' || c == '+') {
      ++position_;
      Skip();
      if (const int32_t error = Enter()) return error;
      uint32_t operand;
      if (const int32_t error = ParseOperand(&operand)) return error;
      --depth_;
      if (c == '+') {
        *node = operand;
      } else {
        Node negation(NodeKind::kNegate);
        negation.first = operand;
        *node = Add(negation);
      }
      return 0;
    }
    if (c == '(') {
      ++position_;
      Skip();
      if (const int32_t error = Enter()) return error;
      if (const int32_t error = ParseOr(node)) return error;
      --depth_;
      // Reaching the end, or any character other than ")", rejects the text.
      if (Peek() != ')') return ERR_INVALID_EXPRESSION;
      ++position_;
      Skip();
      return 0;
    }
    if (c == '\'' || c == '"') return ParseText(c, node);
    if (IsDigit(c) || c == '.') return ParseNumber(node);
    if (IsLetter(c)) return ParseName(node);
    return ERR_INVALID_EXPRESSION;
  }

  int32_t ParseNumber(uint32_t* node) {
    const std::string_view rest = text_.substr(position_);
    const size_t length = NumberLength(rest);
    if (length == 0) return ERR_INVALID_EXPRESSION;
    Node number(NodeKind::kNumber);
    const auto result = std::from_chars(rest.data(), rest.data() + length, number.number);
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) {
      return ERR_INVALID_EXPRESSION;
    }
    position_ += length;
    if (IsLetter(Peek()) || IsDigit(Peek())) return ERR_INVALID_EXPRESSION;  // "12abc"
    Skip();
    *node = Add(number);
    return 0;
  }

  int32_t ParseText(char quote, uint32_t* node) {
    Node text(NodeKind::kText);
    text.first = static_cast<uint32_t>(out_.texts_.size());
    ++position_;
    // A doubled quote inside the literal stands for one quote character: 'it''s' stores it's. The
    // other quote kind needs no doubling.
    for (;;) {
      if (position_ >= text_.size()) return ERR_INVALID_EXPRESSION;  // no closing quote
      const char c = text_[position_++];
      if (c == quote) {
        if (Peek() != quote) break;
        ++position_;
      }
      out_.texts_.push_back(c);
    }
    // Literals are stored back to back in texts_. The node records the offset and length, so the
    // empty literal '' has length 0.
    text.second = static_cast<uint32_t>(out_.texts_.size() - text.first);
    Skip();
    *node = Add(text);
    return 0;
  }

  int32_t ParseName(uint32_t* node) {
    const size_t start = position_;
    while (position_ < text_.size() &&
           (IsLetter(text_[position_]) || IsDigit(text_[position_]) || text_[position_] == ':')) {
      ++position_;
    }
    const std::string_view name = text_.substr(start, position_ - start);
    // A keyword in operand position, as in "NOT AND", is rejected instead of being looked up as a
    // field.
    if (EqualsWord(name, "AND") || EqualsWord(name, "OR") || EqualsWord(name, "NOT")) {
      return ERR_INVALID_EXPRESSION;
    }
    Node field(NodeKind::kField);
    if (!fields_.Find(name, &field.field)) return ERR_UNBOUND_NAME;
    const int width = FixedWidth(field.field.type);
    const uint32_t size = field.field.element_size;
    // Checks that the field type can be read, that the element holds at least the type's width,
    // and that the field lies inside the record. The subtraction form avoids overflowing offset +
    // size. Example: with a 10-byte record, a LONG at offset 8 with element size 4 fails, because
    // 4 > 10 - 8.
    if (width < 0 || size == 0 || size < static_cast<uint32_t>(width) ||
        field.field.offset > record_length_ || size > record_length_ - field.field.offset) {
      return ERR_UNBOUND_NAME;
    }
    Skip();
    *node = Add(field);
    return 0;
  }

  std::string_view text_;
  const FilterFields& fields_;
  const uint32_t record_length_;
  FilterExpression& out_;
  size_t position_ = 0;
  int depth_ = 0;
};

FilterExpression::FilterExpression() = default;
FilterExpression::~FilterExpression() = default;

int32_t FilterExpression::Compile(std::string_view text, const FilterFields& fields,
                                  const uint8_t* record, uint32_t record_length,
                                  std::unique_ptr<FilterExpression>* expression) {
  // The output is reset first, so after any error the caller holds no expression.
  expression->reset();
  // Built with new because the constructor is private, which make_unique could not call.
  std::unique_ptr<FilterExpression> compiled(new FilterExpression());
  compiled->record_ = record;
  Parser parser(text, fields, record_length, *compiled);
  if (const int32_t error = parser.Run()) return error;
  *expression = std::move(compiled);
  return 0;
}

Truth FilterExpression::Evaluate() const {
  // A successful Compile always adds at least one node, and the last node is the root.
  return Condition(Eval(static_cast<uint32_t>(nodes_.size() - 1)));
}

FilterExpression::Value FilterExpression::ReadField(const FilterField& field) const {
  // The checks in ParseName keep offset plus element size within record_length and give
  // fixed-width types at least their width, so these reads stay within the bound buffer.
  const uint8_t* p = record_ + field.offset;
  const uint32_t size = field.element_size;
  switch (field.type) {
    case TYPE_BYTE: return Value::Number(p[0]);
    case TYPE_SHORT: return Value::Number(Load<int16_t>(p));
    case TYPE_USHORT: return Value::Number(Load<uint16_t>(p));
    case TYPE_LONG: return Value::Number(Load<int32_t>(p));
    case TYPE_DATE: case TYPE_TIME: case TYPE_ULONG: return Value::Number(Load<uint32_t>(p));
    case TYPE_SREAL: return Value::Number(Load<float>(p));
    case TYPE_REAL: return Value::Number(Load<double>(p));
    case TYPE_DECIMAL: return ReadDecimal(p, size, field.places);
    case TYPE_CSTRING: {
      // A CSTRING ends at its first zero byte, or fills the whole element when it has none.
      const void* end = std::memchr(p, 0, size);
      return Value::Text(p, end ? static_cast<const uint8_t*>(end) - p : size);
    }
    // The length byte is capped at size - 1 so the text stays inside the element; size is at least
    // 1 because compiling refuses size 0.
    case TYPE_PSTRING: return Value::Text(p + 1, std::min<uint32_t>(p[0], size - 1));
    default: return Value::Text(p, size);  // STRING, GROUP
  }
}

FilterExpression::Value FilterExpression::Eval(uint32_t index) const {
  const Node& node = nodes_[index];
  switch (node.kind) {
    case NodeKind::kNumber:
      return Value::Number(node.number);
    case NodeKind::kText:
      return Value::Text(reinterpret_cast<const uint8_t*>(texts_.data()) + node.first, node.second);
    case NodeKind::kField:
      return ReadField(node.field);
    case NodeKind::kNegate: {
      Value v = Eval(node.first);
      // Negating a text uses its numeric value, so -' 7' is -7; a text that is not a number
      // becomes unknown.
      if (v.kind == Value::kText && !TextAsNumber(v.text, v.size, &v.number)) return Value();
      return v.kind == Value::kUnknown ? v : Value::Number(-v.number);
    }
    case NodeKind::kCompare:
      return Value::FromTruth(Compare(node.relation, Eval(node.first), Eval(node.second)));
    case NodeKind::kNot: {
      const Truth t = Condition(Eval(node.first));
      // NOT keeps undecided as undecided and swaps true and false.
      return Value::FromTruth(t == Truth::kUndecided ? t : (t == Truth::kTrue ? Truth::kFalse : Truth::kTrue));
    }
    case NodeKind::kAnd:
    case NodeKind::kOr: {
      // The value that settles the chain at once: false for AND, true for OR.
      const Truth settles = node.kind == NodeKind::kAnd ? Truth::kFalse : Truth::kTrue;
      bool undecided = false;
      // Operands are evaluated left to right, and the loop stops at the first settling value.
      // Example: AND over true, unknown, false gives false, and AND over true, unknown gives
      // unknown.
      for (uint32_t i = 0; i < node.second; ++i) {
        const Truth t = Condition(Eval(operands_[node.first + i]));
        if (t == settles) return Value::FromTruth(settles);
        if (t == Truth::kUndecided) undecided = true;
      }
      if (undecided) return Value();
      return Value::FromTruth(settles == Truth::kFalse ? Truth::kTrue : Truth::kFalse);
    }
  }
  return Value();
}

}  // namespace vantrose
