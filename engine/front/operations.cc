/*
 * Holds the operation table: one constant row per code 0 to 93, giving the trace name, the state
 * rule that CheckRule and ApplyTransition read, the handler, the count of popped strings and the
 * trait bits. FindOperation indexes the array directly by code. Two compile-time checks keep each
 * row at the index equal to its code and keep the string traits consistent with the popped-string
 * counts. Codes without a handler still have a row, so looking up any code in range yields a row.
 * Several codes share a handler and differ only in their row: OPEN and SHARE both run
 * OpenOperation, GETfileptr and GETkeyptr run GetFilePointerOperation, and POINTERfile and
 * POINTERkey run PointerOperation.
 */
#include "engine/front/operations.h"

#include <array>

#include "engine/front/blob_operations.h"
#include "engine/front/build_operations.h"
#include "engine/front/clear_operation.h"
#include "engine/front/entry_operations.h"
#include "engine/front/file_operations.h"
#include "engine/front/lock_operations.h"
#include "engine/front/properties.h"
#include "engine/front/send_options.h"
#include "engine/front/table_open.h"
#include "engine/front/transaction_operations.h"
#include "engine/table/data_records.h"
#include "engine/table/end_operation.h"
#include "engine/table/key_maintenance.h"
#include "engine/table/record_updates.h"
#include "engine/table/sequence.h"

