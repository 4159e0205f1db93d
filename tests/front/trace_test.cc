// The trace log: its switches, its lines byte for byte, its dumps, and the
// rule that encrypted files are dumped only with ALLOWDETAILS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/front/dispatch.h"
#include "engine/front/trace_dumps.h"
#include "engine/front/trace_log.h"
#include "engine/storage/corruption.h"
#include "engine/table/memos.h"
#include "tests/front/open_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/scoped_env.h"

namespace vantrose {
namespace {

// The working directory holds the settings file and the default log.
class TraceTest : public TableOperationsTest {
 protected:
  // Each test gets its own settings file through VANTROSE_INI. ForgetDumpedDeclarations clears the
  // set of declarations already dumped. A declaration is dumped only once per declared file, so a
  // file seen by an earlier test would otherwise skip its dump here.
  void SetUp() override {
    TableOperationsTest::SetUp();
    ini_.emplace("VANTROSE_INI", InDir("settings.ini"));
    ForgetDumpedDeclarations();
  }
  void TearDown() override {
    // The override is dropped before the base tear-down, so VANTROSE_INI is restored while the
    // fixture's directory still exists.
    ini_.reset();
    TableOperationsTest::TearDown();
  }

  void Settings(const std::string& lines) {
    // The settings file is truncated and written in binary, so it holds exactly the given text
    // with its "\n" line ends. An empty string leaves an empty file, and the switch cases below
    // expect no log from one.
    std::ofstream(InDir("settings.ini"), std::ios::binary | std::ios::trunc) << lines;
  }
  // The log with the working directory and the durations made constant.
  std::string Log(const std::string& name = "VANTROSE.LOG") const {
    // Every occurrence of the working directory becomes "<DIR>", so goldens do not depend on where
    // the test runs.
    std::string text = Contents(InDir(name));
    for (size_t at; (at = text.find(dir_.string())) != std::string::npos;) {
      text.replace(at, dir_.string().size(), "<DIR>");
    }
    // Every "Time Taken: <digits>.<two digits> secs" reads as 0.00.
    const std::string_view prefix = "Time Taken: ";
    // Reads past the end count as "not a digit", so the lookahead below never indexes outside the
    // text.
    const auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    // Example: "Time Taken: 12.34 secs" moves end over "12" to the '.', checks "34" and " secs",
    // then replaces "12.34" with "0.00". Text without digits, or without the two places and "
    // secs", is left as it is.
    for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos;) {
      size_t end = at + prefix.size();
      const size_t first_digit = end;
      while (digit(end)) ++end;
      if (end > first_digit && end < text.size() && text[end] == '.' && digit(end + 1) &&
          digit(end + 2) && text.compare(end + 3, 5, " secs") == 0) {
        text.replace(first_digit, end + 3 - first_digit, "0.00");
      }
      // The next search starts after the prefix, so a prefix with nothing to replace is not found
      // again.
      at = first_digit;
    }
    return text;
  }

  // Optional, so it can be made in SetUp once the base fixture has made the directory, and reset
  // first in TearDown.
  std::optional<testing::ScopedEnv> ini_;
};

// A declared file for the dumps: every type the dump renders, groups within
// groups, arrays, fields over others, pictures, an external name, keys of
// each kind, two MEMOs and two BLOBs.
struct SmallFile : TestFile {
  // Copies a field and sets its array dimensions, picture, decimal places and external name. The
  // defaults leave a plain scalar with none of them.
  static DeclaredField With(DeclaredField field, std::vector<uint32_t> dimensions = {},
                            std::string picture = {}, uint8_t places = 0,
                            std::string external = {}) {
    field.dimensions = std::move(dimensions);
    field.picture = std::move(picture);
    field.places = places;
    field.external_name = std::move(external);
    return field;
  }

