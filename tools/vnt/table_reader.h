// Reading a table of any file of the format through the engine entry, with
// the layout the file stores: the table is opened with a declaration that
// names no record, so the open reads the stored definition and the engine's
// descriptors are the file's own.
//
// Offers: TableReader (open, read in file or key order, the open state's
// descriptors and store), ListTableNames, EngineErrorLine and the owner
// text of encrypted files. Needs: the engine entry (engine/front), the
// table layer's descriptors, the error state of runtime/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/front/open_file_state.h"
#include "runtime/declared.h"

namespace vantrose::vnt {

// Access modes of the tool: reading denying nothing (so that a file that
// another program has open can be looked at), and the one writing mode of
// rebuild, which denies other writers.
inline constexpr int32_t kModeReadDenyNone = 0x40;
inline constexpr int32_t kModeReadWriteDenyWrite = 0x22;

// "Error: " and the text of the error code just posted; for a damaged file
// (90) the file-error message and its check code follow.
std::string EngineErrorLine();
// The same for a code that the tool posts itself.
std::string ErrorLineFor(int32_t code);

// The owner (password) text of encrypted files: from VANTROSE_OWNER, or,
// when a file needs one and standard input is a terminal, asked for once
// without echo. Never from the command line, where the process list would
// show it.
class OwnerText {
 public:
  OwnerText();
  // For tests: a fixed text and no prompt.
  explicit OwnerText(std::string text) : text_(std::move(text)), from_environment_(true) {}
  const std::string& text() const { return text_; }
  // Asks for the text when none was given and a terminal can answer; false
  // when no other text can be had.
  bool AskAgain(const std::string& file);

 private:
  std::string text_;
  bool from_environment_ = false;
  bool asked_ = false;
};

class TableReader {
 public:
  TableReader() = default;
  ~TableReader();
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // Opens `name` (FILE or FILE\!TABLE, as the engine takes names) with
  // `mode`. A file that cannot be read without an owner text is tried again
  // with the one `owner` can ask for. Answers 0 or the engine's error code,
  // which stays posted in the error state.
  int32_t Open(const std::string& name, OwnerText& owner, int32_t mode = kModeReadDenyNone);
  int32_t Close();
  bool is_open() const { return file_.state != nullptr && (file_.state->flags & FS_OPEN) != 0; }

  OpenFileState& state() const { return *file_.state; }
  const std::vector<FieldDescriptor>& fields() const { return file_.state->fields; }
  std::vector<KeyDescriptor>& keys() const { return file_.state->keys; }
  const std::vector<MemoDescriptor>& memos() const { return file_.state->memos; }
  // The resolved name the engine reports (file and table).
  const std::string& resolved_name() const { return file_.state->name; }

  // The key whose label or external name is `name` (letter case ignored,
  // with or without its "PREFIX:"), or none.
  KeyDescriptor* FindKey(const std::string& name) const;

  // Starts a sequence in file order (no key) or in the order of `key`.
  int32_t Start(KeyDescriptor* key = nullptr);
  // Reads the next record with its memos: 0, 33 after the last one, or an
  // error.
  int32_t Next();
  // The record just read, as the engine hands it to a program (text in the
  // ANSI code page), and its number.
  std::span<const uint8_t> record() const;
  uint32_t record_number() const { return file_.state->current_record; }
  // RECORDS(file): the table's data statistics count.
  uint32_t Records();

  // Runs an operation of the entry on the open table (rebuild).
  int32_t Call(int32_t operation, int32_t cell = 0);
  // The same for an operation that takes a key of the table.
  int32_t CallOnKey(int32_t operation, KeyDescriptor& key);

 private:
  int32_t OpenOnce(int32_t mode);
  // Declared keys pointing at the open state's descriptors, so that key
  // operations can name them through the entry.
  void BindKeys();

  std::string name_;
  std::string owner_text_;
  DeclaredFile file_;
  std::vector<uint8_t> buffer_;
  std::vector<DeclaredKey> declared_keys_;
};

// The store of a whole file, held open for reading with deny none (for the
// verbs that look at the file rather than one table).
class FileHold {
 public:
  FileHold() = default;
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  // Opens the file that `file` names (a table part is ignored). Answers 0
  // or the error, posted.
  int32_t Open(const std::string& file, OwnerText& owner);
  FileStore& store() const { return *store_; }
  const std::string& path() const { return path_; }

 private:
  FileStore* store_ = nullptr;
  std::string path_;
};

// The names of the tables in the file that `file` names (the table part of
// the name, if any, is ignored), in the file's order (byte order of the
// names). Answers 0 or an engine error code, posted.
int32_t ListTableNames(const std::string& file, OwnerText& owner, std::vector<std::string>* names);
int32_t ListTableNames(FileHold& file, std::vector<std::string>* names);

// Runs `reads` (direct reads of the store, outside any entry call) so that
// a corruption report unwinds to here: answers 0, or 90 posted with the
// file-error pair. The store's access ends afterwards, so that no reader
// lock is kept between two such runs.
int32_t ReadGuarded(FileStore& store, const std::function<void()>& reads);

// The words of a statistics record: count and second word; false when the
// table has none for `subject` (0xF3 for the data, else a key number).
bool ReadStatisticsWords(TableReader& table, uint8_t subject, uint32_t* count, uint32_t* second);

}  // namespace vantrose::vnt
