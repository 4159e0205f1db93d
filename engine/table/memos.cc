/*
 * Stores each memo and BLOB of a record as a run of pieces in the table's store, keyed by table,
 * record, memo number and piece number, and reads them back into the memo buffers. StoredValue and
 * CutPieces turn a buffer into pieces; WriteNewMemos appends them for a new record, RewriteMemos
 * replaces only the pieces that differ, and DeleteMemos removes them. ReadMemos walks the record's
 * pieces in key order, filling text buffers or sizing BLOB blocks from the length in the first
 * piece, and fills with blanks what no piece reached. With RS_WATCH_NEXT it also keeps the stored
 * bytes in each memo's watch copy, which MemosChanged later compares with the store.
 */
#include "engine/table/memos.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/corruption.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "platform/code_page.h"
#include "runtime/memory_handles.h"

namespace vantrose {

namespace {

// Offset of the memo number and of the piece number in a piece's key.
constexpr size_t kMemoNumberOffset = 9;
constexpr size_t kPieceNumberOffset = 10;
// [table][0xFC][record]: every piece of one record starts with these.
constexpr size_t kRecordPrefixLength = 9;

bool IsBlob(const MemoDescriptor& memo) { return (memo.flags & MEMO_BLOB) != 0; }

// Text memos of an OEM table are stored in the OEM code page. BLOB contents
// are bytes, not text: the two code pages do not map onto each other one to
// one, so converting them would give back other bytes than were stored.
bool Converts(const TableState& state, const MemoDescriptor& memo) {
  return (state.attributes & ATTR_OEM) != 0 && (memo.flags & (MEMO_BINARY | MEMO_BLOB)) == 0;
}

// Ends a scan: a record with another key length, or with another table or record number, is not a
// piece of this record.
bool IsPieceOf(const RecordNode* record, const uint8_t* prefix) {
  return record != nullptr && record->key_length() == kMemoKeyLength &&
         std::memcmp(record->bytes(), prefix, kRecordPrefixLength) == 0;
}

// Most significant byte first, so one memo's pieces lie in piece order; bytes 0x01 0x02 read as
// 258.
uint16_t PieceNumber(const RecordNode& piece) {
  return static_cast<uint16_t>((piece.bytes()[kPieceNumberOffset] << 8) | piece.bytes()[kPieceNumberOffset + 1]);
}

// The value a memo stores: a MEMO's buffer without trailing blanks, in the
// stored code page; a BLOB's contents.
std::vector<uint8_t> StoredValue(const TableState& state, const MemoDescriptor& memo) {
  std::vector<uint8_t> value;
  if (IsBlob(memo)) {
    const uint8_t* data = BlobData(memo);
    if (data != nullptr) value.assign(data, data + memo.blob_length);
  } else {
    // The buffer is cut to the declared size, then its trailing blanks go: "AB  " stores "AB", and
    // an all-blank buffer stores nothing and so gets no pieces.
    size_t length = std::min<size_t>(memo.size, memo.buffer.size());
    while (length > 0 && memo.buffer[length - 1] == ' ') --length;
    value.assign(memo.buffer.begin(), memo.buffer.begin() + static_cast<std::ptrdiff_t>(length));
  }
  if (Converts(state, memo)) AnsiToOem(value.data(), value.size());
  return value;
}

// Cuts a value into its pieces (whole stored records), in key order.
std::vector<RecordNodePtr> CutPieces(const TableState& state, uint32_t record, uint8_t memo_number,
                                     const MemoDescriptor& memo, const std::vector<uint8_t>& value) {
  std::vector<RecordNodePtr> pieces;
  uint8_t key[kMemoKeyLength];
  uint32_t offset = 0;
  // Each piece takes at most kMemoPieceLength bytes: with L that length, a value of 2L + 1 bytes
  // makes pieces 0, 1 and 2 of L, L and 1 bytes, and an empty value makes none.
  for (uint16_t sequence = 0; offset < value.size(); ++sequence) {
    const uint32_t chunk = std::min<uint32_t>(kMemoPieceLength, static_cast<uint32_t>(value.size()) - offset);
    // Only a BLOB's first piece carries the whole value's length, least significant byte first,
    // ahead of its bytes; ReadMemos sizes the block from it.
    const uint32_t prefix = (IsBlob(memo) && sequence == 0) ? kBlobLengthPrefix : 0;
    MemoKey(key, state.table_number, record, memo_number, sequence);
    RecordNodePtr piece = RecordNode::New(kMemoKeyLength, prefix + chunk);
    std::memcpy(piece->bytes(), key, kMemoKeyLength);
    uint8_t* data = piece->mutable_data().data();
    if (prefix != 0) StoreLE32(data, static_cast<uint32_t>(value.size()));
    std::memcpy(data + prefix, value.data() + offset, chunk);
    pieces.push_back(std::move(piece));
    offset += chunk;
  }
  return pieces;
}

// Full copies of the stored pieces of one memo of a record, in key order.
std::vector<RecordNodePtr> StoredPieces(FileStore& store, const uint8_t* prefix, uint8_t memo_number) {
  std::vector<RecordNodePtr> pieces;
  uint8_t start[kPieceNumberOffset];
  std::memcpy(start, prefix, kRecordPrefixLength);
  start[kMemoNumberOffset] = memo_number;
  // The search starts at the record prefix plus memo number, the lowest key of that memo. Copies
  // are taken so that RewriteMemo and DeleteMemos can walk the list while they delete and insert.
  for (RecordNode* piece = FindNext(store, KeyBytes(start, sizeof start));
       IsPieceOf(piece, prefix) && piece->bytes()[kMemoNumberOffset] == memo_number;
       piece = FindNext(store, *pieces.back())) {
    pieces.push_back(RecordNode::FullCopy(*piece));
  }
  return pieces;
}

void DeleteStored(FileStore& store, const RecordNode& piece) {
  Delete(store, FindExact(store, piece.key()));
}

// Equal keys and data: the fresh piece would store exactly what is there.
bool SameRecord(const RecordNode& a, const RecordNode& b) {
  return a.total_length() == b.total_length() && a.key_length() == b.key_length() &&
         std::memcmp(a.bytes(), b.bytes(), a.total_length()) == 0;
}

void RewriteMemo(TableState& state, uint32_t record, const uint8_t* prefix, uint8_t memo_number) {
  FileStore& store = *state.store;
  const MemoDescriptor& memo = state.memos[memo_number];
  std::vector<RecordNodePtr> stored = StoredPieces(store, prefix, memo_number);
  std::vector<RecordNodePtr> fresh = CutPieces(state, record, memo_number, memo, StoredValue(state, memo));
  // Both lists are in piece order, and `next` is the first stored piece neither kept nor deleted.
  // Trace: stored 0, 1, 2 and fresh 0, 1 with piece 1 changed keeps 0, deletes stored 1, inserts
  // the new 1, and the last loop deletes stored 2, left from a longer old value.
  size_t next = 0;
  for (RecordNodePtr& piece : fresh) {
    if (next < stored.size() && SameRecord(*stored[next], *piece)) {
      ++next;  // unchanged: neither deleted nor written again
      continue;
    }
    // Stored pieces numbered up to the fresh piece's number are deleted first, so the store never
    // holds two pieces under one key.
    const uint16_t sequence = PieceNumber(*piece);
    while (next < stored.size() && PieceNumber(*stored[next]) <= sequence) DeleteStored(store, *stored[next++]);
    Insert(store, std::move(piece));
  }
  while (next < stored.size()) DeleteStored(store, *stored[next++]);
}

// [table][0xFC][record]: the key prefix of every piece of `record`.
std::array<uint8_t, kRecordPrefixLength> RecordPrefix(const TableState& state, uint32_t record) {
  std::array<uint8_t, kRecordPrefixLength> prefix;
  TablePrefixKey(prefix.data(), state.table_number, KIND_MEMO);
  StoreBE32(prefix.data() + kTablePrefixLength, record);
  return prefix;
}

}  // namespace

void ReadMemos(TableState& state, uint32_t record) {
  if (state.memos.empty()) return;
  const std::array<uint8_t, kRecordPrefixLength> record_prefix = RecordPrefix(state, record);
  const uint8_t* prefix = record_prefix.data();
  FileStore& store = *state.store;
  // The watch copy is filled only with RS_WATCH_NEXT. It takes the bytes before the OEM
  // conversion, the form in which MemosChanged compares them with the store.
  const bool watched = (state.table_flags & RS_WATCH_NEXT) != 0;
  // Bytes placed in each memo so far; a piece's bytes go right after them.
  std::vector<uint32_t> filled(state.memos.size(), 0);
  std::vector<bool> blob_found(state.memos.size(), false);
  RecordNode* piece = FindNext(store, KeyBytes(prefix, kRecordPrefixLength));
  while (IsPieceOf(piece, prefix)) {
    const uint8_t number = piece->bytes()[kMemoNumberOffset];
    // Pieces of a memo number the table does not describe are passed over.
    if (number < state.memos.size()) {
      MemoDescriptor& memo = state.memos[number];
      std::span<const uint8_t> bytes = piece->data();
      uint8_t* target;
      uint32_t size;
      if (IsBlob(memo)) {
        // A BLOB's first piece sizes its block from the stored length and restarts the filling at
        // 0. A length above kMaxBlobLength is reported as corruption.
        if (PieceNumber(*piece) == 0 && bytes.size() >= kBlobLengthPrefix) {
          const uint32_t total = LoadLE32(bytes.data());
          if (total > kMaxBlobLength) ReportCorruption(CHECK_BLOB_LENGTH_TOO_LARGE);
          SetBlobSize(memo, total);
          bytes = bytes.subspan(kBlobLengthPrefix);
          blob_found[number] = true;
          filled[number] = 0;
        }
        target = BlobData(memo);
        size = memo.blob_length;
      } else {
        target = reinterpret_cast<uint8_t*>(memo.buffer.data());
        size = static_cast<uint32_t>(std::min<size_t>(memo.size, memo.buffer.size()));
      }
      // A piece that reaches beyond its target (damage) gives what fits.
      const uint32_t offset = filled[number];
      // Example: a target of 10 bytes with 8 filled takes 2 bytes of a 5-byte piece; with all 10
      // filled it takes none.
      const uint32_t length = offset < size ? std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), size - offset) : 0;
      if (length > 0) {
        if (watched && !IsBlob(memo) && memo.watch_copy.size() >= offset + length) {
          std::memcpy(memo.watch_copy.data() + offset, bytes.data(), length);
        }
        std::memcpy(target + offset, bytes.data(), length);
        if (Converts(state, memo)) OemToAnsi(target + offset, length);
        filled[number] = offset + length;
      }
    }
    // The next search starts from a copy of this piece's key.
    RecordNodePtr at = RecordNode::KeyCopy(*piece);
    piece = FindNext(store, *at);
  }
  // A BLOB without a first piece loses its block. Bytes past what the pieces filled become blanks,
  // which restores the trailing blanks StoredValue trimmed.
  for (size_t i = 0; i < state.memos.size(); ++i) {
    MemoDescriptor& memo = state.memos[i];
    if (IsBlob(memo)) {
      if (!blob_found[i]) {
        SetBlobSize(memo, 0);
      } else if (filled[i] < memo.blob_length) {
        std::memset(BlobData(memo) + filled[i], ' ', memo.blob_length - filled[i]);
      }
    } else if (filled[i] < memo.buffer.size()) {
      std::fill(memo.buffer.begin() + filled[i], memo.buffer.end(), ' ');
    }
  }
}

