// Check codes: the one list of the consistency checks whose failure goes to
// ReportCorruption (corruption.h). The code reaches the caller in the
// file-error pair of error 90, and other programs read it there: every number
// is kept exactly as it is.
//
// Each check is one of two kinds, named on its line:
//   file  damage found in a file: a damaged or hostile file (or a header or
//         block that can no longer be read in the middle of an access)
//         raises it, and the reading code meets it with this report, never
//         with a crash;
//   code  a broken promise of the engine's own code: a call that sound
//         callers never make.
// The kind is what the check was written to catch; where the other can
// reach it too, its line says how.
//
// CHECK_TREE_SHAPE covers what a damaged tree shows beyond the named checks:
// a child not one level below its parent, records out of key order, a key
// longer than its record, an index page without the entry a descent needs,
// a negative page number in an entry, a page number given to two pages.
//
// The list lives with the reporter, in the storage layer: every layer that
// reports (storage and table) reaches it.
//
// Offers: the CHECK_ codes. Needs: nothing.
#pragma once

#include <cstdint>

namespace vantrose {

enum CheckCode : uint32_t {
  CHECK_CURSOR_INSERT_IN_READER_MODE = 231,  // code  insert through a cursor in reader mode
  CHECK_SYNC_BEFORE_CURSOR_INSERT = 232,     // file  header sync failed before an insert through a cursor
  CHECK_SYNC_BEFORE_CURSOR_REFRESH = 256,    // file  header sync failed before a cursor finds its record again
  CHECK_BROKEN_PARENT_LINK = 300,            // code  a record is not a child of the node recorded as its parent
  CHECK_CHANGE_IN_READER_MODE = 337,         // code  a record changed in place (through a cursor) in reader mode
  CHECK_LITERAL_RUN_TOO_LONG = 522,          // file  compressed page: a literal run passes the output or the source
  CHECK_REPEAT_RUN_TOO_LONG = 530,           // file  compressed page: a repeat run passes the output, or repeats nothing
  CHECK_DUPLICATE_KEY = 706,                 // code  insert of a record whose key is already in the page
  CHECK_RECORD_NOT_IN_PAGE = 780,            // code  a record to remove is not in its page's tree
  CHECK_RECORD_TOO_LONG = 824,               // code  a record of 15094 bytes or more (also: a key declared too long)
  CHECK_SYNC_BEFORE_ROOT = 1013,             // file  header sync failed before the root page is fetched
  CHECK_SYNC_BEFORE_TRIM = 1143,             // file  header sync failed before the file is trimmed
  CHECK_SEQUENCE_IN_READER_MODE = 1163,      // code  a sequence number asked for in reader mode
  CHECK_SYNC_BEFORE_SEQUENCE = 1164,         // file  header sync failed before a sequence number is taken
  CHECK_SEQUENCE_EXHAUSTED = 1173,           // file  the header's sequence counter reached 0xFE000000
  CHECK_INSERT_IN_READER_MODE = 1194,        // code  insert in reader mode (also: the root of a never-committed file read)
  CHECK_DELETE_IN_READER_MODE = 1203,        // code  delete in reader mode
  CHECK_SPLIT_TOO_SMALL = 1364,              // code  a page to split holds under two records, or one record overfills it
  CHECK_PAGE_SLOT_SIZE = 1477,               // file  a page's stored size, rounded up to 256, is not its slot size
  CHECK_PAGE_HOME_OFFSET = 1478,             // file  a page image read carries another page's home offset (a misdirected read or write, a spliced file)
  CHECK_UNPACKED_SIZE = 1602,                // file  a page's records do not unpack to exactly its unpacked size
  CHECK_PACKED_OVER_ESTIMATE = 1659,         // code  a packed page passes its size estimate or its 16-bit fields
  CHECK_IMAGE_TOO_LONG = 1678,               // code  a page image longer than 15104 bytes
  CHECK_PAGE_IN_NO_ZONE = 1735,              // file  a page number that lies in no zone
  CHECK_ROOM_ABOVE_TOO_LARGE = 1781,         // code  room asked for above a zone is none, or (packed) more than its page size
  CHECK_COMPACTION_ROUNDS = 1786,            // code  a compaction did not end within the rounds the data end allows
  CHECK_MOVED_PAGE_EMPTY = 1891,             // file  a page being moved holds no record
  CHECK_PARENT_ENTRY_MISSING = 1894,         // file  the parent entry of a page being moved is not found
  CHECK_TREE_SHAPE = 1895,                   // file  a damaged tree that no other check names (see above)
  CHECK_CHILD_FIRST_KEY = 1896,              // file  a child page read does not begin with its index entry's key
  CHECK_SHORT_READ = 2172,                   // file  a block that must be read whole is short
  CHECK_HEADER_UNUSABLE = 2173,              // file  a header read in the middle of an access is short, unsigned or breaks the zone invariants
  CHECK_LOG_DAMAGED = 2174,                  // file  a marked log that the file holds whole does not read as one commit wrote it
  CHECK_TOO_MANY_CONTROL_FILES = 2183,       // code  a transaction would need more than 100 control files
  CHECK_COORDINATOR_RECORD = 2184,           // file  a coordinator record too short to hold its identifier
  CHECK_READ_LENGTH = 2272,                  // code  a read length that is not a multiple of 64
  CHECK_READ_FAILED = 2277,                  // file  the read call failed (the file or its device)
  CHECK_WRITE_LENGTH = 2286,                 // code  a write length that is not a multiple of 64
  CHECK_RECORD_LOCK_WITH_KIND = 2328,        // code  a record lock asked for together with a lock kind
  CHECK_READ_OUT_OF_RANGE = 2341,            // code  a read beyond any offset a file can have, where no seek lands
  CHECK_RECORD_UNLOCK_WITH_KIND = 2352,      // code  a record unlock asked for together with a lock kind
  CHECK_DATA_RECORD_LENGTH = 2401,           // file  a data record's data is not the table's record length
  CHECK_BLOB_LENGTH_TOO_LARGE = 2402,        // file  a BLOB's stored length exceeds what its pieces can hold
  CHECK_ENTRY_LENGTH = 2451,                 // file  an entry of the key being built is not the key's entry length
};

}  // namespace vantrose
