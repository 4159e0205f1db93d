// The whole conversion against a general-purpose engine doing the same job.
//
//   convert_bench [--rounds N] [RECORDS ...]      default: 3 rounds of 10000 100000
//
// For each size a version-2 sample catalogue is generated, and the same rows
// are loaded into a SQLite database as a SQLite user keeps them: text
// trimmed of its padding, numbers as integers (neither is timed). Then, in
// each round, one after the other and each in a process of its own (so that
// its times and peak memory are its own):
//  - crzconv onto a new target: the crzconv program, records and all keys;
//  - SQLite: the rows read from the version-2 database and written converted
//    into a new database in one transaction with synchronous=FULL, and the
//    same 20 indexes created (COLLATE NOCASE where the key ignores case);
//  - crzconv onto an existing target: the target the first run left, which
//    the conversion replaces.
// Rounds interleave the three jobs, so that a change in the machine's load
// touches all of them alike. Printed: each run's wall, user and system time,
// peak resident memory and output size, then the medians and the median of
// the rounds' crzconv/SQLite wall time ratios.
//
// The harness itself stays small (the sample is written by a child process):
// a child's peak resident memory counts what it inherited before it started
// its program.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/declarations.h"
#include "bench/bench_args.h"
#include "tools/make_sample/sample_catalogue.h"

namespace vantrose {
namespace {

constexpr uint64_t kSeed = 1;
constexpr const char* kUsage = "convert_bench [--rounds N] [RECORDS...]";
constexpr const char* kSqliteJobFlag = "--sqlite-job";

struct Column {
  std::string name;
  uint8_t type;
  uint32_t offset;
  uint32_t size;
  bool money;
};

// The record's fields as columns (groups are their members).
std::vector<Column> Columns() {
  std::vector<Column> columns;
  for (size_t i = 1; i < REELBIN1.record->size(); ++i) {
    const DeclaredField& field = (*REELBIN1.record)[i];
    if (field.type == TYPE_GROUP) continue;
    const std::string name = field.label.substr(field.label.find(':') + 1);
    columns.push_back({name, field.type, field.offset, field.element_size,
                       field.offset == kBuyPriceOffset || field.offset == kValueOffset});
  }
  return columns;
}

std::string FieldName(int32_t number) {
  const DeclaredField& field = (*REELBIN1.record)[static_cast<size_t>(number)];
  return field.label.substr(field.label.find(':') + 1);
}

int32_t LongAt(const uint8_t* record, uint32_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | record[offset + i];
  return static_cast<int32_t>(v);
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const std::string& sql) { Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

std::string CreateTable(const std::string& name, const std::vector<Column>& columns, bool v3) {
  std::string sql = "CREATE TABLE " + name + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    sql += (i ? ", " : "") + c.name + (c.type == TYPE_STRING ? " TEXT" : (c.money && v3) ? " NUMERIC" : " INTEGER");
  }
  return sql + ")";
}

std::string InsertSql(const std::string& name, size_t count) {
  std::string sql = "INSERT INTO " + name + " VALUES (";
  for (size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
  return sql + ")";
}

// The version-2 rows in a SQLite database, as the benchmark's starting
// point: text without the blanks that pad a fixed-length field.
void LoadSqliteSource(const std::string& path, uint32_t records) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  const std::vector<Column> columns = Columns();
  Exec(db, CreateTable("v2", columns, false));
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, InsertSql("v2", columns.size()).c_str(), -1, &insert, nullptr), db, "prepare");
  std::vector<uint8_t> record(kCatalogueRecordLength);
  for (uint32_t i = 0; i < records; ++i) {
    FillSampleRecord(kSeed, i, record.data());
    for (size_t c = 0; c < columns.size(); ++c) {
      const Column& column = columns[c];
      if (column.type == TYPE_STRING) {
        const char* text = reinterpret_cast<const char*>(record.data() + column.offset);
        int length = int(column.size);
        while (length > 0 && text[length - 1] == ' ') --length;
        sqlite3_bind_text(insert, int(c + 1), text, length, SQLITE_STATIC);
      } else if (column.type == TYPE_BYTE) {
        sqlite3_bind_int(insert, int(c + 1), record[column.offset]);
      } else {
        sqlite3_bind_int(insert, int(c + 1), LongAt(record.data(), column.offset));
      }
    }
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// The SQLite job: read, convert, write in one transaction, index.
void SqliteJob(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  Check(sqlite3_open(from.c_str(), &source), source, "open source");
  Check(sqlite3_open(to.c_str(), &target), target, "open target");
  Exec(target, "PRAGMA synchronous=FULL");
  const std::vector<Column> columns = Columns();
  Exec(target, "BEGIN");
  Exec(target, CreateTable("v3", columns, true));
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  Check(sqlite3_prepare_v2(source, "SELECT * FROM v2 ORDER BY rowid", -1, &read, nullptr), source, "select");
  Check(sqlite3_prepare_v2(target, InsertSql("v3", columns.size()).c_str(), -1, &write, nullptr), target, "prepare");
  while (sqlite3_step(read) == SQLITE_ROW) {
    for (size_t c = 0; c < columns.size(); ++c) {
      const int i = int(c);
      if (columns[c].money) {
        // Whole amounts become two-place decimals; the sample's amounts fit
        // the version-3 field, so the value itself is stored.
        sqlite3_bind_int64(write, i + 1, sqlite3_column_int(read, i));
      } else {
        sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
      }
    }
    Check(sqlite3_step(write), target, "insert");
    sqlite3_reset(write);
  }
  sqlite3_finalize(read);
  sqlite3_finalize(write);
  for (size_t k = 0; k < REELBIN1.keys->size(); ++k) {
    const DeclaredKey& key = (*REELBIN1.keys)[k];
    if (key.components.empty()) continue;  // the two indexes are built on request
    std::string sql = "CREATE INDEX k" + std::to_string(k) + " ON v3 (";
    for (size_t c = 0; c < key.components.size(); ++c) {
      const int32_t number = key.components[c] < 0 ? -key.components[c] : key.components[c];
      sql += (c ? ", " : "") + FieldName(number);
      if ((key.attributes & DKEY_NOCASE) && (*REELBIN1.record)[size_t(number)].type == TYPE_STRING) {
        sql += " COLLATE NOCASE";
      }
      if (key.components[c] < 0) sql += " DESC";
    }
    Exec(target, sql + ")");
  }
  Exec(target, "COMMIT");
  sqlite3_close(source);
  sqlite3_close(target);
}

struct Run {
  double wall = 0, user = 0, system = 0;
  double peak_mib = 0;
  uintmax_t output_bytes = 0;
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs `program` with `arguments` in a process of its own, standard output
// and error into `log`: its wall, user and system time and peak memory.
Run RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& log) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 ||
        std::freopen("/dev/null", "r", stdin) == nullptr) {
      ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d); its output is in %s\n", program.c_str(), status, log.c_str());
    std::exit(1);
  }
  run.user = Seconds(usage.ru_utime);
  run.system = Seconds(usage.ru_stime);
  run.peak_mib = double(usage.ru_maxrss) / 1024.0;
  return run;
}

