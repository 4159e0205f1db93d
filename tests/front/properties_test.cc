// Properties of a file, its fields, MEMOs and keys, and BLOB properties and
// contents, through the engine entry as a program reads and sets them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/table/definition.h"
#include "engine/table/memos.h"
#include "runtime/declared_file_list.h"
#include "runtime/memory_handles.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

// A 48-byte record with a text of an external name, a DECIMAL, a group, an
// array and a field over another; three keys (one with a descending
// component, one an INDEX without components); a MEMO, a BLOB, a BINARY
// MEMO and a BINARY BLOB, in that order.
struct PropsFile : NamedFile {
  explicit PropsFile(std::string name = "props.vnt") : NamedFile(std::move(name)) {
    DeclaredField title = Field("P:TITLE", TYPE_STRING, 0, 20);
    title.external_name = "Title";
    DeclaredField price = Field("P:PRICE", TYPE_DECIMAL, 20, 4);
    price.places = 2;
    DeclaredField scores = Field("P:SCORES", TYPE_SHORT, 32, 2);
    scores.dimensions = {3};
    record = {
        Field("P:RECORD", TYPE_GROUP, 0, 48, 0),
        title,                                   // 1
        price,                                   // 2
        Field("P:STAMP", TYPE_GROUP, 24, 8),     // 3
        Field("P:DATE", TYPE_LONG, 24, 4, 2),    // 4
        Field("P:TIME", TYPE_LONG, 28, 4, 2),    // 5
        scores,                                  // 6
        Field("P:CODE", TYPE_STRING, 38, 10),    // 7
        Field("P:CODENUM", TYPE_LONG, 38, 4),    // 8, over 7
    };
    buffer.assign(48, ' ');
    file.record_buffer = buffer.data();
    file.record_length = 48;

    DeclaredKey title_key;
    title_key.label = "P:TITLEKEY";
    title_key.external_name = "ByTitle";
    title_key.attributes = DKEY_DUP | DKEY_NOCASE;
    title_key.components = {1, -2};
    DeclaredKey date_key;
    date_key.label = "P:DATEKEY";
    date_key.attributes = DKEY_PRIMARY | DKEY_OPT;
    date_key.components = {-4, 5};
    DeclaredKey index;
    index.label = "P:ANYINDEX";
    index.attributes = DKEY_INDEX;
    keys = {title_key, date_key, index};
    for (DeclaredKey& key : keys) key.file = &file;

    memos.assign(4, DeclaredMemo{});
    memos[0].label = "P:NOTES";
    memos[0].external_name = "Notes";
    memos[0].size = 40;
    memos[1].label = "P:COVER";
    memos[1].attributes = DMEMO_BLOB;
    memos[2].label = "P:RAW";
    memos[2].size = 16;
    memos[2].attributes = DMEMO_BINARY;
    memos[3].label = "P:SCAN";
    memos[3].external_name = "Scan";
    memos[3].attributes = DMEMO_BLOB | DMEMO_BINARY;
  }
};

// BLOB numbers of the file: entries of the memo list from 1.
constexpr int32_t kNotes = 1, kCover = 2, kRaw = 3, kScan = 4;

class PropertiesTest : public TableOperationsTest {
 protected:
  static std::string KeyProperty(TestFile& t, size_t key, int32_t component, const std::string& property) {
    PushString(property);
    EXPECT_EQ(vantrose::Call(op::GETPROPERTYkey, t.file, &t.keys[key], component), 0);
    return PopString();
  }
  // Code 78 sets a BLOB property, code 79 answers one.
  static int32_t SetBlobProperty(TestFile& t, int32_t blob, const std::string& property,
                                 const std::string& value) {
    PushString(property);
    PushString(value);
    return vantrose::Call(op::BLOB_GET_PROP, t.file, blob);
  }
  static std::string BlobProperty(TestFile& t, int32_t blob, const std::string& property) {
    PushString(property);
    EXPECT_EQ(vantrose::Call(op::BLOB_SET_PROP, t.file, blob), 0);
    return PopString();
  }
  static int32_t BlobCall(int32_t operation, TestFile& t, int32_t blob, int32_t start, int32_t end,
                          int32_t* result = nullptr) {
    EngineArgs args;
    args.cells = {blob, start, end, 0};
    ClearError();
    const int32_t answer = EngineEntry(operation, t.file, args);
    if (result != nullptr) *result = answer;
    return Errors().code;
  }
  static std::string Yield(TestFile& t, int32_t blob, int32_t start, int32_t end) {
    EXPECT_EQ(BlobCall(op::BLOB_YIELD, t, blob, start, end), 0);
    return PopString();
  }
  static int32_t Take(TestFile& t, int32_t blob, int32_t start, int32_t end, const std::string& bytes) {
    PushString(bytes);
    return BlobCall(op::BLOB_TAKE, t, blob, start, end);
  }
  static std::string Length(TestFile& t, int32_t blob) { return BlobProperty(t, blob, "31929"); }
  static std::string Bytes(const char* text, size_t length) { return std::string(text, length); }
};

