// vnt tables and vnt records: on a table of every field type written here,
// on generated catalogues, and on the catalogues written by another
// implementation of the format (tests/data), whose record images are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/declarations.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"
#include "tests/tools/vnt_test_support.h"
#include "tools/make_sample/sample_catalogue.h"

namespace vantrose {
namespace {

using testing::Contents;

// RFC 4180 rows: fields split at commas outside quotes, "" inside quotes
// one quote, rows ended by CR LF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // rows starts with one row holding one empty field, so every character always has a field to
  // append to; each CR LF then opens another such row.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote adds one literal quote and skips its twin, and a lone quote
      // closes the quoting: "a""b" becomes a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  // Output ending in CR LF leaves an empty row opened by that last pair, which is dropped here.
  rows.pop_back();  // after the last CR LF
  return rows;
}

// TearDown calls ClearError after every test, and scratch_ provides both the files the tests write
// and the copies Fixture makes.
class VntRecordsTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearError(); }
  // A copy of a catalogue of tests/data, so that nothing here can touch
  // the original.
  std::string Fixture(const std::string& name) { return testing::CopyTestData(scratch_, name); }
  testing::ScratchDir scratch_;
};

TEST_F(VntRecordsTest, EveryFieldTypeInEachFormat) {
  const std::string path = scratch_.File("types.vnt");
  {
    // The block ends the table object's lifetime before vnt is run on the same path.
    EveryTypeFile table(path);
    ASSERT_EQ(table.Write(2), 0) << ErrorText();
  }
  struct Case {
    const char* format;
    // csv and tsv begin with a header line; json has none, one object per record.
    std::string expected;  // header (if any) and the first record
  };
  const Case cases[] = {
      {"csv",
       "ID,B,S,US,D,T,UL,SR,R,DEC,STR,CS,PS,LEFT,RIGHT,ARR[1],ARR[2],ARR[3],NOTES,PIC\r\n"
       "1,200,-2,65535,2024-02-29,13:05:09.07,4000000000,1.5,-0.25,-12.50,\"Caf\xC3\xA9, \"\"x\"\"\",ab,xyz,"
       "-1,1,10,20,30,\"line one\r\nline\ttwo\",AP8Q\r\n"},
      {"tsv",
       "ID\tB\tS\tUS\tD\tT\tUL\tSR\tR\tDEC\tSTR\tCS\tPS\tLEFT\tRIGHT\tARR[1]\tARR[2]\tARR[3]\tNOTES\tPIC\n"
       "1\t200\t-2\t65535\t2024-02-29\t13:05:09.07\t4000000000\t1.5\t-0.25\t-12.50\tCaf\xC3\xA9, \"x\"\tab\txyz\t"
       "-1\t1\t10\t20\t30\tline one\\r\\nline\\ttwo\tAP8Q\n"},
      {"json",
       "{\"ID\":1,\"B\":200,\"S\":-2,\"US\":65535,\"D\":\"2024-02-29\",\"T\":\"13:05:09.07\",\"UL\":4000000000,"
       "\"SR\":1.5,\"R\":-0.25,\"DEC\":\"-12.50\",\"STR\":\"Caf\xC3\xA9, \\\"x\\\"\",\"CS\":\"ab\",\"PS\":\"xyz\","
       "\"LEFT\":-1,\"RIGHT\":1,\"ARR\":[10,20,30],\"NOTES\":\"line one\\r\\nline\\ttwo\",\"PIC\":\"AP8Q\"}\n"},
  };
  // --limit 1 keeps only record 1. CSV quotes fields holding a comma, quote or CR LF and doubles
  // quotes; TSV writes CR, LF and tab as backslash escapes; JSON shows DEC as a string and ARR as
  // an array.
  for (const Case& c : cases) {
    const VntRun run = Vnt({"records", path, "--format", c.format, "--limit", "1"});
    EXPECT_EQ(run.status, 0) << c.format << run.err;
    EXPECT_EQ(run.out, c.expected) << c.format;
  }
}

