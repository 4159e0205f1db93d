/*
 * Fills record fields, or a plain text buffer, with a blank, highest or lowest value, chosen by a
 * selector that is zero, positive or negative. ClearValue applies one fill to each element of an
 * array, stepping element_size bytes per element. Each field type has its own byte pattern, and
 * types without one are left untouched.
 */
#include "runtime/record_clearing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/declared.h"

namespace vantrose {
namespace {

enum class Fill { kBlank, kHighest, kLowest };

Fill FillOf(int32_t selector) {
  if (selector == 0) return Fill::kBlank;
  return selector > 0 ? Fill::kHighest : Fill::kLowest;
}

template <typename T>
void Store(uint8_t* bytes, uint32_t size, T value) {
  // An element shorter than the type leaves its bytes unchanged.
  if (size >= sizeof value) std::memcpy(bytes, &value, sizeof value);
}

template <typename T>
void StoreBound(uint8_t* bytes, uint32_t size, Fill fill) {
  // For float and double, lowest is the most negative finite value, not the smallest positive one.
  const T value = fill == Fill::kBlank     ? T(0)
                  : fill == Fill::kHighest ? std::numeric_limits<T>::max()
                                           : std::numeric_limits<T>::lowest();
  Store(bytes, size, value);
}

// A Microsoft binary float of `size` bytes: the exponent in the last byte,
// the sign in the top bit of the byte before it.
void StoreBinaryFloat(uint8_t* bytes, uint32_t size, Fill fill) {
  std::memset(bytes, fill == Fill::kBlank ? 0x00 : 0xFF, size);
  // Highest clears the top bit of the byte before the exponent, which is the sign bit, so the
  // all-ones pattern becomes positive.
  if (fill == Fill::kHighest && size >= 2) bytes[size - 2] = 0x7F;
}

// Packed decimal: a sign nibble (0 positive, 0xF negative), then digits.
void StoreDecimal(uint8_t* bytes, uint32_t size, Fill fill) {
  if (size == 0) return;
  if (fill == Fill::kBlank) {
    std::memset(bytes, 0, size);
    return;
  }
  // Every digit becomes 9, and the first byte's high nibble carries the sign. Two bytes give 09
  // 99, that is +999, or F9 99, that is -999.
  std::memset(bytes, 0x99, size);
  bytes[0] = fill == Fill::kHighest ? 0x09 : 0xF9;
}

void ClearElement(uint8_t type, uint8_t* bytes, uint32_t size, Fill fill) {
  switch (type) {
    case TYPE_STRING:
      std::memset(bytes, fill == Fill::kBlank ? ' ' : fill == Fill::kHighest ? 0xFF : 0x00, size);
      return;
    case TYPE_CSTRING:
      std::memset(bytes, fill == Fill::kHighest ? 0xFF : 0x00, size);
      // The last byte stays a terminator, so a blank or lowest CSTRING is empty.
      if (size > 0) bytes[size - 1] = 0;
      return;
    case TYPE_PSTRING:
      if (size == 0) return;
      std::memset(bytes + 1, fill == Fill::kBlank ? ' ' : fill == Fill::kHighest ? 0xFF : 0x00, size - 1);
      // Highest sets the length byte to the element's text capacity, capped at 255, so a 10-byte
      // element gets length 9.
      bytes[0] = fill == Fill::kHighest ? uint8_t(std::min<uint32_t>(size - 1, 255)) : 0;
      return;
    case TYPE_BYTE: StoreBound<uint8_t>(bytes, size, fill); return;
    case TYPE_SHORT: StoreBound<int16_t>(bytes, size, fill); return;
    case TYPE_USHORT: StoreBound<uint16_t>(bytes, size, fill); return;
    case TYPE_LONG:
    case TYPE_DATE:
    case TYPE_TIME: StoreBound<int32_t>(bytes, size, fill); return;
    case TYPE_ULONG: StoreBound<uint32_t>(bytes, size, fill); return;
    case TYPE_SREAL: StoreBound<float>(bytes, size, fill); return;
    case TYPE_REAL: StoreBound<double>(bytes, size, fill); return;
    case TYPE_BFLOAT4:
    case TYPE_BFLOAT8: StoreBinaryFloat(bytes, size, fill); return;
    case TYPE_DECIMAL:
    case TYPE_PDECIMAL: StoreDecimal(bytes, size, fill); return;
    default: return;  // no value of its own
  }
}

}  // namespace

void ClearValue(uint8_t type, uint8_t* bytes, uint32_t element_size, uint32_t count, int32_t selector) {
  const Fill fill = FillOf(selector);
  for (uint32_t i = 0; i < count; ++i) ClearElement(type, bytes + size_t(i) * element_size, element_size, fill);
}

void ClearText(uint8_t* bytes, size_t size, int32_t selector) {
  const Fill fill = FillOf(selector);
  std::memset(bytes, fill == Fill::kBlank ? ' ' : fill == Fill::kHighest ? 0xFF : 0x00, size);
}

}  // namespace vantrose
