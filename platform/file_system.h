// Files with sharing modes and byte-range locks, and the names of files in
// their directories, behind one interface so that tests can put a
// fault-injecting file system in place of the real one.
//
// Offers: FileSystem (open, positioned transfers, flush, locks; delete,
// rename, existence, identity, permissions and the flush of a directory;
// the current directory), FilePermissions, SameFile, AbsolutePath, ForwardingFileSystem (the base of a file system that
// changes a few calls of another), NativeFileSystem, CurrentFileSystem,
// ScopedFileSystem and PermissionsForCopyOf. Needs: POSIX files;
// platform/os_error.h for the error numbering.
//
// Every call but the three questions (Exists, IsDirectory, IdentityOf, which
// answer no when they cannot tell) answers an operating-system error
// number in the engine's (Windows) numbering, 0 on success
// (platform/os_error.h), and records a failure's number as the last error;
// a refused open also records why it was refused (LastOpenRefusal), which
// its number alone does not tell. None throws.
//
// Sharing between handles (of this process or any other) follows the Windows
// rule: an open succeeds only when its access is allowed by the sharing of
// every handle already open on the file and the access of every such handle
// is allowed by the new handle's sharing; otherwise it fails with 32.
//
// Byte-range locks are exclusive, never block, and may lie beyond the end of
// the file. A range held through any other handle, in this process or
// another, is taken (33); ranges held through the same handle never conflict.
//
// Names. A file keeps a name that was created or renamed into its directory
// across a power cut only once that directory has been flushed: Open flushes
// the directory of a file it creates, and whoever renames flushes the
// destination's directory (FlushDirectoryOf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrose {

// An open file of a FileSystem; kNoFile when not open.
using FileHandle = int32_t;
inline constexpr FileHandle kNoFile = -1;

// Permission bits of a file (the read, write and execute bits of its owner,
// its group and others; 0777 at most).
struct FilePermissions {
  uint32_t bits = 0;
  friend bool operator==(const FilePermissions&, const FilePermissions&) = default;
};
// What the engine alone reads (its logs, its temporary files).
inline constexpr FilePermissions kOwnerOnly{0600};
// A new file that is not written from another file: what the process's umask
// lets everyone have, as for any new file.
inline constexpr FilePermissions kNewFilePermissions{0666};

struct FileOpenRequest {
  bool read = true;          // access asked for
  bool write = false;
  bool share_read = true;    // what other handles may do while this one is open
  bool share_write = true;
  // Create the file when it is missing, with these permissions, narrowed by
  // the process's umask as every new file's are (so a file made with the
  // permissions of another is masked as a copy of it is). A file is given
  // them as it is made, never made wider and narrowed afterwards; an
  // existing file keeps its own. There is no creation without them.
  std::optional<FilePermissions> create;
};

// What every name of one file reaches: its device and inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` as OpenFile does; a file that this call creates has its
  // directory flushed before the call answers, so that its name lasts. When
  // that flush fails the new file is closed and deleted again and the open
  // answers the flush's error.
  int32_t Open(const std::string& path, const FileOpenRequest& request, FileHandle* handle);

  // Opens `path`; with `create`, a missing file is made empty and *created
  // says so. The directory of a file made here is not flushed: Open does
  // that. What a file system in front of another forwards.
  virtual int32_t OpenFile(const std::string& path, const FileOpenRequest& request,
                           FileHandle* handle, bool* created) = 0;
  // Positioned transfers. A read that meets the end of the file reports the
  // bytes it got in *done and answers 0; a write reports 0 only when every
  // byte was written (*done says how many were).
  virtual int32_t ReadAt(FileHandle handle, uint64_t offset, void* buffer, size_t length,
                         size_t* done) = 0;
  virtual int32_t WriteAt(FileHandle handle, uint64_t offset, const void* buffer,
                          size_t length, size_t* done) = 0;
  virtual int32_t Truncate(FileHandle handle, uint64_t size) = 0;
  virtual int32_t FileSize(FileHandle handle, uint64_t* size) = 0;
  // Forces every byte written so far through to the disk.
  virtual int32_t Flush(FileHandle handle) = 0;
  virtual int32_t Close(FileHandle handle) = 0;
  // The permission bits of the file that `path` reaches (through symbolic
  // links).
  virtual int32_t PermissionsOf(const std::string& path, FilePermissions* permissions) = 0;
  virtual int32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) = 0;
  virtual int32_t UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) = 0;

  // --- Names ---

  virtual int32_t Delete(const std::string& path) = 0;
  // Gives the file `from` the name `to`, replacing a file of that name in
  // one step: `to` names the old file or the new one, never neither.
  virtual int32_t Rename(const std::string& from, const std::string& to) = 0;
  // As Rename, but never replaces: 80 when `to` exists.
  virtual int32_t RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Forces the directory that holds `path` through to the disk, so that the
  // names created, renamed or deleted in it last.
  virtual int32_t FlushDirectoryOf(const std::string& path) = 0;
  // True when `path` reaches a file or directory (through symbolic links).
  virtual bool Exists(const std::string& path) = 0;
  // True when `path` reaches a directory.
  virtual bool IsDirectory(const std::string& path) = 0;
  // The identity of what `path` reaches; none when it reaches nothing.
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path) = 0;
  // The absolute path of the process's current directory.
  virtual int32_t CurrentDirectory(std::string* path) = 0;
};