namespace vantrose {
namespace {

// Abbreviations for the table below. Flags: FS_KEY_BUILT is never a file
// flag; in a rule it names the key argument's own flag, and acts only when
// that key is a dynamic index.
constexpr uint32_t OPEN = FS_OPEN, CUR = FS_RECORD_CURRENT, LOG = FS_LOGGED_OUT,
                   STR = FS_STREAMING, LCK = FS_LOCKED, POS = FS_POSITIONED,
                   WR = FS_WRITE_ACCESS, EXCL = FS_EXCLUSIVE, KEY = FS_KEY_BUILT,
                   OPTS = FS_OPTIONS_SET;
// After-actions.
constexpr uint32_t CLR = AFTER_CLEAR_ERROR, DIS = AFTER_DISCARD_STATE, REM = AFTER_REMEMBER_OP;
// Traits.
constexpr uint16_t KEYARG = TAKES_KEY, VALUE = UNTRIMMED_VALUE, POSN = POSITION_STRING,
                   STRRES = STRING_RESULT, STALE = REBUILDS_STALE_STATE,
                   INBUILD = RUNS_DURING_BUILD_EVENT, BLOBS = CLEARS_BLOB_MARKS;

// One row per operation code, in code order:
//   {code, name,
//    {after, required, forbidden, set on success, cleared on success, cleared on failure},
//    handler, strings popped, traits}
//
// A row without a handler answers 80. These are the codes the engine never
// dispatches (0, 35, 39, ADDfilelen, GETfileptrlen, PUTfileptrlen, APPENDlen,
// NULL, SETNULL, SETNONULL, BUFFER, SETview, RESETviewfile, 87, DO_PROPERTY,
// DOPROPERTYkey, DOPROPERTYblob). QUERY_VIEW never reaches the table's
// handler: the entry answers it at once.
//
// BLOB_TAKE's bytes are popped by the entry like every other string
// argument, and BLOB_YIELD's slice is its string result
// (blob_operations.h), so that the program's string stack stays balanced
// whatever the outcome.
//
// Code 91 would answer the entry's own address, which a 32-bit result cannot
// carry in a 64-bit process; a truncated address would be a wrong answer, so
// it answers 80 like the other codes without a handler.
constexpr std::array<Operation, op::kCount> kOperations = {{
    {0, "(0)", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::ADD, "ADD", {CLR, OPEN | WR, 0, CUR, 0, 0}, AddOperation, 0, BLOBS},
    {op::BOF, "BOF", {0, OPEN | POS, 0, 0, 0, 0}, BofOperation, 0, 0},
    {op::BUILDfile, "BUILDfile", {CLR, WR | EXCL, LOG, 0, 0, CUR | POS}, BuildFileOperation, 0, STALE},
    {op::APPEND, "APPEND", {CLR, OPEN | WR, 0, 0, 0, 0}, AppendOperation, 0, BLOBS},
    {op::BUILDdyn, "BUILDdyn", {CLR, OPEN, LOG, KEY, 0, 0}, BuildDynamicOperation, 1, KEYARG},
    {op::BUILDkey, "BUILDkey", {CLR, WR | EXCL, LOG, 0, 0, 0}, BuildKeyOperation, 0, KEYARG | STALE},
    {op::CLOSE, "CLOSE", {CLR | DIS, OPEN, LOG, 0, OPEN | KEY, 0}, CloseOperation, 0, STALE | INBUILD},
    {op::COMMIT, "COMMIT", {CLR, OPEN | LOG, 0, 0, LOG, 0}, CommitOperation, 0, 0},
    {op::COPY, "COPY", {CLR | DIS, 0, OPEN, 0, 0, 0}, CopyOperation, 1, STALE},
    {op::CREATE, "CREATE", {CLR | DIS, 0, OPEN, 0, 0, 0}, CreateOperation, 0, STALE},
    {op::DELETE, "DELETE", {CLR, OPEN | CUR | WR, 0, 0, CUR, 0}, DeleteOperation, 0, BLOBS},
    {op::DUPLICATE, "DUPLICATE", {CLR, OPEN | WR, 0, 0, 0, 0}, DuplicateOperation, 0, 0},
    {op::EMPTY, "EMPTY", {CLR, OPEN | WR | EXCL, LOG, 0, 0, 0}, EmptyOperation, 0, 0},
    {op::EOF_, "EOF", {0, OPEN | POS, 0, 0, 0, 0}, EofOperation, 0, 0},
    {op::GETfilekey, "GETfilekey", {CLR, OPEN | KEY, 0, CUR, 0, CUR}, GetFileKeyOperation, 0, KEYARG | BLOBS},
    {op::GETfileptr, "GETfileptr", {CLR, OPEN, 0, CUR, 0, CUR}, GetFilePointerOperation, 0, BLOBS},
    {op::GETkeyptr, "GETkeyptr", {CLR, OPEN | KEY, 0, CUR, 0, CUR}, GetFilePointerOperation, 0, KEYARG | BLOBS},
    {op::HOLDfile, "HOLDfile", {CLR, OPEN, 0, 0, 0, 0}, HoldOperation, 0, 0},
    {op::HOLDfilesec, "HOLDfilesec", {CLR, OPEN, 0, 0, 0, 0}, HoldSecondsOperation, 0, 0},
    {op::LOCKfile, "LOCKfile", {CLR, OPEN, LCK, LCK | EXCL, 0, 0}, LockFileOperation, 0, 0},
    {op::LOCKfilesec, "LOCKfilesec", {CLR, OPEN, LCK, LCK | EXCL, 0, 0}, LockFileSecondsOperation, 0, 0},
    {op::LOGOUT, "LOGOUT", {CLR, OPEN, LOG, LOG, 0, 0}, LogoutOperation, 0, 0},
    {op::NAME, "NAME", {0, 0, 0, 0, 0, 0}, NameOperation, 0, STRRES | STALE | INBUILD},
    {op::NEXT, "NEXT", {CLR | REM, OPEN | POS, 0, CUR, 0, CUR | POS}, NextOperation, 0, BLOBS},
    {op::OPEN, "OPEN", {CLR, 0, OPEN, OPEN, 0, 0}, OpenOperation, 0, STALE},
    {op::PACK, "PACK", {CLR, WR | EXCL, LOG, 0, CUR | POS, CUR | POS}, PackOperation, 0, 0},
    {op::POINTERfile, "POINTERfile", {0, OPEN | CUR, 0, 0, 0, 0}, PointerOperation, 0, 0},
    {op::POINTERkey, "POINTERkey", {0, OPEN | CUR | KEY, 0, 0, 0, 0}, PointerOperation, 0, KEYARG},
    {op::FLUSH, "FLUSH", {CLR, OPEN, 0, 0, STR, 0}, FlushOperation, 0, 0},
    {op::PUT, "PUT", {CLR, OPEN | CUR | WR, 0, 0, 0, 0}, PutOperation, 0, BLOBS},
    {op::PREVIOUS, "PREVIOUS", {CLR | REM, OPEN | POS, 0, CUR, 0, CUR | POS}, PreviousOperation, 0, BLOBS},
    {op::RECORDSfile, "RECORDSfile", {0, OPEN, 0, 0, 0, 0}, RecordsFileOperation, 0, 0},
    {op::RECORDSkey, "RECORDSkey", {0, OPEN | KEY, 0, 0, 0, 0}, RecordsKeyOperation, 0, KEYARG},
    {op::BUILDdynfilter, "BUILDdynfilter", {CLR, OPEN, LOG, KEY, 0, 0}, BuildDynamicFilterOperation, 2, KEYARG},
    {35, "(35)", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::RELEASE, "RELEASE", {CLR, OPEN, 0, 0, 0, 0}, ReleaseOperation, 0, 0},
    {op::REMOVE, "REMOVE", {CLR | DIS, 0, OPEN, 0, 0, 0}, RemoveOperation, 0, STALE},
    {op::RENAME, "RENAME", {CLR | DIS, 0, OPEN, 0, 0, 0}, RenameOperation, 1, STALE},
    {39, "(39)", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::ROLLBACK, "ROLLBACK", {CLR, OPEN | LOG, 0, 0, LOG, 0}, RollbackOperation, 0, 0},
    {op::SETfile, "SETfile", {CLR | REM, OPEN, 0, POS, 0, POS}, SetFileOperation, 0, 0},
    {op::SETfilekey, "SETfilekey", {CLR | REM, OPEN | KEY, 0, POS, 0, POS}, SetFileKeyOperation, 0, KEYARG},
    {op::SETfileptr, "SETfileptr", {CLR | REM, OPEN, 0, POS, 0, POS}, SetFilePointerOperation, 0, 0},
    {op::SETkey, "SETkey", {CLR | REM, OPEN | KEY, 0, POS, 0, POS}, SetKeyOperation, 0, KEYARG},
    {op::SETkeykey, "SETkeykey", {CLR | REM, OPEN | KEY, 0, POS, 0, POS}, SetKeyKeyOperation, 0, KEYARG},
    {op::SETkeyptr, "SETkeyptr", {CLR | REM, OPEN | KEY, 0, POS, 0, POS}, SetKeyPointerOperation, 0, KEYARG},
    {op::SETkeykeyptr, "SETkeykeyptr", {CLR | REM, OPEN | KEY, 0, POS, 0, POS}, SetKeyKeyPointerOperation, 0, KEYARG},
    {op::SHARE, "SHARE", {CLR, 0, OPEN, OPEN, 0, 0}, OpenOperation, 0, STALE},
    {op::SKIP, "SKIP", {CLR | REM, OPEN | POS, 0, 0, CUR, CUR | POS}, SkipOperation, 0, 0},
    {op::UNLOCK, "UNLOCK", {CLR, OPEN | LCK, LOG, 0, LCK, 0}, UnlockOperation, 0, 0},
    {op::ADDfilelen, "ADDfilelen", {CLR, OPEN, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::BYTES, "BYTES", {CLR, OPEN, 0, 0, 0, 0}, BytesOperation, 0, 0},
    {op::GETfileptrlen, "GETfileptrlen", {CLR, OPEN, 0, CUR, 0, CUR}, nullptr, 0, 0},
    {op::PUTfileptr, "PUTfileptr", {CLR, OPEN | WR, 0, 0, 0, CUR}, PutFilePointerOperation, 0, BLOBS},
    {op::PUTfileptrlen, "PUTfileptrlen", {CLR, OPEN | WR, 0, 0, 0, CUR}, nullptr, 0, 0},
    {op::STREAM, "STREAM", {CLR, OPEN, STR, STR, 0, 0}, StreamOperation, 0, 0},
    {op::DUPLICATEkey, "DUPLICATEkey", {CLR, OPEN | KEY, 0, 0, 0, 0}, DuplicateKeyOperation, 0, KEYARG},
    {op::WATCH, "WATCH", {CLR, OPEN, 0, 0, 0, 0}, WatchOperation, 0, 0},
    {op::APPENDlen, "APPENDlen", {CLR, OPEN | WR, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::SEND, "SEND", {CLR, 0, 0, OPTS, 0, 0}, SendOperation, 1, STRRES | STALE},
    {op::POSITIONfile, "POSITIONfile", {CLR, OPEN | CUR, 0, 0, 0, 0}, PositionFileOperation, 0, STRRES},
    {op::POSITIONkey, "POSITIONkey", {CLR, OPEN | CUR | KEY, 0, 0, 0, 0}, PositionKeyOperation, 0, KEYARG | STRRES},
    {op::RESETfile, "RESETfile", {CLR | REM, OPEN, 0, POS, 0, POS}, ResetFileOperation, 1, POSN},
    {op::RESETkey, "RESETkey", {CLR | REM, OPEN | KEY, 0, POS, 0, POS}, ResetKeyOperation, 1, KEYARG | POSN},
    {op::NOMEMO, "NOMEMO", {0, OPEN, 0, 0, 0, 0}, NomemoOperation, 0, 0},
    {op::REGETfile, "REGETfile", {CLR, OPEN, 0, CUR, 0, 0}, RegetFileOperation, 1, POSN | BLOBS},
    {op::REGETkey, "REGETkey", {CLR, OPEN | KEY, 0, CUR, 0, 0}, RegetKeyOperation, 1, KEYARG | POSN | BLOBS},
    {op::NULL_, "NULL", {CLR, OPEN, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::SETNULL, "SETNULL", {CLR, OPEN, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::SETNONULL, "SETNONULL", {CLR, OPEN, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::SET_PROPERTY, "SET_PROPERTY", {CLR, 0, 0, OPTS, 0, 0}, SetPropertyOperation, 2, VALUE | STALE},
    {op::GET_PROPERTY, "GET_PROPERTY", {CLR, 0, 0, 0, 0, 0}, GetPropertyOperation, 1, STRRES | INBUILD},
    {op::QUERY_KEY, "QUERY_KEY", {0, OPEN | KEY, 0, 0, 0, 0}, QueryKeyOperation, 0, 0},
    {op::QUERY_VIEW, "QUERY_VIEW", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::BLOB_YIELD, "BLOB_YIELD", {CLR, OPEN, 0, 0, 0, 0}, BlobYieldOperation, 0, STRRES},
    {op::BLOB_TAKE, "BLOB_TAKE", {CLR, OPEN, 0, 0, 0, 0}, BlobTakeOperation, 1, VALUE},
    {op::BLOB_SIZE, "BLOB_SIZE", {0, OPEN | CUR, 0, 0, 0, 0}, BlobSizeOperation, 0, 0},
    {op::BLOB_GET_PROP, "BLOB_GET_PROP", {CLR, OPEN, 0, OPTS, 0, 0}, SetBlobPropertyOperation, 2, VALUE | STALE},
    {op::BLOB_SET_PROP, "BLOB_SET_PROP", {CLR, OPEN, 0, 0, 0, 0}, GetBlobPropertyOperation, 1, STRRES},
    {op::BUFFER, "BUFFER", {CLR, OPEN, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::SETview, "SETview", {CLR | REM, OPEN, 0, POS, 0, POS}, nullptr, 0, 0},
    {op::CLEAR, "CLEAR", {0, OPEN, 0, 0, 0, 0}, ClearOperation, 0, 0},
    {op::RESETviewfile, "RESETviewfile", {CLR | REM, OPEN, 0, POS, 0, POS}, nullptr, 0, 0},
    {op::BUILDevent, "BUILDevent", {CLR, WR | EXCL, LOG, 0, 0, CUR | POS}, BuildEventOperation, 0, INBUILD},
    {op::SETPROPERTYkey, "SETPROPERTYkey", {CLR, 0, 0, OPTS, 0, 0}, SetKeyPropertyOperation, 2, KEYARG | VALUE | STALE},
    {op::GETPROPERTYkey, "GETPROPERTYkey", {CLR, 0, 0, 0, 0, 0}, GetKeyPropertyOperation, 1, KEYARG | STRRES | INBUILD},
    {op::Internal87, "Internal", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::DO_PROPERTY, "DO_PROPERTY", {CLR, 0, 0, OPTS, 0, 0}, nullptr, 1, STALE},
    {op::DOPROPERTYkey, "DOPROPERTYkey", {CLR, 0, 0, OPTS, 0, 0}, nullptr, 1, KEYARG | STALE},
    {op::DOPROPERTYblob, "DOPROPERTYblob", {CLR, 0, 0, OPTS, 0, 0}, nullptr, 1, STALE},
    {op::Internal91, "Internal", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
    {op::INVIEW, "INVIEW", {CLR, OPEN, KEY, KEY, 0, 0}, InViewOperation, 0, 0},
    {op::ENDVIEW, "ENDVIEW", {CLR, OPEN, 0, 0, KEY, 0}, EndViewOperation, 0, 0},
}};

// Runs at compile time over every row. Row i must carry code i, because FindOperation answers the
// element at index code without searching. The placeholder rows for 35 and 39 keep the indexes
// aligned: removing the row for 35 would move RELEASE (36) to index 35 and fail this check.
constexpr bool RowsInCodeOrder() {
  for (size_t i = 0; i < kOperations.size(); ++i) {
    // The cast is needed because i is a size_t and the code an int32_t; every index is below
    // op::kCount (94), so it fits.
    if (kOperations[i].code != static_cast<int32_t>(i)) return false;
  }
  return true;
}
// A row added out of order stops the build instead of making a code dispatch another operation's
// handler.
static_assert(RowsInCodeOrder(), "one row per operation code, in code order");

// Checks the string counts at compile time. No row pops more than two strings, and any row with
// UNTRIMMED_VALUE or POSITION_STRING pops at least one, since that trait describes its first
// string. RESETfile (1 string, POSN) and SET_PROPERTY (2 strings, VALUE) pass; a POSN row with 0
// strings would fail.
constexpr bool RowsWellFormed() {
  for (const Operation& row : kOperations) {
    // Four rows pop the maximum of two: BUILDdynfilter, SET_PROPERTY, BLOB_GET_PROP and
    // SETPROPERTYkey.
    if (row.strings > 2) return false;
    // A value or a position is the first string: an operation that has one
    // pops at least one.
    if ((row.traits & (UNTRIMMED_VALUE | POSITION_STRING)) != 0 && row.strings == 0) return false;
  }
  return true;
}
// A malformed row is rejected when this file compiles.
static_assert(RowsWellFormed(), "string traits need popped strings");

}  // namespace

// Answers a pointer into the constant table that stays valid for the program's lifetime. Example
// of a rule traced through CheckRule and ApplyTransition: LOCKfile (20) requires OPEN, forbids LCK
// and sets LCK | EXCL on success. A second LOCKfile therefore finds LCK present and is refused
// with -1 until UNLOCK (50), which requires LCK and clears it on success.
const Operation* FindOperation(int32_t code) {
  // Negative codes and codes from 94 up answer null. A code without a handler still answers its
  // row, so a null pointer means no such code, while a null handler means the operation answers
  // 80.
  if (code < 0 || code >= op::kCount) return nullptr;
  // The range check above makes the code non-negative, so the cast to size_t keeps its value; code
  // 25, for example, yields the OPEN row.
  return &kOperations[static_cast<size_t>(code)];
}

// Used for trace lines; it answers a name for any code, including codes outside the table.
std::string_view OperationName(int32_t code) {
  // For code 7 this finds the CLOSE row, which requires OPEN, forbids LOG, clears OPEN and a
  // dynamic key's built flag on success, and collects CLR | DIS, so a successful CLOSE leaves the
  // state closed and marked for discarding.
  const Operation* operation = FindOperation(code);
  // Placeholder rows answer their own names, such as "(35)" or "Internal" for 87 and 91;
  // out-of-range codes answer "(?)".
  return operation == nullptr ? "(?)" : operation->name;
}

}  // namespace vantrose
