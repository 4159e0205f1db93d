// Properties of the converter's two declared files, as a program reads
// them through the engine entry.
#include <gtest/gtest.h>

#include <string>

#include "app/declarations.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "runtime/string_stack.h"
#include "tests/support/engine_calls.h"

namespace vantrose {
namespace {

// Pushes the property name, calls GET_PROPERTY for element `index` and pops the call's answer from
// the string stack; a nonzero code is recorded as a test failure, but a string is still popped.
std::string GetProperty(DeclaredFile& file, int32_t index, const char* property) {
  PushString(property);
  EXPECT_EQ(Call(op::GET_PROPERTY, file, index), 0);
  return PopString();
}

std::string KeyProperty(DeclaredFile& file, size_t key, int32_t component, const char* property) {
  PushString(property);
  // Passes the address of the key'th entry of `file.keys`, which has no bounds check, so `key`
  // must be below the number of declared keys.
  EXPECT_EQ(Call(op::GETPROPERTYkey, file, &(*file.keys)[key], component), 0);
  return PopString();
}

TEST(DeclarationProperties, SourceAndTarget) {
  StartProgram();
  // These names are the answers that the "29462" cases expect for index 0.
  SetFileName(SourceName, "SOURCE.CRZ");
  SetFileName(TargetName, "TARGET.CRZ");
  // The expected answer is an address printed in decimal, so it is computed at run time rather
  // than written into the table.
  const std::string target_key21 = std::to_string(reinterpret_cast<uintptr_t>(&(*REELBIN2.keys)[21]));
  const struct {
    int32_t index;
    const char* property;
    std::string source;  // REELBIN1
    std::string target;  // REELBIN2
  } cases[] = {
      {0, "29455", "22", "22"},
      {0, "29458", "33", "33"},
      {0, "29456", "0", "0"},
      {0, "29457", "0", "0"},
      {0, "29462", "SOURCE.CRZ", "TARGET.CRZ"},
      {0, "31942", "", "1"},  // only the target may be created
      {0, "29459", "", ""},
      {3, "29463", "IN:BUYPRICE", "MOV:BUYPRICE"},
      {3, "31745", "LONG", "DECIMAL"},
      {12, "29474", "", "2"},
      {12, "31929", "4", "4"},
      {1, "31745", "STRING", "STRING"},
      {1, "31929", "100", "100"},
      {1, "29462", "", ""},
      {1, "29458", "1", "1"},
      {22, "31745", "GROUP", "GROUP"},
      {22, "29458", "2", "2"},
      {25, "29463", "IN:CHANGED", "MOV:CHANGED"},
      {33, "31929", "5000", "5000"},
      {34, "29463", "", ""},
      {-1, "29462", "", ""},  // no memos
  };
  for (const auto& c : cases) {
    // Both files are asked the same index and property, and the trace labels any failure with
    // them.
    SCOPED_TRACE(std::to_string(c.index) + " " + c.property);
    EXPECT_EQ(GetProperty(REELBIN1, c.index, c.property), c.source);
    EXPECT_EQ(GetProperty(REELBIN2, c.index, c.property), c.target);
  }
  // Index 22 of the target answers with key 21's address, and index 23 answers with nothing.
  EXPECT_EQ(GetProperty(REELBIN2, 22, "31851"), target_key21);
  EXPECT_EQ(GetProperty(REELBIN2, 23, "31851"), "");

  const struct {
    size_t key;
    int32_t component;
    const char* property;
    const char* answer;
  } keys[] = {
      {0, 0, "29463", "MOV:CREATEDKEY"},
      {0, 0, "29466", "3"},
      {0, 1, "29471", "23"},
      {0, 3, "29471", "21"},
      {0, 3, "29472", "1"},
      {0, 0, "29467", "1"},
      {0, 0, "29468", ""},
      {0, 0, "31745", "KEY"},
      {2, 0, "29463", "MOV:STARSKEY"},
      {2, 0, "31745", "INDEX"},
      {2, 0, "29466", "0"},
      {2, 0, "29469", "1"},
      {21, 1, "29471", "12"},
  };
  // Key properties are checked on the target only.
  for (const auto& c : keys) {
    SCOPED_TRACE(std::to_string(c.key) + " " + c.property);
    EXPECT_EQ(KeyProperty(REELBIN2, c.key, c.component, c.property), c.answer);
  }
  // Drops the open-file state that the queries may have left and restarts the program, so the next
  // test starts as this one did.
  DiscardOpenFileState(REELBIN1);
  DiscardOpenFileState(REELBIN2);
  StartProgram();
}

}  // namespace
}  // namespace vantrose