// True when two paths name one file: by identity when both files exist (so
// that a symbolic link or a second spelling is seen through, and two names
// differing only in letter case stay two files), else by their text, which
// callers give as resolved absolute paths. The first form takes identities
// that IdentityOf answered earlier.
bool SameFile(const std::optional<FileIdentity>& a_identity, std::string_view a,
              const std::optional<FileIdentity>& b_identity, std::string_view b);
bool SameFile(FileSystem& fs, const std::string& a, const std::string& b);

// The permissions for a file written from the file `path`: the source's
// own, or owner-only when they cannot be read (never more readable than the
// source).
FilePermissions PermissionsForCopyOf(FileSystem& fs, const std::string& path);

// `name` as an absolute path: a relative name joined to the current
// directory, "." and ".." folded as written (no file is looked at). Answers
// `name` as it is when it is empty or the current directory cannot be read.
std::string AbsolutePath(FileSystem& fs, const std::string& name);

// A file system that passes every call to `base`: the ground of one that
// changes a few of them.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}

  int32_t OpenFile(const std::string& path, const FileOpenRequest& request, FileHandle* handle,
                   bool* created) override {
    return base_.OpenFile(path, request, handle, created);
  }
  int32_t ReadAt(FileHandle handle, uint64_t offset, void* buffer, size_t length,
                 size_t* done) override {
    return base_.ReadAt(handle, offset, buffer, length, done);
  }
  int32_t WriteAt(FileHandle handle, uint64_t offset, const void* buffer, size_t length,
                  size_t* done) override {
    return base_.WriteAt(handle, offset, buffer, length, done);
  }
  int32_t Truncate(FileHandle handle, uint64_t size) override { return base_.Truncate(handle, size); }
  int32_t FileSize(FileHandle handle, uint64_t* size) override { return base_.FileSize(handle, size); }
  int32_t Flush(FileHandle handle) override { return base_.Flush(handle); }
  int32_t Close(FileHandle handle) override { return base_.Close(handle); }
  int32_t PermissionsOf(const std::string& path, FilePermissions* permissions) override {
    return base_.PermissionsOf(path, permissions);
  }
  int32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    return base_.LockRange(handle, offset, length);
  }
  int32_t UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    return base_.UnlockRange(handle, offset, length);
  }
  int32_t Delete(const std::string& path) override { return base_.Delete(path); }
  int32_t Rename(const std::string& from, const std::string& to) override {
    return base_.Rename(from, to);
  }
  int32_t RenameNoReplace(const std::string& from, const std::string& to) override {
    return base_.RenameNoReplace(from, to);
  }
  int32_t FlushDirectoryOf(const std::string& path) override { return base_.FlushDirectoryOf(path); }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool IsDirectory(const std::string& path) override { return base_.IsDirectory(path); }
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    return base_.IdentityOf(path);
  }
  int32_t CurrentDirectory(std::string* path) override { return base_.CurrentDirectory(path); }

 protected:
  FileSystem& base() { return base_; }

 private:
  FileSystem& base_;
};

// The real file system of the machine.
FileSystem& NativeFileSystem();

// The file system that files opened from now on use: the native one unless a
// test has put another in place.
FileSystem& CurrentFileSystem();

// Puts `replacement` in place of the current file system for its lifetime.
// Files opened meanwhile keep using it until they are closed, so it must
// outlive them.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace vantrose