  explicit SmallFile(std::string name = "small.vnt") {
    // file.name points into name_text, so the SmallFile must outlive every call that reads the
    // name.
    name_text = std::move(name);
    file.name = DeclaredText{name_text.data(), static_cast<int32_t>(name_text.size())};
    // Offsets are byte positions in the 128-byte record. Example: S:GRID holds 2×3 shorts of 2
    // bytes, 12 bytes from 97, so S:PHONE starts at 109. The trailing number grows with nesting: 2
    // inside S:WHEN or S:DEEP's parent, 3 inside S:DEEP.
    record = {
        Field("S:RECORD", TYPE_GROUP, 0, 128, 0),
        Field("S:BYTE", TYPE_BYTE, 0, 1),                     // 1
        Field("S:SHORT", TYPE_SHORT, 1, 2),                   // 2
        Field("S:USHORT", TYPE_USHORT, 3, 2),                 // 3
        Field("S:WHEN", TYPE_GROUP, 5, 8),                    // 4
        Field("S:DATE", TYPE_DATE, 5, 4, 2),                  // 5
        Field("S:TIME", TYPE_TIME, 9, 4, 2),                  // 6
        Field("S:BADDATE", TYPE_DATE, 13, 4),                 // 7
        Field("S:BADTIME", TYPE_TIME, 17, 4),                 // 8
        Field("S:LONG", TYPE_LONG, 21, 4),                    // 9
        Field("S:ULONG", TYPE_ULONG, 25, 4),                  // 10
        Field("S:SREAL", TYPE_SREAL, 29, 4),                  // 11
        Field("S:REAL", TYPE_REAL, 33, 8),                    // 12
        Field("S:RAW8", TYPE_STRING, 41, 8),                  // 13
        Field("S:OLDREAL", TYPE_BFLOAT8, 41, 8),              // 14, over 13
        With(Field("S:PRICE", TYPE_DECIMAL, 49, 4), {}, {}, 2),   // 15
        With(Field("S:DEBT", TYPE_DECIMAL, 53, 3), {}, {}, 1),    // 16
        Field("S:PFILL", TYPE_STRING, 56, 3),                 // 17
        With(Field("S:PACKED", TYPE_PDECIMAL, 56, 3), {}, {}, 2), // 18, over 17
        With(Field("S:NAME", TYPE_STRING, 59, 10), {}, "@s6"),    // 19
        Field("S:CNAME", TYPE_CSTRING, 69, 8),                // 20
        Field("S:PNAME", TYPE_PSTRING, 77, 8),                // 21
        With(Field("S:CODES", TYPE_LONG, 85, 4), {3}),        // 22
        With(Field("S:GRID", TYPE_SHORT, 97, 2), {2, 3}),     // 23
        With(Field("S:PHONE", TYPE_STRING, 109, 10), {}, "@P###-####P", 0, "Phone"),  // 24
        Field("S:INNER", TYPE_GROUP, 119, 8),                 // 25
        Field("S:DEEP", TYPE_GROUP, 119, 8, 2),               // 26
        Field("S:D1", TYPE_LONG, 119, 4, 3),                  // 27
        Field("S:D2", TYPE_LONG, 123, 4, 3),                  // 28
        Field("S:TAIL", TYPE_BYTE, 127, 1),                   // 29
    };
    // The buffer matches record_length. record_buffer points into it, so the vector must not be
    // resized after this.
    buffer.assign(128, 0);
    file.record_length = 128;
    file.record_buffer = buffer.data();
    DeclaredKey by_name;
    by_name.label = "S:KEY1";
    by_name.external_name = "ByName";
    by_name.attributes = DKEY_DUP | DKEY_NOCASE;
    // Components use the field numbers in the comments of the record list: 19 is S:NAME and 9,
    // negated here, is S:LONG.
    by_name.components = {19, -9};
    // The index key has no components at all.
    DeclaredKey index;
    index.label = "S:IDX";
    index.attributes = DKEY_INDEX | DKEY_DUP;
    DeclaredKey primary;
    primary.label = "S:PRIM";
    primary.attributes = DKEY_PRIMARY | DKEY_OPT;
    primary.components = {9};
    keys = {by_name, index, primary};
    // The back pointer is set on the copies stored in keys, not on the locals, because the copies
    // are what the file declares.
    for (DeclaredKey& key : keys) key.file = &file;
    DeclaredMemo notes;
    notes.label = "S:NOTES";
    notes.size = 40;
    DeclaredMemo bin;
    bin.label = "S:BIN";
    bin.external_name = "Bin";
    bin.size = 20;
    bin.attributes = DMEMO_BINARY;
    DeclaredMemo pic;
    pic.label = "S:PIC";
    pic.attributes = DMEMO_BLOB;
    DeclaredMemo raw;
    raw.label = "S:RAW";
    raw.attributes = DMEMO_BLOB | DMEMO_BINARY;
    // There are two text-sized memos, one of them binary with an external name, and two BLOBs with
    // no size set.
    memos = {notes, bin, pic, raw};
  }