TEST_F(PropertiesTest, FileFieldAndMemoAnswers) {
  PropsFile t;
  const std::string title_key = std::to_string(reinterpret_cast<uintptr_t>(&t.keys[0]));
  const std::string index_key = std::to_string(reinterpret_cast<uintptr_t>(&t.keys[2]));
  const struct {
    int32_t index;
    const char* property;
    std::string answer;
  } cases[] = {
      // The file.
      {0, "29453", "VANTROSE"},
      {0, "29454", "1"},
      {0, "29508", ""},
      {0, "29455", "3"},
      {0, "29456", "2"},
      {0, "29457", "2"},
      {0, "29458", "8"},
      {0, "29462", "props.vnt"},
      {0, "29460", ""},
      {0, "29447", "0"},
      {0, "29440", ""},
      {0, "29446", ""},  // only set
      {0, "29442", ""},
      {0, "29444", ""},
      {0, "29445", ""},
      {0, "29510", ""},
      {0, "12345", ""},
      // The number as a text: blanks before it, anything after it.
      {0, "   29455", "3"},
      {0, "29455 keys", "3"},
      {0, "+29455", "3"},
      {0, "x29455", ""},
      {0, "", ""},
      // Fields.
      {1, "29462", "Title"},
      {2, "29462", ""},  // no external name: the stored name is the label
      {1, "29463", "P:TITLE"},
      {1, "31745", "STRING"},
      {1, "31929", "20"},
      {1, "29458", "1"},
      {2, "31745", "DECIMAL"},
      {2, "29474", "2"},
      {1, "29474", ""},
      {3, "31745", "GROUP"},
      {3, "29458", "2"},
      {3, "31929", "8"},
      {4, "29463", "P:DATE"},
      {4, "29476", "0"},  // a member of a group lies over nothing
      {6, "29475", "3"},
      {6, "31929", "6"},
      {7, "29475", "0"},
      {8, "29476", "7"},
      {8, "31745", "LONG"},
      {9, "29463", ""},  // past the last field
      {8, "12345", ""},
      // Key n for 31851, counted against the keys.
      {1, "31851", title_key},
      {3, "31851", index_key},
      {4, "31851", ""},
      // MEMOs, BLOBs not counted: -1 is P:NOTES, -2 is P:RAW.
      {-1, "29462", "P:NOTES"},
      {-1, "29463", "Notes"},
      {-1, "29473", ""},
      {-1, "31929", "40"},
      {-1, "31935", std::string(40, ' ')},
      {-2, "29462", "P:RAW"},
      {-2, "29463", ""},
      {-2, "29473", "1"},
      {-2, "31744", std::string(16, ' ')},
      {-3, "29462", ""},
      {-2, "12345", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.property);
    EXPECT_EQ(GetProperty(t, c.property, c.index), c.answer);
  }

  // Answers that only read are not changed by setting them.
  EXPECT_EQ(SetProperty(t, "29455", "7"), 0);
  EXPECT_EQ(GetProperty(t, "29455"), "3");
  EXPECT_EQ(SetProperty(t, "31745", "STRING", 8), 0);
  EXPECT_EQ(GetProperty(t, "31745", 8), "LONG");
}

