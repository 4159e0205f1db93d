// The caller's record-clearing facility: a field or a memo set to its
// blank, highest or lowest value, as CLEAR asks for it.
//
// The selector chooses:
//   0         text blank, numbers zero;
//   positive  every value its highest: text all 0xFF, numbers their type's
//             maximum;
//   negative  every value its lowest: text all 0x00, numbers their type's
//             minimum.
//
// By type (each element of an array alike; bytes little-endian):
//
//   type                 0                 highest               lowest
//   STRING               blanks            0xFF...               0x00...
//   CSTRING              0x00... (empty)   0xFF... then 0x00     0x00...
//   PSTRING              length 0, blanks  length n-1, 0xFF...   0x00...
//   BYTE, USHORT, ULONG  0                 all bits set          0
//   SHORT, LONG,         0                 largest signed        smallest signed
//   DATE, TIME
//   SREAL, REAL          0                 largest finite        its negative
//   BFLOAT4, BFLOAT8     0                 largest (sign clear)  largest, sign set
//   DECIMAL, PDECIMAL    0                 sign 0, every digit 9 sign 0xF, every digit 9
//
// Decision: the terminator of a CSTRING and the length of a PSTRING are
// kept meaningful (a highest text still ends inside its field and says its
// length), so that a cleared field never reads past its bytes. DATE and
// TIME are cleared as the 32-bit signed numbers they are stored as.
// Types without a value of their own (GROUP, MEMO, BLOB) are left as they
// are.
//
// Offers: ClearValue, ClearText. Needs: runtime/declared.h (type codes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrose {

// Clears `count` elements of `element_size` bytes each, of type `type`
// (FieldType), starting at `bytes`.
void ClearValue(uint8_t type, uint8_t* bytes, uint32_t element_size, uint32_t count, int32_t selector);

// Clears text bytes, as a STRING: a memo's buffer.
void ClearText(uint8_t* bytes, size_t size, int32_t selector);

}  // namespace vantrose
