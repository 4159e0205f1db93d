// vnt export --sqlite: every table of the file into a new SQLite database.
//
// One SQLite table per table, named as the table; one column per column
// of `vnt records` (an array one column per element, "NAME[i]"), typed
// INTEGER, REAL, NUMERIC (DECIMAL: the exact decimal text, which SQLite's
// numeric affinity stores as a number), TEXT or BLOB; one index per key
// held in the file, on the columns of its components, descending ones
// DESC and text ones COLLATE NOCASE where the key ignores case. Everything
// happens in one transaction: the database holds all of it or, after a
// failure, is removed. The database is made with the permissions of the
// file it is exported from.
//
// Decision: the indexes are never UNIQUE. A key without duplicates treats
// blank records (OPT) and letter case (NOCASE, the table's collation) its
// own way; a UNIQUE index of SQLite could refuse rows that the file
// rightly holds.
//
// Decision: a key component that is no column (a field lying over other
// bytes) leaves that key without an index, with a note on standard error.

#include <sqlite3.h>

#include <memory>

#include "engine/front/path_names.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "runtime/error_state.h"
#include "tools/vnt/field_values.h"
#include "tools/vnt/progress_line.h"
#include "tools/vnt/table_reader.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class Exporter {
 public:
  Exporter(sqlite3* db, std::ostream& err) : db_(db), err_(err) {}

  bool Execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    Fail(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }

  void Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
  }
  const std::string& error() const { return error_; }

  // Creates the table, copies its records and makes its indexes. False on
  // failure: an engine error (posted) or a database error (error()).
  bool ExportTable(TableReader& table, const std::string& name, ProgressLine& progress, uint64_t* done) {
    const TableState& state = table.state();
    const std::vector<Column> columns = TableColumns(state);
    const std::vector<std::string> names = ColumnNames(columns);
    std::string create = "CREATE TABLE " + Quoted(name) + " (";
    std::string insert = "INSERT INTO " + Quoted(name) + " VALUES (";
    size_t n = 0;
    for (const Column& column : columns) {
      for (uint32_t e = 0; e < column.elements; ++e, ++n) {
        create += (n == 0 ? "" : ", ") + Quoted(names[n]) + " " + SqlType(state, column);
        insert += n == 0 ? "?" : ", ?";
      }
    }
    if (!Execute(create + ")")) return false;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      Fail(sqlite3_errmsg(db_));
      return false;
    }
    Statement statement(raw);
    if (table.Start() != 0) return false;
    std::vector<Value> values;
    for (;;) {
      const int32_t rc = table.Next();
      if (rc == ERR_RECORD_NOT_AVAILABLE) break;
      if (rc != 0) return false;
      int parameter = 1;
      for (const Column& column : columns) {
        ColumnValues(state, column, table.record(), &values);
        for (const Value& value : values) Bind(statement.get(), parameter++, value);
      }
      if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        Fail(sqlite3_errmsg(db_));
        return false;
      }
      sqlite3_reset(statement.get());
      progress.Show(++*done);
    }
    return MakeIndexes(table, name, columns, names);
  }

 private:
  static void Bind(sqlite3_stmt* statement, int parameter, const Value& value) {
    switch (value.kind) {
      case Value::Kind::kNull: sqlite3_bind_null(statement, parameter); break;
      case Value::Kind::kInteger: sqlite3_bind_int64(statement, parameter, value.integer); break;
      case Value::Kind::kReal: sqlite3_bind_double(statement, parameter, value.real); break;
      case Value::Kind::kDecimal:
      case Value::Kind::kText:
        sqlite3_bind_text(statement, parameter, value.text.data(), static_cast<int>(value.text.size()),
                          SQLITE_TRANSIENT);
        break;
      case Value::Kind::kBytes:
        sqlite3_bind_blob(statement, parameter, value.text.data(), static_cast<int>(value.text.size()),
                          SQLITE_TRANSIENT);
        break;
    }
  }

  bool MakeIndexes(TableReader& table, const std::string& name, const std::vector<Column>& columns,
                   const std::vector<std::string>& names) {
    for (const KeyDescriptor& key : table.keys()) {
      if ((key.flags & KEY_DYNAMIC) != 0 || key.components.empty()) continue;
      std::string parts;
      bool complete = true;
      for (const KeyComponent& component : key.components) {
        // The columns of the component: the field's, or the fields of a
        // group (a group component orders by its members' bytes in turn).
        size_t n = 0;
        bool found = false;
        for (const Column& column : columns) {
          const FieldDescriptor* field = column.field;
          const bool inside = field != nullptr &&
                              (field == component.field ||
                               (component.field->type == TYPE_GROUP && field->offset >= component.field->offset &&
                                field->offset + field->size <= component.field->offset + component.field->size));
          for (uint32_t e = 0; e < column.elements; ++e, ++n) {
            if (!inside) continue;
            found = true;
            parts += (parts.empty() ? "" : ", ") + Quoted(names[n]);
            if ((key.flags & KEY_NOCASE) != 0 && std::string(SqlType(table.state(), column)) == "TEXT") {
              parts += " COLLATE NOCASE";
            }
            if (component.descending) parts += " DESC";
          }
        }
        complete = complete && found;
      }
      if (!complete) {
        err_ << "vnt export: key " << key.label << " of " << name << " has a component that is no column; no index\n";
        continue;
      }
      const std::string index = name + "_" + std::string(key.label.substr(key.label.find(':') + 1));
      if (!Execute("CREATE INDEX " + Quoted(index) + " ON " + Quoted(name) + " (" + parts + ")")) return false;
    }
    return true;
  }

  sqlite3* db_;
  std::ostream& err_;
  std::string error_;
};

}  // namespace

int ExportVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  (void)out;
  if (!line.Has("sqlite") || line.Option("sqlite").empty()) {
    err << "vnt export: --sqlite OUT.db names the database to write\n";
    return kExitUsage;
  }
  const std::string target = line.Option("sqlite");
  FileSystem& fs = CurrentFileSystem();
  if (fs.Exists(target)) {
    err << "vnt export: " << target << " exists; the export writes a new database\n";
    return kExitUsage;
  }
  OwnerText owner;
  FileHold hold;
  std::vector<std::string> names;
  if (hold.Open(line.positional[0], owner) != 0 || ListTableNames(hold, &names) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  // The database holds what the file holds: it is made with the file's
  // permissions before SQLite writes to it (its journal takes them from
  // it), never more readable than its source.
  FileOpenRequest making;
  making.write = true;
  making.create = PermissionsForCopyOf(fs, hold.path());
  FileHandle made = kNoFile;
  if (const int32_t rc = fs.Open(target, making, &made); rc != 0) {
    const std::string_view words = OsErrorDescription(rc);
    err << "vnt export: " << target << ": cannot be made: "
        << (words.empty() ? "system error " + std::to_string(rc) : std::string(words)) << '\n';
    return kExitUnreadable;
  }
  fs.Close(made);
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    err << "vnt export: " << target << ": " << (raw != nullptr ? sqlite3_errmsg(raw) : "cannot be made") << '\n';
    db.reset();
    fs.Delete(target);
    return kExitUnreadable;
  }
  Exporter exporter(db.get(), err);
  bool ok = exporter.Execute("BEGIN");
  bool engine_failed = false;
  uint64_t done = 0;
  {
    ProgressLine progress("Exporting record #:");
    for (size_t t = 0; ok && t < names.size(); ++t) {
      TableReader table;
      if (table.Open(hold.path() + std::string(kTableSeparator) + names[t], owner) != 0) {
        ok = false;
        engine_failed = true;
        break;
      }
      if (!exporter.ExportTable(table, names[t], progress, &done)) {
        ok = false;
        engine_failed = exporter.error().empty();
      }
    }
  }
  if (ok) ok = exporter.Execute("COMMIT");
  if (!ok) {
    err << (engine_failed ? EngineErrorLine() : "vnt export: " + exporter.error()) << '\n';
    db.reset();
    fs.Delete(target);
    return engine_failed ? kExitUnreadable : kExitProblems;
  }
  return kExitFine;
}

}  // namespace vantrose::vnt
