// The table check of vnt check on every table file that the tests of the
// layers above the storage layer write, where whole-structure checks are
// on: beside the integrity checker's walk (store_check_at_close.cc), each
// table's statistics counts against its records and entries, and each key's
// entries against the values its records form. Whatever the engine's
// structures hold, a table whose keys no longer match its records fails the
// test that wrote it.
//
// The check opens the file through the engine entry, which cannot happen
// inside the CLOSE that is closing it: the file as it closes is copied (under
// the reader lock, the state every reader sees), and the copies are checked
// when the test ends, the last copy of each file. Enciphered files are left
// out (the check would need their owner text), and so are transaction
// control files, which hold no tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "engine/storage/file_store.h"
#include "platform/invariant.h"
#include "tests/support/store_check_at_close.h"
#include "tools/vnt/table_check.h"

namespace vantrose::testing {
namespace {

int g_damaged_tables_expected = 0;

// Where the copies go: the temporary directory the test program started
// with (a test may point TMPDIR elsewhere for its own files).
const std::filesystem::path& CopiesBase() {
  static const std::filesystem::path base = std::filesystem::temp_directory_path();
  return base;
}

// The last copy of each file closed in the running test, by its name.
struct Copies {
  std::filesystem::path directory;
  std::map<std::string, std::filesystem::path> of_file;
};

Copies& ClosedFiles() {
  static Copies copies;
  return copies;
}

// The test program's own process: a child that a test forks (to run code
// as another account, or to be killed) leaves its files to the parent.
pid_t ProgramProcess() {
  static const pid_t process = ::getpid();
  return process;
}

void CopyClosingStore(FileStore& store) {
  if (g_damaged_tables_expected > 0 || store.control_file || store.file.enciphered()) return;
  if (::getpid() != ProgramProcess()) return;
  Copies& copies = ClosedFiles();
  if (copies.directory.empty()) {
    std::string pattern = (CopiesBase() / "closed-tables-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no directory for the copies of closed files";
      return;
    }
    copies.directory = pattern;
  }
  auto [at, added] = copies.of_file.try_emplace(store.file.name());
  if (added) at->second = copies.directory / ("file" + std::to_string(copies.of_file.size()) + ".vnt");
  std::error_code error;
  std::filesystem::copy_file(store.file.name(), at->second, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) ADD_FAILURE() << "the file " << store.file.name() << " cannot be copied as closed: " << error.message();
}

class CheckClosedTablesAtTestEnd final : public ::testing::EmptyTestEventListener {
 public:
  // Called before the result printer's (listeners end in reverse order), so
  // that a failure added here counts for the test that ends.
  void OnTestEnd(const ::testing::TestInfo&) override {
    Copies& copies = ClosedFiles();
    for (const auto& [name, copy] : copies.of_file) {
      vnt::OwnerText owner{std::string()};
      vnt::CheckSummary summary;
      std::vector<std::string> problems;
      const int32_t result =
          vnt::CheckFile(copy.string(), owner, [&](const std::string& problem) { problems.push_back(problem); },
                         &summary);
      if (result != 0) ADD_FAILURE() << "the file " << name << " as closed cannot be checked: error " << result;
      for (const std::string& problem : problems) ADD_FAILURE() << "the file " << name << " as closed: " << problem;
    }
    if (!copies.directory.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(copies.directory, ignored);
    }
    copies = Copies();
  }
};

[[maybe_unused]] const bool g_installed = [] {
  if constexpr (kWholeStructureChecks) {
    CopiesBase();
    ProgramProcess();
    AlsoCheckClosingStores(&CopyClosingStore);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CheckClosedTablesAtTestEnd);
  }
  return true;
}();

}  // namespace

DamagedTablesExpected::DamagedTablesExpected() { ++g_damaged_tables_expected; }
DamagedTablesExpected::~DamagedTablesExpected() { --g_damaged_tables_expected; }

}  // namespace vantrose::testing
