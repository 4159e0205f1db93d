// make_fuzz_seeds DIR: writes the seed inputs of every fuzz harness into
// DIR/<harness>/ (tests/data/fuzz is made with it). The seeds are small
// files of each shape the format takes, so that the fuzzer starts from
// inputs that reach deep: a catalogue of a few records; one with gaps left
// by deletes; one whose last commit is logged and marked but not copied
// home, and the same with its log cut short; an enciphered one; one without
// its header and one cut short (for the salvage); the page
// images such files hold; a definition stream; driver strings and filters.
// The seeds are kept in the repository; run this again only when the format
// changes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/storage/commit.h"
#include "engine/storage/page_image.h"
#include "engine/table/definition.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/make_sample/sample_catalogue.h"

namespace {

using namespace vantrose;
using Bytes = std::vector<uint8_t>;
using namespace std::string_literals;
namespace fs = std::filesystem;

void Save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  testing::WriteBytes((dir / name).string(), bytes);
}

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "make_fuzz_seeds: %s failed\n", what);
    _exit(1);
  }
}

// Every page image written home in `file`: a block whose first word is its
// own offset and whose slot parses.
std::vector<Bytes> PageImages(const Bytes& file) {
  struct Discard : RecordSink {
    uint8_t* AddRecord(uint16_t length, uint16_t) override {
      room.resize(length);
      return room.data();
    }
    Bytes room;
  };
  std::vector<Bytes> images;
  for (size_t at = 512; at + 256 <= file.size(); at += 256) {
    if (ImageHomeOffset(&file[at]) != at) continue;
    const size_t slot = ImageSlotSize(ImageStoredSize(&file[at]));
    if (slot == 0 || at + slot > file.size()) continue;
    Bytes image(file.begin() + at, file.begin() + at + slot);
    Discard sink;
    bool parsed = false;
    fuzz::ReportsUnwind([&] {
      ParseImage(image, sink);
      parsed = true;
    });
    if (parsed) images.push_back(image);
  }
  return images;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path out(argv[1]);
  const std::string work = fuzz::Scratch().path();
  const std::string small = work + "/small.crz", gaps = work + "/gaps.crz", secret = work + "/secret.crz";
  const std::string pending = work + "/pending.crz";

  Require(WriteSampleCatalogue(small, 3, 7) == 0, "the small catalogue");
  Require(WriteSampleCatalogue(secret, 2, 9, fuzz::kSeedOwner) == 0, "the enciphered catalogue");
  Require(WriteSampleCatalogue(gaps, 9, 8) == 0, "the catalogue with gaps");
  {
    SampleDeclaration sample(gaps);
    sample.file.attributes = 0;
    Require(sample.Call(op::OPEN, 0x22) == 0, "opening the catalogue with gaps");
    for (int32_t record : {2, 5, 6}) {
      Require(sample.Call(op::GETfileptr, record) == 0 && sample.Call(op::DELETE) == 0, "a delete");
    }
    // The definition stream of the catalogue, as it is stored.
    Save(out / "definition", "catalogue.def", EncodeDefinition(*sample.file.state));
    Require(sample.Call(op::CLOSE) == 0, "closing the catalogue with gaps");
  }

  const Bytes small_bytes = testing::ReadBytes(small);
  const Bytes gaps_bytes = testing::ReadBytes(gaps);
  const Bytes secret_bytes = testing::ReadBytes(secret);
  for (const char* harness : {"table_file", "conversion", "recover"}) {
    Save(out / harness, "small.crz", small_bytes);
    Save(out / harness, "gaps.crz", gaps_bytes);
    Save(out / harness, "secret.crz", secret_bytes);
  }
  // Damaged as salvage meets files: the header gone, the file cut short.
  Bytes headless = gaps_bytes;
  std::fill(headless.begin(), headless.begin() + 512, 0);
  Save(out / "recover", "headless.crz", headless);
  Save(out / "recover", "cut.crz", Bytes(gaps_bytes.begin(), gaps_bytes.begin() + gaps_bytes.size() * 3 / 5 / 256 * 256));
  Save(out / "header", "small.crz", small_bytes);
  int count = 0;
  for (const Bytes& image : PageImages(gaps_bytes)) {
    Save(out / "page_image", "gaps-" + std::to_string(++count), image);
  }
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"slashes", "/X/ALLOWDETAILS\0TITLE = 'Abbey Road' AND PRICE > 10.5\0Abbey Road"s},
      {"commas", "NOMEMO,\"a,b\",,\0NOT (COUNT <> 3) OR RATE >= -1.5e3 AND WHEN < 80000\0"s},
      {"nested", "\0((FLAG = 1 OR SMALL < -2) AND (CODE = \"x\"\"y\" OR NAME > ''))\0"s},
  };
  for (const auto& [name, text] : texts) Save(out / "options", name, Bytes(text.begin(), text.end()));

  // Last, since it leaves the file open: a commit of one more record whose
  // log is written and marked but never copied home, as a program that
  // stopped between the two phases of its commit leaves it.
  fs::copy_file(small, pending);
  SampleDeclaration sample(pending);
  sample.file.attributes = 0;
  Require(sample.Call(op::OPEN, 0x22) == 0, "opening the catalogue to leave a log");
  sample.Call(op::STREAM);
  FillSampleRecord(7, 3, sample.record());
  Require(sample.Call(op::APPEND) == 0, "the logged record");
  Require(CommitPhase1(*sample.file.state->store) == 0, "the logged commit");
  const Bytes logged = testing::ReadBytes(pending);
  const Bytes cut(logged.begin(), logged.end() - 256);
  for (const char* harness : {"table_file", "conversion", "header", "recover"}) {
    Save(out / harness, "pending.crz", logged);
    Save(out / harness, "pending-cut.crz", cut);
  }
  std::printf("seeds written to %s\n", out.c_str());
  std::fflush(stdout);
  _exit(0);  // no close: the log stays pending
}
