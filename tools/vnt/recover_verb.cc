// vnt recover: salvages every record that a damaged table file still holds
// into a new file (engine/storage/page_scan.h finds the pages, salvage.h decides
// and settles), builds its keys, and tells what happened: a summary on
// standard output and every damaged range and every stale, doubtful,
// orphan, dropped or lost item in OUT.recovered.txt.
//
// The damaged file is never written: it is read through the file layer with
// read access (its owner text deciphering each block wherever it lies); its
// header and a pending log are judged by a store in reader mode, which reads
// through a log that stands and never finishes or drops one. Every lock
// taken is released when the verb ends.
//
// The new file is made under a temporary name beside OUT, with the damaged
// file's permissions (its owner may write it), enciphered with the same
// owner text, and renamed to OUT only when it is complete, never over a
// file that exists.

#include <algorithm>
#include <cctype>

#include "engine/front/path_names.h"
#include "engine/front/operations.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/control_file.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/os_file.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "engine/storage/page_scan.h"
#include "tools/vnt/progress_line.h"
#include "tools/vnt/salvage.h"
#include "tools/vnt/table_reader.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

constexpr uint32_t kReadDenyNone = OPEN_READ_ONLY | OPEN_DENY_NONE;
constexpr uint32_t kCreateAlone = OPEN_PRIVATE_CREATE | OPEN_READ_WRITE | OPEN_DENY_ALL;
constexpr uint32_t kOwnerMayWrite = 0200;

// Runs `work` so that engine reports unwind to here: false with the report
// in *unwind.
template <typename Work>
bool Guarded(Work&& work, CorruptionUnwind* unwind) {
  const bool marked = EngineOperationInProgress();
  MarkEngineOperationInProgress();
  bool done = true;
  try {
    work();
  } catch (const CorruptionUnwind& caught) {
    *unwind = caught;
    done = false;
  }
  if (!marked) ClearEngineOperationInProgress();
  return done;
}

std::string UnwindText(const CorruptionUnwind& unwind) {
  return unwind.write_error != 0 ? ErrorLineFor(unwind.write_error)
                                 : "Error: check " + std::to_string(unwind.code) + " failed";
}

// The report beside OUT, written under a temporary name and put in place
// once the new file is.
class ReportFile {
 public:
  ReportFile(std::string path, FilePermissions permissions)
      : path_(std::move(path)), temporary_(path_ + "~" + std::to_string(ProcessId())) {
    FileSystem& fs = CurrentFileSystem();
    fs.Delete(temporary_);
    FileOpenRequest request;
    request.write = true;
    request.create = permissions;
    error_ = fs.Open(temporary_, request, &handle_);
  }
  ~ReportFile() {
    Close();
    if (!placed_) CurrentFileSystem().Delete(temporary_);
  }
  void Line(const std::string& line) {
    buffer_ += line;
    buffer_ += '\n';
    if (buffer_.size() >= (64 << 10)) Write();
  }
  // Puts the report in place: 0 or the error.
  int32_t Place() {
    Write();
    Close();
    if (error_ == 0) error_ = CurrentFileSystem().Rename(temporary_, path_);
    placed_ = error_ == 0;
    return error_;
  }
  const std::string& path() const { return path_; }

 private:
  void Write() {
    if (error_ == 0 && !buffer_.empty()) {
      size_t done = 0;
      error_ = CurrentFileSystem().WriteAt(handle_, written_, buffer_.data(), buffer_.size(), &done);
      written_ += done;
    }
    buffer_.clear();
  }
  void Close() {
    if (handle_ != kNoFile) CurrentFileSystem().Close(handle_);
    handle_ = kNoFile;
  }
  std::string path_;
  std::string temporary_;
  FileHandle handle_ = kNoFile;
  int32_t error_ = 0;
  uint64_t written_ = 0;
  std::string buffer_;
  bool placed_ = false;
};