  // Values of every kind, valid and invalid dates and times among them.
  void Fill() {
    // Values are copied in host byte order. Fill needs file.state, so it can only run after Open.
    uint8_t* b = buffer.data();
    auto le32 = [b](size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); };
    b[0] = 0xAB;
    const int16_t minus_two = -2;
    std::memcpy(b + 1, &minus_two, 2);
    b[3] = 0xFF, b[4] = 0xFF;
    // The date is packed as year << 16 | month << 8 | day. The time below is hour << 24 | minute
    // << 16 | second << 8 | hundredths: 23:59:58.99.
    le32(5, 2026u << 16 | 12u << 8 | 13u);     // 13 Dec 2026
    le32(9, 23u << 24 | 59u << 16 | 58u << 8 | 99u);
    le32(13, 2026u << 16 | 13u << 8 | 1u);     // month 13
    le32(17, 12u << 24 | 60u << 16);           // minute 60
    // The two's-complement bits of a negative long.
    le32(21, static_cast<uint32_t>(-123456));
    // This is above INT32_MAX, so only an unsigned reading shows it as written.
    le32(25, 4000000000u);
    const float one_and_half = 1.5f;
    std::memcpy(b + 29, &one_and_half, 4);
    const double real = 1234.5678;
    std::memcpy(b + 33, &real, 8);
    const uint8_t ten_old[8] = {0, 0, 0, 0, 0, 0, 0x20, 0x84};  // 10 in the older format
    std::memcpy(b + 41, ten_old, 8);
    const uint8_t price[4] = {0xF0, 0x00, 0x12, 0x05};          // -12.05
    std::memcpy(b + 49, price, 4);
    const uint8_t debt[3] = {0x01, 0x23, 0x45};                 // 1234.5
    std::memcpy(b + 53, debt, 3);
    const uint8_t packed[3] = {0x12, 0x34, 0x5D};               // -123.45, sign last
    std::memcpy(b + 56, packed, 3);
    std::memcpy(b + 59, "Johnathan ", 10);
    // The bytes after the terminating zero are filler that a CSTRING reading stops before.
    std::memcpy(b + 69, "abc\0zzzz", 8);
    // Length byte 3, then "xyz", then filler beyond the length.
    std::memcpy(b + 77, "\x03xyzQQQQ", 8);
    // The three elements of S:CODES sit at 85, 89 and 93.
    le32(85, 7), le32(89, 8), le32(93, 9);
    const int16_t minus_one = -1;
    // Only the first S:GRID element is set; the other five stay zero.
    std::memcpy(b + 97, &minus_one, 2);
    std::memcpy(b + 109, "5551234   ", 10);
    le32(119, 11), le32(123, 22);
    b[127] = 0x7F;

    TableState& state = *file.state;
    // 39 characters plus the terminating zero fill the 40-byte memo exactly. The \x01 puts an
    // unprintable byte into a text memo.
    const char notes[] = "Hello, memo\x01 world; a second line of it";
    std::memcpy(state.memos[0].buffer.data(), notes, 40);
    // Bytes 0 to 17 of the 20-byte binary memo; the last two are zeroed next.
    for (size_t i = 0; i < 18; ++i) state.memos[1].buffer[i] = static_cast<char>(i);
    std::fill(state.memos[1].buffer.begin() + 18, state.memos[1].buffer.end(), '\0');
    // The BLOB's length is set before its data is written: 20 letters, 'A' to 'T'.
    SetBlobSize(state.memos[2], 20);
    for (uint8_t i = 0; i < 20; ++i) BlobData(state.memos[2])[i] = static_cast<uint8_t>('A' + i);
  }
};

