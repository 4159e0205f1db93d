#include "engine/storage/file_store.h"

#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/corruption.h"
#include "engine/storage/scope_guard.h"
#include "engine/storage/transaction_set.h"
#include "platform/error_codes.h"
#include "platform/invariant.h"

namespace vantrose {
namespace {

constexpr uint32_t kSharingDenials = 0x30;
constexpr uint32_t kLastSequence = 0xFDFFFFFF;  // keys from 0xFE on sort after every table

// StoreSync's answer for a header it cannot use (StoreOpen posts it as
// ERR_INVALID_DATA_FILE); an access lock it cannot take answers
// ERR_ACCESS_DENIED.
constexpr int32_t kSyncBadHeader = 1;

// Ends a StoreSync that failed after taking its access lock, so that a
// failed one holds nothing and the next one starts afresh.
int32_t AbandonSync(FileStore& store) {
  if (store.shared) OsUnlock(store.file, 0, store.access_lock_kind);
  store.in_access = false;
  return kSyncBadHeader;
}

}  // namespace

FileStore::~FileStore() { TxnForget(ProcessTransactionSet(), *this); }

int32_t StoreOpen(FileStore& store, std::string_view name, uint32_t mode,
                  std::string_view password) {
  store.access_lock_kind = LOCK_READER;
  store.shared = (mode & kSharingDenials) == 0;
  store.deny_write = (mode & kSharingDenials) == OPEN_DENY_WRITE;
  store.committed_state_seen = false;
  int32_t result = OsOpen(store.file, name, mode, password);
  if (result == 0) {
    int32_t begun = StoreSync(store, /*wait=*/true);
    if (begun != 0) {
      result = begun == kSyncBadHeader ? ERR_INVALID_DATA_FILE : begun;
      OsClose(store.file);  // its locks go with the handle
      store.file.ClearWriteError();
      store.in_access = false;
    }
  }
  store.opened = result == 0;
  return result;
}

int32_t StoreSync(FileStore& store, bool wait) {
  if (store.in_access) return 0;
  if (store.shared && OsLock(store.file, 0, store.access_lock_kind, wait) != 0) return ERR_ACCESS_DENIED;
  store.in_access = true;
  // Without sharing nobody else changes the file: the header is read once.
  if (!store.shared && store.header.loaded()) return 0;

  FileHeader stored;
  const HeaderRead read = ReadHeader(store, 0, &stored);
  if (read == HeaderRead::kAbsent) {
    // An empty file, as the engine-private open creates it: a new file that
    // keeps the header the store was set up with.
    store.header.signature = kHeaderSignature;
    return 0;
  }
  if (read != HeaderRead::kUsable) return AbandonSync(store);
  // Nothing has changed since this process last looked. A pending log is
  // always looked at: its marked header keeps the count of the state before
  // the commit, so a process that crashed after marking would otherwise
  // have its standing commit overwritten by the next writer.
  if (stored.change_count <= store.header.change_count && store.header.loaded() &&
      stored.log_start == stored.log_end) {
    return 0;
  }

  // Another process has committed: every cached page may be stale.
  store.cache.DropAll();
  store.header = stored;
  if (store.header.log_start == store.header.log_end) return 0;
  // A commit is in flight or was interrupted. A recovery that cannot
  // decide now, or that meets damage, leaves nothing of this sync behind:
  // no cached page, no lock, and a header copy that the next sync reads
  // afresh.
  ScopeGuard undo([&] {
    store.cache.DropAll();
    store.header = FileHeader();
    AbandonSync(store);
  });
  const int32_t result = RecoverLog(store);
  if (result == 0) undo.Dismiss();
  return result;
}

HeaderRead ReadHeader(FileStore& store, uint64_t offset, FileHeader* header) {
  uint8_t bytes[kHeaderSize];
  const size_t got = OsRead(store.file, offset, bytes, kHeaderSize);
  if (got == 0) {
    // Nothing read where the file holds bytes is a read gone wrong, not
    // the end of the file.
    uint64_t size = 0;
    if (OsFileSize(store.file, &size) == 0 && size > offset) return HeaderRead::kShort;
    return HeaderRead::kAbsent;
  }
  if (got < kHeaderSize) return HeaderRead::kShort;
  *header = DecodeHeader(bytes);
  if (!HeaderUsable(*header)) return HeaderRead::kUnusable;
  if (offset == 0 && header->change_count != 0) store.committed_state_seen = true;
  return HeaderRead::kUsable;
}

FileHeader ReadUsableHeader(FileStore& store, uint64_t offset) {
  FileHeader header;
  const HeaderRead read = ReadHeader(store, offset, &header);
  if (read == HeaderRead::kShort || read == HeaderRead::kAbsent) ReportCorruption(CHECK_SHORT_READ);
  if (read != HeaderRead::kUsable) ReportCorruption(CHECK_HEADER_UNUSABLE);
  return header;
}

int32_t FinalizeHeader(FileStore& store) {
  // The pages the log sent home reach the disk before the marks go.
  if (int32_t error = store.file.write_error(); error != 0) return error;
  if (int32_t error = OsFlushChecked(store.file); error != 0) return error;
  FileHeader header = ReadUsableHeader(store, 0);
  uint8_t bytes[kHeaderSize];
  uint32_t data_end = static_cast<uint32_t>(DataEnd(header));
  header.log_start = data_end;
  header.log_end = data_end;
  header.change_count = static_cast<int32_t>(static_cast<uint32_t>(header.change_count) + 1);
  // Read usable, changed only in its marks and count: it stays usable.
  VANTROSE_CHECK(HeaderUsable(header));
  EncodeHeader(header, bytes);
  OsWrite(store.file, 0, bytes, kHeaderSize);
  if (int32_t error = store.file.write_error(); error != 0) return error;
  return OsFlushChecked(store.file);
}

std::array<uint8_t, 4> NextSequence(FileStore& store) {
  if (store.access_lock_kind != LOCK_WRITER) ReportCorruption(CHECK_SEQUENCE_IN_READER_MODE);
  if (StoreSync(store, /*wait=*/true) != 0) ReportCorruption(CHECK_SYNC_BEFORE_SEQUENCE);
  // The counter is checked before it moves, so that a refused number leaves
  // the header as it was, and a damaged counter near 2^32 cannot wrap round
  // to numbers already handed out.
  uint32_t last = LoadBE32(store.header.sequence.data());
  if (last >= kLastSequence) ReportCorruption(CHECK_SEQUENCE_EXHAUSTED);
  store.changed = true;
  StoreBE32(store.header.sequence.data(), last + 1);
  return store.header.sequence;
}

void SetSequence(FileStore& store, const std::array<uint8_t, 4>& sequence) {
  store.header.sequence = sequence;
}

int ZoneOf(const FileStore& store, int32_t page) {
  if (page < 0) return 0;
  for (int zone = 1; zone <= kMaxZone; ++zone) {
    if (store.header.zone_start[zone] <= page && page < store.header.zone_end[zone]) return zone;
  }
  ReportCorruption(CHECK_PAGE_IN_NO_ZONE);
}

int32_t LockRecord(FileStore& store, uint32_t record) {
  return OsLock(store.file, record + 1, LOCK_WRITER, /*wait=*/false);
}

void UnlockRecord(FileStore& store, uint32_t record) {
  OsUnlock(store.file, record + 1, LOCK_WRITER);
}

void TakeCommitLock(FileStore& store) {
  if (store.commit_lock_held || !(store.shared || store.deny_write)) return;
  store.commit_lock_held = OsLock(store.file, 0, LOCK_COMMIT, /*wait=*/true) == 0;
}

void ReleaseCommitLock(FileStore& store) {
  if (!store.commit_lock_held) return;
  OsUnlock(store.file, 0, LOCK_COMMIT);
  store.commit_lock_held = false;
}

void UnlockAll(FileStore& store, uint32_t record) {
  OsUnlock(store.file, 0, LOCK_WRITER);
  OsUnlock(store.file, 0, LOCK_READER);
  OsUnlock(store.file, 0, LOCK_COMMIT);
  store.commit_lock_held = false;
  UnlockRecord(store, record);
}

int32_t DeleteStoreFile(FileStore& store) {
  store.cache.DropAll();
  store.changed = false;
  store.in_access = false;
  store.commit_lock_held = false;  // the locks go with the handle
  return OsCloseAndDelete(store.file);
}

}  // namespace vantrose
