// The values of a record, decoded from the table's stored definition: the
// columns of the output formats and the export, and each field's value as
// a typed value.
//
// Columns: every field that is not a GROUP (a group's members are columns
// of their own, so groups come out expanded) and does not lie over earlier
// bytes (FIELD_OVER), in field order, then every memo and BLOB. Each byte
// of the record is thus shown once; a field that lies over others, or a
// group, is shown when it is asked for by name (a group stands for the
// fields inside it). An array is one column holding its elements.
//
// Values by type:
//   BYTE, SHORT, USHORT, LONG, ULONG    integer
//   SREAL, REAL                         real
//   DECIMAL, PDECIMAL                   decimal text with the field's places ("-12.50")
//   DATE                                "YYYY-MM-DD"; 0 (no date) is null; a
//                                       value that is no date is its integer
//   TIME                                "HH:MM:SS.hh"; a value that is no
//                                       time is its integer
//   STRING                              text without its trailing blanks
//   CSTRING                             text up to its first zero byte
//   PSTRING                             the text its length byte counts
//   MEMO                                text without trailing blanks
//   MEMO,BINARY and BLOB                bytes
//   any other type                      bytes
// Text is converted from the table's code page to UTF-8 (the engine hands
// records and memos over in the ANSI code page; its five undefined bytes
// become U+FFFD).
//
// Offers: Column, Value, TableColumns, SelectColumns, ColumnValues,
// Base64. Needs: the table layer's descriptors and memos.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/table/table_state.h"

namespace vantrose::vnt {

struct Value {
  enum class Kind { kNull, kInteger, kReal, kDecimal, kText, kBytes };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // decimal text, UTF-8 text, or the bytes
};

struct Column {
  std::string name;                        // as shown: the stored name without its "PREFIX:"
  const FieldDescriptor* field = nullptr;  // a field's column, or
  int memo = -1;                           // the memo's index
  uint32_t elements = 1;                   // an array's element count
};

// The default columns of the table (see above). Names lose their
// "PREFIX:" unless two columns would then share one.
std::vector<Column> TableColumns(const TableState& state);

// The columns named in `names` (comma-separated; letter case ignored; with
// or without "PREFIX:"), in the order named. False with `unknown` set to the
// first name that names nothing.
bool SelectColumns(const TableState& state, const std::string& names, std::vector<Column>* columns,
                   std::string* unknown);

// The values of one column: one per element. `record` is the record as
// read; memos are taken from the state's memo descriptors.
void ColumnValues(const TableState& state, const Column& column, std::span<const uint8_t> record,
                  std::vector<Value>* values);

// The names of the columns' values as the delimited formats and the
// export show them: an array's elements "NAME[1]", "NAME[2]", ...
std::vector<std::string> ColumnNames(const std::vector<Column>& columns);

// Standard base64 with padding.
std::string Base64(std::string_view bytes);

// SQLite's type for a column: INTEGER, REAL, NUMERIC, TEXT or BLOB.
const char* SqlType(const TableState& state, const Column& column);

}  // namespace vantrose::vnt
