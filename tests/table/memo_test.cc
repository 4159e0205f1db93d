// Memo and BLOB pieces: how values are cut, read back, rewritten and deleted.

#include <string>
#include <vector>

#include "records_fixture.h"

namespace vantrose {
namespace {

// Runs against a table whose three memos are declared in SetUp, so that state_.memos[0..2] line up
// with Text, Blob and Binary below.
class MemoTest : public RecordsTest {
 protected:
  // memo 0: MEMO(1000); memo 1: BLOB; memo 2: BINARY MEMO(20). The table's
  // text is OEM, and BLOB contents still come back byte for byte.
  void SetUp() override {
    RecordsTest::SetUp();
    Define({}, {{1000, 0}, {0, MEMO_BLOB}, {20, MEMO_BINARY}}, /*oem=*/true);
  }
  MemoDescriptor& Text() { return state_.memos[0]; }
  MemoDescriptor& Blob() { return state_.memos[1]; }
  MemoDescriptor& Binary() { return state_.memos[2]; }
  void SetText(const std::string& text) {
    // Blank-fills the whole 1000-character memo before copying, so every position after `text`
    // reads as a blank, just as the stored value would be padded when read back.
    Text().buffer.assign(1000, ' ');
    std::copy(text.begin(), text.end(), Text().buffer.begin());
  }
  void SetBlob(const Bytes& bytes) {
    // The size is set before copying so that BlobData points at storage of exactly that many
    // bytes. An empty value skips the copy and leaves a BLOB of length 0.
    SetBlobSize(Blob(), uint32_t(bytes.size()));
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), BlobData(Blob()));
  }
  // (memo number, piece number, data length) of every stored piece.
  struct Piece {
    int memo, sequence;
    size_t length;
    bool operator==(const Piece&) const = default;
  };
  std::vector<Piece> Pieces() {
    std::vector<Piece> pieces;
    for (const Bytes& piece : StoredOfKind(KIND_MEMO)) {
      // A memo key holds the table (4 bytes), the kind byte and the record number (4 bytes). Byte
      // 9 is the memo number and bytes 10 and 11 are the piece number, most significant first. The
      // data length is whatever follows the key.
      pieces.push_back({piece[9], piece[10] * 256 + piece[11], piece.size() - kMemoKeyLength});
    }
    return pieces;
  }
  void Reread() {
    // Clearing both buffers first means the read that follows must refill them, so stale values
    // cannot make a check pass.
    SetText("");
    SetBlob({});
    ASSERT_EQ(Run(GetFilePointerOperation, int32_t(state_.current_record)), 0);
  }
};

TEST_F(MemoTest, ValuesAreCutIntoPiecesAndReadBack) {
  SetText(std::string(600, 'x'));
  Bytes blob(300);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i);
  SetBlob(blob);
  ASSERT_EQ(Add(Image("a", 1)), 0);
  // 600 = 256 + 256 + 88, and the trailing blanks of the text are not stored. The BLOB's first
  // piece carries a 4-byte length ahead of its first 256 bytes, leaving 300 - 256 = 44 for the
  // second piece.
  EXPECT_EQ(Pieces(), (std::vector<Piece>{
                          {0, 0, 256}, {0, 1, 256}, {0, 2, 88},  // 600 characters
                          {1, 0, 4 + 256}, {1, 1, 44},           // a 300-byte BLOB
                      }));
  Reread();
  EXPECT_EQ(std::string(Text().buffer.begin(), Text().buffer.end()),
            std::string(600, 'x') + std::string(400, ' '));
  ASSERT_EQ(Blob().blob_length, 300u);
  EXPECT_EQ(Bytes(BlobData(Blob()), BlobData(Blob()) + 300), blob);
}

TEST_F(MemoTest, EmptyValuesStoreNothing) {
  SetBlob({9, 9});
  ASSERT_EQ(Add(Image("a", 1)), 0);
  SetBlob({});
  ASSERT_EQ(Add(Image("b", 2)), 0);
  EXPECT_EQ(Pieces().size(), 1u);  // a's BLOB only
  Reread();
  // Record b's BLOB reads back with no length and no handle. Its all-blank text also stored no
  // piece.
  EXPECT_EQ(Blob().blob_length, 0u);
  EXPECT_EQ(Blob().blob_handle, 0u);
  EXPECT_EQ(std::string(Text().buffer.begin(), Text().buffer.end()), std::string(1000, ' '));
}