TEST_F(VntRecordsTest, FieldsGroupsAndFieldsOverOthersByName) {
  const std::string path = scratch_.File("types.vnt");
  {
    EveryTypeFile table(path);
    ASSERT_EQ(table.Write(3), 0) << ErrorText();
  }
  // A group stands for its fields; a field over another is shown when named.
  VntRun run = Vnt({"records", path, "--fields", "alias,G:PAIR,dec", "--limit", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Names match without regard to case (alias gives ALIAS, dec gives DEC), and the group G:PAIR
  // expands to LEFT and RIGHT, in the order given.
  EXPECT_EQ(run.out, "ALIAS,LEFT,RIGHT,DEC\r\n1,-1,1,-12.50\r\n2,-1,1,-12.50\r\n");

  run = Vnt({"records", path, "--fields", "ID,NOSUCH"});
  // One unknown name fails the whole request with status 2, and the message names it.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("NOSUCH"), std::string::npos) << run.err;
}

TEST_F(VntRecordsTest, CsvOfAnotherImplementationsCatalogueMatchesItsRecordImages) {
  const VntRun run = Vnt({"records", Fixture("catalogue-v2-50.crz")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The CSV must equal the golden file byte for byte before it is checked against the images.
  EXPECT_EQ(run.out, Contents(testing::TestDataPath("catalogue-v2-50.csv")));

  // The golden file itself, against the record images the writer listed.
  const std::vector<uint8_t> images = testing::ReadBytes(testing::TestDataPath("catalogue-v2-50.crz.records"));
  const auto rows = ParseCsv(run.out);
  // 51 rows are the header plus 50 records, and the images file holds 50 fixed-length records back
  // to back.
  ASSERT_EQ(rows.size(), 51u);
  ASSERT_EQ(images.size(), 50u * kCatalogueRecordLength);
  // Text fields are blank padded to their width, so trailing blanks are cut: a 100-byte TITLE
  // "Abc" plus 97 blanks compares as "Abc".
  auto text = [](const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
  };
  for (size_t r = 0; r < 50; ++r) {
    const uint8_t* image = images.data() + r * kCatalogueRecordLength;
    const std::vector<std::string>& row = rows[r + 1];
    ASSERT_EQ(row.size(), 31u);
    // Columns 0, 6 and 30 are checked against the bytes at offsets 0, 274 and 4301, with widths
    // 100, 80 and 5000.
    EXPECT_EQ(row[0], text(image, 100)) << "TITLE of record " << r + 1;
    EXPECT_EQ(row[6], text(image + 274, 80)) << "ARTIST of record " << r + 1;
    EXPECT_EQ(row[30], text(image + 4301, 5000)) << "SONGS of record " << r + 1;
    int32_t buy_price, value;
    // memcpy copies the 4 bytes out without assuming the image is aligned for int32_t.
    std::memcpy(&buy_price, image + kBuyPriceOffset, 4);
    std::memcpy(&value, image + kValueOffset, 4);
    EXPECT_EQ(row[2], std::to_string(buy_price));
    EXPECT_EQ(row[11], std::to_string(value));
  }
}

TEST_F(VntRecordsTest, JsonLinesParseBackWithEdgeValues) {
  const VntRun run = Vnt({"records", Fixture("catalogue-v2-300.crz"), "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<nlohmann::json> records;
  // Each line is parsed on its own, so a line that is not a complete JSON object makes the test
  // fail.
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 300u);
  // lowest starts at 0 and only moves down, so the check below needs some VALUE equal to
  // INT32_MIN.
  int64_t lowest = 0;
  bool control_byte_kept = false;
  for (const nlohmann::json& record : records) {
    ASSERT_EQ(record.size(), 31u);
    lowest = std::min(lowest, record["VALUE"].get<int64_t>());
    const std::string title = record["TITLE"].get<std::string>();
    // A single TITLE holding a byte below 0x20 is enough; the JSON parser has turned its escape
    // back into that byte.
    control_byte_kept = control_byte_kept || std::any_of(title.begin(), title.end(), [](char c) {
                          return static_cast<unsigned char>(c) < 0x20;
                        });
  }
  EXPECT_EQ(lowest, INT32_MIN);
  EXPECT_TRUE(control_byte_kept) << "the non-text bytes of text fields come through escaped, not lost";
}

TEST_F(VntRecordsTest, KeyOrderOfAGeneratedCatalogue) {
  const std::string path = scratch_.File("sample.crz");
  ASSERT_EQ(WriteSampleCatalogue(path, 400, 7), 0);
  const VntRun by_file = Vnt({"records", path, "--fields", "ARTIST,TITLE", "--format", "tsv"});
  // Both runs list the same fields, first in file order and then in the order of ARTISTKEYKEY.
  const VntRun by_key = Vnt({"records", path, "--key", "artistkeykey", "--fields", "ARTIST,TITLE", "--format", "tsv"});
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  ASSERT_EQ(by_key.status, 0) << by_key.err;
  auto rows = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    // The first line is the TSV header and is dropped, leaving one line per record.
    return std::vector<std::string>(out.begin() + 1, out.end());
  };
  std::vector<std::string> file_order = rows(by_file.out), key_order = rows(by_key.out);
  ASSERT_EQ(key_order.size(), 400u);
  // ARTISTKEYKEY is ARTIST, TITLE, CATEGORY without regard to case (and
  // OPT: records with all three blank have no entry).
  auto upper = [](std::string s) {
    // Casting to unsigned char keeps toupper defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Each line is ARTIST, a tab and TITLE, so comparing whole upper-cased lines checks the order by
  // ARTIST and then TITLE.
  EXPECT_TRUE(std::is_sorted(key_order.begin(), key_order.end(),
                             [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); }));
  std::sort(file_order.begin(), file_order.end());
  std::sort(key_order.begin(), key_order.end());
  // Once both are sorted, equality shows that key order lists the same records as file order, none
  // missing or repeated.
  EXPECT_EQ(file_order, key_order);
}

TEST_F(VntRecordsTest, KeysThatCannotGiveAnOrder) {
  const std::string path = Fixture("catalogue-v3-50.crz");
  struct Case {
    const char* key;
    int status;
  };
  // Each key is refused with status 2, and no output at all is written before the refusal.
  const Case cases[] = {{"NOSUCHKEY", 2}, {"STARSKEY", 2}};
  for (const Case& c : cases) {
    const VntRun run = Vnt({"records", path, "--key", c.key});
    EXPECT_EQ(run.status, c.status) << c.key;
    EXPECT_EQ(run.out, "") << c.key;
  }
}

TEST_F(VntRecordsTest, TablesListsEachTableAndIncompleteKeys) {
  const std::string path = scratch_.File("two.vnt");
  {
    // The "\\!NAME" suffix puts a named table inside the one file, so FIRST and SECOND share
    // two.vnt.
    EveryTypeFile first(path + "\\!FIRST");
    ASSERT_EQ(first.Write(3), 0) << ErrorText();
    // The second table's records are appended: its key is left behind.
    EveryTypeFile second(path + "\\!SECOND");
    // Records are added with APPEND after CREATE and OPEN instead of Write, as the comment above
    // explains.
    ASSERT_EQ(Call(op::CREATE, second.file), 0);
    ASSERT_EQ(Call(op::OPEN, second.file, 0x22), 0);
    for (int32_t id = 1; id <= 2; ++id) {
      second.Fill(id);
      ASSERT_EQ(Call(op::APPEND, second.file), 0);
    }
    ASSERT_EQ(Call(op::CLOSE, second.file), 0);
  }
  const VntRun run = Vnt({"tables", path});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  // rfind(x, 0) == 0 tests whether the line begins with x.
  EXPECT_EQ(header.rfind("TABLE ", 0), 0u) << run.out;
  EXPECT_EQ(first.rfind("FIRST", 0), 0u) << run.out;
  // FIRST's fixed-width row must show 3 records and end in "yes"; the spacing is part of the
  // match.
  EXPECT_NE(first.find("      3     1      2  yes"), std::string::npos) << first;
  EXPECT_EQ(second.rfind("SECOND", 0), 0u) << run.out;
  // SECOND shows 2 records and "no:", naming the incomplete key G:IDKEY.
  EXPECT_NE(second.find("      2     1      2  no: G:IDKEY from record"), std::string::npos) << second;

  // The order of that key is refused rather than read short.
  const VntRun records = Vnt({"records", path + "\\!SECOND", "--key", "IDKEY"});
  // Reading in that key's order fails with status 1 and prints nothing, not even the records the
  // key does hold.
  EXPECT_EQ(records.status, 1);
  EXPECT_EQ(records.out, "");
}

}  // namespace
}  // namespace vantrose
