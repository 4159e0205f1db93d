#include "app/conversion.h"

#include <string>

#include "app/adjusted_money.h"
#include "app/assign_record.h"
#include "app/backup_path.h"
#include "app/check_error.h"
#include "app/count_picture.h"
#include "app/declarations.h"
#include "app/failure_findings.h"
#include "app/plain_words.h"
#include "app/progress_window.h"
#include "app/same_file.h"
#include "engine/front/engine_entry.h"
#include "engine/front/operations.h"
#include "engine/front/path_names.h"
#include "engine/front/table_check.h"
#include "engine/storage/os_file.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "runtime/error_state.h"
#include "runtime/declared_file_list.h"
#include "runtime/string_stack.h"

namespace vantrose {
namespace {

constexpr std::string_view kFilters = "Cratewise|*.crz|ALL|*.*";

// Answers the operation's result value (a record number for POINTERfile).
int32_t Issue(int32_t operation, DeclaredFile& file, int32_t argument = 0) {
  EngineArgs args;
  args.cells[0] = argument;
  return file.entry(operation, file, args);
}

// CheckError with the plain words for what the failed `step` met.
int32_t CheckStep(UserInterface& ui, ConversionStep step) {
  if (Errors().code == 0) return 0;
  return CheckError(ui, PlainWords(ExamineFailure(step)));
}

// CheckError with the plain words for the error alone: a step on files that
// are open, which nothing further needs examining for.
int32_t CheckOpenStep(UserInterface& ui) {
  if (Errors().code == 0) return 0;
  return CheckError(ui, PlainWords({Errors().code, Finding::kNone}));
}

// The permissions of the catalogue being converted; owner-only when they
// cannot be read.
FilePermissions SourcePermissions() {
  std::string path;
  if (ResolveFilePath(FileNameOf(SourceName), &path) != 0) return kOwnerOnly;
  return PermissionsForCopyOf(CurrentFileSystem(), path);
}

// Decision: the converted catalogue gets the source's permissions and, in
// addition, write permission for its owner. CREATE closes the new file and
// the conversion then opens it for writing: made from a catalogue that its
// owner may only read (read-only, or copied off read-only media) with the
// source's bits alone, the target could not be opened and nothing would be
// converted. Nobody but the owner gains anything, so the target is still no
// more readable than its source.
FilePermissions TargetPermissions(FilePermissions source) {
  constexpr uint32_t kOwnerMayWrite = 0200;
  return FilePermissions{source.bits | kOwnerMayWrite};
}

// The dialog's answer is not used: a cancelled dialog leaves the variable as
// it was and the engine reports the unusable name when it is opened.
void AskFileName(UserInterface& ui, std::string_view title, FileDialogMode mode,
                 FileNameText& variable) {
  std::string text(variable.data(), variable.size());
  ui.FileDialog(title, kFilters, text, mode);
  SetFileName(variable, text);
}

}  // namespace

ConversionResult ConvertCatalogue(UserInterface& ui) {
  AskFileName(ui, "Select File to Convert", FileDialogMode::Open, SourceName);
  AskFileName(ui, "Select Coverted File Name", FileDialogMode::Save, TargetName);

  // A backup path too long for its variable is left blank rather than cut (a
  // cut path names some other file); COPY to no name does nothing. The copy's
  // outcome does not change the run: it goes on without a backup, and the
  // user is told so once the source has been opened.
  const std::string backup = BackupPath();
  const bool backup_fits = backup.size() < kFileNameLength;
  SetFileName(SourceNameBack, backup_fits ? backup : std::string());
  PushString(std::string(SourceNameBack.data(), SourceNameBack.size()));
  Issue(op::COPY, REELBIN1);
  std::string backup_failure;
  if (!backup_fits) {
    backup_failure = std::string(MessageText(ERR_INVALID_FILENAME)) + ".";
  } else if (Errors().code != 0) {
    // The system's text, then the words for an error that has none of its
    // own ("Unknown Error Posted : 112. The disk is full.").
    backup_failure = ErrorText() + ".";
    const std::string_view words = PlainWords({Errors().code, Finding::kNone});
    if (!words.empty()) backup_failure += " " + std::string(words);
  }

  SetLastOpenRefusal(OpenRefusal::kNone);
  Issue(op::OPEN, REELBIN1, kConversionOpenMode);
  // The source is only read. One that allows reading alone (made read-only,
  // or on read-only media) is opened again for reading, with the same
  // sharing; refused for any other reason, it is reported.
  if (Errors().code == ERR_ACCESS_DENIED && LastOpenRefusal() == OpenRefusal::kReadOnly) {
    Issue(op::OPEN, REELBIN1, kReadOnlySourceOpenMode);
  }
  ConversionResult result;
  if ((result.reported = CheckStep(ui, ConversionStep::kOpenSource)) != 0) return result;
  if (!backup_failure.empty()) {
    result.missing_backup = "No backup copy was made at " + backup + ": " + backup_failure;
  }
  Issue(op::SETfile, REELBIN1);

  // CREATE on the source's own file would empty the catalogue being
  // converted (and write into a file that the conversion only reads).
  if (NamesOnePhysicalFile(FileNameOf(SourceName), FileNameOf(TargetName))) {
    PostFileError(ERR_FILE_ALREADY_OPEN, &REELBIN2);
    result.reported = CheckError(ui, PlainWords({ERR_FILE_ALREADY_OPEN, Finding::kTargetIsSource}));
    return result;
  }
  // What is written from the source is made no more readable than the
  // source: the converted catalogue when CREATE makes its file (an existing
  // one, replaced in place, keeps its own permissions) and the list of
  // adjusted money values.
  const FilePermissions source_permissions = SourcePermissions();
  SetLastOpenRefusal(OpenRefusal::kNone);
  {
    ScopedCreatePermissions as_source(TargetPermissions(source_permissions));
    Issue(op::CREATE, REELBIN2);
  }
  if ((result.reported = CheckStep(ui, ConversionStep::kCreateTarget)) != 0) return result;
  SetLastOpenRefusal(OpenRefusal::kNone);
  Issue(op::OPEN, REELBIN2, kConversionOpenMode);
  if ((result.reported = CheckStep(ui, ConversionStep::kOpenTarget)) != 0) return result;
  AdjustedMoneyList adjusted(AdjustedMoneyListPath(FileNameOf(TargetName)),
                             std::string(FileNameOf(TargetName)), source_permissions);

  Issue(op::STREAM, REELBIN1);
  Issue(op::STREAM, REELBIN2);
  ui.OpenProgress(ProgressWindow());
  for (;;) {
    Issue(op::NEXT, REELBIN1);
    if (Errors().code == ERR_RECORD_NOT_AVAILABLE) break;
    // Any other failure of NEXT leaves IN:RECORD as it was; going on would
    // append the previous record again for as long as the failure lasts.
    if ((result.reported = CheckStep(ui, ConversionStep::kReadSource)) != 0) return result;
    const MoneyFieldSet misfits = AssignRecord();
    Issue(op::APPEND, REELBIN2);
    if ((result.reported = CheckOpenStep(ui)) != 0) return result;
    // Listed by the record's number in the catalogue being converted, which
    // the record just read is the current record of.
    if (misfits != 0) {
      adjusted.Add(static_cast<uint32_t>(Issue(op::POINTERfile, REELBIN1)), InRecord.data(), misfits);
    }
    ++Count;
    ui.RefreshProgress(FormatCountN8(Count));
  }
  // The commit and key build that follow take a while: the window shows the
  // final count during them, not the last one a throttled repaint caught.
  ui.ShowLatestProgress();

  // The target's commit, key build and close are tested: a full disk there
  // must not end the run looking like a success. The source was only read.
  Issue(op::FLUSH, REELBIN1);
  Issue(op::FLUSH, REELBIN2);
  if ((result.reported = CheckOpenStep(ui)) != 0) return result;
  Issue(op::BUILDfile, REELBIN2);
  if ((result.reported = CheckOpenStep(ui)) != 0) return result;
  Issue(op::CLOSE, REELBIN1);
  Issue(op::CLOSE, REELBIN2);
  if ((result.reported = CheckOpenStep(ui)) != 0) return result;

  // Read back what was written before saying it succeeded: a write that
  // the disk put in the wrong place reports nothing, and only reading the
  // whole target again finds it. A target that fails is left as it is, for
  // the user to look at.
  Issue(op::OPEN, REELBIN2, kCheckOpenMode);
  std::string found;
  if (Errors().code == 0 && REELBIN2.entry == &EngineEntry) {
    found = CheckOpenTable(REELBIN2, Count);
    if (!found.empty()) PostFileError(ERR_INVALID_DATA_FILE, &REELBIN2);
  }
  if (Errors().code != 0) {
    std::string words(PlainWords({Errors().code, Finding::kFailedCheck}));
    if (!found.empty()) words += " What the check found: " + found + ".";
    result.reported = CheckError(ui, words);
    return result;
  }
  Issue(op::CLOSE, REELBIN2);
  if ((result.reported = CheckOpenStep(ui)) != 0) return result;
  // Told only once the conversion is complete: after a failure the message
  // of the failure is the one that matters.
  adjusted.Finish();
  ReportAdjustedMoney(ui, adjusted);
  result.adjusted_records = adjusted.records();
  return result;
}

int RunConverter(UserInterface& ui) {
  StartProgram();
  const ConversionResult result = ConvertCatalogue(ui);
  if (!result.missing_backup.empty()) ui.Note(result.missing_backup);
  ui.CloseWindows();
  CloseAllDeclaredFiles();
  EngineShutDown();
  if (result.reported != 0) return kExitError;
  return result.adjusted_records != 0 ? kExitMoneyAdjusted : kExitConverted;
}

}  // namespace vantrose
