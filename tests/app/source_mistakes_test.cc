// The mistakes users make in choosing the catalogue to convert: each is
// reported with the system's own message and, after it, plain words that
// say what happened and what to do; on the desktop (through the scripted
// interface) as the box's text and secondary text, from the command line as
// two lines on standard error with exit status 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/operations.h"
#include "platform/file_system.h"
#include "platform/scripted_ui.h"
#include "runtime/declared.h"
#include "runtime/error_state.h"
#include "tests/support/converter_test.h"
#include "tests/support/run_program.h"
#include "test_locations.h"

namespace vantrose {
namespace {

using testing::Contents;

// A table file of the format whose one table has a layout of its own: a
// 20-character text and nothing else.
int32_t WriteOtherLayout(const std::string& path) {
  std::vector<DeclaredField> fields(2);
  fields[0].label = "N:RECORD";
  fields[0].type = TYPE_GROUP;
  fields[0].element_size = 20;
  fields[0].level = 0;
  fields[1].label = "N:NAME";
  fields[1].type = TYPE_STRING;
  fields[1].element_size = 20;
  std::vector<DeclaredKey> keys;
  std::vector<uint8_t> buffer(20, ' ');
  DeclaredFile file;
  file.label = "NOTES";
  file.entry = REELBIN1.entry;
  file.name = DeclaredText{path.c_str(), static_cast<int32_t>(path.size())};
  file.attributes = DECL_CREATE;
  file.record_length = 20;
  file.record = &fields;
  file.keys = &keys;
  file.record_buffer = buffer.data();
  return Call(op::CREATE, file);
}

struct Mistake {
  const char* name;
  // Makes the source at the path it is given; may keep it open in `holder`.
  std::function<void(const std::string&, FileHandle& holder)> make;
  std::string text;
  std::string words;
};

const std::string kInUse =
    "Another program is using this file (the catalogue program, or a conversion that is still "
    "running). Close the file there first, then try again.";

const std::string kDamaged =
    "The catalogue looks damaged: some of it cannot be read. \"vnt recover CATALOGUE NEW.crz\" "
    "salvages every record it still holds into a new file, which converts as any other; the "
    "catalogue itself is only read.";

std::vector<Mistake> Mistakes() {
  return {
      {"already converted",
       [](const std::string& path, FileHandle&) {
         std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v3-50.crz", path);
       },
       "Error: Invalid Record Declaration",
       "This file is already a version-3 catalogue and needs no conversion."},
      {"another layout",
       [](const std::string& path, FileHandle&) { ASSERT_EQ(WriteOtherLayout(path), 0); },
       "Error: Invalid Record Declaration",
       "This file is not a version-2 Cratewise catalogue: it holds a table of another layout. "
       "Choose the catalogue that version 2 of Cratewise uses."},
      {"empty file", [](const std::string& path, FileHandle&) { std::ofstream{path}; },
       "Error: File System Error",
       "This file is empty: it holds no catalogue. Choose the catalogue itself, or a copy of it "
       "from a backup."},
      {"not of the format",
       [](const std::string& path, FileHandle&) {
         std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1A\n" << std::string(900, 'p');
       },
       "Error: Invalid Data File",
       "This file is not a catalogue (it is a file of some other kind). Choose a Cratewise "
       "catalogue (.crz)."},
      // A catalogue whose header or pages are damaged: the words say what can
      // salvage its records, whether the open or a read meets the damage.
      {"header damaged",
       [](const std::string& path, FileHandle&) {
         std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", path);
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << std::string(512, '\0');
       },
       "Error: Invalid Data File", kDamaged},
      {"pages damaged",
       [](const std::string& path, FileHandle&) {
         std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", path);
         const auto size = std::filesystem::file_size(path);
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(size / 2));
         file << std::string(size - size / 2, '\xFF');
       },
       "Error: File System Error", kDamaged},
      {"a folder",
       [](const std::string& path, FileHandle&) { std::filesystem::create_directory(path); },
       "Error: Access Denied", "This is a folder, not a file. Choose the catalogue inside it."},
      // The catalogue program keeps its catalogue open for reading and writing.
      {"in use by another program",
       [](const std::string& path, FileHandle& holder) {
         std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", path);
         FileOpenRequest shared;
         shared.write = true;
         ASSERT_EQ(NativeFileSystem().Open(path, shared, &holder), 0);
       },
       "Error: Access Denied", kInUse},
  };
}

class SourceMistakesTest : public ConverterTest<> {
 protected:
  void TearDown() override {
    if (holder_ != kNoFile) NativeFileSystem().Close(holder_);
    ConverterTest::TearDown();
  }

