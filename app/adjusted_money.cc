/*
 * Writes the list of money values that did not fit, one line per changed field, and the closing
 * message about them. Add makes the file on its first call and writes the explanatory lines and
 * heading, then a row for each set field bit. Write appends at the running offset written_ and
 * stops for good after the first error, which Close also keeps. ReportAdjustedMoney reads
 * records(), path() and error() once Finish has run.
 */
#include "app/adjusted_money.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "engine/front/path_names.h"
#include "platform/code_page.h"
#include "platform/os_error.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// Appended to the target's resolved full path, so the list sits beside the converted catalogue.
constexpr std::string_view kListSuffix = ".adjusted.txt";
constexpr uint32_t kTitleOffset = 0;
constexpr uint32_t kTitleLength = 100;

// 123456 as "123,456", -2147483648 as "-2,147,483,648".
std::string WithThousands(int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // digits.size() - i is how many digits remain from i on: for "1234567" it is 6 at i = 1 and 3
    // at i = 4, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// What a value that does not fit is stored as.
std::string NearestInRange(int32_t value) {
  // Only the sign of value is used: 123456 and 1 both give "99,999.99", and any negative value
  // gives "-99,999.99".
  return (value < 0 ? "-" : "") + WithThousands(kLargestWholeMoney) + ".99";
}

// The TITLE of a version-2 record as one line of UTF-8: trailing blanks
// dropped, control characters (a title may hold any byte) shown as '?'.
std::string TitleOf(const uint8_t* record) {
  std::string title(reinterpret_cast<const char*>(record + kTitleOffset), kTitleLength);
  // An all-blank title becomes empty: find_last_not_of gives npos, and npos + 1 wraps to 0.
  title.erase(title.find_last_not_of(' ') + 1);
  for (char& c : title) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return AnsiToUtf8(reinterpret_cast<const uint8_t*>(title.data()), title.size());
}

std::string Columns(std::string_view record, std::string_view field, std::string_view original,
                    std::string_view stored, std::string_view title) {
  char line[96];
  // Fixed widths line each row up under the heading; the title is added after the buffer, so its
  // length is not bound by it.
  std::snprintf(line, sizeof line, "%10.*s  %-8.*s  %14.*s  %-10.*s  ",
                static_cast<int>(record.size()), record.data(), static_cast<int>(field.size()),
                field.data(), static_cast<int>(original.size()), original.data(),
                static_cast<int>(stored.size()), stored.data());
  return line + std::string(title) + "\n";
}

}  // namespace

std::string AdjustedMoneyListPath(std::string_view target) {
  std::string path;
  // An empty answer makes Add record ERR_INVALID_FILENAME instead of making a file.
  if (ResolveFilePath(target, &path) != 0) return {};
  return path + std::string(kListSuffix);
}

AdjustedMoneyList::AdjustedMoneyList(std::string path, std::string catalogue,
                                     FilePermissions permissions)
    : path_(std::move(path)), catalogue_(std::move(catalogue)), permissions_(permissions) {}

AdjustedMoneyList::~AdjustedMoneyList() { Close(); }

void AdjustedMoneyList::Add(uint32_t record_number, const uint8_t* source_record,
                            MoneyFieldSet fields) {
  if (fields == 0) return;
  // Only the first call makes the file and writes the heading; records_ counts every call with
  // fields set, even when the file could not be made, so the report still gives the count.
  if (records_++ == 0 && error_ == 0) {
    fs_ = &CurrentFileSystem();
    error_ = path_.empty() ? ERR_INVALID_FILENAME : Open();
    Write("Money values outside the range of version 3 (-99,999.99 to 99,999.99),\n"
          "each stored as the nearest value in range.\n"
          "Converted catalogue: " + catalogue_ + "\n\n" +
          Columns("Record", "Field", "Original value", "Stored as", "Title"));
  }
  const std::string title = TitleOf(source_record);
  // One row per set bit: fields 0b11 gives a BUYPRICE row, then a VALUE row, with the same record
  // number and title.
  for (size_t i = 0; i < std::size(kMoneyFields); ++i) {
    if ((fields & (1u << i)) == 0) continue;
    const int32_t value = LongAt(source_record, kMoneyFields[i].offset);
    Write(Columns(std::to_string(record_number), kMoneyFields[i].name, WithThousands(value),
                  NearestInRange(value), title));
  }
}

int32_t AdjustedMoneyList::Open() {
  // An existing list is not reused: it keeps its own permissions. One that
  // is still there after the delete (made again meanwhile, or not ours to
  // delete) is written only when it is no more readable than the source.
  if (fs_->Exists(path_)) fs_->Delete(path_);
  FileOpenRequest request;
  request.write = true;
  request.share_write = false;
  request.create = permissions_;
  if (int32_t rc = fs_->Open(path_, request, &handle_); rc != 0) return rc;
  FilePermissions made;
  int32_t rc = fs_->PermissionsOf(path_, &made);
  // Any permission bit on the file that the source lacks refuses it: source 0600 and file 0644
  // leave 0044, so nothing is written.
  if (rc == 0 && (made.bits & ~permissions_.bits) != 0) rc = OS_ERROR_ACCESS_DENIED;
  // A file still there after the delete may hold old text, so it is emptied before writing starts
  // at offset 0.
  if (rc == 0) rc = fs_->Truncate(handle_, 0);
  if (rc != 0) Close();
  return rc;
}

void AdjustedMoneyList::Write(std::string_view text) {
  if (error_ != 0 || handle_ == kNoFile) return;
  size_t done = 0;
  // written_ advances by what was written even when the write fails; any error then stops every
  // later write.
  error_ = fs_->WriteAt(handle_, written_, text.data(), text.size(), &done);
  written_ += done;
}

void AdjustedMoneyList::Close() {
  if (handle_ == kNoFile) return;
  const int32_t closed = fs_->Close(handle_);
  // The first error is kept; a failed close is reported only when nothing failed before it.
  if (error_ == 0) error_ = closed;
  handle_ = kNoFile;
}

void AdjustedMoneyList::Finish() {
  Close();
  // fs_ is still null when nothing was added, hence CurrentFileSystem.
  if (records_ == 0 && !path_.empty()) CurrentFileSystem().Delete(path_);
}

void ReportAdjustedMoney(UserInterface& ui, const AdjustedMoneyList& list) {
  if (list.records() == 0) return;
  const std::string count = WithThousands(list.records());
  const std::string text =
      list.records() == 1 ? "1 record had a money value outside the range of version 3."
                          : count + " records had money values outside the range of version 3.";
  std::string explanation = "Each such value was stored as the nearest value in range, " +
                            NearestInRange(1) + " or " + NearestInRange(-1) + ". ";
  if (list.error() == 0) {
    explanation += "The records, their fields and original values are listed in " + list.path() + ".";
  } else {
    const std::string_view reason = MessageText(list.error());
    explanation += "Their list could not be written to " + list.path() + " (" +
                   (reason.empty() ? "error " + std::to_string(list.error()) : std::string(reason)) +
                   ").";
  }
  ui.MessageBox(text, explanation);
}

}  // namespace vantrose
