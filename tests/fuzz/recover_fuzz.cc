// vnt recover on a damaged or random file: the input is the damaged file,
// salvaged into a new file in a fresh directory. Whatever it holds, the run
// ends with an exit status, the input comes out unchanged byte for byte,
// and a new file it writes passes the check.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/vnt/table_check.h"
#include "tools/vnt/verbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  setenv("VANTROSE_OWNER", fuzz::kSeedOwner, 1);  // so that the enciphered seeds are read
  const std::filesystem::path run = fuzz::Scratch().File("recover");
  std::filesystem::remove_all(run);
  std::filesystem::create_directory(run);
  const std::string damaged = (run / "damaged.crz").string();
  const std::string salvaged = (run / "salvaged.crz").string();
  const std::vector<uint8_t> input(data, data + size);
  testing::WriteBytes(damaged, input);

  std::ostringstream out, err;
  const int status = vnt::RunVnt({"recover", damaged, salvaged}, out, err);
  if (testing::ReadBytes(damaged) != input) std::abort();
  if (status <= 1) {
    // Exit 0 or 1: a new file was written, and it must be sound.
    vnt::OwnerText owner(fuzz::kSeedOwner);
    vnt::CheckSummary summary;
    if (vnt::CheckFile(salvaged, owner, [](const std::string&) {}, &summary) != 0 || summary.problems != 0) {
      std::abort();
    }
  }
  return 0;
}
