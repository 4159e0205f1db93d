// A whole table file, as a reader meets it: opened for reading with deny
// none, the integrity checker and the check of every table run over it,
// then every record of every table read through the engine entry in file
// order and in the order of each key. The encrypted seeds open with the
// owner text they were written with. A file that was only read must come
// out unchanged, byte for byte.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/front/path_names.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/vnt/table_check.h"
#include "tools/vnt/table_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  const std::string path = fuzz::InputFile(data, size, "table.vnt");
  vnt::OwnerText owner(fuzz::kSeedOwner);
  vnt::CheckSummary summary;
  vnt::CheckFile(path, owner, [](const std::string&) {}, &summary);

  std::vector<std::string> names;
  if (vnt::ListTableNames(path, owner, &names) == 0) {
    for (const std::string& name : names) {
      vnt::TableReader table;
      if (table.Open(path + std::string(kTableSeparator) + name, owner) != 0) continue;
      table.Records();
      std::vector<KeyDescriptor*> orders = {nullptr};
      for (KeyDescriptor& key : table.keys()) orders.push_back(&key);
      for (KeyDescriptor* key : orders) {
        if (table.Start(key) != 0) continue;
        while (table.Next() == 0) {
        }
      }
      table.Close();
    }
  }
  if (testing::ReadBytes(path) != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