bool MemosChanged(TableState& state, uint32_t record) {
  const std::array<uint8_t, kRecordPrefixLength> record_prefix = RecordPrefix(state, record);
  const uint8_t* prefix = record_prefix.data();
  for (size_t i = 0; i < state.memos.size(); ++i) {
    const MemoDescriptor& memo = state.memos[i];
    // BLOBs keep no watch copy and are not compared.
    if (IsBlob(memo)) continue;
    uint32_t offset = 0;
    for (const RecordNodePtr& piece : StoredPieces(*state.store, prefix, static_cast<uint8_t>(i))) {
      std::span<const uint8_t> bytes = piece->data();
      // A stored piece that runs past the copy or differs from it at the same offset means the
      // memo changed since it was read.
      if (offset + bytes.size() > memo.watch_copy.size() ||
          std::memcmp(memo.watch_copy.data() + offset, bytes.data(), bytes.size()) != 0) {
        return true;
      }
      offset += static_cast<uint32_t>(bytes.size());
    }
    // A stored value that became shorter leaves text in the copy.
    for (size_t j = offset; j < memo.watch_copy.size(); ++j) {
      if (memo.watch_copy[j] != ' ') return true;
    }
  }
  return false;
}

uint8_t* BlobData(const MemoDescriptor& memo) {
  // A memo without a block gives null.
  if (memo.blob_handle == 0) return nullptr;
  // The block stays locked once while it has contents: this lock and unlock
  // only ask for its (stable) address.
  uint8_t* data = LockMovable(memo.blob_handle);
  UnlockMovable(memo.blob_handle);
  return data;
}

