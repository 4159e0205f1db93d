// CLEAR through the engine entry: every field of the record buffer as its
// type says (a field over another is not cleared as its own type), and the
// memos: text blank, a BINARY memo zero, a BLOB emptied and marked changed.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/table/memos.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

using Bytes = std::vector<uint8_t>;

// The test declaration with a text over T:COUNT, and a BINARY memo and a
// BLOB beside the text memo.
struct ClearFile : NamedFile {
  ClearFile() : NamedFile("clear.vnt") {
    record.push_back(Field("T:RAW", TYPE_STRING, 24, 4));  // over T:COUNT
    DeclaredMemo binary;
    binary.label = "T:BYTES";
    binary.size = 8;
    binary.attributes = DMEMO_BINARY;
    DeclaredMemo blob;
    blob.label = "T:IMAGE";
    blob.attributes = DMEMO_BLOB;
    memos.push_back(binary);
    memos.push_back(blob);
  }
  MemoDescriptor& memo(size_t i) { return file.state->memos[i]; }
};

Bytes Slice(const std::vector<uint8_t>& buffer, size_t offset, size_t length) {
  return Bytes(buffer.begin() + offset, buffer.begin() + offset + length);
}
Bytes Repeat(size_t count, const Bytes& element) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), element.begin(), element.end());
  return out;
}

using ClearTest = TableOperationsTest;

TEST_F(ClearTest, ClearsEveryFieldAndMemoBySelector) {
  struct Case {
    int32_t selector;
    uint8_t text;     // every byte of a text
    Bytes number;     // a LONG
    uint8_t binary;   // every byte of the BINARY memo
    uint32_t blob;    // the BLOB's length after
    uint8_t blob_byte;
  };
  const Case cases[] = {
      {0, 0x20, {0, 0, 0, 0}, 0x00, 0, 0},
      {5, 0xFF, {0xFF, 0xFF, 0xFF, 0x7F}, 0xFF, 3, 0xFF},
      {-5, 0x00, {0x00, 0x00, 0x00, 0x80}, 0x00, 3, 0x00},
  };
  ClearFile t;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE("selector " + std::to_string(c.selector));
    std::fill(t.buffer.begin(), t.buffer.end(), 0xAB);
    for (DeclaredMemo& memo : t.memos) {
      if (memo.buffer != nullptr) std::memset(memo.buffer, 0xAB, memo.size);
    }
    SetBlobSize(t.memo(2), 3);
    std::memset(BlobData(t.memo(2)), 0xAB, 3);
    t.memo(2).blob_changed = false;

    ASSERT_EQ(Call(op::CLEAR, t, c.selector), 0);
    EXPECT_EQ(Slice(t.buffer, 0, 24), Bytes(24, c.text)) << "T:TITLE";
    EXPECT_EQ(Slice(t.buffer, 24, 16), Repeat(4, c.number)) << "T:COUNT, T:DATE, T:TIME, T:FLAGS";
    EXPECT_EQ(Bytes(t.memos[0].buffer, t.memos[0].buffer + 100), Bytes(100, c.text)) << "T:NOTES";
    EXPECT_EQ(Bytes(t.memos[1].buffer, t.memos[1].buffer + 8), Bytes(8, c.binary)) << "T:BYTES";
    ASSERT_EQ(t.memo(2).blob_length, c.blob) << "T:IMAGE";
    if (c.blob != 0) {
      EXPECT_EQ(Bytes(BlobData(t.memo(2)), BlobData(t.memo(2)) + c.blob), Bytes(c.blob, c.blob_byte));
    }
    EXPECT_TRUE(t.memo(2).blob_changed);
  }
  EXPECT_EQ(Close(t), 0);
}

}  // namespace
}  // namespace vantrose