TEST_F(PropertiesTest, AttributeFlags) {
  const struct {
    uint8_t attributes;
    const char* property;
  } cases[] = {
      {DECL_ENCRYPT, "29459"}, {DECL_OEM, "29464"}, {DECL_RECLAIM, "29465"},
      {DECL_THREAD, "31893"},  {DECL_CREATE, "31942"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    for (const uint8_t attributes : {uint8_t(0), c.attributes, uint8_t(0x7E & ~c.attributes)}) {
      PropsFile t;
      t.file.attributes = attributes;
      EXPECT_EQ(GetProperty(t, c.property), attributes == c.attributes ? "1" : "");
    }
  }
}

TEST_F(PropertiesTest, KeyAnswers) {
  PropsFile t;
  const struct {
    size_t key;
    int32_t component;
    const char* property;
    const char* answer;
  } cases[] = {
      {0, 0, "29462", "ByTitle"},
      {1, 0, "29462", ""},
      {0, 0, "29463", "P:TITLEKEY"},
      {0, 0, "29466", "2"},
      {2, 0, "29466", "0"},
      {0, 0, "29467", "1"},  // DUP
      {1, 0, "29467", ""},
      {2, 0, "29467", "1"},  // INDEX
      {1, 0, "29468", "1"},
      {0, 0, "29468", ""},
      {0, 0, "29469", "1"},
      {1, 0, "29469", ""},
      {1, 0, "29470", "1"},
      {0, 0, "29470", ""},
      {0, 1, "29471", "1"},
      {0, 2, "29471", "2"},
      {1, 1, "29471", "4"},
      {0, 1, "29472", "1"},  // ascending
      {0, 2, "29472", ""},   // descending
      {1, 1, "29472", ""},
      {1, 2, "29472", "1"},
      // Components that are not there answer the empty text.
      {0, 0, "29471", ""},
      {0, 3, "29471", ""},
      {0, -1, "29471", ""},
      {0, 0, "29472", ""},
      {0, 3, "29472", ""},
      {2, 1, "29472", ""},
      {0, 0, "31745", "KEY"},
      {2, 0, "31745", "INDEX"},
      {0, 0, "12345", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.component) + " " + c.property);
    EXPECT_EQ(KeyProperty(t, c.key, c.component, c.property), c.answer);
  }

  // Nothing of a key can be set; a key of another file is refused.
  PushString("29462");
  PushString("Other");
  EXPECT_EQ(vantrose::Call(op::SETPROPERTYkey, t.file, &t.keys[0]), 0);
  EXPECT_EQ(KeyProperty(t, 0, 0, "29462"), "ByTitle");
  PropsFile other("other.vnt");
  PushString("29463");
  EXPECT_EQ(vantrose::Call(op::GETPROPERTYkey, t.file, &other.keys[0]), ERR_INVALID_KEY_FILE);
  EXPECT_EQ(PopString(), "");
  EXPECT_EQ(StringStackDepth(), 0u);
}

// A name, owner or driver string set on a closed file is the one its next
// OPEN uses; NAME still answers the declared name, and the override ends
// with the state.
TEST_F(PropertiesTest, OverridesLastUntilTheStateIsDiscarded) {
  PropsFile real("real.vnt");
  ASSERT_EQ(Create(real), 0);
  PropsFile t("declared.vnt");
  EXPECT_EQ(SetProperty(t, "29462", "  real.vnt  "), 0);
  EXPECT_EQ(GetProperty(t, "29462"), "real.vnt");
  EXPECT_EQ(Name(t), "declared.vnt");
  EXPECT_EQ(GetProperty(t, "29462"), "real.vnt");  // NAME refreshed all but the override
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(Name(t), InDir("real.vnt"));
  ASSERT_EQ(Close(t), 0);
  EXPECT_EQ(GetProperty(t, "29462"), "declared.vnt");
  EXPECT_EQ(Open(t), ERR_FILE_NOT_FOUND);

  const struct {
    const char* property;
    std::string OpenFileState::*text;
  } texts[] = {
      {"29460", &OpenFileState::driver_string},
      {"29461", &OpenFileState::owner},
      {"29462", &OpenFileState::name},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.property);
    PropsFile u("u.vnt");
    u.file.driver_options = DeclaredText{"DECLARED", TEXT_ZERO_TERMINATED};
    u.file.owner = DeclaredText{"declared", TEXT_ZERO_TERMINATED};
    EXPECT_EQ(SetProperty(u, c.property, "set"), 0);
    Name(u);  // refreshes the texts that were not set
    EXPECT_EQ(GetProperty(u, c.property), "set");
    EXPECT_EQ(u.file.state->*c.text, "set");
  }
}

