#include "runtime/declared_file_list.h"

#include <algorithm>
#include <vector>

#include "platform/error_codes.h"
#include "runtime/declared.h"

namespace vantrose {
namespace {

// The engine's CLOSE operation (runtime sits below the engine and cannot see
// its operation table).
constexpr int32_t kCloseOperation = 7;

struct Listed {
  DeclaredFile* file;
  uint32_t mode;
  bool opened;  // a successful OPEN or SHARE recorded its mode
  int32_t logging = 0;  // the transaction logging value
};

// Invariant: each file at most once; opened files in the order of their last
// successful OPEN, the most recent last.
std::vector<Listed>& List() {
  static std::vector<Listed> list;
  return list;
}

TransactionLogger& Logger() {
  static TransactionLogger logger = nullptr;
  return logger;
}

std::vector<Listed>::iterator Find(const DeclaredFile* file) {
  std::vector<Listed>& list = List();
  return std::find_if(list.begin(), list.end(),
                      [file](const Listed& r) { return r.file == file; });
}

}  // namespace

void RegisterDeclaredFile(DeclaredFile* file) {
  auto it = Find(file);
  if (it != List().end()) {
    *it = Listed{file, 0, false};
    return;
  }
  List().push_back(Listed{file, 0, false});
}

void UpdateDeclaredFileMode(DeclaredFile* file, uint32_t mode) {
  auto it = Find(file);
  int32_t logging = 0;
  if (it != List().end()) {
    logging = it->logging;
    List().erase(it);
  }
  List().push_back(Listed{file, mode, true, logging});
}

void ForgetDeclaredFile(DeclaredFile* file) {
  auto it = Find(file);
  if (it != List().end()) List().erase(it);
}

TransactionLogger SetTransactionLogger(TransactionLogger logger) {
  const TransactionLogger previous = Logger();
  Logger() = logger;
  return previous;
}

int32_t SetTransactionLogging(DeclaredFile* file, int32_t value) {
  auto it = Find(file);
  if (it == List().end()) return ERR_CANNOT_LOG;
  if (Logger() != nullptr && !Logger()(*file, value)) return ERR_CANNOT_LOG;
  it->logging = value;
  return 0;
}

int32_t TransactionLogging(const DeclaredFile* file) {
  auto it = Find(file);
  return it != List().end() ? it->logging : 0;
}

bool IsDeclaredFileRegistered(const DeclaredFile* file) { return Find(file) != List().end(); }

void CloseAllDeclaredFiles() {
  // CLOSE makes the engine forget the file, which changes the list while
  // we walk it: work from a snapshot, most recently opened first.
  std::vector<DeclaredFile*> open;
  for (const Listed& r : List()) {
    if (r.opened) open.push_back(r.file);
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    DeclaredFile* file = *it;
    if (!IsDeclaredFileRegistered(file) || file->entry == nullptr) continue;
    file->entry(kCloseOperation, *file, EngineArgs{});
    // A CLOSE that failed leaves the file listed; the program is ending
    // and there is nobody left to tell, so it is not retried.
  }
}

}  // namespace vantrose