// Runs `work` in a child process, so that the harness stays small.
void InChild(const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int status = work();
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "preparing the sample failed\n");
    std::exit(1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintRun(uint32_t records, const char* job, const Run& run) {
  std::printf("%8u  %-20s %8.2f %8.2f %8.2f %9.1f %14ju\n", records, job, run.wall, run.user, run.system,
              run.peak_mib, run.output_bytes);
  std::fflush(stdout);
}

void PrintMedians(uint32_t records, const char* job, const std::vector<Run>& runs) {
  auto median = [&](double Run::*field) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(run.*field);
    return Median(values);
  };
  std::printf("%8u  %-20s %8.2f %8.2f %8.2f %9.1f %14ju\n", records, job, median(&Run::wall), median(&Run::user),
              median(&Run::system), median(&Run::peak_mib), runs.back().output_bytes);
}

}  // namespace
}  // namespace vantrose

int main(int argc, char** argv) {
  using namespace vantrose;
  if (argc == 4 && std::strcmp(argv[1], kSqliteJobFlag) == 0) {
    SqliteJob(argv[2], argv[3]);
    return 0;
  }
  int rounds = 3;
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = int(bench::CountArgument(argv[++i], 1000, kUsage));
    } else {
      sizes.push_back(uint32_t(bench::CountArgument(argv[i], 0xFFFFFFFFu, kUsage)));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000};
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
      ("convert_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);  // the converter's backup copy goes here
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string log = (dir / "job.log").string();

  std::printf("%8s  %-20s %8s %8s %8s %9s %14s\n", "records", "job", "wall s", "user s", "sys s", "peak MiB",
              "output bytes");
  for (uint32_t records : sizes) {
    const std::string v2 = (dir / "v2.crz").string(), v3 = (dir / "v3.crz").string();
    const std::string v2db = (dir / "v2.db").string(), v3db = (dir / "v3.db").string();
    std::filesystem::remove(v2);
    std::filesystem::remove(v3);
    InChild([&] { return WriteSampleCatalogue(v2, records, kSeed) == 0 ? 0 : 1; });
    InChild([&] {
      LoadSqliteSource(v2db, records);
      return 0;
    });
    std::vector<Run> fresh, sqlite, existing;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      std::filesystem::remove(v3);
      fresh.push_back(RunProgram(VANTROSE_CRZCONV_PATH, {v2, v3}, log));
      fresh.back().output_bytes = std::filesystem::file_size(v3);
      PrintRun(records, "crzconv, new target", fresh.back());

      std::filesystem::remove(v3db);
      std::filesystem::remove(v3db + "-journal");
      sqlite.push_back(RunProgram(self, {kSqliteJobFlag, v2db, v3db}, log));
      sqlite.back().output_bytes = std::filesystem::file_size(v3db);
      PrintRun(records, "sqlite", sqlite.back());
      ratios.push_back(fresh.back().wall / sqlite.back().wall);

      existing.push_back(RunProgram(VANTROSE_CRZCONV_PATH, {v2, v3}, log));
      existing.back().output_bytes = std::filesystem::file_size(v3);
      PrintRun(records, "crzconv, existing", existing.back());
    }
    std::printf("medians of %d rounds:\n", rounds);
    PrintMedians(records, "crzconv, new target", fresh);
    PrintMedians(records, "sqlite", sqlite);
    PrintMedians(records, "crzconv, existing", existing);
    std::printf("%8u  crzconv/sqlite wall time: median %.2f (rounds:", records, Median(ratios));
    for (double ratio : ratios) std::printf(" %.2f", ratio);
    std::printf(")\n\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
