/*
 * Opens tables through the engine entry with a declaration that names no record layout, so the
 * engine reads the stored definition, and reads a file's store directly for table names and
 * statistics records. TableReader::Open fills the declaration in OpenOnce, tries once more with an
 * owner text that OwnerText asks for when the header does not read, and then binds declared keys
 * to the open state's key descriptors, which CallOnKey picks by key number. FileHold acquires a
 * store from the process-wide registry and releases it when destroyed. Direct store reads run
 * inside ReadGuarded, which turns a corruption unwind into a posted ERR_FILE_SYSTEM. Every entry
 * call clears the error state first and answers Errors().code.
 */
#include "tools/vnt/table_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/front/engine_entry.h"
#include "engine/front/open_file_registry.h"
#include "engine/front/operations.h"
#include "engine/front/path_names.h"
#include "engine/storage/commit.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "platform/hidden_input.h"
#include "runtime/error_state.h"

namespace vantrose::vnt {
namespace {

// A table's record is at most this long (the stored definition's limit),
// so one buffer of it serves every table the open may read.
constexpr size_t kRecordBufferSize = 15000;

std::string Trimmed(std::string_view text) { return std::string(TrimBlanks(text)); }

// Names of different lengths never match. Each byte is cast to unsigned char before toupper, since
// passing a negative char to toupper is undefined.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The name without a "PREFIX:" in front.
std::string_view WithoutPrefix(std::string_view name) {
  // Only the first colon splits the name: "A:B:C" gives "B:C", and a name without a colon comes
  // back whole.
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

int32_t ReadGuarded(FileStore& store, const std::function<void()>& reads) {
  // Remembers whether an engine operation was already marked, so that a nested run leaves the mark
  // for its outer caller and only the outermost run clears it.
  const bool marked = EngineOperationInProgress();
  MarkEngineOperationInProgress();
  int32_t result = 0;
  try {
    reads();
    EndAccess(store);
  } catch (const CorruptionUnwind& unwind) {
    // The unwind's numeric code becomes the file-error code text and its message the file-error
    // message, which EngineErrorLine reads back.
    SetFileErrorPair(std::to_string(unwind.code), unwind.message);
    PostError(ERR_FILE_SYSTEM);
    result = ERR_FILE_SYSTEM;
  }
  if (!marked) ClearEngineOperationInProgress();
  return result;
}

std::string EngineErrorLine() {
  // A file-system error with message "bad page" and code "12" gives "Error: <text> (bad page,
  // check 12)". A blank message adds nothing, even when a code is present.
  std::string line = "Error: " + ErrorText();
  if (Errors().code == ERR_FILE_SYSTEM) {
    const std::string message = Trimmed(Errors().file_error_message);
    const std::string code = Trimmed(Errors().file_error_code);
    if (!message.empty()) line += " (" + message + (code.empty() ? "" : ", check " + code) + ")";
  }
  return line;
}

std::string ErrorLineFor(int32_t code) {
  PostError(code);
  return EngineErrorLine();
}

OwnerText::OwnerText() {
  // An empty value still counts as given, so AskAgain never prompts and the text stays empty.
  if (const char* given = std::getenv("VANTROSE_OWNER"); given != nullptr) {
    text_ = given;
    from_environment_ = true;
  }
}

bool OwnerText::AskAgain(const std::string& file) {
  // The prompt happens at most once per OwnerText, so a later file that fails the same way is not
  // asked about. A failed read also uses up that one ask.
  if (from_environment_ || asked_) return false;
  asked_ = true;
  std::string answer;
  if (!ReadHiddenLine("Owner text of " + file + ": ", &answer)) return false;
  text_ = std::move(answer);
  return true;
}

TableReader::~TableReader() { Close(); }

int32_t TableReader::Open(const std::string& name, OwnerText& owner, int32_t mode) {
  name_ = name;
  owner_text_ = owner.text();
  // The buffer is zeroed at the largest record size on every open, before the stored record length
  // is known.
  buffer_.assign(kRecordBufferSize, 0);
  int32_t rc = OpenOnce(mode);
  // A file whose header does not read as one is either damaged or
  // enciphered with an owner text that was not given.
  if (rc == ERR_INVALID_DATA_FILE && owner.AskAgain(SplitTableName(name).file)) {
    owner_text_ = owner.text();
    rc = OpenOnce(mode);
  }
  // Keys are bound only after a successful open, because only then does the state hold the
  // descriptors they point at.
  if (rc == 0) BindKeys();
  return rc;
}

int32_t TableReader::OpenOnce(int32_t mode) {
  // Resetting the declaration drops the state pointer and the attributes of any earlier attempt,
  // so the retry starts from nothing.
  file_ = DeclaredFile{};
  file_.label = "VNT";
  file_.entry = EngineEntry;
  file_.name = DeclaredText{name_.c_str(), TEXT_ZERO_TERMINATED};
  file_.owner = DeclaredText{owner_text_.c_str(), TEXT_ZERO_TERMINATED};
  // The file is declared encrypted only when an owner text is at hand, so an empty text opens the
  // file as plain.
  if (!owner_text_.empty()) file_.attributes |= DECL_ENCRYPT;
  // No record layout and no record length: the open reads the file's own.
  file_.record_length = 0;
  file_.record_buffer = buffer_.data();
  return Call(op::OPEN, mode);
}

void TableReader::BindKeys() {
  std::vector<KeyDescriptor>& keys = file_.state->keys;
  // declared_keys_ follows the order of the state's keys. CallOnKey indexes it by key.number
  // through at(), which throws std::out_of_range when that number is not a position in this
  // vector.
  declared_keys_.assign(keys.size(), DeclaredKey{});
  for (size_t k = 0; k < keys.size(); ++k) {
    declared_keys_[k].descriptor = &keys[k];
    declared_keys_[k].file = &file_;
    declared_keys_[k].label = keys[k].label;
  }
}

int32_t TableReader::Close() {
  // With nothing open the engine is not called and 0 is answered, so the destructor may run after
  // a failed open or none at all.
  if (file_.state == nullptr) return 0;
  // The declared keys point into the state's descriptors, so they are dropped before the close.
  declared_keys_.clear();
  return Call(op::CLOSE);
}

int32_t TableReader::Call(int32_t operation, int32_t cell) {
  EngineArgs args;
  args.cells[0] = cell;
  // The error state is cleared first so that the code answered belongs to this call alone.
  ClearError();
  EngineEntry(operation, file_, args);
  return Errors().code;
}

KeyDescriptor* TableReader::FindKey(const std::string& name) const {
  for (KeyDescriptor& key : keys()) {
    // The label is tried before the external name, and the first key in the state's order that
    // matches wins. For example, "CUS:KEYNAME" matches "keyname" through its part after the colon.
    for (std::string_view candidate : {std::string_view(key.label), std::string_view(key.external_name)}) {
      if (candidate.empty()) continue;
      if (SameNameIgnoringCase(candidate, name) || SameNameIgnoringCase(WithoutPrefix(candidate), name)) {
        return &key;
      }
    }
  }
  return nullptr;
}

int32_t TableReader::CallOnKey(int32_t operation, KeyDescriptor& key) {
  EngineArgs args;
  args.key = &declared_keys_.at(key.number);
  ClearError();
  EngineEntry(operation, file_, args);
  return Errors().code;
}

int32_t TableReader::Start(KeyDescriptor* key) {
  return key == nullptr ? Call(op::SETfile) : CallOnKey(op::SETkey, *key);
}

int32_t TableReader::Next() { return Call(op::NEXT); }

std::span<const uint8_t> TableReader::record() const {
  // The span's length is the table's stored record length, not the buffer's size.
  return {buffer_.data(), file_.state->record_length};
}

uint32_t TableReader::Records() {
  EngineArgs args;
  ClearError();
  // The entry's return value is the count itself; an error is left in the error state and not
  // reported here.
  return static_cast<uint32_t>(EngineEntry(op::RECORDSfile, file_, args));
}

FileHold::~FileHold() {
  if (store_ != nullptr) OpenFileRegistry::Instance().Release(store_);
}

int32_t FileHold::Open(const std::string& file, OwnerText& owner) {
  ClearError();
  if (int32_t rc = ResolveFullPath(SplitTableName(file).file, kDefaultExtension, false, &path_); rc != 0) {
    PostError(rc);
    return rc;
  }
  OpenFileRegistry& registry = OpenFileRegistry::Instance();
  int32_t rc = registry.Acquire(path_, owner.text(), kModeReadDenyNone, &store_);
  // The store from the first acquire is released before acquiring again with the new owner text.
  if (rc == ERR_INVALID_DATA_FILE && owner.AskAgain(path_)) {
    registry.Release(store_);
    store_ = nullptr;
    rc = registry.Acquire(path_, owner.text(), kModeReadDenyNone, &store_);
  }
  if (rc != 0) {
    // The acquire may have set store_ even when it failed; releasing it and clearing the pointer
    // keeps the destructor from releasing it a second time.
    registry.Release(store_);
    store_ = nullptr;
    PostError(rc);
    return rc;
  }
  // Later corruption reports name this path.
  SetCorruptionFile(path_);
  return 0;
}

int32_t ListTableNames(FileHold& file, std::vector<std::string>* names) {
  names->clear();
  FileStore& store = file.store();
  return ReadGuarded(store, [&] {
    // The walk starts from a probe holding only the kind byte. Each found key becomes the next
    // probe, and the walk ends at an empty key or one of another kind. The name is the key after
    // its kind byte: the bytes {KIND_TABLE_NAME, 'A', 'B'} give "AB".
    std::vector<uint8_t> probe{KIND_TABLE_NAME};
    for (;;) {
      RecordNode* record = FindNext(store, KeyBytes(probe.data(), probe.size()));
      if (record == nullptr || record->key_length() == 0 || record->key()[0] != KIND_TABLE_NAME) break;
      const KeyBytes key = record->key();
      names->emplace_back(reinterpret_cast<const char*>(key.data()) + 1, key.size() - 1);
      probe.assign(key.begin(), key.end());
    }
  });
}

int32_t ListTableNames(const std::string& file, OwnerText& owner, std::vector<std::string>* names) {
  names->clear();
  FileHold hold;
  if (int32_t rc = hold.Open(file, owner); rc != 0) return rc;
  return ListTableNames(hold, names);
}

bool ReadStatisticsWords(TableReader& table, uint8_t subject, uint32_t* count, uint32_t* second) {
  OpenFileState& state = table.state();
  bool found = false;
  // ReadGuarded's code is not kept. After a corruption, found stays false and the error stays
  // posted.
  ReadGuarded(*state.store, [&] {
    uint8_t key[kStatisticsKeyLength];
    StatisticsKey(key, state.table_number, subject);
    const RecordNode* record = FindExact(*state.store, KeyBytes(key, sizeof key));
    // A record shorter than kStatisticsDataLength counts as none.
    if (record == nullptr || record->data().size() < kStatisticsDataLength) return;
    *count = LoadLE32(record->data().data());
    *second = LoadLE32(record->data().data() + 4);
    found = true;
  });
  return found;
}

}  // namespace vantrose::vnt
