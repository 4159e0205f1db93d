// What the converter writes from a catalogue holds what the catalogue holds
// (what each record cost and is worth, whom it was lent or given to): the
// backup copy, the converted catalogue and the list of adjusted money values
// are made with the catalogue's permissions, masked by the umask as a
// copy's are, and are never more readable than it at any moment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "app/conversion.h"
#include "platform/file_system.h"
#include "platform/scripted_ui.h"
#include "tests/support/converter_test.h"

namespace vantrose {
namespace {

uint32_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<uint32_t>(info.st_mode) & 0777;
}

// Passes every call on, and notes the widest permissions that a created
// file was asked for and that a file had whenever it was written to.
class PermissionWatch final : public ForwardingFileSystem {
 public:
  PermissionWatch() : ForwardingFileSystem(NativeFileSystem()) {}

  int32_t OpenFile(const std::string& path, const FileOpenRequest& request, FileHandle* handle,
                   bool* created) override {
    if (request.create) asked_ |= request.create->bits;
    const int32_t rc = base().OpenFile(path, request, handle, created);
    if (rc == 0) paths_[*handle] = path;
    return rc;
  }
  int32_t WriteAt(FileHandle handle, uint64_t offset, const void* buffer, size_t length,
                  size_t* done) override {
    Look(handle);
    return base().WriteAt(handle, offset, buffer, length, done);
  }
  int32_t Truncate(FileHandle handle, uint64_t size) override {
    Look(handle);
    return base().Truncate(handle, size);
  }

  uint32_t asked() const { return asked_; }      // bits asked for at creation
  uint32_t written() const { return written_; }  // bits of the files written

 private:
  void Look(FileHandle handle) {
    FilePermissions permissions;
    EXPECT_EQ(base().PermissionsOf(paths_[handle], &permissions), 0) << paths_[handle];
    written_ |= permissions.bits;
  }

  std::map<FileHandle, std::string> paths_;
  uint32_t asked_ = 0;
  uint32_t written_ = 0;
};

class PrivacyTest : public ConverterTest<> {
 protected:
  void SetUp() override {
    ConverterTest::SetUp();
    saved_umask_ = umask(022);
  }
  void TearDown() override {
    umask(saved_umask_);
    ConverterTest::TearDown();
  }

  // A catalogue with one money value beyond version 3, so that the list of
  // adjusted values is written too.
  void MakeSource(uint32_t mode) {
    std::filesystem::remove(source_);
    ASSERT_EQ(WriteVersion2Catalogue(source_, {{"One", 100000, 0}, {"Two", 5, 5}}), 0);
    ASSERT_EQ(chmod(source_.c_str(), mode), 0);
  }
  // What an earlier conversion left, readable by everyone.
  void LeaveEarlierFiles(bool target) {
    for (const std::string& path : {backup_, list_}) {
      std::ofstream(path) << "earlier";
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    std::filesystem::remove(target_);
    if (target) {
      std::filesystem::copy_file(source_, target_);
      ASSERT_EQ(chmod(target_.c_str(), 0644), 0);
    }
  }
  void Convert(PermissionWatch& watch) {
    ScopedFileSystem use(watch);
    ScriptedUserInterface ui;
    ui.Confirm(source_);
    ui.Confirm(target_);
    EXPECT_EQ(RunConverter(ui), kExitMoneyAdjusted);
    EXPECT_EQ(ui.messages().size(), 1u);  // the one about the adjusted values
  }

  const std::string backup_ = scratch_.File("crzconv.bak");
  const std::string list_ = target_ + ".adjusted.txt";
  mode_t saved_umask_ = 0;
};

TEST_F(PrivacyTest, WhatIsWrittenFromTheCatalogueIsNoMoreReadableThanIt) {
  struct Case {
    uint32_t source;
    mode_t umask;
    uint32_t copies;  // the backup and the list
    uint32_t target;  // the same, and its owner may write it
  };
  const Case cases[] = {
      {0600, 022, 0600, 0600}, {0644, 022, 0644, 0644}, {0640, 077, 0600, 0600},
      {0444, 022, 0444, 0644}, {0440, 027, 0440, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.source << " under umask " << c.umask);
    umask(022);
    MakeSource(c.source);
    LeaveEarlierFiles(/*target=*/false);
    umask(c.umask);
    PermissionWatch watch;
    Convert(watch);
    EXPECT_EQ(ModeOf(backup_), c.copies);
    EXPECT_EQ(ModeOf(list_), c.copies);
    EXPECT_EQ(ModeOf(target_), c.target);
    // Made with the source's permissions (the target's with its owner's
    // write), never wider ones narrowed later; and no file was written while
    // others could read more of it.
    EXPECT_EQ(watch.asked(), c.source | 0200);
    EXPECT_EQ(watch.written() & 077 & ~c.source, 0u);
  }
}

TEST_F(PrivacyTest, AnExistingTargetReplacedInPlaceKeepsItsOwnPermissions) {
  MakeSource(0600);
  LeaveEarlierFiles(/*target=*/true);
  PermissionWatch watch;
  Convert(watch);
  EXPECT_EQ(ModeOf(target_), 0644u);
  EXPECT_EQ(ModeOf(backup_), 0600u);
  EXPECT_EQ(ModeOf(list_), 0600u);
}

}  // namespace
}  // namespace vantrose
