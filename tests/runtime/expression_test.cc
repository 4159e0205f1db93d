/*
 * Checks FilterExpression, which compiles filter text against field descriptions and a record
 * buffer, then evaluates it to a three-valued Truth. Fields provides the lookup by name, and
 * ExpressionTest fills a 49-byte record with one value of each readable type. Compile binds each
 * name to its place in the buffer and hands back an error code; on failure the expression pointer
 * stays null. Evaluate reads the buffer again on each call. The cases cover comparisons across
 * types, AND, OR and NOT with an undecided value, error codes, nesting limits and random text.
 */
#include "runtime/expression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "runtime/declared.h"

namespace vantrose {
namespace {

// A small record:
//   0 TITLE STRING(10)   10 PRICE DECIMAL(7,2)   14 COUNT LONG   18 FLAG BYTE
//  19 NAME CSTRING(6)    25 PNAME PSTRING(6)     31 RATE REAL    39 SMALL SHORT
//  41 NOTES MEMO         45 WHEN DATE            0 HEAD GROUP(14)
constexpr uint32_t kRecordLength = 49;

class Fields : public FilterFields {
 public:
  Fields() {
    Add("TST:TITLE", {TYPE_STRING, 0, 10, 0});
    Add("TST:PRICE", {TYPE_DECIMAL, 10, 4, 2});
    Add("TST:COUNT", {TYPE_LONG, 14, 4, 0});
    Add("TST:FLAG", {TYPE_BYTE, 18, 1, 0});
    Add("TST:NAME", {TYPE_CSTRING, 19, 6, 0});
    Add("TST:PNAME", {TYPE_PSTRING, 25, 6, 0});
    Add("TST:RATE", {TYPE_REAL, 31, 8, 0});
    Add("TST:SMALL", {TYPE_SHORT, 39, 2, 0});
    Add("TST:NOTES", {TYPE_MEMO, 41, 4, 0});
    Add("TST:WHEN", {TYPE_DATE, 45, 4, 0});
    Add("TST:HEAD", {TYPE_GROUP, 0, 14, 0});
    Add("TST:PACKED", {TYPE_PDECIMAL, 10, 4, 2});
    Add("NOTED", {TYPE_BYTE, 18, 1, 0});   // names that begin like keywords
    Add("ORDERS", {TYPE_LONG, 14, 4, 0});
    Add("TST:OUTSIDE", {TYPE_LONG, 47, 4, 0});  // passes the record's end
    Add("TST:NARROW", {TYPE_LONG, 14, 2, 0});   // too small for its type
  }
  // Keys are stored in upper case and the query is upper-cased too, so lookups ignore case, which
  // 'tst:title' relies on.
  bool Find(std::string_view name, FilterField* field) const override {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto it = fields_.find(upper);
    if (it == fields_.end()) return false;
    *field = it->second;
    return true;
  }

 private:
  void Add(const std::string& name, FilterField field) { fields_[name] = field; }
  std::map<std::string, FilterField> fields_;
};

class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(record_, 0, sizeof record_);
    std::memcpy(record_, "Blue Train", 10);
    SetPrice(0x00, 0x01, 0x25, 0x50);  // 125.50
    SetLong(14, -42);
    record_[18] = 1;
    std::memcpy(record_ + 19, "abc\0zz", 6);
    std::memcpy(record_ + 25, "\x03xyzQQ", 6);
    const double rate = 2.5;
    std::memcpy(record_ + 31, &rate, 8);
    const int16_t small = -7;
    std::memcpy(record_ + 39, &small, 2);
    // 2024 << 16 is 132644864; adding 3 << 8, which is 768, and 15 gives 132645647, the number the
    // WHEN case compares against.
    const uint32_t when = (2024u << 16) | (3u << 8) | 15u;
    std::memcpy(record_ + 45, &when, 4);
  }

  // PRICE is packed decimal: the first nibble is the sign and the seven after it are digits, the
  // last two after the point. So 00 01 25 50 reads as 00125.50.
  void SetPrice(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    record_[10] = a, record_[11] = b, record_[12] = c, record_[13] = d;
  }
  void SetLong(uint32_t offset, int32_t value) { std::memcpy(record_ + offset, &value, 4); }

  int32_t Compile(const std::string& text) {
    return FilterExpression::Compile(text, fields_, record_, kRecordLength, &expression_);
  }
  Truth Eval(const std::string& text) {
    const int32_t error = Compile(text);
    EXPECT_EQ(error, 0) << text;
    // A failed compile is already reported by the check above; kUndecided just gives the caller a
    // value.
    return error == 0 ? expression_->Evaluate() : Truth::kUndecided;
  }

  Fields fields_;
  uint8_t record_[kRecordLength];
  std::unique_ptr<FilterExpression> expression_;
};

constexpr Truth T = Truth::kTrue;
constexpr Truth F = Truth::kFalse;
constexpr Truth U = Truth::kUndecided;