TEST_F(MemoTest, RewriteWritesOnlyChangedPiecesAndShorteningDeletes) {
  SetText(std::string(600, 'x'));
  ASSERT_EQ(Add(Image("a", 1)), 0);
  const std::vector<Bytes> before = StoredOfKind(KIND_MEMO);
  // Changing the last 10 characters touches the third piece only.
  SetText(std::string(590, 'x') + std::string(10, 'y'));
  ASSERT_EQ(EnterWriteMode(store_), 0);
  const uint32_t changed_before = store_.cache.changed_count();
  // Called directly inside write mode rather than through an operation, so that the change count
  // measures only this rewrite. One more changed entry means only one piece was written.
  RewriteMemos(state_, state_.current_record);
  EXPECT_EQ(store_.cache.changed_count(), changed_before + 1);
  const std::vector<Bytes> after = StoredOfKind(KIND_MEMO);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_NE(after[2], before[2]);
  ASSERT_EQ(EndOperation(state_), 0);

  SetText(std::string(100, 'z'));
  // Going from 600 characters to 100 keeps only piece 0, and the PUT deletes pieces 1 and 2.
  ASSERT_EQ(Run(PutOperation), 0);
  EXPECT_EQ(Pieces(), (std::vector<Piece>{{0, 0, 100}}));
  Reread();
  // The character after the 100 'z's is a blank, not a leftover 'x' or 'y' from the earlier longer
  // value.
  EXPECT_EQ(std::string(Text().buffer.begin(), Text().buffer.begin() + 101), std::string(100, 'z') + " ");

  ASSERT_EQ(Run(DeleteOperation), 0);
  // Deleting the record takes its memo pieces with it.
  EXPECT_TRUE(Pieces().empty());
}

TEST_F(MemoTest, OnlyTextMemosPassThroughTheOemCodePage) {
  SetText("\xe9");
  Binary().buffer.assign(20, ' ');
  Binary().buffer[0] = '\xe9';
  ASSERT_EQ(Add(Image("a", 1)), 0);
  const std::vector<Bytes> pieces = StoredOfKind(KIND_MEMO);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0][kMemoKeyLength], 0x82);  // converted
  EXPECT_EQ(pieces[1][kMemoKeyLength], 0xE9);  // BINARY: as it was
  Reread();
  // On reading, the text memo is converted back to its original byte, and the binary memo is
  // returned as it was stored.
  EXPECT_EQ(Text().buffer[0], '\xe9');
  EXPECT_EQ(Binary().buffer[0], '\xe9');
}

TEST_F(MemoTest, NomemoReadsNoneAndPutKeepsThem) {
  SetText("kept");
  ASSERT_EQ(Add(Image("a", 1)), 0);
  SetText("other");
  ASSERT_EQ(Run(NomemoOperation), 0);
  // Because of NOMEMO, this read leaves the memo buffer as "other" instead of loading "kept".
  ASSERT_EQ(Run(GetFilePointerOperation, int32_t(state_.current_record)), 0);
  EXPECT_EQ(Text().buffer[0], 'o');
  SetBuffer(Image("b", 2));
  // Under NOMEMO the PUT rewrites only the record, and the stored memo keeps "kept" instead of
  // taking the buffer's "other".
  ASSERT_EQ(Run(PutOperation), 0);
  Reread();
  EXPECT_EQ(std::string(Text().buffer.begin(), Text().buffer.begin() + 4), "kept");
}

TEST_F(MemoTest, ADamagedBlobLengthIsReportedNotAllocated) {
  SetBlob(Bytes(10, 1));
  ASSERT_EQ(Add(Image("a", 1)), 0);
  ASSERT_EQ(EnterWriteMode(store_), 0);
  Bytes piece = StoredOfKind(KIND_MEMO)[0];
  RecordNode* stored = FindExact(store_, KeyBytes(piece.data(), kMemoKeyLength));
  // The first 4 data bytes of the BLOB's first piece are its length, stored little-endian. Here
  // they are replaced with a value far above the 10 bytes actually stored.
  StoreLE32(stored->mutable_data().data(), 0xFFFFFFF0u);
  EXPECT_THROW(ReadMemos(state_, state_.current_record), CorruptionUnwind);
}

}  // namespace
}  // namespace vantrose