// Packed decimals as every dump and reader shows them, down to a field of no
// bytes (a stored definition may declare one) and more places than digits.
TEST(TraceLine, PackedDecimalText) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t places;
    bool sign_last;
    const char* text;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x23, 0x45}, 2, false, "123.45"},
      {{0x10, 0x00, 0x00, 0x50}, 2, false, "-0.50"},
      {{0x10, 0x00, 0x00, 0x00}, 2, false, "0.00"},   // a negative zero is zero
      {{0x01, 0x2C}, 0, true, "12"},
      {{0x01, 0x2D}, 1, true, "-1.2"},
      {{0x07}, 2, false, "0.07"},                       // fewer digits than places
      {{0x0A, 0xB1}, 0, false, "AB1"},                  // damage shows
      {{}, 2, false, "0.00"},                           // no bytes: no digit read
      {{}, 0, true, "0"},
  };
  // An empty case passes a null pointer with length 0, so the no-bytes path never touches the
  // data.
  for (const Case& c : cases) {
    EXPECT_EQ(PackedDecimalText(c.bytes.empty() ? nullptr : c.bytes.data(),
                                static_cast<uint32_t>(c.bytes.size()), c.places, c.sign_last),
              c.text)
        << c.text;
  }
}

TEST(TraceLine, PrefixOutcomeAndTime) {
  TestFile t;
  // The state is built directly, with no CREATE or OPEN, and the name is set by hand so each line
  // shows a fixed path.
  ASSERT_EQ(CreateOpenFileState(t.file), 0);
  OpenFileState& state = *t.file.state;
  state.name = "C:\\X.VNT";
  // Outcome 90 below shows this posted text after "File Error:". ClearError at the end removes it
  // again.
  SetFileErrorPair("1164", "Possible data corruption in file");
  struct Case {
    int32_t operation;
    bool with_key;
    int32_t outcome;
    uint32_t hundredths;
    const char* line;
  };
  // The call part is padded with spaces to 18 characters, with at least one space. "NEXT(C:\X.VNT
  // 1)" is 16 characters plus 2 spaces, "BOF(...)" is 15 plus 3, and the longer "STREAM(...)" gets
  // 1. Hundredths 1234 read as "12.34" and 7 as "0.07".
  const Case cases[] = {
      {op::NEXT, false, 0, 0, "NEXT(C:\\X.VNT 1)  Time Taken: 0.00 secs\r\n"},
      {op::NEXT, false, 33, 0,
       "NEXT(C:\\X.VNT 1)  Error: Record Not Available Time Taken: 0.00 secs\r\n"},
      {op::STREAM, false, -1, 7,
       "STREAM(C:\\X.VNT 1) Error: Unknown Error Posted : -1 Time Taken: 0.07 secs\r\n"},
      {op::NEXT, false, 90, 1234,
       "NEXT(C:\\X.VNT 1)  File Error: Possible data corruption in file Time Taken: 12.34 secs\r\n"},
      {op::OPEN, false, 112, 100,
       "OPEN(C:\\X.VNT 1)  Error: Unknown Error Posted : 112 Time Taken: 1.00 secs\r\n"},
      {op::GETfilekey, true, 35, 5,
       "GETfilekey(C:\\X.VNT,T:DYNKEY[1] 1) Error: Record Not Found Time Taken: 0.05 secs\r\n"},
      {op::BOF, false, 0, 0, "BOF(C:\\X.VNT 1)   Time Taken: 0.00 secs\r\n"},
  };
  for (const Case& c : cases) {
    TraceCall call;
    call.operation = c.operation;
    // A key with no external name shows as its label with its index, here T:DYNKEY[1].
    call.key = c.with_key ? &(*t.file.keys)[1] : nullptr;
    call.outcome = c.outcome;
    call.hundredths = c.hundredths;
    EXPECT_EQ(TraceLineText(state, call), c.line);
  }
  // A key's external name stands for it when it has one.
  (*t.file.keys)[0].external_name = "ByTitle";
  TraceCall keyed;
  keyed.operation = op::SETkey;
  keyed.key = &(*t.file.keys)[0];
  EXPECT_EQ(TraceLineText(state, keyed), "SETkey(C:\\X.VNT,ByTitle[0] 1) Time Taken: 0.00 secs\r\n");
  ClearError();
}