TEST_F(ExpressionTest, EvaluatesFieldsOfEveryReadableType) {
  // Against 'Blue Train\xE9', byte 10 holds the title's padding blank 0x20 versus 0xE9. Bytes
  // compare unsigned, so the title is smaller. In 'it''s', a doubled quote inside single quotes
  // stands for one quote.
  const struct {
    const char* text;
    Truth expected;
  } cases[] = {
      // Blank-padded texts compare by their content; bytes are unsigned.
      {"TST:TITLE = 'Blue Train'", T},
      {"TST:TITLE = 'Blue Train   '", T},
      {"TST:TITLE = 'Blue'", F},
      {"TST:TITLE > 'Blue'", T},
      {"TST:TITLE < 'Blue Trainz'", T},
      {"TST:TITLE < 'Blue Train\xE9'", T},
      {"tst:title <> \"Blue Train\"", F},
      {"'it''s' = \"it's\"", T},
      // Numbers of each kind.
      {"TST:PRICE = 125.5", T},
      {"TST:PRICE = 125.50", T},
      {"TST:PRICE > 125.49", T},
      {"TST:PRICE >= 125.51", F},
      {"TST:COUNT = -42", T},
      {"TST:COUNT < -41.5", T},
      {"-TST:COUNT = 42", T},
      {"TST:FLAG = 1", T},
      {"TST:SMALL = -7", T},
      {"TST:RATE = 2.5", T},
      {"TST:RATE = 25e-1", T},
      {"TST:WHEN = 132645647", T},
      {"TST:WHEN > TST:COUNT", T},
      // CSTRING stops at its zero byte, PSTRING takes its length byte.
      {"TST:NAME = 'abc'", T},
      {"TST:PNAME = 'xyz'", T},
      // A GROUP is one text of its width.
      {"TST:HEAD = 'Blue Train' ", F},
      {"TST:HEAD < 'Blue Train'", T},  // its byte 0x00 sorts below the padding blank
      // Texts that read as numbers compare as numbers; others are unknown.
      {"'  12 ' = 12", T},
      {"'12' < 9", F},
      {"TST:TITLE = 12", U},
      {"-TST:TITLE = 1", U},
      // Conditions on their own.
      {"TST:FLAG", T},
      {"TST:COUNT", T},
      {"TST:TITLE", T},
      {"'   '", F},
      {"0", F},
  };
  // '  12 ' compares as the number 12 once its blanks are dropped, but TITLE does not read as a
  // number, so comparing it with 12 is undecided.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

TEST_F(ExpressionTest, LogicIsThreeValued) {
  const struct {
    const char* text;
    Truth expected;
  } cases[] = {
      {"TST:FLAG = 1 AND TST:COUNT < 0", T},
      {"TST:FLAG = 1 and TST:COUNT > 0", F},
      {"TST:FLAG = 0 OR TST:COUNT > 0", F},
      {"TST:FLAG = 0 Or TST:COUNT < 0", T},
      {"NOT TST:FLAG = 0", T},
      {"NOT NOT TST:FLAG = 0", F},
      // Precedence: NOT over AND over OR; parentheses change it.
      {"1 = 1 OR 1 = 1 AND 1 = 0", T},
      {"(1 = 1 OR 1 = 1) AND 1 = 0", F},
      {"NOT (1 = 0 OR 1 = 0)", T},
      // Unknown decides nothing that the other side settles.
      {"TST:TITLE = 12", U},
      {"NOT TST:TITLE = 12", U},
      {"TST:TITLE = 12 AND 1 = 0", F},
      {"TST:TITLE = 12 AND 1 = 1", U},
      {"TST:TITLE = 12 OR 1 = 1", T},
      {"TST:TITLE = 12 OR 1 = 0", U},
      // A comparison result is a number and can be compared again.
      {"(1 = 1) = 1", T},
      // Keywords are whole words only.
      {"NOTED = 1 AND ORDERS = -42", T},
      {"NOT NOTED = 1 OR ORDERS <> -42", F},
  };
  // With one side undecided, AND is false only when the other side is false, and OR is true only
  // when the other side is true. NOT leaves undecided as it is. NOTED and ORDERS begin with NOT
  // and OR but are read as field names.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

TEST_F(ExpressionTest, UnreadableValuesAreUndecided) {
  SetPrice(0x00, 0x0A, 0x00, 0x00);  // a digit nibble of 10
  EXPECT_EQ(Eval("TST:PRICE = 0"), U);
  // The undecided price does not stop OR from taking the true FLAG side.
  EXPECT_EQ(Eval("TST:PRICE = 0 OR TST:FLAG = 1"), T);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(record_ + 31, &nan, 8);
  // A NaN has no order, so the comparison is undecided rather than false.
  EXPECT_EQ(Eval("TST:RATE < 1"), U);
}

TEST_F(ExpressionTest, NegativeDecimalsHaveTheirSignNibble) {
  // Sign nibble F marks a negative value: F0 00 12 00 gives the digits 0001200, which is -12.00.
  SetPrice(0xF0, 0x00, 0x12, 0x00);  // -12.00
  EXPECT_EQ(Eval("TST:PRICE = -12"), T);
  EXPECT_EQ(Eval("TST:PRICE < 0"), T);
  SetPrice(0x09, 0x99, 0x99, 0x99);  // 99999.99
  EXPECT_EQ(Eval("TST:PRICE = 99999.99"), T);
}

TEST_F(ExpressionTest, ReadsTheBoundBufferAtEachEvaluation) {
  // The compiled expression keeps the buffer address and the field offsets, so later changes to
  // record_ show up without compiling again.
  ASSERT_EQ(Compile("TST:COUNT > 100 AND TST:TITLE = 'Kind'"), 0);
  EXPECT_EQ(expression_->Evaluate(), F);
  SetLong(14, 101);
  std::memcpy(record_, "Kind      ", 10);
  EXPECT_EQ(expression_->Evaluate(), T);
}

TEST_F(ExpressionTest, BadTextIsRefusedWithItsCode) {
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {
      {"", ERR_INVALID_EXPRESSION},
      {"   ", ERR_INVALID_EXPRESSION},
      {"TST:FLAG =", ERR_INVALID_EXPRESSION},
      {"= 1", ERR_INVALID_EXPRESSION},
      {"(TST:FLAG = 1", ERR_INVALID_EXPRESSION},
      {"TST:FLAG = 1)", ERR_INVALID_EXPRESSION},
      {"1 = 1 = 1", ERR_INVALID_EXPRESSION},
      {"'open", ERR_INVALID_EXPRESSION},
      {"12abc = 1", ERR_INVALID_EXPRESSION},
      {"1e = 1", ERR_INVALID_EXPRESSION},
      {"TST:FLAG AND", ERR_INVALID_EXPRESSION},
      {"AND = 1", ERR_INVALID_EXPRESSION},
      {"NOT", ERR_INVALID_EXPRESSION},
      {"TST:FLAG == 1", ERR_INVALID_EXPRESSION},
      {"TST:FLAG ! 1", ERR_INVALID_EXPRESSION},
      {"1 2", ERR_INVALID_EXPRESSION},
      {"TST:MISSING = 1", ERR_UNBOUND_NAME},
      {"TST:NOTES = 'x'", ERR_UNBOUND_NAME},
      {"TST:PACKED = 1", ERR_UNBOUND_NAME},
      {"TST:OUTSIDE = 1", ERR_UNBOUND_NAME},
      {"TST:NARROW = 1", ERR_UNBOUND_NAME},
  };
  // Syntax faults all give ERR_INVALID_EXPRESSION, including a chained comparison such as 1 = 1 =
  // 1. A name gives ERR_UNBOUND_NAME when it is absent, is MEMO or PDECIMAL, runs past the record
  // (47 + 4 > 49), or is a LONG only 2 bytes wide.
  for (const auto& c : cases) {
    EXPECT_EQ(Compile(c.text), c.code) << c.text;
    EXPECT_EQ(expression_, nullptr) << c.text;
  }
}

TEST_F(ExpressionTest, NestingIsBoundedButChainsAreNot) {
  // Exactly kMaxNesting parentheses are accepted. A depth of 100000, whether made of parentheses,
  // NOT or unary minus, is refused with an error code.
  const int depth = FilterExpression::kMaxNesting;
  EXPECT_EQ(Eval(std::string(depth, '(') + "1 = 1" + std::string(depth, ')')), T);
  EXPECT_EQ(Compile(std::string(100000, '(') + "1" + std::string(100000, ')')),
            ERR_INVALID_EXPRESSION);
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(Compile(nots + "1"), ERR_INVALID_EXPRESSION);
  EXPECT_EQ(Compile(std::string(100000, '-') + "1"), ERR_INVALID_EXPRESSION);

  // A long flat chain is one node, evaluated without deep recursion.
  std::string chain = "TST:FLAG = 1";
  // This builds 100000 AND terms, all true; appending one false term makes the whole chain false.
  for (int i = 0; i < 100000; ++i) chain += " AND TST:COUNT < 0";
  EXPECT_EQ(Eval(chain), T);
  EXPECT_EQ(Eval(chain + " AND 1 = 0"), F);
}

TEST_F(ExpressionTest, ArbitraryTextNeverCrashes) {
  // The fixed seed makes the 20000 texts the same on every run, so a crash can be repeated. Each
  // text is 0 to 23 characters long and may contain bytes 0x01 and 0xFF.
  std::mt19937 random(7);
  const std::string alphabet = "TST:FLAGCOUNTtitle()'\"=<>-+.e0123456789 ANDORNOT\x01\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    // Only texts that compile are evaluated, and every successful compile must produce an
    // expression.
    if (Compile(text) == 0) {
      ASSERT_NE(expression_, nullptr);
      expression_->Evaluate();
    }
  }
}

}  // namespace
}  // namespace vantrose