  FileHandle holder_ = kNoFile;
};

TEST_F(SourceMistakesTest, TheDesktopBoxGivesTheMessageThenPlainWords) {
  for (const Mistake& mistake : Mistakes()) {
    SCOPED_TRACE(mistake.name);
    const std::string source = scratch_.File(std::string(mistake.name) + ".crz");
    mistake.make(source, holder_);
    const bool file = std::filesystem::is_regular_file(source);
    const std::string before = file ? Contents(source) : std::string();
    ScriptedUserInterface ui;
    ui.Confirm(source);
    ui.Confirm(target_);
    EXPECT_EQ(RunConverter(ui), kExitError);
    EXPECT_EQ(ui.messages(), std::vector<std::string>{mistake.text});
    EXPECT_EQ(ui.explanations(), std::vector<std::string>{mistake.words});
    if (file) {
      EXPECT_EQ(Contents(source), before);  // an empty file stays empty, too
    }
    EXPECT_FALSE(std::filesystem::exists(target_));
    if (holder_ != kNoFile) NativeFileSystem().Close(holder_);
    holder_ = kNoFile;
  }
}

TEST_F(SourceMistakesTest, ThePathTooLongForTheFormat) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      // The dialog cuts the path to its variable: 260 characters, one too
      // many for a file name of the format.
      {"path too long", dir_.string() + "/" + std::string(300, 'x') + ".crz",
       {"The full path of this file is longer than 260 characters. A shorter folder or file "
        "name will do."}},
      // A path within the limit whose last name is longer than the system
      // allows: the words about the path's length would be wrong.
      {"one name too long", "/" + std::string(252, 'x') + ".crz", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface ui;
    ui.Confirm(c.source);
    ui.Confirm(target_);
    EXPECT_EQ(RunConverter(ui), kExitError);
    EXPECT_EQ(ui.messages(), std::vector<std::string>{"Error: Invalid Filename"});
    EXPECT_EQ(ui.explanations(), c.words);
  }
}

TEST_F(SourceMistakesTest, TheCommandLineGivesTwoLinesAndStatusOne) {
  std::vector<Mistake> mistakes = Mistakes();
  // A deep folder: every name in it is legal, the full path is too long.
  std::string deep = dir_.string();
  for (char c : {'a', 'b', 'c'}) {
    deep += "/" + std::string(90, c);
    std::filesystem::create_directory(deep);
  }
  mistakes.push_back({"deep folder", [](const std::string&, FileHandle&) {},
                      "Error: Invalid Filename",
                      "The full path of this file is longer than 260 characters. A shorter "
                      "folder or file name will do."});
  for (const Mistake& mistake : mistakes) {
    SCOPED_TRACE(mistake.name);
    const bool deep_case = std::string(mistake.name) == "deep folder";
    const std::string source =
        deep_case ? deep + "/old.crz" : scratch_.File(std::string(mistake.name) + ".crz");
    mistake.make(source, holder_);
    const testing::ProgramRun run =
        testing::RunProgram(VANTROSE_CRZCONV, {source, target_}, {{"HOME", dir_.c_str()}});
    EXPECT_EQ(run.status, kExitError);
    EXPECT_EQ(run.output, mistake.text + "\n" + mistake.words + "\n");
    if (holder_ != kNoFile) NativeFileSystem().Close(holder_);
    holder_ = kNoFile;
  }
}

}  // namespace
}  // namespace vantrose
