// The header and its zone table, and a log that a header marks pending:
// the input is a whole file (a header of 512 bytes and whatever follows),
// opened in writer mode so that a pending log is finished or dropped as a
// program's open does. Every outcome is an error code or a corruption
// report.
#include "engine/storage/file_store.h"
#include "engine/storage/os_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  const std::string path = fuzz::InputFile(data, size, "header.vnt");
  fuzz::ReportsUnwind([&] {
    FileStore store;
    if (StoreOpen(store, path, OPEN_READ_WRITE | OPEN_DENY_NONE, "") != 0) return;
    // A second access reads the header again, as every operation does.
    StoreSync(store, true);
  });
  return 0;
}
