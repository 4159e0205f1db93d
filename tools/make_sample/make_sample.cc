// make_sample PATH RECORDS [SEED]: writes a version-2 sample catalogue and
// says how its pages spread over the size zones.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/storage/file_header.h"
#include "platform/file_system.h"
#include "runtime/error_state.h"
#include "tools/decimal_argument.h"
#include "tools/make_sample/sample_catalogue.h"

namespace {

// The size of the file `path`, 0 when it cannot be opened.
uint64_t SizeOfFile(const std::string& path) {
  vantrose::FileSystem& fs = vantrose::CurrentFileSystem();
  vantrose::FileHandle handle = vantrose::kNoFile;
  uint64_t size = 0;
  if (fs.Open(path, vantrose::FileOpenRequest{}, &handle) == 0) {
    fs.FileSize(handle, &size);
    fs.Close(handle);
  }
  return size;
}

// Pages per zone (zone z holds pages of z blocks of 256 bytes), from the
// zone table of the header at offset 0.
void PrintZoneHistogram(const std::string& path) {
  vantrose::FileSystem& fs = vantrose::CurrentFileSystem();
  vantrose::FileHandle handle = vantrose::kNoFile;
  if (fs.Open(path, vantrose::FileOpenRequest{}, &handle) != 0) return;
  uint8_t bytes[vantrose::kHeaderSize] = {};
  size_t got = 0;
  const int32_t rc = fs.ReadAt(handle, 0, bytes, sizeof bytes, &got);
  fs.Close(handle);
  if (rc != 0 || got != sizeof bytes) return;
  const vantrose::FileHeader header = vantrose::DecodeHeader(bytes);
  int zones = 0;
  std::printf("pages per zone (zone: pages):");
  for (int z = 1; z <= vantrose::kMaxZone; ++z) {
    const int32_t pages = (header.zone_end[z] - header.zone_start[z]) / z;
    if (pages == 0) continue;
    ++zones;
    std::printf(" %d:%d", z, pages);
  }
  std::printf("\n%d zones hold pages\n", zones);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_sample PATH RECORDS [SEED]\n");
    return 2;
  }
  // Digits alone: a word, a sign or a number past the field's width is
  // refused rather than read as 0 or wrapped.
  uint64_t records = 0;
  if (!vantrose::ParseDecimalArgument(argv[2], &records) || records > 0xFFFFFFFFu) {
    std::fprintf(stderr, "make_sample: RECORDS must be a number\n");
    return 2;
  }
  uint64_t seed = 1;
  if (argc == 4 && !vantrose::ParseDecimalArgument(argv[3], &seed)) {
    std::fprintf(stderr, "make_sample: SEED must be a number\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int32_t rc = vantrose::WriteSampleCatalogue(argv[1], static_cast<uint32_t>(records), seed);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "make_sample: error %d (%s)\n", rc, std::string(vantrose::Errors().text).c_str());
    return 1;
  }
  std::printf("wrote %llu records to %s (%llu bytes) in %.2f s\n", static_cast<unsigned long long>(records), argv[1],
              static_cast<unsigned long long>(SizeOfFile(argv[1])), seconds);
  PrintZoneHistogram(argv[1]);
  return 0;
}
