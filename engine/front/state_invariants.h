// The invariants an open file's state keeps between engine calls, as its
// headers state them (open_file_state.h, table_open.h, data_records.h,
// dynamic_index.h), checked by the engine entry at the end of every
// outermost call on the state (platform/invariant.h: a broken one aborts).
//
//  - the declaration and its state name each other; every declared key
//    points at its descriptor, every declared memo at its buffer, and each
//    descriptor belongs to the state, numbered by its place;
//  - RS_HELD only with a current record;
//  - FS_KEY_BUILT only on a dynamic index that holds its store, and a
//    dynamic index's store is the table's or one of its dynamic stores.
//
// What these checks cannot see, and why: that an open table holds its
// store (table_open.h), as the entry's own tests drive its rules with
// states flagged open and no file behind them; that a held record's lock is
// really held (the lock belongs to the operating system: asking would be
// an extra system call per engine call); that no state is discarded while
// an outer call runs (the entry tests entry_depth where it discards); that
// the requests for the next read (RS_HOLD_NEXT, RS_WATCH_NEXT, RS_NOMEMO)
// were cleared by the read (after the call the entry no longer knows
// whether it read; the tests of each read check the flags it leaves).
//
// Offers: CheckStateInvariants. Needs: the state and its declaration.
#pragma once

namespace vantrose {

struct DeclaredFile;
class OpenFileState;

void CheckStateInvariants(const DeclaredFile& file, const OpenFileState& state);

}  // namespace vantrose
