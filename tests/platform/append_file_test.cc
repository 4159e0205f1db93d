/*
 * Checks AppendToFile from the outside: each call adds its whole text to the end of the file, a
 * new file under kOwnerOnly is readable and writable by its owner alone, an existing file keeps
 * the permissions it has, and a nonzero result comes back where no file can be opened.
 */
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/files.h"

namespace vantrose {
namespace {

TEST(AppendToFile, AppendsWholeTextsToANewOrExistingFile) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("log.txt");
  // Zero means success; the first call makes the file and the second appends to it, so the content
  // check shows nothing was overwritten.
  ASSERT_EQ(AppendToFile(path, "one\r\n", kOwnerOnly), 0);
  ASSERT_EQ(AppendToFile(path, "two\r\n", kOwnerOnly), 0);
  EXPECT_EQ(testing::Contents(path), "one\r\ntwo\r\n");
  // Made for its owner alone.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file that exists keeps its permissions.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(AppendToFile(path, "three", kOwnerOnly), 0);
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(testing::Contents(path), "one\r\ntwo\r\nthree");
}

TEST(AppendToFile, FailsWithoutWritingWhereNoFileCanBe) {
  testing::ScratchDir scratch;
  EXPECT_NE(AppendToFile(scratch.File("missing/log.txt"), "x", kOwnerOnly), 0);
  EXPECT_NE(AppendToFile(scratch.path(), "x", kOwnerOnly), 0);  // a directory
}

}  // namespace
}  // namespace vantrose
