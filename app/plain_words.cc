#include "app/plain_words.h"

#include "platform/os_error.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

// An entry's code that stands for every error code: the finding alone
// decides (ERRORCODE is never 0 for a failed step).
constexpr int32_t kAnyCode = 0;

// One entry per outcome that has words. An outcome that is not listed gets
// none: the system's message stands alone.
struct Entry {
  int32_t code;
  Finding finding;
  std::string_view words;
};

constexpr Entry kEntries[] = {
    {ERR_INVALID_RECORD_DECL, Finding::kAlreadyVersion3,
     "This file is already a version-3 catalogue and needs no conversion."},
    {ERR_INVALID_RECORD_DECL, Finding::kNotVersion2,
     "This file is not a version-2 Cratewise catalogue: it holds a table of another layout. "
     "Choose the catalogue that version 2 of Cratewise uses."},
    {ERR_FILE_SYSTEM, Finding::kEmptyFile,
     "This file is empty: it holds no catalogue. Choose the catalogue itself, or a copy of it "
     "from a backup."},
    {ERR_INVALID_DATA_FILE, Finding::kNotACatalogue,
     "This file is not a catalogue (it is a file of some other kind). Choose a Cratewise "
     "catalogue (.crz)."},
    {kAnyCode, Finding::kDamaged,
     "The catalogue looks damaged: some of it cannot be read. \"vnt recover CATALOGUE NEW.crz\" "
     "salvages every record it still holds into a new file, which converts as any other; the "
     "catalogue itself is only read."},
    {ERR_ACCESS_DENIED, Finding::kFolder,
     "This is a folder, not a file. Choose the catalogue inside it."},
    {ERR_ACCESS_DENIED, Finding::kInUse,
     "Another program is using this file (the catalogue program, or a conversion that is still "
     "running). Close the file there first, then try again."},
    {ERR_ACCESS_DENIED, Finding::kMayNotRead,
     "You may not read this file: its permissions do not allow it. Ask its owner for access, or "
     "convert a copy that you may read."},
    {ERR_INVALID_FILENAME, Finding::kPathTooLong,
     "The full path of this file is longer than 260 characters. A shorter folder or file name "
     "will do."},
    {ERR_FILE_ALREADY_OPEN, Finding::kTargetIsSource,
     "The converted catalogue would take the place of the catalogue being converted. Choose "
     "another name for the converted file."},
    // Whatever the reading back met: the file did not open again, or its
    // walk found damage or other records than were converted.
    {kAnyCode, Finding::kFailedCheck,
     "The converted file failed its check: read back after the conversion, it does not hold what "
     "was written, so it cannot be trusted. It is left as it is for you to look at; the catalogue "
     "being converted is unchanged. Convert it again, to another disk if this one may be failing."},
};

}  // namespace

std::string_view PlainWords(const Outcome& outcome) {
  for (const Entry& entry : kEntries) {
    if ((entry.code == outcome.code || entry.code == kAnyCode) && entry.finding == outcome.finding) {
      return entry.words;
    }
  }
  // An error without a text of its own ("Unknown Error Posted : 112") is a
  // number of the operating system's: its description says in words what
  // happened ("The disk is full.").
  if (outcome.finding == Finding::kNone && MessageText(outcome.code).empty()) {
    return OsErrorDescription(outcome.code);
  }
  return {};
}

}  // namespace vantrose