TEST_F(PropertiesTest, AStoredFieldNameMustFitTheDefinition) {
  PropsFile t;
  EXPECT_EQ(SetProperty(t, "29462", " Price ", 2), 0);
  EXPECT_EQ(GetProperty(t, "29462", 2), "Price");
  EXPECT_EQ(SetProperty(t, "29462", "P:PRICE", 2), 0);
  EXPECT_EQ(GetProperty(t, "29462", 2), "");  // the label again
  EXPECT_EQ(SetProperty(t, "29462", std::string(kMaxDefinitionText + 1, 'n'), 2), ERR_INVALID_RECORD_DECL);
  EXPECT_EQ(t.file.state->fields[1].name, "P:PRICE");
  // The longest name is stored with the definition, and read again by
  // the next OPEN.
  EXPECT_EQ(SetProperty(t, "29462", std::string(kMaxDefinitionText, 'n'), 2), 0);
  ASSERT_EQ(Create(t), 0);
  EXPECT_EQ(Open(t), 0);
  EXPECT_EQ(Close(t), 0);
}

TEST_F(PropertiesTest, RemoteAccessFailsForAnyValueAtAnyIndex) {
  PropsFile t;
  const struct {
    int32_t index;
    const char* value;
    int32_t error;
  } cases[] = {
      {0, "", 0}, {0, "x", ERR_UNSUPPORTED_FUNCTION}, {0, " ", ERR_UNSUPPORTED_FUNCTION},
      {3, "1", ERR_UNSUPPORTED_FUNCTION}, {-1, "1", ERR_UNSUPPORTED_FUNCTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " '" + c.value + "'");
    EXPECT_EQ(SetProperty(t, "29510", c.value, c.index), c.error);
  }
}

// FULLBUILD: on for any text, off for none, whatever the index; the same
// setting SEND "FULLBUILD" reads.
TEST_F(PropertiesTest, FullBuildAtAnyIndex) {
  PropsFile t;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  const struct {
    int32_t index;
    const char* value;
    const char* answer;
  } cases[] = {
      {0, "ON", "1"}, {0, "", ""}, {3, " ", "1"}, {-1, "", ""}, {99, "off", "1"}, {-9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " '" + c.value + "'");
    EXPECT_EQ(SetProperty(t, "29232", c.value, c.index), 0);
    EXPECT_EQ(GetProperty(t, "29232", c.index), c.answer);
    PushString("FULLBUILD");
    ASSERT_EQ(vantrose::Call(op::SEND, t.file), 0);
    EXPECT_EQ(PopString(), c.answer[0] != '\0' ? "ON" : "OFF");
  }
  EXPECT_EQ(Close(t), 0);
}

// The program's transaction logging: a logger that refuses the value 13.
bool Logger(DeclaredFile&, int32_t value) { return value != 13; }

TEST_F(PropertiesTest, TransactionLoggingOfAnOpenFile) {
  const TransactionLogger previous = SetTransactionLogger(Logger);
  PropsFile t;
  ASSERT_EQ(Create(t), 0);
  EXPECT_EQ(SetProperty(t, "29441", "5"), ERR_FILE_NOT_OPEN);
  EXPECT_EQ(t.file.state, nullptr);
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(GetProperty(t, "29441"), "0");
  EXPECT_EQ(SetProperty(t, "29441", " 7"), 0);
  EXPECT_EQ(GetProperty(t, "29441"), "7");
  EXPECT_EQ(SetProperty(t, "29441", "13"), ERR_CANNOT_LOG);
  EXPECT_EQ(GetProperty(t, "29441"), "7");
  EXPECT_EQ(SetProperty(t, "29441", "-1"), 0);  // stops logging
  EXPECT_EQ(GetProperty(t, "29441"), "-1");
  EXPECT_EQ(SetProperty(t, "29441", "9"), 0);
  ASSERT_EQ(Close(t), 0);
  ASSERT_EQ(Open(t), 0);
  EXPECT_EQ(GetProperty(t, "29441"), "0");  // a file closed logs no longer
  ASSERT_EQ(Close(t), 0);
  SetTransactionLogger(previous);
}

