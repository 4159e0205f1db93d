/*
 * Checks the list of declared files that CloseAllDeclaredFiles walks. Files are registered, marked
 * with UpdateDeclaredFileMode, and then closed by calling each file's entry with op 7, the most
 * recently marked first. RecordingEntry stands in for that entry: it logs each call to g_calls and
 * removes the file from the list, as a completed close does.
 */
#include "runtime/declared_file_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/declared.h"

namespace vantrose {
namespace {

// Records every call; CLOSE makes the list forget the file unless the
// file is labelled to fail, as the engine does after a failed CLOSE.
std::vector<std::string> g_calls;

int32_t RecordingEntry(int32_t op, DeclaredFile& file, const EngineArgs&) {
  g_calls.push_back(std::to_string(op) + " " + file.label);
  // The file labelled stuck stays registered, so a test can check that it is called only once.
  if (op == 7 && file.label != "stuck") ForgetDeclaredFile(&file);
  return 0;
}

class OpenFilesTest : public ::testing::Test {
 protected:
  OpenFilesTest() {
    for (DeclaredFile* f : {&a_, &b_, &c_, &stuck_}) f->entry = &RecordingEntry;
    a_.label = "a";
    b_.label = "b";
    c_.label = "c";
    stuck_.label = "stuck";
    // g_calls is global, so every fixture starts it empty.
    g_calls.clear();
  }
  ~OpenFilesTest() override {
    // The list holds pointers to these members, so each one is forgotten before the fixture dies.
    // This includes files that are already forgotten or were never registered.
    for (DeclaredFile* f : {&a_, &b_, &c_, &stuck_}) ForgetDeclaredFile(f);
  }
  DeclaredFile a_, b_, c_, stuck_;
};

TEST_F(OpenFilesTest, ClosesOpenedFilesMostRecentlyOpenedFirst) {
  RegisterDeclaredFile(&a_);
  RegisterDeclaredFile(&b_);
  RegisterDeclaredFile(&c_);  // has a state but was never opened
  // b is marked before a, so a is the most recent and is closed first.
  UpdateDeclaredFileMode(&b_, 0x22);
  UpdateDeclaredFileMode(&a_, 0x22);
  CloseAllDeclaredFiles();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"7 a", "7 b"}));
  EXPECT_FALSE(IsDeclaredFileRegistered(&a_));
  EXPECT_FALSE(IsDeclaredFileRegistered(&b_));
  // c was registered but never marked, so it gets no call and stays in the list.
  EXPECT_TRUE(IsDeclaredFileRegistered(&c_));
}

TEST_F(OpenFilesTest, ReopeningMakesAFileTheMostRecent) {
  RegisterDeclaredFile(&a_);
  RegisterDeclaredFile(&b_);
  UpdateDeclaredFileMode(&a_, 0x22);
  UpdateDeclaredFileMode(&b_, 0x22);
  // Marking a again moves it ahead of b in the closing order.
  UpdateDeclaredFileMode(&a_, 0x42);  // SHARE after OPEN
  CloseAllDeclaredFiles();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"7 a", "7 b"}));
}

TEST_F(OpenFilesTest, ForgottenFilesAreNotClosedAndAFailedCloseIsNotRetried) {
  RegisterDeclaredFile(&a_);
  RegisterDeclaredFile(&stuck_);
  UpdateDeclaredFileMode(&a_, 0x22);
  UpdateDeclaredFileMode(&stuck_, 0x22);
  ForgetDeclaredFile(&a_);
  CloseAllDeclaredFiles();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"7 stuck"}));
  EXPECT_TRUE(IsDeclaredFileRegistered(&stuck_));
}

TEST_F(OpenFilesTest, RegisteringAgainStartsOverAsNotOpened) {
  RegisterDeclaredFile(&a_);
  UpdateDeclaredFileMode(&a_, 0x22);
  RegisterDeclaredFile(&a_);  // state discarded and made anew
  CloseAllDeclaredFiles();
  // The second registration discarded a's mark, so a gets no call at all.
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace vantrose
