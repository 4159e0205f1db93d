#include "engine/front/table_check.h"

#include <map>
#include <vector>

#include "engine/front/open_file_state.h"
#include "engine/storage/integrity_check.h"
#include "engine/table/record_kinds.h"

namespace vantrose {
namespace {

using Counts = std::map<std::vector<uint8_t>, uint64_t>;

// What the counts of the walk say against what the table should hold;
// empty when they agree.
std::string CompareCounts(const OpenFileState& state, const Counts& counts, uint32_t records) {
  auto count_of = [&](uint8_t kind) -> uint64_t {
    std::vector<uint8_t> prefix(kTablePrefixLength);
    TablePrefixKey(prefix.data(), state.table_number, kind);
    auto it = counts.find(prefix);
    return it == counts.end() ? 0 : it->second;
  };
  const uint64_t data = count_of(KIND_DATA);
  if (data != records) {
    return "it holds " + std::to_string(data) + " records where " + std::to_string(records) + " were written";
  }
  for (const KeyDescriptor& key : state.keys) {
    if (key.flags & KEY_INDEX) continue;
    const uint64_t entries = count_of(uint8_t(key.number));
    if ((key.flags & KEY_OPT) ? entries > records : entries != records) {
      return "its key " + key.label + " holds " + std::to_string(entries) + " entries for " +
             std::to_string(records) + " records";
    }
  }
  return {};
}

}  // namespace

std::string CheckOpenTable(const DeclaredFile& file, uint32_t records) {
  if (file.state == nullptr || file.state->store == nullptr) return "it is not open";
  const OpenFileState& state = *file.state;
  Counts counts;
  IntegrityOptions options;
  // Decision: a pending commit log is no finding. A commit whose log was
  // written and marked but whose copy home failed is complete: every reader
  // reads through the log (the walk too, pages at their log places) and the
  // next writer finishes it.
  options.pending_log_expected = true;
  options.count_prefix = kTablePrefixLength;
  options.counts = &counts;
  const std::vector<std::string> problems = CheckIntegrity(*state.store, options);
  return problems.empty() ? CompareCounts(state, counts, records) : problems.front();
}

}  // namespace vantrose