bool NamedAsControlFile(const std::string& path) {
  const std::string base = path.substr(path.rfind('/') + 1);
  return base.size() == kControlFileName.size() &&
         std::equal(base.begin(), base.end(), kControlFileName.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A control file's records are transaction identifiers: 4-byte keys with no
// data, and no table names.
bool HoldsIdentifiersOnly(FileStore& store) {
  bool identifiers = false;
  CorruptionUnwind unwind;
  Guarded(
      [&] {
        const RecordNode* first = FindNext(store, KeyBytes());
        const uint8_t names[] = {KIND_TABLE_NAME};
        identifiers = first != nullptr && first->key_length() == 4 && first->total_length() == 4 &&
                      FindNext(store, KeyBytes(names, 1)) == nullptr;
      },
      &unwind);
  return identifiers;
}

// Whether the pending log from log start to log end lies whole in the file:
// log copies and the header copy back to back, the header copy last.
bool LogWhole(const ScanIndex& index, const FileHeader& header) {
  uint64_t at = header.log_start;
  auto image = std::lower_bound(index.images.begin(), index.images.end(), at,
                                [](const FoundImage& found, uint64_t offset) { return found.offset < offset; });
  // Bounded: each turn moves to the next image found.
  for (; image != index.images.end() && image->offset == at && at < header.log_end; ++image) {
    at += image->slot;
    if (image->kind == ImageClass::kHeaderCopy) return at == header.log_end;
  }
  return false;
}

struct Input {
  OsFile file;
  FileStore judge;  // the header and pending log as a reader sees them
  bool judge_open = false;
  FileHeader raw;   // the header at offset 0 as it reads
  HeaderBasis basis;
};

// Opens the damaged file and decides what its header and log say.
int32_t OpenInput(const std::string& path, const std::string& owner, Input* input) {
  if (int32_t rc = OsOpen(input->file, path, kReadDenyNone, owner); rc != 0) return rc;
  FileImageSource source(input->file);
  std::vector<uint8_t> block(kHeaderSize);
  FileHeader& raw = input->raw;
  const bool header_read = source.ReadAt(0, block.data(), kHeaderSize) == kHeaderSize;
  if (header_read) raw = DecodeHeader(block.data());
  input->basis.counter_readable = header_read && raw.has_signature();
  input->basis.counter = raw.sequence;

  CorruptionUnwind unwind;
  int32_t opened = -1;
  Guarded([&] { opened = StoreOpen(input->judge, path, kReadDenyNone, owner); }, &unwind);
  input->judge_open = opened == 0;
  const bool pending = header_read && raw.log_start != raw.log_end;
  if (input->judge_open) {
    FileStore& judge = input->judge;
    input->basis.usable = true;
    // A log that stands gives the store its logged header (a change count
    // above the marked one's); a dropped one leaves the marked header.
    if (pending && judge.header.change_count != raw.change_count) {
      input->basis.header = judge.header;
      input->basis.read_offset = [&judge](uint32_t home) { return uint64_t(judge.cache.ReadOffsetOf(home)); };
      input->basis.log = "a pending commit log stands: its pages are read from the log";
    } else {
      input->basis.header = raw;
      input->basis.read_offset = [](uint32_t home) { return uint64_t(home); };
      if (pending) input->basis.log = "dropped";  // why: once the scan has seen the log
    }
  } else if (header_read && HeaderUsable(raw)) {
    input->basis.usable = true;
    input->basis.header = raw;
    input->basis.read_offset = [](uint32_t home) { return uint64_t(home); };
    if (pending) {
      input->basis.log = "a pending commit log could not be decided (" + ErrorLineFor(opened) +
                         "): the state before it is recovered";
    }
  }
  return 0;
}

void CloseInput(Input& input) {
  if (input.judge_open) {
    CorruptionUnwind unwind;
    Guarded([&] { StoreClose(input.judge); }, &unwind);
    input.judge_open = false;
  }
  OsClose(input.file);
}

bool AnyLeaf(const ScanIndex& index) {
  return std::any_of(index.images.begin(), index.images.end(),
                     [](const FoundImage& image) { return image.kind == ImageClass::kPage && image.level == 0; });
}

// The tables of the template file, read through its store.
int32_t OpenTemplate(FileHold& hold, const std::string& name, OwnerText& owner, std::vector<TemplateTable>* tables) {
  std::vector<std::string> names;
  if (int32_t rc = hold.Open(name, owner); rc != 0) return rc;
  if (int32_t rc = ListTableNames(hold, &names); rc != 0) return rc;
  return ReadGuarded(hold.store(), [&] {
    for (const std::string& table : names) {
      std::vector<uint8_t> key{KIND_TABLE_NAME};
      key.insert(key.end(), table.begin(), table.end());
      const RecordNode* record = FindExact(hold.store(), KeyBytes(key.data(), key.size()));
      if (record == nullptr || record->data().size() != 4) continue;
      tables->push_back(TemplateTable{LoadBE32(record->data().data()), table, &hold.store()});
    }
  });
}

// Builds the keys of every table of the new file (every key but the INDEX
// keys, from record 1). A table whose records break a unique key keeps
// that key incomplete and is listed.
int32_t BuildKeys(const std::string& path, const std::string& owner_text, SalvageOutcome& outcome,
                  ReportFile& report, std::string* error) {
  for (const TableOutcome& table : outcome.tables) {
    OwnerText owner(owner_text);
    TableReader reader;
    int32_t rc = reader.Open(path + std::string(kTableSeparator) + table.name, owner, kModeReadWriteDenyWrite);
    if (rc == 0) rc = reader.Call(op::BUILDfile);
    if (rc == ERR_DUPLICATE_KEY) {
      ++outcome.problems;
      report.Line("doubtful: table \"" + table.name + "\": records share a value of a key without duplicates; " +
                  "that key is left incomplete (vnt check lists it)");
      rc = 0;
    }
    if (rc != 0) {
      *error = EngineErrorLine();
      return rc;
    }
    if (int32_t closed = reader.Close(); closed != 0) {
      *error = EngineErrorLine();
      return closed;
    }
  }
  return 0;
}

void Summarize(const std::string& input, const std::string& output, const HeaderBasis& basis,
               const SalvageOutcome& outcome, const std::string& report, std::ostream& out) {
  out << "Recovered " << input << " into " << output << "\n";
  out << "  pages found: " << outcome.pages << " (" << outcome.live_leaves << " live leaves, " << outcome.stale_pages
      << " stale)\n";
  out << "  damaged ranges: " << outcome.damaged_ranges << "\n";
  out << "  log remnant blocks: " << outcome.remnant_blocks << "\n";
  out << "  file header: " << (basis.usable ? "usable" : "not usable; every page found counts") << "\n";
  if (!basis.log.empty()) out << "  " << basis.log << "\n";
  for (const TableOutcome& table : outcome.tables) {
    out << "  table \"" << table.name << "\" (" << table.number << "): " << table.records << " record"
        << (table.records == 1 ? "" : "s") << " recovered";
    if (table.statistics_survived) out << "; the file said " << table.statistics_count;
    if (table.definition_from == "template") out << "; definition from the template";
    if (table.definition_from == "recovered") out << "; definition lost: one text field";
    out << "\n";
  }
  if (outcome.template_suggested) {
    out << "  A table lost its definition: run again with --template GOOD, GOOD being any catalogue\n"
           "  of the same version, to give it back its fields and keys.\n";
  }
  out << "  " << outcome.problems << " item" << (outcome.problems == 1 ? "" : "s") << " listed in " << report
      << "\n";
}

}  // namespace

int RecoverVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  FileSystem& fs = CurrentFileSystem();
  std::string input_path;
  if (int32_t rc = ResolveFullPath(line.positional[0], kDefaultExtension, false, &input_path); rc != 0) {
    err << ErrorLineFor(rc) << '\n';
    return kExitUsage;
  }
  const std::string output = AbsolutePath(fs, line.positional[1]);
  // Decision: a control file given as DAMAGED is a wrong command line (2);
  // an OUT that exists or is the input is a new file that cannot be
  // written (3).
  if (NamedAsControlFile(input_path)) {
    err << "vnt recover: " << input_path << " is a transaction control file, not a table file\n";
    return kExitUsage;
  }
  if (SameFile(fs, input_path, output) || fs.Exists(output)) {
    err << "vnt recover: " << output << (SameFile(fs, input_path, output) ? " is the damaged file" : " exists")
        << "; the records go into a new file\n";
    return kExitUnreadable;
  }

  OwnerText owner;
  auto input = std::make_unique<Input>();
  ScanIndex index;
  // Bounded: a second turn only with an owner text asked for once.
  for (;;) {
    if (int32_t rc = OpenInput(input_path, owner.text(), input.get()); rc != 0) {
      err << ErrorLineFor(rc) << '\n';
      return kExitUnreadable;
    }
    if (input->judge_open && HoldsIdentifiersOnly(input->judge)) {
      CloseInput(*input);
      err << "vnt recover: " << input_path << " is a transaction control file, not a table file\n";
      return kExitUsage;
    }
    FileImageSource source(input->file);
    {
      ProgressLine progress("Scanning byte #:");
      index = ScanImages(source, [&](uint64_t at) { progress.Show(at, source.size()); });
    }
    if (AnyLeaf(index) || input->basis.counter_readable) break;
    CloseInput(*input);
    if (!owner.AskAgain(input_path)) {
      err << "vnt recover: no page of " << input_path
          << " passed the checks (not a table file, or an enciphered one read without its owner text)\n";
      return kExitUnreadable;
    }
    input = std::make_unique<Input>();
  }
  if (!AnyLeaf(index)) {
    CloseInput(*input);
    err << "vnt recover: no page of " << input_path << " passed the checks\n";
    return kExitUnreadable;
  }
  HeaderBasis& basis = input->basis;
  if (basis.log == "dropped") {
    basis.log = LogWhole(index, input->raw)
                    ? "a pending commit log was rolled back by its transaction's control file: the state before it is recovered"
                    : "a pending commit log is cut short or broken: the state before it is recovered";
  }

  FileHold template_hold;
  std::vector<TemplateTable> templates;
  if (line.Has("template")) {
    if (OpenTemplate(template_hold, line.Option("template"), owner, &templates) != 0) {
      err << EngineErrorLine() << " (the template " << line.Option("template") << ")\n";
      CloseInput(*input);
      return kExitUnreadable;
    }
  }

  const FilePermissions permissions{PermissionsForCopyOf(fs, input_path).bits | kOwnerMayWrite};
  const std::string temporary = output + ".recover~" + std::to_string(ProcessId());
  ReportFile report(output + ".recovered.txt", permissions);
  report.Line("vnt recover " + input_path + " -> " + output);
  if (!basis.log.empty()) report.Line("log: " + basis.log);

  fs.Delete(temporary);
  SalvageOutcome outcome;
  CorruptionUnwind unwind;
  bool salvaged = false;
  {
    FileStore target;
    int32_t rc = 0;
    {
      ScopedCreatePermissions as_source(permissions);
      salvaged = Guarded([&] { rc = StoreOpen(target, temporary, kCreateAlone, owner.text()); }, &unwind) && rc == 0;
    }
    if (salvaged) {
      FileImageSource source(input->file);
      salvaged = Guarded(
          [&] {
            if (int32_t entered = EnterWriteMode(target); entered != 0) ReportWriteFailure(entered);
            outcome = RunSalvage(source, index, basis, templates, target,
                                 [&](const std::string& text) { report.Line(text); });
            if (int32_t closed = StoreClose(target); closed != 0) ReportWriteFailure(closed);
          },
          &unwind);
    } else if (rc != 0) {
      unwind.write_error = rc;
    }
    if (!salvaged) {
      Guarded([&] { Abandon(target); StoreClose(target); }, &unwind);
    }
  }
  if (template_hold.path().size() != 0) {
    CorruptionUnwind ignored;
    Guarded([&] { EndAccess(template_hold.store()); }, &ignored);
  }
  CloseInput(*input);
  if (!salvaged) {
    fs.Delete(temporary);
    err << UnwindText(unwind) << " (writing " << output << ")\n";
    return kExitUnreadable;
  }
  // The index of the pages found is not needed for the key build.
  index = ScanIndex();
  std::string error;
  if (BuildKeys(temporary, owner.text(), outcome, report, &error) != 0) {
    fs.Delete(temporary);
    err << error << " (building the keys of " << output << ")\n";
    return kExitUnreadable;
  }
  int32_t rc = fs.RenameNoReplace(temporary, output);
  if (rc == 0) rc = fs.FlushDirectoryOf(output);
  if (rc == 0) rc = report.Place();
  if (rc != 0) {
    fs.Delete(temporary);
    err << ErrorLineFor(rc) << " (writing " << output << ")\n";
    return kExitUnreadable;
  }
  Summarize(input_path, output, basis, outcome, report.path(), out);
  return outcome.problems != 0 || outcome.damaged_ranges != 0 ? kExitProblems : kExitFine;
}

}  // namespace vantrose::vnt