// Operations and outcomes as a program meets them, traced into the default
// log: refusals, errors, a key argument, a corruption.
TEST_F(TraceTest, OperationsAndOutcomesGolden) {
  // Profile=1 with no TraceFile writes to VANTROSE.LOG in the working directory.
  Settings("[QXVANTROSE]\nProfile=1\n");
  NamedFile t("demo.vnt");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  ASSERT_EQ(Call(op::STREAM, t), 0);
  ASSERT_EQ(Call(op::STREAM, t), 0);  // refused silently: -1 in the log
  std::memcpy(t.buffer.data(), "First title", 11);
  ASSERT_EQ(Call(op::ADD, t), 0);
  ASSERT_EQ(Call(op::SETfile, t), 0);
  ASSERT_EQ(Call(op::NEXT, t), 0);
  ASSERT_EQ(Call(op::NEXT, t), ERR_RECORD_NOT_AVAILABLE);
  // This is the namespace-level Call, because the fixture's Call passes no key argument.
  ASSERT_EQ(vantrose::Call(op::GETfilekey, t.file, &(*t.file.keys)[0]), 0);
  ASSERT_EQ(vantrose::Call(op::SETkeykey, t.file, &(*t.file.keys)[1]), ERR_KEY_MUST_BE_REBUILT);
  ASSERT_EQ(Call(op::ADDfilelen, t), ERR_UNSUPPORTED_FUNCTION);
  {
    // RECORDSfile is made to report corruption 1164 for this block only, and the caller sees
    // ERR_FILE_SYSTEM. The scope ends the override.
    ScopedHandlerOverride damaged(op::RECORDSfile, [](OperationContext&) -> int32_t {
      ReportCorruption(1164);
    });
    ASSERT_EQ(Call(op::RECORDSfile, t), ERR_FILE_SYSTEM);
  }
  // With the real handler back, NEXT on the same file still fails, so the reported corruption
  // stays with the file.
  ASSERT_EQ(Call(op::NEXT, t), ERR_FILE_SYSTEM);
  ASSERT_EQ(Close(t), 0);
  testing::ExpectGolden("trace/operations.log", Log());
  // It shows records: made readable by its owner alone, whatever the umask.
  struct stat info {};
  ASSERT_EQ(stat(InDir("VANTROSE.LOG").c_str(), &info), 0);
  // Only the owner may read or write the log, whatever umask the process runs under.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// With details: the declaration once per declared file, the record after
// each record operation, the key after SETkeykey. The file is encrypted
// and allows details; its owner never shows.
TEST_F(TraceTest, DumpsGolden) {
  // Details=1 asks for dumps, and TraceFile sends them to details.log in the working directory.
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=details.log\nDetails=1\n");
  SmallFile t;
  const std::string owner = "Sesame7";
  const std::string options = "/X/ALLOWDETAILS";
  // TEXT_ZERO_TERMINATED takes the length from the zero, so owner and options must outlive the
  // calls.
  t.file.owner = DeclaredText{owner.c_str(), TEXT_ZERO_TERMINATED};
  t.file.driver_options = DeclaredText{options.c_str(), TEXT_ZERO_TERMINATED};
  t.file.attributes = DECL_CREATE | DECL_ENCRYPT;
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  t.Fill();
  ASSERT_EQ(Call(op::ADD, t), 0);
  ASSERT_EQ(vantrose::Call(op::SETkeykey, t.file, &(*t.file.keys)[0]), 0);
  // The record is zeroed before NEXT, so the dump after NEXT shows what was read, not what ADD
  // left behind.
  std::fill(t.buffer.begin(), t.buffer.end(), 0);
  ASSERT_EQ(Call(op::NEXT, t), 0);
  ASSERT_EQ(Close(t), 0);
  const std::string log = Log("details.log");
  // The owner text must appear nowhere in the log, dumps included.
  EXPECT_EQ(log.find(owner), std::string::npos);
  testing::ExpectGolden("trace/details.log", log);
}

TEST_F(TraceTest, DeclarationDumpOfEveryKindOfItemGolden) {
  SmallFile t;
  const std::string options = "/X/ALLOWDETAILS";
  t.file.driver_options = DeclaredText{options.c_str(), TEXT_ZERO_TERMINATED};
  // RECLAIM and THREAD are set only so the declaration dump shows these attributes.
  t.file.attributes = DECL_CREATE | DECL_RECLAIM | DECL_THREAD;
  ASSERT_EQ(CreateOpenFileState(t.file), 0);
  testing::ExpectGolden("trace/small_declaration.txt", DeclarationDump(*t.file.state));
}

TEST_F(TraceTest, EncryptedFilesAreDumpedOnlyWithAllowdetails) {
  Settings("[QXVANTROSE]\nProfile=1\nDetails=1\n");
  struct Case {
    const char* options;
    uint8_t attributes;
    const char* owner;
    bool dumped;
  };
  // ALLOWDETAILS is accepted after "," or "/" with nothing between, but not after a space or
  // inside quotes. An owner without DECL_ENCRYPT still needs it, and a file with neither dumps.
  const Case cases[] = {
      {"", DECL_ENCRYPT, "", false},
      {"X,ALLOWDETAILS", DECL_ENCRYPT, "", true},
      {"/X/ALLOWDETAILS", DECL_ENCRYPT, "", true},
      {"X, ALLOWDETAILS", DECL_ENCRYPT, "", false},
      {"/X/\"ALLOWDETAILS\"", DECL_ENCRYPT, "", false},
      {"X", 0, "Sesame7", false},  // an owner keys the cipher: encrypted all the same
      {"ALLOWDETAILS", 0, "Sesame7", true},
      {"", 0, "", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Each round forgets earlier dumps and uses a new file name, so one round's dump cannot
    // suppress the next.
    ForgetDumpedDeclarations();
    const std::string name = "e" + std::to_string(round++) + ".vnt";
    NamedFile t(name);
    t.file.attributes = static_cast<uint8_t>(DECL_CREATE | c.attributes);
    t.file.driver_options = DeclaredText{c.options, TEXT_ZERO_TERMINATED};
    t.file.owner = DeclaredText{c.owner, TEXT_ZERO_TERMINATED};
    ASSERT_EQ(Create(t), 0);
    ASSERT_EQ(Open(t), 0);
    std::memcpy(t.buffer.data(), "Visible title", 13);
    ASSERT_EQ(Call(op::ADD, t), 0);
    // Details asked for later are refused as well.
    EXPECT_EQ(SetProperty(t, "29481", "1"), 0);
    EXPECT_EQ(GetProperty(t, "29481"), c.dumped ? "1" : "");
    ASSERT_EQ(Close(t), 0);
    const std::string log = Log();
    // Removing the log makes each round read only its own lines.
    std::filesystem::remove(InDir("VANTROSE.LOG"));
    EXPECT_EQ(log.find("Visible title") != std::string::npos, c.dumped);
    // "RECORD\r\n" occurs only in a record dump.
    EXPECT_EQ(log.find("RECORD\r\n") != std::string::npos, c.dumped);
    EXPECT_NE(log.find("ADD("), std::string::npos);  // the lines are written all the same
    if (c.owner[0] != '\0') {
      EXPECT_EQ(log.find(c.owner), std::string::npos);
    }
  }
}

TEST_F(TraceTest, SwitchesAreReadWhenAStateIsMade) {
  NamedFile t("f.vnt");
  auto name = [&] { return Name(t); };
  const struct {
    std::string settings;
    const char* log;  // the file that gets the line; null: none
  } cases[] = {
      {"", nullptr},
      {"[QXVANTROSE]\nProfile=0\nTraceFile=zero.log\n", nullptr},
      {"[QXVANTROSE]\nProfile=1\n", "VANTROSE.LOG"},
      {"[QXVANTROSE]\nProfile=1\nTraceFile=\n", "VANTROSE.LOG"},
      {"[QXVANTROSE]\nProfile=2\nTraceFile=mine.log\n", "mine.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    name();  // a closed state is made anew for NAME
    std::set<std::string> files;
    // Every file but the settings file is a log the NAME call created. Profile=0 makes none even
    // when TraceFile names one.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "settings.ini") files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, c.log ? std::set<std::string>{c.log} : std::set<std::string>{});
    if (c.log) {
      EXPECT_EQ(Log(c.log), "NAME(f.vnt 1)     Time Taken: 0.00 secs\r\n");
    }
    // Each case starts from a directory with no logs.
    for (const std::string& file : files) std::filesystem::remove(InDir(file));
  }
  // A name of 260 characters is used; a longer one is not cut into another
  // name: tracing is off.
  const std::string directory(100, 'd');
  std::filesystem::create_directory(InDir(directory));
  // The name is exactly kMaxTraceFileName characters long: 100 + 1 + (kMaxTraceFileName − 101).
  // The next settings add one more 'y'.
  const std::string longest = directory + "/" + std::string(kMaxTraceFileName - 101, 'y');
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=" + longest + "\n");
  name();
  EXPECT_TRUE(Exists(InDir(longest)));
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=" + longest + "y\n");
  name();
  EXPECT_FALSE(Exists(InDir(longest + "y")));
  std::filesystem::remove_all(InDir(directory));

  // The switches of a state stay as read: an open file keeps tracing after
  // the settings change.
  Settings("[QXVANTROSE]\nProfile=1\n");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  // The settings are emptied and the log removed after OPEN. The RECORDSfile line still appears,
  // so the open state kept the switches it read.
  Settings("");
  std::filesystem::remove(InDir("VANTROSE.LOG"));
  ASSERT_EQ(Call(op::RECORDSfile, t), 0);
  // The open state traces the full path, while the closed state made for NAME showed only "f.vnt".
  EXPECT_EQ(Log(), "RECORDSfile(<DIR>/f.vnt 1) Time Taken: 0.00 secs\r\n");
  ASSERT_EQ(Close(t), 0);
}

// A program switches the trace of a file by property: on into a file it
// names, with a text of its own in between, with details, and off.
TEST_F(TraceTest, PropertiesSwitchTheTraceOfAFile) {
  NamedFile t("f.vnt");
  ASSERT_EQ(Create(t), 0);
  ASSERT_EQ(Open(t), 0);
  // No trace file is named yet, so the answer is empty.
  EXPECT_EQ(GetProperty(t, "29443"), "");
  // Text sent before tracing is on is written nowhere; the check comes at the end.
  EXPECT_EQ(SetProperty(t, "29442", "not traced"), 0);

  // The name is trimmed of surrounding spaces, as the next GET shows.
  EXPECT_EQ(SetProperty(t, "29443", "  props.log "), 0);
  EXPECT_EQ(GetProperty(t, "29443"), "props.log");
  // The note goes into the log as given, spaces kept, ending in "\r\n".
  EXPECT_EQ(SetProperty(t, "29442", "  a note, as given  "), 0);
  EXPECT_EQ(GetProperty(t, "29481"), "");
  EXPECT_EQ(SetProperty(t, "29481", "1"), 0);
  EXPECT_EQ(GetProperty(t, "29481"), "1");
  std::memcpy(t.buffer.data(), "Dumped title", 12);
  ASSERT_EQ(Call(op::ADD, t), 0);
  // Setting "0" turns details off, and reading it back answers "" rather than "0".
  EXPECT_EQ(SetProperty(t, "29481", "0"), 0);
  EXPECT_EQ(GetProperty(t, "29481"), "");
  std::memcpy(t.buffer.data(), "Plain title ", 12);
  ASSERT_EQ(Call(op::ADD, t), 0);
  // An empty name turns tracing off for this file.
  EXPECT_EQ(SetProperty(t, "29443", ""), 0);
  EXPECT_EQ(GetProperty(t, "29443"), "");
  EXPECT_EQ(SetProperty(t, "29442", "after the end"), 0);
  ASSERT_EQ(Close(t), 0);

  EXPECT_FALSE(Exists(InDir("VANTROSE.LOG")));
  const std::string log = Log("props.log");
  const std::string set = "SET_PROPERTY(<DIR>/f.vnt 1) Time Taken: 0.00 secs\r\n";
  const std::string get = "GET_PROPERTY(<DIR>/f.vnt 1) Time Taken: 0.00 secs\r\n";
  // A call's line is written after its work, so the note's text comes before the line of the SET
  // that carried it. The first SET is the one that named the log.
  const std::string start = set + get + "  a note, as given  \r\n" + set;
  EXPECT_EQ(log.substr(0, start.size()), start);
  EXPECT_NE(log.find("Dumped title"), std::string::npos);
  EXPECT_EQ(log.find("Plain title"), std::string::npos);
  EXPECT_NE(log.find("ADD(<DIR>/f.vnt 1)"), std::string::npos);
  EXPECT_EQ(log.find("not traced"), std::string::npos);
  EXPECT_EQ(log.find("after the end"), std::string::npos);
  // The call that turned it off is not traced.
  const std::string add = "ADD(<DIR>/f.vnt 1) Time Taken: 0.00 secs\r\n";
  // Only the second ADD follows, undumped; neither the SET that turned tracing off nor any later
  // call is written.
  EXPECT_EQ(log.substr(log.size() - add.size()), add);
}

TEST_F(TraceTest, ALogThatCannotBeWrittenChangesNothing) {
  // The directory "missing" is never made, so the log cannot be opened. Every operation below
  // still gets the result it would get untraced.
  Settings("[QXVANTROSE]\nProfile=1\nTraceFile=" + InDir("missing/dir.log") + "\n");
  NamedFile t("f.vnt");
  EXPECT_EQ(Create(t), 0);
  EXPECT_EQ(Open(t), 0);
  EXPECT_EQ(Call(op::NEXT, t), ERR_RECORD_NOT_AVAILABLE);
  EXPECT_EQ(Close(t), 0);
}

// Two programs trace into one log at once, each line with a large record
// dump: every write arrives whole, so each dump follows its own line.
TEST_F(TraceTest, TwoProcessesShareOneLogWithoutTornLines) {
  Settings("[QXVANTROSE]\nProfile=1\nDetails=1\n");
  constexpr int kReadsEach = 12;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      const char letter = child == 0 ? 'a' : 'b';
      NamedFile t(std::string(4, letter) + ".vnt");
      // The memo size is set before Create, so the file is declared with a 64000-byte memo.
      t.memos[0].size = 64000;
      bool ok = Create(t) == 0 && Open(t) == 0;
      if (ok) {
        // Each child fills its memo with its own letter, so every hex line of its dump ends in 16
        // copies of that letter.
        std::fill(t.file.state->memos[0].buffer.begin(), t.file.state->memos[0].buffer.end(), letter);
        ok = Call(op::ADD, t) == 0;
      }
      for (int i = 0; ok && i < kReadsEach; ++i) ok = Call(op::SETfile, t) == 0 && Call(op::NEXT, t) == 0;
      ok = ok && Close(t) == 0;
      // _exit leaves the child without running the parent's atexit handlers or flushing stdio
      // buffers it inherited.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The raw log is read, since Log() would rewrite paths and times.
  const std::string log = Contents(InDir("VANTROSE.LOG"));
  int next_lines[2] = {0, 0};
  int hex_lines = 0;
  // Dump lines carry no file name, so each one belongs to the last line that named a file.
  char owner = 0;  // the letter of the file whose line came last
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(at, end - at);
    at = end + 2;
    for (char letter : {'a', 'b'}) {
      if (line.find("/" + std::string(4, letter) + ".vnt 1)") != std::string::npos) {
        owner = letter;
        if (line.rfind("NEXT(", 0) == 0) ++next_lines[letter - 'a'];
      }
    }
    // Lines with " | " are hex lines of a memo dump; the 16 characters after the bar are memo
    // bytes.
    const size_t bar = line.find(" | ");
    // The first line of a memo's dump follows its label.
    if (bar != std::string::npos) {
      ++hex_lines;
      ASSERT_EQ(line.substr(bar + 3), std::string(16, owner)) << "a dump torn apart near byte " << at;
    }
  }
  EXPECT_EQ(next_lines[0], kReadsEach);
  EXPECT_EQ(next_lines[1], kReadsEach);
  // Each child dumps its memo after ADD and after each of its 12 NEXTs: 13 dumps × 64000 / 16 =
  // 4000 lines, × 2 children = 104000.
  EXPECT_EQ(hex_lines, 2 * (kReadsEach + 1) * (64000 / 16));
}

}  // namespace
}  // namespace vantrose