TEST_F(PropertiesTest, MemoContentsAreAssignedLikeAString) {
  PropsFile t;
  EXPECT_EQ(SetProperty(t, "31935", "  Liner notes  ", -1), 0);
  EXPECT_EQ(GetProperty(t, "31744", -1), "  Liner notes  " + std::string(25, ' '));
  EXPECT_EQ(std::string(t.memos[0].buffer, 15), "  Liner notes  ");
  const std::string raw = Bytes("\x01\x00\x02 binary of twenty", 20);
  EXPECT_EQ(SetProperty(t, "31744", raw, -2), 0);
  EXPECT_EQ(GetProperty(t, "31935", -2), raw.substr(0, 16));
  EXPECT_EQ(SetProperty(t, "31935", "nowhere", -3), 0);
}

TEST_F(PropertiesTest, BlobPropertyAnswers) {
  PropsFile t;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  ASSERT_EQ(SetBlobProperty(t, kScan, "31929", "3"), 0);
  const struct {
    int32_t blob;
    const char* property;
    const char* answer;
  } cases[] = {
      {kNotes, "29462", "P:NOTES"},
      {kNotes, "29463", "Notes"},
      {kNotes, "29473", ""},
      {kNotes, "31929", "40"},  // a MEMO's declared size
      {kNotes, "31899", "0"},
      {kNotes, "31894", "0"},
      {kCover, "29462", "P:COVER"},
      {kCover, "29463", ""},
      {kCover, "31929", "0"},  // a BLOB's length
      {kCover, "31899", "0"},
      {kCover, "31894", "0"},
      {kRaw, "29473", "1"},
      {kScan, "29463", "Scan"},
      {kScan, "29473", "1"},
      {kScan, "31929", "3"},
      {kScan, "31899", "1"},
      {kScan, "12345", "0"},
      // Numbers that name no entry read as an empty BLOB.
      {0, "29462", ""},
      {5, "29462", ""},
      {5, "31929", "0"},
      {5, "31894", "0"},
      {0x10000 + kCover, "29462", "P:COVER"},  // the number is the low 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blob) + " " + c.property);
    EXPECT_EQ(BlobProperty(t, c.blob, c.property), c.answer);
  }
  EXPECT_NE(BlobProperty(t, kScan, "31894"), "0");
  EXPECT_EQ(Close(t), 0);
}

