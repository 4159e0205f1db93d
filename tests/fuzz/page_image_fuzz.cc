// One page image: whatever the bytes, parsing gives records or a corruption
// report. What parses is built into an image again, and that image must
// parse back to the same records and level: the writer and the reader of
// the format agree on everything the reader accepts.
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/storage/page_image.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns each record separately, so that the sanitizer sees any overrun of a
// record's room.
struct Records : vantrose::RecordSink {
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override {
    if (key_length > length) std::abort();
    records.emplace_back(length);
    key_lengths.push_back(key_length);
    return records.back().data();
  }
  std::vector<Bytes> records;
  std::vector<uint16_t> key_lengths;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  // An image is read from its whole slot: whole blocks of 256 bytes.
  if (size == 0 || size % 256 != 0) return 0;
  Records parsed;
  ParsedImage image;
  bool whole = false;
  fuzz::ReportsUnwind([&] {
    image = ParseImage(std::span<const uint8_t>(data, size), parsed);
    whole = true;
  });
  if (!whole || parsed.records.empty()) return 0;

  std::vector<RecordView> views;
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    views.push_back({parsed.records[i].data(), static_cast<uint16_t>(parsed.records[i].size()),
                     parsed.key_lengths[i]});
  }
  // A stored estimate below what the records pack to is the file's damage,
  // which the build reports; nothing to compare then.
  Bytes built;
  fuzz::ReportsUnwind([&] { built = BuildImage(views, image.level, image.estimate); });
  if (built.empty()) return 0;
  for (size_t i = 0; i < image.children.size(); ++i) SetImageChild(built.data(), i, image.children[i]);
  Records again;
  ParsedImage reparsed;
  fuzz::ReportsUnwind([&] { reparsed = ParseImage(built, again); });
  if (again.records != parsed.records || again.key_lengths != parsed.key_lengths ||
      reparsed.level != image.level || reparsed.children != image.children) {
    std::abort();  // the writer built what the reader reads differently
  }
  return 0;
}
