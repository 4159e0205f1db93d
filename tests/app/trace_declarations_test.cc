// The trace log's declaration dumps of the converter's two files.
#include <gtest/gtest.h>

#include "app/declarations.h"
#include "engine/front/open_file_state.h"
#include "engine/front/trace_dumps.h"
#include "tests/support/golden.h"

namespace vantrose {
namespace {

TEST(TraceDeclarations, SourceAndTargetGolden) {
  StartProgram();
  SetFileName(SourceName, "SOURCE.CRZ");
  SetFileName(TargetName, "TARGET.CRZ");
  const struct {
    DeclaredFile* file;
    const char* golden;
  } cases[] = {{&REELBIN1, "trace/reelbin1.txt"}, {&REELBIN2, "trace/reelbin2.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // The state is created only for the dump and discarded after it, so each file has to start
    // with no open state.
    ASSERT_EQ(c.file->state, nullptr);
    ASSERT_EQ(CreateOpenFileState(*c.file), 0);
    testing::ExpectGolden(c.golden, DeclarationDump(*c.file->state));
    DiscardOpenFileState(*c.file);
  }
  StartProgram();
}

}  // namespace
}  // namespace vantrose