TEST_F(PropertiesTest, BlobLengthAndContentsFromTheProgram) {
  PropsFile t;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);

  // The length: the digits of the text, new bytes zero.
  EXPECT_EQ(SetBlobProperty(t, kCover, "31929", "size: 1,0"), 0);
  EXPECT_EQ(Length(t, kCover), "10");
  EXPECT_EQ(BlobProperty(t, kCover, "31899"), "1");
  EXPECT_EQ(Yield(t, kCover, 0, 99), std::string(10, '\0'));
  EXPECT_EQ(SetBlobProperty(t, kCover, "31929", "4"), 0);
  EXPECT_EQ(Length(t, kCover), "4");

  // A copy of the program's block.
  const MemoryHandle block = AllocateMovable(5);
  std::memcpy(LockMovable(block), "hello", 5);
  UnlockMovable(block);
  EXPECT_EQ(SetBlobProperty(t, kCover, "31894", std::to_string(block)), 0);
  EXPECT_EQ(Yield(t, kCover, 0, 99), "hello");
  const std::string own = BlobProperty(t, kCover, "31894");
  EXPECT_NE(own, std::to_string(block));
  EXPECT_EQ(FreeMovable(block), 0u);  // still the program's
  EXPECT_EQ(Yield(t, kCover, 0, 99), "hello");
  EXPECT_EQ(SetBlobProperty(t, kCover, "31894", own), 0);  // its own block
  EXPECT_EQ(Yield(t, kCover, 0, 99), "hello");
  EXPECT_EQ(SetBlobProperty(t, kCover, "31894", std::to_string(block)), ERR_MEMORY_CORRUPTED);
  EXPECT_EQ(Yield(t, kCover, 0, 99), "hello");
  const MemoryHandle empty = AllocateMovable(0);
  EXPECT_EQ(SetBlobProperty(t, kCover, "31894", std::to_string(empty)), 0);
  EXPECT_EQ(Length(t, kCover), "0");
  FreeMovable(empty);
  EXPECT_EQ(SetBlobProperty(t, kCover, "31929", "2"), 0);
  EXPECT_EQ(SetBlobProperty(t, kCover, "31894", "0"), 0);  // emptied and freed
  EXPECT_EQ(Length(t, kCover), "0");
  EXPECT_EQ(BlobProperty(t, kCover, "31894"), "0");

  // A program that frees the BLOB's own block reads nothing from it and
  // cannot write into it, until the BLOB is emptied.
  ASSERT_EQ(Take(t, kCover, 0, 2, "abc"), 0);
  EXPECT_EQ(FreeMovable(static_cast<MemoryHandle>(std::stoul(BlobProperty(t, kCover, "31894")))), 0u);
  EXPECT_EQ(Yield(t, kCover, 0, 2), "");
  EXPECT_EQ(Take(t, kCover, 0, 2, "xyz"), ERR_MEMORY_CORRUPTED);
  EXPECT_EQ(SetBlobProperty(t, kCover, "31894", "0"), 0);
  ASSERT_EQ(Take(t, kCover, 0, 2, "xyz"), 0);
  EXPECT_EQ(Yield(t, kCover, 0, 2), "xyz");

  // Past the longest BLOB the file can store: refused, nothing changed.
  EXPECT_EQ(SetBlobProperty(t, kCover, "31929", "3"), 0);
  EXPECT_EQ(SetBlobProperty(t, kCover, "31929", std::to_string(kMaxBlobLength + 1)), ERR_NO_MEMORY);
  EXPECT_EQ(Length(t, kCover), "3");
  EXPECT_EQ(Take(t, kCover, kMaxBlobLength, kMaxBlobLength, "x"), ERR_NO_MEMORY);
  EXPECT_EQ(Take(t, kCover, -1, -1, "x"), ERR_NO_MEMORY);
  EXPECT_EQ(Length(t, kCover), "3");
  EXPECT_EQ(Take(t, kCover, kMaxBlobLength - 1, kMaxBlobLength - 1, "z"), 0);
  EXPECT_EQ(Length(t, kCover), std::to_string(kMaxBlobLength));
  EXPECT_EQ(Yield(t, kCover, kMaxBlobLength - 2, kMaxBlobLength + 5), Bytes("\0z", 2));

  // A MEMO, or a number of no entry, changes nothing.
  EXPECT_EQ(SetBlobProperty(t, kNotes, "31929", "5"), 0);
  EXPECT_EQ(Length(t, kNotes), "40");
  EXPECT_EQ(SetBlobProperty(t, 9, "31929", "5"), 0);
  EXPECT_EQ(BlobProperty(t, kNotes, "31894"), "0");
  EXPECT_EQ(Close(t), 0);
}

