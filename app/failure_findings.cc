#include "app/failure_findings.h"

#include <string>

#include "app/declarations.h"
#include "engine/front/operations.h"
#include "engine/front/path_names.h"
#include "engine/storage/os_file.h"
#include "engine/storage/page_scan.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// Read access, deny none: the comparison must not stand in anyone's way.
constexpr int32_t kReadAloneMode = 0x40;

// The refusal of the open that failed with "Access Denied", as the system
// gave it. Reading alone is what the source needs; for the target a refusal
// of reading does not describe what was asked of it.
Finding FromRefusal(OpenRefusal refusal, ConversionStep step) {
  switch (refusal) {
    case OpenRefusal::kFolder: return Finding::kFolder;
    case OpenRefusal::kInUse: return Finding::kInUse;
    case OpenRefusal::kNoAccess:
      return step == ConversionStep::kOpenSource ? Finding::kMayNotRead : Finding::kNone;
    case OpenRefusal::kReadOnly:
    case OpenRefusal::kNone: return Finding::kNone;
  }
  return Finding::kNone;
}

// The source's stored definition against the version-3 layout: the engine
// compares them when it opens the source through that declaration.
Finding StoredLayout() {
  EngineArgs args;
  args.cells[0] = kReadAloneMode;
  ClearError();
  REELBIN1.entry(op::OPEN, SourceAsVersion3, args);
  const int32_t opened = Errors().code;
  if (opened == 0) REELBIN1.entry(op::CLOSE, SourceAsVersion3, EngineArgs{});
  if (opened == 0) return Finding::kAlreadyVersion3;
  return opened == ERR_INVALID_RECORD_DECL ? Finding::kNotVersion2 : Finding::kNone;
}

// True when the file that the engine opens for the declared `name` exists
// and holds no byte.
bool IsEmptyFile(std::string_view name) {
  std::string path;
  if (ResolveFilePath(name, &path) != 0) return false;
  FileSystem& fs = CurrentFileSystem();
  FileHandle handle = kNoFile;
  if (fs.Open(path, FileOpenRequest{}, &handle) != 0) return false;
  uint64_t size = 1;
  fs.FileSize(handle, &size);
  fs.Close(handle);
  return size == 0;
}

// How far into a file that does not open as a table file the converter
// looks for a whole page. Decision: a damaged catalogue keeps whole pages
// near its start (the smallest pages lie first), and a file of another kind
// of many gigabytes is not read through to find none.
constexpr uint64_t kDamageScanBytes = uint64_t{64} << 20;

// True when the file that the engine opens for the declared `name` holds a
// whole page of the table-file format: it is a table file whose header or
// pages are damaged, not a file of another kind.
bool IsDamagedTableFile(std::string_view name) {
  std::string path;
  if (ResolveFilePath(name, &path) != 0) return false;
  OsFile file;
  if (OsOpen(file, path, OPEN_READ_ONLY | OPEN_DENY_NONE, "") != 0) return false;
  FileImageSource source(file);
  return HoldsWholePage(source, kDamageScanBytes);
}

}  // namespace

Outcome ExamineFailure(ConversionStep step) {
  const ErrorState saved = Errors();
  const bool source = step == ConversionStep::kOpenSource;
  const std::string_view name = FileNameOf(source ? SourceName : TargetName);
  Outcome outcome{saved.code, Finding::kNone};
  switch (saved.code) {
    case ERR_ACCESS_DENIED: outcome.finding = FromRefusal(LastOpenRefusal(), step); break;
    // A blank name is a cancelled dialog, which needs no words; a name
    // within the limit was refused for another reason (a part of it longer
    // than the system allows), which these words would not describe.
    case ERR_INVALID_FILENAME:
      if (SplitTableName(name).file.size() >= kMaxFileName) outcome.finding = Finding::kPathTooLong;
      break;
    case ERR_INVALID_DATA_FILE:
      if (source) outcome.finding = IsDamagedTableFile(name) ? Finding::kDamaged : Finding::kNotACatalogue;
      break;
    case ERR_INVALID_RECORD_DECL:
      if (source) outcome.finding = StoredLayout();
      break;
    // A corruption or file-system error while the source is opened or read.
    case ERR_FILE_SYSTEM:
      if (step == ConversionStep::kReadSource) outcome.finding = Finding::kDamaged;
      if (source) outcome.finding = IsEmptyFile(name) ? Finding::kEmptyFile : Finding::kDamaged;
      break;
    default: break;
  }
  Errors() = saved;
  return outcome;
}

}  // namespace vantrose