void SetBlobSize(MemoDescriptor& memo, uint32_t size) {
  // Size zero frees the block together with its standing lock and leaves the memo without one.
  if (size == 0) {
    if (memo.blob_handle != 0) {
      UnlockMovable(memo.blob_handle);
      FreeMovable(memo.blob_handle);
    }
    memo.blob_handle = 0;
    memo.blob_length = 0;
    return;
  }
  MemoryHandle handle;
  if (memo.blob_handle == 0) {
    handle = AllocateMovable(size);
  } else {
    // The standing lock is dropped so that the block can move while it is reallocated.
    UnlockMovable(memo.blob_handle);
    handle = ReallocateMovable(memo.blob_handle, size);
    if (handle == 0) LockMovable(memo.blob_handle);  // keep the old contents usable
  }
  // On failure the memo keeps its old handle, length and lock, and the bad_alloc goes to the
  // caller.
  if (handle == 0) throw std::bad_alloc();
  // The new block gets the standing lock that BlobData relies on.
  LockMovable(handle);
  memo.blob_handle = handle;
  memo.blob_length = size;
}

void WriteNewMemos(TableState& state, uint32_t record) {
  if (state.memos.empty()) return;
  Cursor cursor(*state.store);
  for (size_t i = 0; i < state.memos.size(); ++i) {
    const MemoDescriptor& memo = state.memos[i];
    // A new record has no pieces, so each piece belongs right after the one
    // before it: the cursor appends without a descent.
    for (RecordNodePtr& piece : CutPieces(state, record, static_cast<uint8_t>(i), memo, StoredValue(state, memo))) {
      CursorInsert(cursor, std::move(piece));
    }
  }
}

// Each memo is brought in line on its own; an unchanged memo neither deletes nor inserts anything.
void RewriteMemos(TableState& state, uint32_t record) {
  const std::array<uint8_t, kRecordPrefixLength> prefix = RecordPrefix(state, record);
  for (size_t i = 0; i < state.memos.size(); ++i) {
    RewriteMemo(state, record, prefix.data(), static_cast<uint8_t>(i));
  }
}

void DeleteMemos(TableState& state, uint32_t record) {
  const std::array<uint8_t, kRecordPrefixLength> prefix = RecordPrefix(state, record);
  for (size_t i = 0; i < state.memos.size(); ++i) {
    // Every stored piece of every described memo of the record goes.
    for (const RecordNodePtr& piece : StoredPieces(*state.store, prefix.data(), static_cast<uint8_t>(i))) {
      DeleteStored(*state.store, *piece);
    }
  }
}

}  // namespace vantrose
