// The record-clearing facility: each type's blank, highest and lowest value,
// byte for byte, and every element of an array alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/declared.h"
#include "runtime/record_clearing.h"

namespace vantrose {
namespace {

using Bytes = std::vector<uint8_t>;

// For each type, ClearValue writes the blank value for selector 0, the highest for a positive
// selector and the lowest for a negative one. Each case gives the bytes of a single element, with
// numbers stored low byte first.
TEST(RecordClearing, EachTypeTakesItsBlankHighestAndLowestValue) {
  struct Case {
    const char* name;
    uint8_t type;
    Bytes blank, highest, lowest;
  };
  // CSTRING keeps its last byte zero even at its highest. PSTRING's first byte is a length: 0 when
  // blank, 2 beside two 0xFF bytes. DECIMAL's first nibble is a sign, 0 or F. A GROUP keeps its
  // bytes under all three selectors.
  const Case cases[] = {
      {"STRING", TYPE_STRING, {0x20, 0x20, 0x20}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}},
      {"CSTRING", TYPE_CSTRING, {0, 0, 0}, {0xFF, 0xFF, 0}, {0, 0, 0}},
      {"PSTRING", TYPE_PSTRING, {0, 0x20, 0x20}, {2, 0xFF, 0xFF}, {0, 0, 0}},
      {"BYTE", TYPE_BYTE, {0}, {0xFF}, {0}},
      {"SHORT", TYPE_SHORT, {0, 0}, {0xFF, 0x7F}, {0x00, 0x80}},
      {"USHORT", TYPE_USHORT, {0, 0}, {0xFF, 0xFF}, {0, 0}},
      {"LONG", TYPE_LONG, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x7F}, {0, 0, 0, 0x80}},
      {"DATE", TYPE_DATE, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x7F}, {0, 0, 0, 0x80}},
      {"ULONG", TYPE_ULONG, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {"SREAL", TYPE_SREAL, {0, 0, 0, 0}, {0xFF, 0xFF, 0x7F, 0x7F}, {0xFF, 0xFF, 0x7F, 0xFF}},
      {"REAL", TYPE_REAL, Bytes(8, 0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF}},
      {"BFLOAT4", TYPE_BFLOAT4, {0, 0, 0, 0}, {0xFF, 0xFF, 0x7F, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"DECIMAL", TYPE_DECIMAL, {0, 0, 0}, {0x09, 0x99, 0x99}, {0xF9, 0x99, 0x99}},
      {"GROUP", TYPE_GROUP, {0xAB, 0xAB}, {0xAB, 0xAB}, {0xAB, 0xAB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 and -3 are used rather than 1 and -1, so the cases test a selector's sign and not one
    // exact value.
    const std::pair<int32_t, Bytes> selectors[] = {{0, c.blank}, {7, c.highest}, {-3, c.lowest}};
    for (const auto& [selector, expected] : selectors) {
      // Two elements, each cleared alike; the byte after them untouched.
      Bytes field(2 * expected.size() + 1, 0xAB);
      // The element size comes from the expected bytes and the count is 2, so writing past two
      // elements would change the trailing 0xAB.
      ClearValue(c.type, field.data(), uint32_t(expected.size()), 2, selector);
      Bytes want = expected;
      want.insert(want.end(), expected.begin(), expected.end());
      want.push_back(0xAB);
      EXPECT_EQ(field, want) << "selector " << selector;
    }
  }
}

TEST(RecordClearing, TextIsBlankHighestOrLowest) {
  // ClearText follows the same rule for plain text: a blank, 0xFF or 0x00 in each of the 5 bytes.
  const std::pair<int32_t, uint8_t> selectors[] = {{0, 0x20}, {1, 0xFF}, {-1, 0x00}};
  for (const auto& [selector, byte] : selectors) {
    Bytes text(5, 'x');
    ClearText(text.data(), text.size(), selector);
    EXPECT_EQ(text, Bytes(5, byte)) << "selector " << selector;
  }
}

}  // namespace
}  // namespace vantrose
