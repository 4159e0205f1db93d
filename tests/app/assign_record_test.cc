/*
 * Tests AssignRecord, which copies the global InRecord into MovRecord while turning each of the
 * two LONG money fields into a four-byte decimal with two places. Values beyond ±99,999 are stored
 * at the nearest value in range, and AssignRecord returns a bitmask with bit `field` set for each
 * such field. PutLong writes into InRecord and MoneyAt reads from MovRecord, so each case puts its
 * values first and then calls AssignRecord.
 */
#include "app/assign_record.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <random>

#include "app/declarations.h"

namespace vantrose {
namespace {

// Writes the low byte first, so -1 becomes FF FF FF FF.
void PutLong(uint32_t offset, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);  // LONG: little-endian
  for (int i = 0; i < 4; ++i) InRecord[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

std::array<uint8_t, 4> MoneyAt(uint32_t offset) {
  std::array<uint8_t, 4> out;
  std::memcpy(out.data(), MovRecord.data() + offset, 4);
  return out;
}

// In range the value gets two zero places; beyond 99,999 either way it
// becomes the nearest value in range and AssignRecord names the field.
TEST(AssignRecordTest, MoneyFieldsBecomeTwoPlaceDecimalsOrTheNearestInRange) {
  struct Case {
    int32_t value;
    std::array<uint8_t, 4> decimal;
    bool fits;
  };
  // In the expected bytes, 0x0 or 0xF in the first nibble is the sign, and the last byte holds the
  // two places. For example, -5 gives F0 00 05 00.
  const Case cases[] = {
      {12, {0x00, 0x00, 0x12, 0x00}, true},
      {0, {0x00, 0x00, 0x00, 0x00}, true},
      {-5, {0xF0, 0x00, 0x05, 0x00}, true},
      {-1, {0xF0, 0x00, 0x01, 0x00}, true},
      {99999, {0x09, 0x99, 0x99, 0x00}, true},
      {-99999, {0xF9, 0x99, 0x99, 0x00}, true},
      {100000, {0x09, 0x99, 0x99, 0x99}, false},
      {-100000, {0xF9, 0x99, 0x99, 0x99}, false},
      {100001, {0x09, 0x99, 0x99, 0x99}, false},
      {INT32_MAX, {0x09, 0x99, 0x99, 0x99}, false},
      {INT32_MIN, {0xF9, 0x99, 0x99, 0x99}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<uint8_t, 4> decimal;
    EXPECT_EQ(LongToDecimal72(c.value, decimal.data()), c.fits);
    EXPECT_EQ(decimal, c.decimal);
    // Each money field on its own, the other one in range.
    for (size_t field = 0; field < 2; ++field) {
      PutLong(kMoneyFields[field].offset, c.value);
      // 7 keeps the other field in range, so only this field's bit can be set in the result.
      PutLong(kMoneyFields[1 - field].offset, 7);
      EXPECT_EQ(AssignRecord(), c.fits ? 0 : 1 << field);
      EXPECT_EQ(MoneyAt(kMoneyFields[field].offset), c.decimal);
      EXPECT_EQ(MoneyAt(kMoneyFields[1 - field].offset), (std::array<uint8_t, 4>{0, 0, 0x07, 0}));
    }
  }
  // Both fields are out of range here, so bits 0 and 1 are both set.
  PutLong(kBuyPriceOffset, -200000);
  PutLong(kValueOffset, 300000);
  EXPECT_EQ(AssignRecord(), 0b11);
}

TEST(AssignRecordTest, EveryOtherByteIsCopiedUnchanged) {
  // The fixed seed keeps the filler bytes the same on every run.
  std::mt19937 random(7);
  for (uint8_t& byte : InRecord) byte = static_cast<uint8_t>(random());
  // Every byte value, control characters and 0x00 included, inside text fields.
  for (int i = 0; i < 256; ++i) InRecord[i] = static_cast<uint8_t>(i);
  MovRecord.fill(0xAA);
  AssignRecord();
  for (uint32_t i = 0; i < kCatalogueRecordLength; ++i) {
    // The money bytes are converted rather than copied, so they are skipped.
    const bool money = (i >= kBuyPriceOffset && i < kBuyPriceOffset + 4) ||
                       (i >= kValueOffset && i < kValueOffset + 4);
    if (!money) {
      ASSERT_EQ(MovRecord[i], InRecord[i]) << "offset " << i;
    }
  }
}

}  // namespace
}  // namespace vantrose
