// vnt rebuild: a full build of every key of a table (of every table when
// none is named), on a copy of the file that replaces it only when all the
// builds succeeded.
//
// The file is held open with deny write from before the copy until the
// copy has replaced it, so that no other program can change it meanwhile
// (programs that only read may go on reading; they keep the file they
// opened). The copy lies beside the file, has the file's permissions (a
// whole-file copy gives it them), and is removed on any failure: the file
// is then as it was.

#include "engine/front/file_operations.h"
#include "engine/front/operations.h"
#include "engine/front/path_names.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "tools/vnt/table_reader.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

// Access mode of the file while the copy is built: read, others may only
// read.
constexpr int32_t kModeReadDenyWrite = 0x20;

// Full builds of every key of one table of the copy: the keys BUILDfile
// builds, then each INDEX with components (BUILDfile leaves those to a
// build on request). Dynamic indexes live in memory only. Answers 0 or the
// engine's error, whose line is kept in `error` (the close that follows a
// failure clears the error state).
int32_t BuildTable(const std::string& name, OwnerText& owner, std::ostream& out, std::string* error) {
  TableReader table;
  auto failed = [&](int32_t rc) {
    *error = EngineErrorLine();
    return rc;
  };
  if (int32_t rc = table.Open(name, owner, kModeReadWriteDenyWrite); rc != 0) return failed(rc);
  table.state().table_flags |= RS_FULLBUILD;
  if (int32_t rc = table.Call(op::BUILDfile); rc != 0) return failed(rc);
  size_t built = 0;
  for (KeyDescriptor& key : table.keys()) {
    if ((key.flags & KEY_DYNAMIC) != 0) continue;
    ++built;
    if ((key.flags & KEY_INDEX) == 0 || key.components.empty()) continue;
    table.state().table_flags |= RS_FULLBUILD;
    if (int32_t rc = table.CallOnKey(op::BUILDkey, key); rc != 0) return failed(rc);
  }
  const uint32_t records = table.Records();
  if (int32_t rc = table.Close(); rc != 0) return failed(rc);
  out << SplitTableName(name).table << ": " << built << " key" << (built == 1 ? "" : "s") << " built over "
      << records << " record" << (records == 1 ? "" : "s") << '\n';
  return 0;
}

}  // namespace

int RebuildVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  const std::string& argument = line.positional[0];
  const bool one_table = argument.find(kTableSeparator) != std::string::npos;
  OwnerText owner;
  std::vector<std::string> names;
  std::string path;
  {
    FileHold hold;
    if (hold.Open(argument, owner) != 0 || ListTableNames(hold, &names) != 0) {
      err << EngineErrorLine() << '\n';
      return kExitUnreadable;
    }
    path = hold.path();
  }
  if (one_table) names = {SplitTableName(argument).table};
  if (names.empty()) {
    err << "vnt rebuild: " << path << " holds no table\n";
    return kExitProblems;
  }
  // Held denying writers from here until the copy has replaced the file.
  TableReader original;
  if (original.Open(path + std::string(kTableSeparator) + names.front(), owner, kModeReadDenyWrite) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  FileSystem& fs = CurrentFileSystem();
  const std::string copy = path + ".rebuild~" + std::to_string(ProcessId());
  int32_t rc = CopyWholeFile(path, copy);
  if (rc != 0) {
    fs.Delete(copy);
    err << ErrorLineFor(rc) << '\n';
    return kExitUnreadable;
  }
  for (const std::string& name : names) {
    std::string error;
    rc = BuildTable(copy + std::string(kTableSeparator) + name, owner, out, &error);
    if (rc != 0) {
      err << "vnt rebuild: table " << name << ": " << error << "; " << path << " is unchanged\n";
      fs.Delete(copy);
      return rc == ERR_DUPLICATE_KEY ? kExitProblems : kExitUnreadable;
    }
  }
  rc = fs.Rename(copy, path);
  if (rc == 0) rc = fs.FlushDirectoryOf(path);
  if (rc != 0) {
    fs.Delete(copy);
    err << ErrorLineFor(rc) << '\n';
    return kExitUnreadable;
  }
  return kExitFine;
}

}  // namespace vantrose::vnt
