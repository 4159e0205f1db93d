// Data records, and the reads of a single record.
//
// A data record holds one row of a table, the record image exactly as long
// as the table's record length:
//
//   key  [table:4][0xF3][record:4]        numbers most significant byte first
//   data [record image]
//
// Text fields (STRING, CSTRING, PSTRING without FIELD_OVER) are stored in the
// OEM code page when the table's text is OEM; every other byte is stored as
// it stands in the record buffer.
//
// A read makes a stored record the current record (FetchRecord) and takes
// its memos (ReadRecord). The one-read requests HOLD, WATCH and NOMEMO shape
// the next read; a read that meets a record held by someone else answers 43
// and is tried again by its operation until the HOLD's wait runs out
// (WithLockWait).
//
// Invariants:
//  - current_record is 0 exactly when there is no current record; RS_HELD
//    is set only while the current record's lock is held by this state.
//  - RS_HOLD_NEXT, RS_WATCH_NEXT and RS_NOMEMO are requests for the next
//    read only: every read clears them except one that ends with 43, whose
//    retry keeps them.
//  - A failed read leaves the record buffer as it was.
//
// Offers: the record text conversion; the lookups and probes of data records
// and index entries; FetchRecord, ReadRecord and the lock wait; the handlers
// of GET, REGET, POINTER, POSITION, RECORDS, BYTES, HOLD, WATCH, NOMEMO and
// RELEASE. Sequences (SET, RESET, NEXT, PREVIOUS, SKIP, EOF, BOF) are
// sequence.h. Needs: key values (index entries), statistics, memos and the
// page tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/record_node.h"
#include "engine/table/operation_context.h"
#include "engine/table/table_state.h"
#include "platform/error_codes.h"

namespace vantrose {

// A record number as stored (in keys, entries and position strings).
constexpr size_t kRecordNumberLength = 4;

// Converts the text fields of a record image between the ANSI and OEM code
// pages in place, when the table's text is OEM (else does nothing). A CSTRING
// converts up to its first zero byte, a PSTRING the bytes its length byte
// counts (at most its size minus one), a STRING all of it.
void ConvertRecordText(const TableState& state, uint8_t* image, bool to_oem);

// True for a stored record that is a data record of the state's table.
bool IsDataRecordOf(const TableState& state, const RecordNode* record);
// True for a stored record that is an index entry of `key` of the state's
// table.
bool IsEntryOf(const TableState& state, const KeyDescriptor& key, const RecordNode* record);
// The data record numbered `record`, or none.
RecordNode* FindDataRecord(const TableState& state, uint32_t record);

// The key bytes of the data record numbered `record`.
std::vector<uint8_t> DataProbe(const TableState& state, uint32_t record);
// The key bytes of an index entry of `key` with the value formed from
// `image` and, for a key with KEY_DUP, the record number `record`. For a key
// without KEY_DUP the record number is not part of the key.
std::vector<uint8_t> EntryProbe(const TableState& state, const KeyDescriptor& key,
                                std::span<const uint8_t> image, uint32_t record);
// The position string's bytes padded back to `length`: the entry takes
// string arguments blank-trimmed, and a position whose last bytes were
// blanks loses them on the way.
std::string PaddedPosition(std::string_view position, size_t length);
// The whole entry of `key` that a position of that key names (its key value
// after its first four bytes), with the record number `record`.
std::vector<uint8_t> PositionEntry(const TableState& state, const KeyDescriptor& key,
                                   const uint8_t* position, uint32_t record);

// Releases the current record: unlocks it when held, clears RS_HELD,
// RS_WATCHED and RS_MEMOS_SKIPPED; no current record afterwards.
void ReleaseCurrentRecord(TableState& state);

// Makes `record` (a data record, or an index entry of the state's table,
// whose data record is then looked up) the current record: 0, 35 (none, or
// the entry's data record is missing) or 43 (RS_HOLD_NEXT and the record is
// locked by someone else).
int32_t FetchRecord(TableState& state, const RecordNode* record);
// The memos of the record just fetched: none with RS_NOMEMO (which marks
// them skipped), else all of them.
void ReadMemosOfCurrent(TableState& state);
// Clears the one-read requests RS_HOLD_NEXT, RS_WATCH_NEXT and RS_NOMEMO.
void ClearOneReadRequests(TableState& state);
// FetchRecord, then the memos; every result but 43 clears the one-read
// requests.
int32_t ReadRecord(TableState& state, const RecordNode* record);

// The lock wait of a read: StartLockWait before its first try; after a try
// that met a held record (43), LockWaitOver tells whether to give up (the
// wait has run out, which clears the one-read requests) or, after a pause,
// to try again. A HOLD without limit never runs out.
void StartLockWait(TableState& state);
bool LockWaitOver(TableState& state);

// Runs `attempt` (a whole read: lookup and fetch) until it gives anything
// but 43 or the lock wait has run out.
template <typename Attempt>
int32_t WithLockWait(TableState& state, Attempt attempt) {
  StartLockWait(state);
  for (;;) {
    const int32_t result = attempt();
    if (result != ERR_RECORD_HELD || LockWaitOver(state)) return result;
  }
}

// Operation handlers.
int32_t GetFileKeyOperation(OperationContext& context);
int32_t GetFilePointerOperation(OperationContext& context);  // GETfileptr, GETkeyptr
int32_t RegetFileOperation(OperationContext& context);
int32_t RegetKeyOperation(OperationContext& context);
int32_t PointerOperation(OperationContext& context);         // POINTERfile, POINTERkey
int32_t PositionFileOperation(OperationContext& context);
int32_t PositionKeyOperation(OperationContext& context);
int32_t RecordsFileOperation(OperationContext& context);
int32_t RecordsKeyOperation(OperationContext& context);
int32_t BytesOperation(OperationContext& context);
int32_t HoldOperation(OperationContext& context);         // HOLDfile: no wait limit
int32_t HoldSecondsOperation(OperationContext& context);  // HOLDfilesec
int32_t WatchOperation(OperationContext& context);
int32_t NomemoOperation(OperationContext& context);
int32_t ReleaseOperation(OperationContext& context);

}  // namespace vantrose
