// vnt export --sqlite: the database read back through libsqlite3.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/test_data.h"
#include "tests/tools/vnt_test_support.h"
#include "tools/make_sample/sample_catalogue.h"

namespace vantrose {
namespace {

// The database at `path`, opened for reading; queries answer their first
// row as text, columns separated by "|".
class Database {
 public:
  // Opened read-only, so no query can change the exported database.
  explicit Database(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  ~Database() { sqlite3_close(db_); }
  // A statement that fails to prepare returns SQLite's error text as the row, so a mismatch shows
  // the error; only the first row is stepped, a NULL column reads "NULL" and no row gives "".
  std::string Row(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string row;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        row += (c == 0 ? "" : "|") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    // Finalized after every prepared statement, whether or not a row came back.
    sqlite3_finalize(statement);
    return row;
  }

 private:
  sqlite3* db_ = nullptr;
};

class VntExportTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearError(); }
  testing::ScratchDir scratch_;
};

TEST_F(VntExportTest, EveryFieldTypeAsATypedColumn) {
  const std::string path = scratch_.File("types.vnt"), out = scratch_.File("types.db");
  {
    EveryTypeFile table(path);
    ASSERT_EQ(table.Write(3), 0) << ErrorText();
  }
  const VntRun run = Vnt({"export", path, "--sqlite", out});
  ASSERT_EQ(run.status, 0) << run.err;
  Database db(out);
  EXPECT_EQ(db.Row("SELECT count(*) FROM UNNAMED"), "3");
  // typeof gives SQLite's storage class for each column, so this checks how each field type is
  // stored.
  EXPECT_EQ(db.Row("SELECT typeof(ID), typeof(B), typeof(R), typeof(DEC), typeof(D), typeof(STR), typeof(NOTES), "
                   "typeof(PIC) FROM UNNAMED"),
            "integer|integer|real|real|text|text|text|blob");
  // ARR[3] is quoted because of its brackets; hex shows the blob's bytes as text.
  EXPECT_EQ(db.Row("SELECT ID, UL, DEC, D, T, STR, CS, PS, LEFT, \"ARR[3]\", hex(PIC) FROM UNNAMED WHERE ID = 2"),
            "2|4000000000|-12.5|2024-02-29|13:05:09.07|Caf\xC3\xA9, \"x\"|ab|xyz|-1|30|00FF10");
  EXPECT_EQ(db.Row("SELECT sql FROM sqlite_master WHERE type = 'index'"),
            "CREATE INDEX \"UNNAMED_IDKEY\" ON \"UNNAMED\" (\"ID\")");
}

TEST_F(VntExportTest, CataloguesWithTheirKeysAsIndexes) {
  struct Case {
    std::string path;
    const char* count;
    const char* first;  // TITLE, BUYPRICE, VALUE of record 1
  };
  const std::string sample = scratch_.File("sample.crz");
  ASSERT_EQ(WriteSampleCatalogue(sample, 500, 3), 0);
  const std::string fixture = testing::CopyTestData(scratch_, "catalogue-v3-50.crz");
  // The sample's first row is left unchecked, since this test fixes no values for it.
  const Case cases[] = {
      {sample, "500", nullptr},
      {fixture, "50", "Midnight Garden|0|0"},
  };
  for (const Case& c : cases) {
    const std::string out = c.path + ".db";
    const VntRun run = Vnt({"export", c.path, "--sqlite", out});
    ASSERT_EQ(run.status, 0) << run.err;
    Database db(out);
    EXPECT_EQ(db.Row("SELECT count(*) FROM UNNAMED"), c.count);
    if (c.first != nullptr) {
      EXPECT_EQ(db.Row("SELECT TITLE, BUYPRICE, VALUE FROM UNNAMED LIMIT 1"), c.first);
    }
    // 22 keys, of which two are indexes built on request.
    EXPECT_EQ(db.Row("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "20");
    // Each column of ARTISTKEYKEY compares with COLLATE NOCASE.
    EXPECT_EQ(db.Row("SELECT sql FROM sqlite_master WHERE name = 'UNNAMED_ARTISTKEYKEY'"),
              "CREATE INDEX \"UNNAMED_ARTISTKEYKEY\" ON \"UNNAMED\" (\"ARTIST\" COLLATE NOCASE, \"TITLE\" COLLATE "
              "NOCASE, \"CATEGORY\" COLLATE NOCASE)");
    // The fields of a group, each a column of its own.
    EXPECT_EQ(db.Row("SELECT sql FROM sqlite_master WHERE name = 'UNNAMED_CREATEDKEY'"),
              "CREATE INDEX \"UNNAMED_CREATEDKEY\" ON \"UNNAMED\" (\"CREATEDDATE\", \"CREATEDTIME\", \"DELETED\")");
  }
}

TEST_F(VntExportTest, AnExistingDatabaseIsNeverTouched) {
  const std::string path = scratch_.File("types.vnt"), out = scratch_.File("kept.db");
  {
    EveryTypeFile table(path);
    ASSERT_EQ(table.Write(1), 0) << ErrorText();
  }
  // A database already at the output path must make export exit with status 2 and leave its bytes
  // as "kept"; export without --sqlite is also status 2.
  testing::WriteBytes(out, {'k', 'e', 'p', 't'});
  const VntRun run = Vnt({"export", path, "--sqlite", out});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(testing::Contents(out), "kept");
  EXPECT_EQ(Vnt({"export", path}).status, 2);
  // A file that cannot be read leaves no database behind.
  EXPECT_EQ(Vnt({"export", scratch_.File("missing.vnt"), "--sqlite", scratch_.File("none.db")}).status, 3);
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("none.db")));
}

// The database holds what the file holds: it is no more readable than the
// file, whatever the umask would give a new file.
TEST_F(VntExportTest, TheDatabaseIsNoMoreReadableThanTheFile) {
  const std::string path = scratch_.File("types.vnt");
  {
    EveryTypeFile table(path);
    ASSERT_EQ(table.Write(1), 0) << ErrorText();
  }
  struct Case {
    mode_t file;
    mode_t umask;
    mode_t database;
  };
  // The database's mode is the file's mode with the umask bits cleared: 0640 under 077 gives 0640
  // & ~077 = 0600, while 0644 under 022 stays 0644.
  const Case cases[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0640, 077, 0600}};
  // umask answers the mask it replaces, so the test's mask is restored at the end; between cases
  // it is 022 and each case's mask holds only around its export.
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.file << " under umask " << c.umask);
    ASSERT_EQ(chmod(path.c_str(), c.file), 0);
    const std::string out = scratch_.File("private.db");
    // The previous case's database is removed, since export refuses an existing one.
    std::filesystem::remove(out);
    umask(c.umask);
    const VntRun run = Vnt({"export", path, "--sqlite", out});
    umask(022);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat made {};
    ASSERT_EQ(stat(out.c_str(), &made), 0);
    // Masking with 0777 keeps only the permission bits of st_mode.
    EXPECT_EQ(made.st_mode & 0777, c.database);
    EXPECT_EQ(Database(out).Row("SELECT count(*) FROM UNNAMED"), "1");
  }
  umask(saved);
}

}  // namespace
}  // namespace vantrose
