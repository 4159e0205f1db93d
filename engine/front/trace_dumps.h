// The dumps of the trace log: a source-like rendering of a declared file,
// the values of the record buffer and memos, and the values of a key's
// components. Every line ends with CR LF. A text "padded to n" is the text
// followed by blanks up to n characters, and by at least one blank.
//
// Declaration dump (from the declaration; the state gives the driver name,
// the driver string, the name and the attributes):
//
//   NAME-TEXT         FILE,DRIVER('VANTROSE'[,'options'])[,OWNER(******)][,NAME('n')]
//                     [,CREATE][,ENCRYPT][,RECLAIM][,THREAD]
//   LABEL               KEY|INDEX(+FIELD,-FIELD)[,DUP][,OPT][,NOCASE][,PRIMARY][,NAME(n)]
//   LABEL               BLOB|MEMO(size)[,NAME(n)][,BINARY]
//                       RECORD
//   LABEL                 TYPE[(...)][, DIM(d,...)][, OVER(label)][,NAME('n')]
//                         END                     (after a GROUP's members)
//                       END
//                     END
//
// The owner text never appears: an owner is shown as "OWNER(******)".
//
// Record dump: each memo (label padded to 18, then its contents in hex
// lines "  XX XX ... | chars" up to the last byte that is not blank, zero
// for a BINARY memo), then a line "  %-18s: value" per field (a GROUP gives
// an empty line), then an empty line. Key dump: the lines of the key's
// component fields, then an empty line.
#pragma once

#include <string>

#include "engine/table/descriptors.h"
#include "engine/table/table_state.h"
#include "runtime/declared.h"

namespace vantrose {

class OpenFileState;

// Type names by type code 0 to 30; "UNKNOWN" for any other code.
std::string_view TraceTypeName(uint32_t type);

std::string DeclarationDump(const OpenFileState& state);
// The same for `declared` standing in for the state's own declaration: a
// declaration made from a table's stored definition (vnt schema).
std::string DeclarationDump(const OpenFileState& state, const DeclaredFile& declared);
std::string RecordDump(const TableState& state);
std::string KeyDump(const TableState& state, const KeyDescriptor& key);

// The value of one field of the record buffer as the record dump writes it
// after the label; empty for a type without a rendering (GROUP, MEMO, BLOB,
// BFLOAT4, ...) and for a field that does not lie inside the record.
std::string FieldValueText(const FieldDescriptor& field, const uint8_t* record,
                           uint32_t record_length);

// A packed decimal of `size` bytes with `places` decimal places as plain
// decimal text ("-12.50", "0.00"): the sign in the first nibble (DECIMAL) or,
// with `sign_last`, in the last (PDECIMAL). The one rendering of packed
// decimals, for the record dump and for every reader that shows values.
std::string PackedDecimalText(const uint8_t* bytes, uint32_t size, uint32_t places,
                              bool sign_last);

}  // namespace vantrose
