// vnt check: everything the integrity checker of the storage layer sees
// (header, page images, page tree, zones), and what it cannot see because
// it does not know what the records mean:
//
//  - every table's stored definition parses (the table opens);
//  - every data record is as long as the table's record;
//  - every index entry of a key held in the file has the key's entry
//    length, names a data record that exists, and holds the key value
//    formed from that record with the table's stored collation;
//  - every record that a key must index has its entry: a record that is
//    not blank for the key (OPT) and lies below the key's first
//    not-indexed record (all of them when the key is complete);
//  - the statistics counts equal the data records and each key's entries.
//
// Dynamic indexes keep their entries in memory, never in the file: there
// is nothing of them to check.
//
// Offers: CheckFile. Needs: table_reader.h, the storage layer's integrity
// checker, the table layer's key values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/vnt/table_reader.h"

namespace vantrose::vnt {

struct CheckSummary {
  uint64_t problems = 0;
  uint64_t tables = 0;
  uint64_t records = 0;
  uint64_t entries = 0;
};

// Checks the file that `file` names, passing each problem to `problem` as
// it is found. Answers 0, or the error code (posted) when the file cannot
// be read at all.
int32_t CheckFile(const std::string& file, OwnerText& owner,
                  const std::function<void(const std::string&)>& problem, CheckSummary* summary);

}  // namespace vantrose::vnt
