// The text formats of `vnt records`:
//
//   csv   RFC 4180: a header row of column names, fields separated by
//         commas, a field holding a comma, a double quote, CR or LF
//         enclosed in double quotes (each quote doubled), every row ended
//         by CR LF. An array is one column per element, "NAME[1]" ...;
//         null is an empty field; bytes are base64.
//   tsv   the same columns separated by tabs, rows ended by LF, no
//         quoting: a tab, LF, CR or backslash inside a value is written as
//         \t, \n, \r or \\.
//   json  JSON Lines: one object per record, one member per column in
//         column order (an array as a JSON array), written by the JSON
//         library; integers and reals as numbers, DECIMALs as strings
//         holding the exact decimal text (a JSON number passes through
//         binary floating point in most readers), bytes as base64 strings,
//         null as null.
//
// Offers: RecordFormat, ParseRecordFormat, RecordWriter. Needs: the
// columns and values of field_values.h.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/vnt/field_values.h"

namespace vantrose::vnt {

enum class RecordFormat { kCsv, kTsv, kJson };

// False for a name that is none of "csv", "tsv", "json".
bool ParseRecordFormat(const std::string& name, RecordFormat* format);

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // The header row (nothing for JSON Lines).
  virtual void Header() = 0;
  // One record as read into the table's state.
  virtual void Record(std::span<const uint8_t> record) = 0;
};

std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, const TableState& state,
                                               std::vector<Column> columns, std::ostream& out);

}  // namespace vantrose::vnt