TEST_F(PropertiesTest, YieldAndTakeClipAndGrow) {
  PropsFile t;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  ASSERT_EQ(Take(t, kScan, 0, 3, "abcd"), 0);
  EXPECT_EQ(BlobProperty(t, kScan, "31899"), "1");
  const struct {
    int32_t start, end;
    std::string bytes;
  } yields[] = {
      {0, 3, "abcd"}, {1, 2, "bc"}, {2, 100, "cd"}, {3, 3, "d"},
      {4, 9, ""},     // start beyond the end
      {10, 20, ""},   // far beyond it
      {2, 1, ""},     // end below start
      {-1, 3, ""},    // a negative offset lies past every end
  };
  for (const auto& c : yields) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(Yield(t, kScan, c.start, c.end), c.bytes);
  }

  const struct {
    int32_t start, end;
    const char* bytes;
    std::string contents;
  } takes[] = {
      {1, 2, "XY", "aXYd"},
      {1, 2, " Z", "a Zd"},         // the bytes as given, blanks and all
      {0, 1, "Q", "Q Zd"},          // a short text is padded with blanks
      {2, 2, "longer", "Q ld"},     // a long one is cut
      {10, 12, "xyz", Bytes("Q ld\0\0\0\0\0\0xyz", 13)},  // grows the BLOB
      {15, 14, "", Bytes("Q ld\0\0\0\0\0\0xyz\0\0", 15)},  // nothing taken, grown to start
  };
  for (const auto& c : takes) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(Take(t, kScan, c.start, c.end, c.bytes), 0);
    EXPECT_EQ(Yield(t, kScan, 0, 99), c.contents);
    EXPECT_EQ(StringStackDepth(), 0u);
  }

  // A MEMO or a number of no entry: an empty BLOB that does not change.
  for (const int32_t blob : {kNotes, kRaw, 0, 5}) {
    SCOPED_TRACE(blob);
    EXPECT_EQ(Take(t, blob, 0, 3, "abcd"), 0);
    EXPECT_EQ(Yield(t, blob, 0, 3), "");
    EXPECT_EQ(Length(t, blob), blob == kNotes ? "40" : blob == kRaw ? "16" : "0");
  }
  EXPECT_EQ(GetProperty(t, "31935", -1), std::string(40, ' '));
  EXPECT_EQ(Close(t), 0);

  // Refused on a closed file, with the string stack as balanced as ever:
  // BLOB_TAKE's bytes are taken, BLOB_YIELD answers an empty slice.
  EXPECT_EQ(Take(t, kScan, 0, 3, "abcd"), ERR_FILE_NOT_OPEN);
  EXPECT_EQ(StringStackDepth(), 0u);
  EXPECT_EQ(BlobCall(op::BLOB_YIELD, t, kScan, 0, 3), ERR_FILE_NOT_OPEN);
  EXPECT_EQ(StringStackDepth(), 1u);
  EXPECT_EQ(PopString(), "");
}

// BLOB and MEMO contents set by the program are stored with the record and
// read back after the file was closed.
TEST_F(PropertiesTest, ContentsSetByTheProgramAreStoredWithTheRecord) {
  PropsFile t;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  std::string cover(700, '\0');
  for (size_t i = 0; i < cover.size(); ++i) cover[i] = static_cast<char>(i * 7);
  const MemoryHandle block = AllocateMovable(static_cast<uint32_t>(cover.size()));
  std::memcpy(LockMovable(block), cover.data(), cover.size());
  UnlockMovable(block);
  ASSERT_EQ(SetBlobProperty(t, kCover, "31894", std::to_string(block)), 0);
  FreeMovable(block);
  ASSERT_EQ(Take(t, kCover, 690, 709, "the end of the cover"), 0);
  cover.resize(690);
  cover += "the end of the cover";
  ASSERT_EQ(Take(t, kScan, 0, 4, "scan!"), 0);
  ASSERT_EQ(SetProperty(t, "31935", "notes", -1), 0);
  std::memcpy(t.buffer.data(), "First record", 12);
  ASSERT_EQ(Call(op::ADD, t), 0);
  EXPECT_EQ(BlobProperty(t, kCover, "31899"), "0");  // the mark is cleared by ADD
  int32_t size = 0;
  EXPECT_EQ(BlobCall(op::BLOB_SIZE, t, kCover, 0, 0, &size), 0);
  EXPECT_EQ(size, 710);
  ASSERT_EQ(Close(t), 0);

  ASSERT_EQ(Open(t), 0);
  ASSERT_EQ(Call(op::SETfile, t), 0);
  ASSERT_EQ(Call(op::NEXT, t), 0);
  EXPECT_EQ(BlobCall(op::BLOB_SIZE, t, kCover, 0, 0, &size), 0);
  EXPECT_EQ(size, 710);
  EXPECT_EQ(Yield(t, kCover, 0, 709), cover);
  EXPECT_EQ(Yield(t, kScan, 0, 99), "scan!");
  EXPECT_EQ(GetProperty(t, "31935", -1), "notes" + std::string(35, ' '));
  EXPECT_EQ(BlobCall(op::BLOB_SIZE, t, kNotes, 0, 0, &size), 0);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(Close(t), 0);
}

}  // namespace
}  // namespace vantrose
