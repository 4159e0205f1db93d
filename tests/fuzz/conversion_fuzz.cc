// The converter on a whole catalogue: the input is the version-2 source,
// converted into a new target in a fresh directory (the backup copy goes to
// $HOME, which is that directory too). Whatever the source holds, the run
// ends with an exit status; the source is never written.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/conversion.h"
#include "platform/scripted_ui.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  const std::filesystem::path run = fuzz::Scratch().File("run");
  std::filesystem::remove_all(run);
  std::filesystem::create_directory(run);
  setenv("HOME", run.c_str(), 1);
  const std::string source = (run / "old.crz").string();
  const std::vector<uint8_t> input(data, data + size);
  testing::WriteBytes(source, input);

  ScriptedUserInterface ui;
  ui.Confirm(source);
  ui.Confirm((run / "new.crz").string());
  RunConverter(ui);
  if (testing::ReadBytes(source) != input) std::abort();
  return 0;
}
