#include "app/assign_record.h"

#include <cstring>

namespace vantrose {

bool LongToDecimal72(int32_t value, uint8_t out[4]) {
  // Widened first: the magnitude of the smallest LONG does not fit in 32 bits.
  const int64_t wide = value;
  const uint64_t magnitude = static_cast<uint64_t>(wide < 0 ? -wide : wide);
  // Decision: a value the field cannot hold becomes the nearest one it can
  // (99,999.99 or -99,999.99) and the caller lists it for the user. Keeping
  // its last five digits, as a plain assignment does, would turn 100,001
  // into 1.00 without a word.
  const bool fits = magnitude <= kLargestWholeMoney;
  uint32_t whole = fits ? static_cast<uint32_t>(magnitude) : kLargestWholeMoney;
  const uint32_t places = fits ? 0 : 99;
  uint8_t nibbles[8];
  nibbles[0] = value < 0 ? 0xF : 0x0;
  for (int i = 5; i >= 1; --i) {
    nibbles[i] = static_cast<uint8_t>(whole % 10);
    whole /= 10;
  }
  nibbles[6] = static_cast<uint8_t>(places / 10);
  nibbles[7] = static_cast<uint8_t>(places % 10);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
  }
  return fits;
}

int32_t LongAt(const uint8_t* record, uint32_t offset) {
  const uint8_t* in = record + offset;
  const uint32_t bits = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 |
                        uint32_t{in[3]} << 24;
  return static_cast<int32_t>(bits);
}

MoneyFieldSet AssignRecord() {
  // The layouts agree byte for byte outside the money fields (text, bytes,
  // the two groups with their LONG members), so one copy does those fields.
  std::memcpy(MovRecord.data(), InRecord.data(), kCatalogueRecordLength);
  MoneyFieldSet misfits = 0;
  for (size_t i = 0; i < std::size(kMoneyFields); ++i) {
    const uint32_t offset = kMoneyFields[i].offset;
    if (!LongToDecimal72(LongAt(InRecord.data(), offset), MovRecord.data() + offset)) {
      misfits |= static_cast<MoneyFieldSet>(1u << i);
    }
  }
  return misfits;
}

}  // namespace vantrose
