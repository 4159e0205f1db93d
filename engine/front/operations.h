// The operations of the engine entry: their codes, and one row per code
// (operations.cc) that holds every fact the entry needs about an operation:
// its name in trace lines, its state rule, its handler, the arguments it
// takes and the result it answers. A new operation is one row.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/table/operation_context.h"

namespace vantrose {
namespace op {

enum : int32_t {
  ADD = 1,
  BOF = 2,
  BUILDfile = 3,
  APPEND = 4,
  BUILDdyn = 5,
  BUILDkey = 6,
  CLOSE = 7,
  COMMIT = 8,
  COPY = 9,
  CREATE = 10,
  DELETE = 11,
  DUPLICATE = 12,
  EMPTY = 13,
  EOF_ = 14,
  GETfilekey = 15,
  GETfileptr = 16,
  GETkeyptr = 17,
  HOLDfile = 18,
  HOLDfilesec = 19,
  LOCKfile = 20,
  LOCKfilesec = 21,
  LOGOUT = 22,
  NAME = 23,
  NEXT = 24,
  OPEN = 25,
  PACK = 26,
  POINTERfile = 27,
  POINTERkey = 28,
  FLUSH = 29,
  PUT = 30,
  PREVIOUS = 31,
  RECORDSfile = 32,
  RECORDSkey = 33,
  BUILDdynfilter = 34,
  RELEASE = 36,
  REMOVE = 37,
  RENAME = 38,
  ROLLBACK = 40,
  SETfile = 41,
  SETfilekey = 42,
  SETfileptr = 43,
  SETkey = 44,
  SETkeykey = 45,
  SETkeyptr = 46,
  SETkeykeyptr = 47,
  SHARE = 48,
  SKIP = 49,
  UNLOCK = 50,
  ADDfilelen = 51,
  BYTES = 52,
  GETfileptrlen = 53,
  PUTfileptr = 54,
  PUTfileptrlen = 55,
  STREAM = 56,
  DUPLICATEkey = 57,
  WATCH = 58,
  APPENDlen = 59,
  SEND = 60,
  POSITIONfile = 61,
  POSITIONkey = 62,
  RESETfile = 63,
  RESETkey = 64,
  NOMEMO = 65,
  REGETfile = 66,
  REGETkey = 67,
  NULL_ = 68,
  SETNULL = 69,
  SETNONULL = 70,
  SET_PROPERTY = 71,
  GET_PROPERTY = 72,
  QUERY_KEY = 73,
  QUERY_VIEW = 74,
  BLOB_YIELD = 75,
  BLOB_TAKE = 76,
  BLOB_SIZE = 77,
  BLOB_GET_PROP = 78,
  BLOB_SET_PROP = 79,
  BUFFER = 80,
  SETview = 81,
  CLEAR = 82,
  RESETviewfile = 83,
  BUILDevent = 84,
  SETPROPERTYkey = 85,
  GETPROPERTYkey = 86,
  Internal87 = 87,
  DO_PROPERTY = 88,
  DOPROPERTYkey = 89,
  DOPROPERTYblob = 90,
  Internal91 = 91,
  INVIEW = 92,
  ENDVIEW = 93,
};

constexpr int32_t kCount = 94;

}  // namespace op

// After-action bits a call collects in OpenFileState::after_actions.
enum : uint32_t {
  AFTER_CLEAR_ERROR = 0x1,    // clear the caller's error state before returning
  AFTER_DISCARD_STATE = 0x2,  // discard the state after the call
  AFTER_REMEMBER_OP = 0x4,    // store the code as the last sequence operation
};

// The state rule of an operation (operation_rules.h applies it): state
// flags (FS_*) it requires and forbids, and those it sets or clears after
// success or failure; `after` holds AFTER_* bits collected on success.
struct OperationRule {
  uint32_t after = 0;
  uint32_t required = 0;
  uint32_t forbidden = 0;
  uint32_t set_on_success = 0;
  uint32_t cleared_on_success = 0;
  uint32_t cleared_on_failure = 0;
};

// How the entry calls an operation and what it does around the call.
enum OperationTrait : uint16_t {
  TAKES_KEY = 0x1,                 // the first argument cell is a declared key
  UNTRIMMED_VALUE = 0x2,           // the first string is a value, taken whole with its blanks
  POSITION_STRING = 0x4,           // the first string is a position: a blank one is 35
  STRING_RESULT = 0x8,             // answers a string on the caller's string stack
  REBUILDS_STALE_STATE = 0x10,     // a closed state no option marked is rebuilt first
  RUNS_DURING_BUILD_EVENT = 0x20,  // not refused while an event-driven BUILD runs
  CLEARS_BLOB_MARKS = 0x40,        // the step after it clears every BLOB's changed mark
};

struct Operation {
  int32_t code;
  std::string_view name;       // as in trace lines ("OPEN", "SETfile")
  OperationRule rule;
  OperationHandler handler;    // null: the operation answers 80
  uint8_t strings;             // string arguments popped from the caller's stack: 0, 1 or 2
  uint16_t traits;             // OperationTrait bits

  bool Has(OperationTrait trait) const { return (traits & trait) != 0; }
};

// The row of an operation code 0 to 93; null for any other code.
const Operation* FindOperation(int32_t code);

// The name of an operation code ("OPEN", "SETfile"); "(?)" outside 0 to 93.
std::string_view OperationName(int32_t code);

}  // namespace vantrose
