/*
 * Checks the temporary files that SystemTempFiles hands out. SetUp points TMPDIR at a private
 * empty directory, and each test then makes files through the factory. The tests look at both the
 * directory listing and this process's open descriptors to see where each file lives. A file must
 * hold what was written at each offset, have no name in the directory while open, and leave no
 * descriptor once its owner is reset. ScopedTempFiles changes what CurrentTempFiles returns only
 * for the length of its own scope.
 */
#include "platform/temp_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace vantrose {
namespace {

// Points TMPDIR at a fresh empty directory for one test.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    saved_tmpdir_ = base != nullptr ? base : "";
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // which is why the pattern is a mutable string and dir_ is copied from it afterwards.
    std::string pattern = (base != nullptr && base[0] != '\0' ? std::string(base) : "/tmp") +
                          "/temp_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Overwriting TMPDIR makes the factory under test use this directory instead of the caller's.
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    rmdir(dir_.c_str());
  }

  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        // The "." and ".." entries are skipped, so an empty directory gives an empty vector, as
        // does a directory that cannot be opened.
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }

  // Targets of this process's descriptors that are files of the directory.
  std::vector<std::string> OpenFilesInDirectory() const {
    std::vector<std::string> targets;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (dirent* e = readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate the text, so only the n bytes it reports are used.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string path(target, static_cast<size_t>(n));
        // This is a prefix match, so a target that carries a suffix, as Linux adds to the link of
        // an unlinked file, still counts.
        if (path.rfind(dir_ + "/", 0) == 0) targets.push_back(path);
      }
      closedir(d);
    }
    return targets;
  }

  std::string saved_tmpdir_;
  std::string dir_;
};

TEST_F(TempFileTest, HoldsWhatWasWrittenAndLeavesNoName) {
  std::unique_ptr<TempFile> file;
  ASSERT_EQ(SystemTempFiles().Create(&file), 0);
  ASSERT_NE(file, nullptr);

  // Open in TMPDIR under a "TMP" name, which is already gone from the
  // directory: a process killed now leaves nothing behind.
  const std::vector<std::string> open = OpenFilesInDirectory();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rfind(dir_ + "/TMP", 0), 0u) << open[0];
  EXPECT_TRUE(DirectoryEntries().empty());

  std::vector<uint8_t> data(100000);
  // Multiplying by 7 and keeping the low byte gives a pattern that repeats only every 256 bytes,
  // so a chunk placed at the wrong offset would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(file->WriteAt(0, data.data(), data.size()), 0);
  // Writing at exactly the old end makes the file data.size() + 4 bytes long.
  ASSERT_EQ(file->WriteAt(data.size(), "tail", 4), 0);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(file->ReadAt(0, back.data(), back.size()), 0);
  EXPECT_EQ(back, data);
  char tail[4];
  ASSERT_EQ(file->ReadAt(data.size(), tail, 4), 0);
  EXPECT_EQ(std::memcmp(tail, "tail", 4), 0);

  // Nothing but what was written can be read.
  EXPECT_EQ(file->ReadAt(data.size() + 2, tail, 4), OS_ERROR_HANDLE_EOF);
  EXPECT_EQ(LastOsErrorNumber(), OS_ERROR_HANDLE_EOF);

  // Destroying the owner must close the descriptor and leave the directory empty.
  file.reset();
  EXPECT_TRUE(OpenFilesInDirectory().empty());
  EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(TempFileTest, FilesAreDistinct) {
  std::unique_ptr<TempFile> a, b;
  ASSERT_EQ(SystemTempFiles().Create(&a), 0);
  ASSERT_EQ(SystemTempFiles().Create(&b), 0);
  ASSERT_EQ(a->WriteAt(0, "aaaa", 4), 0);
  ASSERT_EQ(b->WriteAt(0, "bbbb", 4), 0);
  char got[4];
  ASSERT_EQ(a->ReadAt(0, got, 4), 0);
  EXPECT_EQ(std::memcmp(got, "aaaa", 4), 0);
  EXPECT_EQ(OpenFilesInDirectory().size(), 2u);
}

TEST_F(TempFileTest, MissingDirectoryIsPathNotFound) {
  const std::string missing = dir_ + "/missing";
  setenv("TMPDIR", missing.c_str(), 1);
  std::unique_ptr<TempFile> file;
  // The missing directory sits inside the test's own directory; TearDown restores the saved TMPDIR
  // anyway.
  EXPECT_EQ(SystemTempFiles().Create(&file), OS_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(LastOsErrorNumber(), OS_ERROR_PATH_NOT_FOUND);
}

TEST_F(TempFileTest, ScopedFactoryReplacesTheCurrentOne) {
  class Refusing : public TempFileFactory {
   public:
    int32_t Create(std::unique_ptr<TempFile>*) override { return OS_ERROR_DISK_FULL; }
  } refusing;
  EXPECT_EQ(&CurrentTempFiles(), &SystemTempFiles());
  {
    ScopedTempFiles use(refusing);
    EXPECT_EQ(&CurrentTempFiles(), &refusing);
  }
  // Once the scope ends, the system factory is current again.
  EXPECT_EQ(&CurrentTempFiles(), &SystemTempFiles());
}

}  // namespace
}  // namespace vantrose
