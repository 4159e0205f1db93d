// vnt tables and vnt records: what a file holds, and its records.

#include <iomanip>

#include "engine/front/path_names.h"
#include "engine/table/record_kinds.h"
#include "runtime/error_state.h"
#include "tools/decimal_argument.h"
#include "tools/vnt/progress_line.h"
#include "tools/vnt/record_output.h"
#include "tools/vnt/table_reader.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

// Whether the keys of an open table are complete: "yes", or the keys that
// do not yet cover every record and the record each one stops before.
// Dynamic indexes are built on request and never stored: they are counted
// apart.
std::string KeysComplete(TableReader& table) {
  // The keys that fall short are joined with ", " as they are found. The list stays empty when
  // every stored key has statistics and a zero first-not-indexed record.
  std::string incomplete;
  int on_request = 0;
  for (const KeyDescriptor& key : table.keys()) {
    // A dynamic key has no stored statistics to check, so it only adds to the on-request count.
    if (key.flags & KEY_DYNAMIC) {
      ++on_request;
      continue;
    }
    uint32_t count = 0, first_not_indexed = 0;
    // A key whose statistics cannot be read is reported as such. A nonzero first_not_indexed is
    // the record the key stops before. For example, key NAME with 120 reads "NAME from record
    // 120".
    if (!ReadStatisticsWords(table, static_cast<uint8_t>(key.number), &count, &first_not_indexed)) {
      incomplete += (incomplete.empty() ? "" : ", ") + key.label + " (no statistics)";
    } else if (first_not_indexed != 0) {
      incomplete += (incomplete.empty() ? "" : ", ") + key.label + " from record " +
                    std::to_string(first_not_indexed);
    }
  }
  // With every stored key complete and two dynamic keys, the result is "yes (2 built on request)".
  std::string text = incomplete.empty() ? "yes" : "no: " + incomplete;
  if (on_request > 0) text += " (" + std::to_string(on_request) + " built on request)";
  return text;
}

}  // namespace

// Lists the tables of a file, one row each, under a header padded to the longest name. A table
// that fails to open gets the engine's error line in its row and sets kExitProblems, and the loop
// goes on. Only a file whose names cannot be listed returns kExitUnreadable.
int TablesVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  OwnerText owner;
  const std::string& file = line.positional[0];
  std::vector<std::string> names;
  if (ListTableNames(file, owner, &names) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  // The width starts at 5, the length of "TABLE", so the header and every name line up.
  size_t width = 5;
  for (const std::string& name : names) width = std::max(width, name.size());
  out << std::left << std::setw(static_cast<int>(width)) << "TABLE" << std::right << "  NUMBER  RECORDS"
      << "  KEYS  MEMOS  KEYS COMPLETE\n";
  int status = kExitFine;
  for (const std::string& name : names) {
    TableReader table;
    out << std::left << std::setw(static_cast<int>(width)) << name << std::right;
    // Each table is opened by joining the file part of the argument, "\\!" and its name.
    if (table.Open(std::string(SplitTableName(file).file) + "\\!" + name, owner) != 0) {
      out << "  " << EngineErrorLine() << '\n';
      status = kExitProblems;
      continue;
    }
    out << "  " << std::setw(6) << table.state().table_number << "  " << std::setw(7) << table.Records()
        << "  " << std::setw(4) << table.keys().size() << "  " << std::setw(5) << table.memos().size()
        << "  " << KeysComplete(table) << '\n';
  }
  return status;
}

// Writes the records of a table in the chosen format. The options are checked before the table is
// opened, so a bad option returns kExitUsage without reading the file.
int RecordsVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  RecordFormat format = RecordFormat::kCsv;
  if (line.Has("format") && !ParseRecordFormat(line.Option("format"), &format)) {
    err << "vnt records: --format is csv, json or tsv\n";
    return kExitUsage;
  }
  // UINT64_MAX stands for no limit.
  uint64_t limit = UINT64_MAX;
  if (line.Has("limit") && !ParseDecimalArgument(line.Option("limit"), &limit)) {
    err << "vnt records: --limit takes a number of records\n";
    return kExitUsage;
  }
  OwnerText owner;
  TableReader table;
  if (table.Open(line.positional[0], owner) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  std::vector<Column> columns;
  if (line.Has("fields")) {
    std::string unknown;
    if (!SelectColumns(table.state(), line.Option("fields"), &columns, &unknown)) {
      err << "vnt records: the table has no field or memo named " << unknown << '\n';
      return kExitUsage;
    }
  } else {
    columns = TableColumns(table.state());
  }
  // Without --key, key stays null and is passed to Start as it is.
  KeyDescriptor* key = nullptr;
  if (line.Has("key")) {
    key = table.FindKey(line.Option("key"));
    if (key == nullptr) {
      err << "vnt records: the table has no key named " << line.Option("key") << '\n';
      return kExitUsage;
    }
    if (key->flags & KEY_DYNAMIC) {
      err << "vnt records: " << key->label << " is an index built on request; the file holds no order of it\n";
      return kExitUsage;
    }
    // The key must have readable statistics and a zero first-not-indexed record; otherwise the
    // verb stops with kExitProblems.
    uint32_t count = 0, first_not_indexed = 0;
    if (!ReadStatisticsWords(table, static_cast<uint8_t>(key->number), &count, &first_not_indexed) ||
        first_not_indexed != 0) {
      // Reading in the order of an incomplete key would leave records out
      // without a word.
      err << "vnt records: " << key->label << " is not complete (vnt rebuild builds it)\n";
      return kExitProblems;
    }
  }
  // The total only feeds the progress line. For example, 1000 records with --limit 50 gives 50.
  const uint64_t total = std::min<uint64_t>(table.Records(), limit);
  std::unique_ptr<RecordWriter> writer = MakeRecordWriter(format, table.state(), std::move(columns), out);
  writer->Header();
  if (table.Start(key) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  ProgressLine progress("Reading record #:");
  // count rises only after a record is written. The loop ends at the limit or when the engine
  // answers ERR_RECORD_NOT_AVAILABLE.
  for (uint64_t count = 0; count < limit;) {
    const int32_t rc = table.Next();
    if (rc == ERR_RECORD_NOT_AVAILABLE) break;
    if (rc != 0) {
      // The flush lets the rows already written reach the output before the error line.
      out.flush();
      err << EngineErrorLine() << '\n';
      return kExitUnreadable;
    }
    writer->Record(table.record());
    progress.Show(++count, total);
  }
  out.flush();
  return kExitFine;
}

}  // namespace vantrose::vnt
