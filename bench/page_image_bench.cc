// Page image throughput on catalogue-sized records: packing, compression,
// expansion, and whole image build and parse, one 9,301-byte record per page
// as a catalogue's data pages hold them.
//
//   page_image_bench [records]      (default 20000)
//
// Times are the process's processor time, so that figures taken on a busy
// machine stay comparable.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "bench/bench_args.h"
#include "engine/storage/page_image.h"

namespace {

using vantrose::RecordView;

// Processor time of this process, in seconds.
double CpuNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr size_t kDataLength = 9301;
constexpr size_t kKeyLength = 9;  // table number, kind, record number

// A record like a converted catalogue entry: blank-padded text fields with a
// few words each, some binary numbers, long blank tails.
std::vector<uint8_t> CatalogueRecord(uint32_t number, std::mt19937& random) {
  // Each record is 9,310 bytes (9-byte key plus 9,301 data bytes), blank-filled first so that any
  // space the fields leave stays as blank padding.
  std::vector<uint8_t> record(kKeyLength + kDataLength, ' ');
  // Key layout: bytes 0-3 hold 1 big-endian, byte 4 holds 1, and bytes 5-8 hold the record number
  // big-endian.
  vantrose::StoreBE32(record.data(), 1);
  record[4] = 1;
  vantrose::StoreBE32(record.data() + 5, number);
  size_t at = kKeyLength;
  static const char* words[] = {"Blue", "Note", "Live", "at", "the", "Village", "Vanguard",
                                "Remastered", "Mono", "Side", "A", "Gatefold", "Sleeve"};
  while (at < record.size()) {
    // Fields run 20 to 419 bytes; words fill at most about a third of each, so a 300-byte field
    // stops adding words once 12 more would reach 100 bytes, and the rest stays blank.
    size_t field = 20 + random() % 400;
    size_t filled = 0;
    while (filled + 12 < field / 3) {
      const char* word = words[random() % 13];
      size_t length = std::strlen(word);
      // Stops before a word and its trailing blank would reach the record's end.
      if (at + filled + length + 1 >= record.size()) break;
      std::memcpy(record.data() + at + filled, word, length);
      filled += length + 1;
    }
    // Eight random binary bytes follow the field only when they fit before the end, and the field
    // then grows by 8.
    if (at + field + 8 < record.size()) {
      for (int i = 0; i < 8; ++i) record[at + field + i] = static_cast<uint8_t>(random());
      field += 8;
    }
    at += field;
  }
  return record;
}

// Keeps only the last record ParseImage hands over, resizing one buffer to each record's length.
class Sink : public vantrose::RecordSink {
 public:
  uint8_t* AddRecord(uint16_t length, uint16_t) override {
    buffer.resize(length);
    return buffer.data();
  }
  std::vector<uint8_t> buffer;
};

double Seconds(double start) { return CpuNow() - start; }

void Report(const char* what, double seconds, size_t records, size_t bytes) {
  std::printf("%-28s %8.1f ms  %7.0f ns/record  %8.0f MB/s\n", what, seconds * 1e3,
              seconds * 1e9 / records, bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count =
      argc > 1 ? vantrose::bench::CountArgument(argv[1], 100000000, "page_image_bench [RECORDS]") : 20000;
  std::mt19937 random(1);
  std::vector<std::vector<uint8_t>> records;
  // 64 records are made once and reused in rotation, so record generation stays out of every timed
  // loop.
  for (size_t i = 0; i < 64; ++i) records.push_back(CatalogueRecord(static_cast<uint32_t>(i + 1), random));
  const size_t record_bytes = records[0].size();
  const size_t total = count * record_bytes;

  // All three work buffers are twice the largest image size.
  std::vector<uint8_t> packed(vantrose::kMaxImageSize * 2);
  std::vector<uint8_t> compressed(packed.size());
  std::vector<uint8_t> expanded(packed.size());
  size_t checksum = 0;

  double start = CpuNow();
  size_t packed_length = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto& r = records[i % records.size()];
    RecordView view{r.data(), static_cast<uint16_t>(r.size()), kKeyLength};
    packed_length = vantrose::PackRecords({&view, 1}, packed.data(), packed.size());
    // Reading a byte of each result into the printed checksum makes each loop's output used.
    checksum += packed[packed_length - 1];
  }
  // Throughput for every stage counts the raw record bytes (count times 9,310), not the packed or
  // compressed sizes.
  Report("PackRecords", Seconds(start), count, total);

  // Compression of each record's packed area.
  std::vector<std::vector<uint8_t>> areas;
  // Packed areas are made before the timer starts, so the Compress loop times compression alone.
  for (const auto& r : records) {
    RecordView view{r.data(), static_cast<uint16_t>(r.size()), kKeyLength};
    size_t length = vantrose::PackRecords({&view, 1}, packed.data(), packed.size());
    areas.emplace_back(packed.begin(), packed.begin() + length);
  }
  start = CpuNow();
  size_t compressed_bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto& area = areas[i % areas.size()];
    compressed_bytes += vantrose::Compress(area.data(), area.size(), compressed.data());
  }
  Report("Compress", Seconds(start), count, total);
  // The denominator takes the first area's packed length for every record.
  std::printf("  compressed to %.1f%% of the packed size\n",
              100.0 * compressed_bytes / (double(count) * areas[0].size()));

  std::vector<std::vector<uint8_t>> encoded;
  for (const auto& area : areas) {
    size_t length = vantrose::Compress(area.data(), area.size(), compressed.data());
    encoded.emplace_back(compressed.begin(), compressed.begin() + length);
  }
  start = CpuNow();
  for (size_t i = 0; i < count; ++i) {
    size_t k = i % areas.size();
    // Expand is given the expected output length, the packed area's own size.
    vantrose::Expand(encoded[k], expanded.data(), areas[k].size());
    checksum += expanded[100];
  }
  Report("Expand", Seconds(start), count, total);

  std::vector<std::vector<uint8_t>> images;
  start = CpuNow();
  for (size_t i = 0; i < count; ++i) {
    const auto& r = records[i % records.size()];
    RecordView view{r.data(), static_cast<uint16_t>(r.size()), kKeyLength};
    std::vector<uint8_t> image = vantrose::BuildImage({&view, 1}, 0, 15104);
    checksum += image.size();
    // Only the first 64 images are kept, one per distinct record, for the ParseImage loop.
    if (images.size() < records.size()) images.push_back(std::move(image));
  }
  Report("BuildImage", Seconds(start), count, total);

  Sink sink;
  start = CpuNow();
  for (size_t i = 0; i < count; ++i) {
    // Images cycle as the records did, so each parse handles one single-record image.
    vantrose::ParseImage(images[i % images.size()], sink);
    checksum += sink.buffer[50];
  }
  Report("ParseImage", Seconds(start), count, total);
  std::printf("  image of one record: %zu bytes (%zu-byte record)\n", images[0].size(), record_bytes);
  std::printf("(checksum %zu)\n", checksum);
  return 0;
}
