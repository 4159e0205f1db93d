// Sequences: the position that SET and RESET start, that NEXT, PREVIOUS and
// SKIP move, and that EOF and BOF test.
//
// A sequence position is a state (SEQ_*, TableState::positioning_mode) and a
// probe (TableState::position_record): a key-only record that marks where
// the sequence stands, a data-record key or a whole index entry of the
// current key. The probe holds key bytes, not page positions, so a sequence
// survives inserts and deletes made by anyone in between.
//
// Each move starts with one lookup from the state and probe, forward (NEXT,
// EOF, SKIP of a positive count) or backward (PREVIOUS, BOF, SKIP back):
//
//   state                    set by                      lookup                           then
//   SEQ_FILE_START           SET(file)                   first / last data record         FILE_ORDER
//   SEQ_FILE_AT_POINTER      SET(file, ptr),             that data record, else the       FILE_ORDER
//                            RESET(file, pos)            next / previous one
//   SEQ_FILE_AT_KEY          SET(file, key)              entry from the key value (*);    FILE_ORDER
//                                                        the data record it names
//   SEQ_FILE_ORDER           a read in file order        data record after / before       FILE_ORDER
//   SEQ_KEY_START            SET(key)                    first / last entry of the key    KEY_ORDER
//   SEQ_KEY_AT_KEY           SET(key, key)               entry from the key value (*)     KEY_ORDER
//   SEQ_KEY_AT_KEY_POINTER   SET(key, key, ptr),         that entry (value and number),   KEY_ORDER
//                            RESET(key, pos)             else the next / previous one
//   SEQ_KEY_AT_POINTER       SET(key, ptr)               that data record                 KEY_ORDER
//   SEQ_KEY_ORDER            a read in key order         entry after / before             KEY_ORDER
//
//   (*) forward the first entry whose value is not smaller than the given
//       value, backward the last whose value is not greater.
//
// A move that finds a record leaves the state that follows and a probe on
// the record found: its key (an entry's whole key in key order), a
// data-record key after SET(file, key), and after SET(key, ptr) the entry of
// the current key formed from the record. A move that finds nothing leaves
// state and probe as they were.
//
// Offers: the sequence states, the three moves (read, test, skip) and the
// handlers of SET, RESET, NEXT, PREVIOUS, SKIP, EOF and BOF. Needs: data
// records and entries (data_records.h), key values, the page tree.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"
#include "engine/table/table_state.h"

namespace vantrose {

// Sequence states (TableState::positioning_mode).
enum : uint32_t {
  SEQ_FILE_ORDER = 0,          // after a read in file order
  SEQ_KEY_ORDER = 1,           // after a read in key order
  SEQ_FILE_START = 2,          // SET(file)
  SEQ_FILE_AT_POINTER = 3,     // SET(file, pointer), RESET(file, position)
  SEQ_FILE_AT_KEY = 4,         // SET(file, key)
  SEQ_KEY_START = 5,           // SET(key)
  SEQ_KEY_AT_KEY_POINTER = 6,  // SET(key, key, pointer), RESET(key, position)
  SEQ_KEY_AT_KEY = 7,          // SET(key, key)
  SEQ_KEY_AT_POINTER = 8,      // SET(key, pointer)
};

// Reads the record after (forward, NEXT) or before (backward, PREVIOUS) the
// position, with its memos, and moves there; an index entry whose data
// record is gone is passed over. Answers 0; 33 when no record lies that
// way; or an error of FetchRecord (43 leaves the position and the one-read
// requests for the retry).
int32_t ReadInSequence(TableState& state, bool forward);

// EOF (forward) and BOF (backward): whether a record lies that way. Nothing
// moves.
bool RecordLiesAhead(TableState& state, bool forward);

// One step of SKIP: moves onto the record after or before the position
// without reading it. False, and nothing moves, when no record lies there.
bool SkipInSequence(TableState& state, bool forward);

// Operation handlers.
int32_t SetFileOperation(OperationContext& context);
int32_t SetFileKeyOperation(OperationContext& context);
int32_t SetFilePointerOperation(OperationContext& context);
int32_t SetKeyOperation(OperationContext& context);
int32_t SetKeyKeyOperation(OperationContext& context);
int32_t SetKeyPointerOperation(OperationContext& context);
int32_t SetKeyKeyPointerOperation(OperationContext& context);
int32_t ResetFileOperation(OperationContext& context);
int32_t ResetKeyOperation(OperationContext& context);
int32_t NextOperation(OperationContext& context);
int32_t PreviousOperation(OperationContext& context);
int32_t SkipOperation(OperationContext& context);
int32_t EofOperation(OperationContext& context);
int32_t BofOperation(OperationContext& context);

}  // namespace vantrose
