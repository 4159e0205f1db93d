// Ground for the tests of vnt: the verbs run in this process (their
// output and errors captured), and a small table of every field type
// written through the engine entry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/front/engine_entry.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/table/memos.h"
#include "runtime/declared.h"
#include "runtime/error_state.h"
#include "tests/front/declared_test_file.h"
#include "tests/support/engine_calls.h"
#include "tools/vnt/verbs.h"

namespace vantrose {

struct VntRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline VntRun Vnt(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  VntRun run;
  run.status = vnt::RunVnt(arguments, out, err);
  run.out = out.str();
  run.err = err.str();
  ClearError();
  return run;
}

// A table with a field of every type a record holds, a group, an array, a
// field over another, a memo and a BLOB, and one key on ID:
//
//   ID LONG @0, B BYTE @4, S SHORT @5, US USHORT @7, D DATE @9, T TIME @13,
//   UL ULONG @17, SR SREAL @21, R REAL @25, DEC DECIMAL(7,2) @33,
//   STR STRING(10) @37, CS CSTRING(8) @47, PS PSTRING(8) @55,
//   PAIR GROUP @63 { LEFT LONG @63, RIGHT LONG @67 }, ARR LONG DIM(3) @71,
//   ALIAS LONG @0 (over ID)
struct EveryTypeFile {
  static constexpr uint32_t kLength = 83;
  std::string name;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kLength, 0);
  std::vector<DeclaredField> record;
  std::vector<DeclaredKey> keys;
  std::vector<DeclaredMemo> memos;
  DeclaredFile file;

  explicit EveryTypeFile(std::string path) : name(std::move(path)) {
    DeclaredField array = Field("G:ARR", TYPE_LONG, 71, 4);
    array.dimensions = {3};
    DeclaredField decimal = Field("G:DEC", TYPE_DECIMAL, 33, 4);
    decimal.places = 2;
    record = {Field("G:RECORD", TYPE_GROUP, 0, kLength, 0),
              Field("G:ID", TYPE_LONG, 0, 4),        Field("G:B", TYPE_BYTE, 4, 1),
              Field("G:S", TYPE_SHORT, 5, 2),        Field("G:US", TYPE_USHORT, 7, 2),
              Field("G:D", TYPE_DATE, 9, 4),         Field("G:T", TYPE_TIME, 13, 4),
              Field("G:UL", TYPE_ULONG, 17, 4),      Field("G:SR", TYPE_SREAL, 21, 4),
              Field("G:R", TYPE_REAL, 25, 8),        decimal,
              Field("G:STR", TYPE_STRING, 37, 10),   Field("G:CS", TYPE_CSTRING, 47, 8),
              Field("G:PS", TYPE_PSTRING, 55, 8),    Field("G:PAIR", TYPE_GROUP, 63, 8),
              Field("G:LEFT", TYPE_LONG, 63, 4, 2),  Field("G:RIGHT", TYPE_LONG, 67, 4, 2),
              array,                                 Field("G:ALIAS", TYPE_LONG, 0, 4)};
    DeclaredKey id;
    id.label = "G:IDKEY";
    id.components = {1};
    keys = {id};
    DeclaredMemo notes;
    notes.label = "G:NOTES";
    notes.size = 50;
    DeclaredMemo picture;
    picture.label = "G:PIC";
    picture.attributes = DMEMO_BLOB;
    memos = {notes, picture};
    file.label = "EVERYTYPE";
    file.entry = EngineEntry;
    file.name = DeclaredText{name.c_str(), TEXT_ZERO_TERMINATED};
    file.record_length = kLength;
    file.record = &record;
    file.keys = &keys;
    file.memos = &memos;
    file.record_buffer = buffer.data();
    file.attributes = DECL_CREATE;
    for (DeclaredKey& key : keys) key.file = &file;
  }
  ~EveryTypeFile() { DiscardOpenFileState(file); }

  template <typename T>
  void Put(uint32_t offset, T value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
  }
  // Fills the buffer and memos for record `id` with the values the tests
  // expect back.
  void Fill(int32_t id) {
    std::fill(buffer.begin(), buffer.end(), 0);
    Put<int32_t>(0, id);
    buffer[4] = 200;
    Put<int16_t>(5, -2);
    Put<uint16_t>(7, 65535);
    Put<uint32_t>(9, (2024u << 16) | (2u << 8) | 29u);
    Put<uint32_t>(13, (13u << 24) | (5u << 16) | (9u << 8) | 7u);
    Put<uint32_t>(17, 4000000000u);
    Put<float>(21, 1.5f);
    Put<double>(25, -0.25);
    const uint8_t decimal[4] = {0xF0, 0x00, 0x12, 0x50};  // -12.50
    std::memcpy(buffer.data() + 33, decimal, 4);
    std::memcpy(buffer.data() + 37, "Caf\xE9, \"x\" ", 10);
    std::memcpy(buffer.data() + 47, "ab\0zzzzz", 8);
    std::memcpy(buffer.data() + 55, "\x03xyzQQQQ", 8);
    Put<int32_t>(63, -1);
    Put<int32_t>(67, 1);
    Put<int32_t>(71, 10);
    Put<int32_t>(75, 20);
    Put<int32_t>(79, 30);
    std::vector<char>& notes = file.state->memos[0].buffer;
    std::fill(notes.begin(), notes.end(), ' ');
    std::memcpy(notes.data(), "line one\r\nline\ttwo", 18);
    MemoDescriptor& picture = file.state->memos[1];
    SetBlobSize(picture, 3);
    std::memcpy(BlobData(picture), "\x00\xFF\x10", 3);
  }

  // Creates the table with `count` records (ID 1 .. count).
  int32_t Write(int32_t count) {
    if (int32_t rc = Call(op::CREATE, file); rc != 0) return rc;
    if (int32_t rc = Call(op::OPEN, file, 0x22); rc != 0) return rc;
    for (int32_t id = 1; id <= count; ++id) {
      Fill(id);
      if (int32_t rc = Call(op::ADD, file); rc != 0) return rc;
    }
    return Call(op::CLOSE, file);
  }
};

}  // namespace vantrose
