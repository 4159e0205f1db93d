// The record mapping from version 2 to version 3.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/declarations.h"

namespace vantrose {

// The two money fields, LONG in version 2 and DECIMAL(7,2) in version 3, in
// record order, with the names the catalogue gives them.
struct MoneyField {
  std::string_view name;
  uint32_t offset;
};
inline constexpr MoneyField kMoneyFields[] = {{"BUYPRICE", kBuyPriceOffset},
                                              {"VALUE", kValueOffset}};

// The largest whole amount that DECIMAL(7,2) holds: five integer digits
// (the field's largest value is 99,999.99).
inline constexpr int32_t kLargestWholeMoney = 99999;

// Money fields as bits, bit i standing for kMoneyFields[i].
using MoneyFieldSet = uint8_t;

// A LONG value as DECIMAL(7,2), four bytes: sign nibble (0x0 for v >= 0, 0xF
// for v < 0), five integer digits and two zero places. A value beyond
// 99,999 in either direction does not fit: the field then holds the nearest
// value in range, 99,999.99 or -99,999.99, and the answer is false.
bool LongToDecimal72(int32_t value, uint8_t out[4]);

// The LONG (signed 32-bit little-endian) at `offset` of a record.
int32_t LongAt(const uint8_t* record, uint32_t offset);

// Fills MovRecord from InRecord: every byte is copied except the two money
// fields, which turn from LONG into DECIMAL(7,2). Answers the money fields
// whose values did not fit and were stored as the nearest value in range
// (0 for almost every record).
MoneyFieldSet AssignRecord();

}  // namespace vantrose
