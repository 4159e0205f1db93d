// Money values that version 3 cannot hold: the list of them that the
// converter writes beside the converted catalogue, and what it tells the
// user at the end.
//
// The list is "TARGET.adjusted.txt" (TARGET: the converted catalogue's full
// path), UTF-8 text: a few lines that say what it is, a heading, then one
// line per changed field, for example
//
//      Record  Field     Original value  Stored as   Title
//          17  BUYPRICE         123,456  99,999.99   Abbey Road
//
// "Record" is the record's number in the catalogue that was converted (the
// converted one holds the records in the same order). Lines are
// written as records are converted, so memory stays the same whatever the
// number of records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/assign_record.h"
#include "platform/file_system.h"
#include "platform/user_interface.h"

namespace vantrose {

// The list's path for the converted catalogue declared as `target` (file
// part, optionally followed by a table part): the file's full path, as the
// engine resolves it, followed by ".adjusted.txt". Empty when the name does
// not resolve.
std::string AdjustedMoneyListPath(std::string_view target);

class AdjustedMoneyList {
 public:
  // `path`: where the list goes; `catalogue`: the converted catalogue's path,
  // named in the list's first lines; `permissions`: those of the catalogue
  // being converted, whose values the list holds. The list is made with
  // them and is never more readable than that catalogue.
  AdjustedMoneyList(std::string path, std::string catalogue, FilePermissions permissions);
  ~AdjustedMoneyList();
  AdjustedMoneyList(const AdjustedMoneyList&) = delete;
  AdjustedMoneyList& operator=(const AdjustedMoneyList&) = delete;

  // Lists the money fields `fields` of the version-2 record `source_record`,
  // record `record_number` of the catalogue being converted. The first call
  // makes the file anew, in place of one of an earlier conversion (which
  // could be more readable).
  void Add(uint32_t record_number, const uint8_t* source_record, MoneyFieldSet fields);

  // The conversion is complete: the list is closed. A list left by an
  // earlier conversion into the same catalogue, when nothing was added this
  // time, is removed: it describes records that are no longer there.
  void Finish();

  uint32_t records() const { return records_; }
  const std::string& path() const { return path_; }
  // 0, or the operating-system error that kept the list from being written
  // whole (Windows numbering).
  int32_t error() const { return error_; }

 private:
  // Makes the file; 0 or the error, with the file closed again.
  int32_t Open();
  void Write(std::string_view text);
  void Close();

  std::string path_;
  std::string catalogue_;
  FilePermissions permissions_;
  FileSystem* fs_ = nullptr;  // the file system the list was opened on
  FileHandle handle_ = kNoFile;
  uint64_t written_ = 0;
  uint32_t records_ = 0;
  int32_t error_ = 0;
};

// After a complete conversion that changed money values: one message that
// says how many records were changed, to what, and where the list is (or
// why it could not be written). Nothing when no record was changed.
void ReportAdjustedMoney(UserInterface& ui, const AdjustedMoneyList& list);

}  // namespace vantrose
