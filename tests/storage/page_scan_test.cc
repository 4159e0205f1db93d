// The page scan over sound, damaged and random files: every whole page of a
// sound file is found where it lies and nothing else is, log remnants are
// told apart from pages; on damaged and random bytes the scan ends with what
// it found, every image it found reads again as it did, and nothing is read
// or written outside the buffers (the sanitizer build checks that).
// VANTROSE_SOAK=1 runs many more rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_header.h"
#include "engine/storage/page_image.h"
#include "engine/storage/page_scan.h"
#include "test_locations.h"
#include "tests/support/files.h"

namespace vantrose {
namespace {

using Bytes = std::vector<uint8_t>;

int Rounds(int normal) { return std::getenv("VANTROSE_SOAK") != nullptr ? normal * 100 : normal; }

class MemorySource final : public ImageSource {
 public:
  explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) override {
    if (offset >= bytes_.size()) return 0;
    const size_t done = std::min<uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, done);
    return done;
  }

 private:
  const Bytes& bytes_;
};

Bytes Catalogue() { return testing::ReadBytes(VANTROSE_TEST_DATA "/catalogue-v2-300.crz"); }

std::set<uint64_t> ZoneSlots(const Bytes& file) {
  const FileHeader header = DecodeHeader(file.data());
  std::set<uint64_t> slots;
  for (int zone = 1; zone <= kMaxZone; ++zone) {
    for (int32_t page = header.zone_start[zone]; page < header.zone_end[zone]; page += zone) {
      slots.insert(PageOffset(page));
    }
  }
  return slots;
}

// What holds for every image any scan reports, whatever the file.
void ExpectSoundIndex(const Bytes& file, const ScanIndex& index) {
  MemorySource source(file);
  uint64_t end = 0;
  for (const FoundImage& image : index.images) {
    EXPECT_GE(image.offset, end) << "images overlap";
    EXPECT_EQ(image.offset % kBlockSize, 0u);
    EXPECT_LE(image.offset + image.slot, file.size());
    end = image.offset + image.slot;
    switch (image.kind) {
      case ImageClass::kPage: EXPECT_EQ(image.home, image.offset); break;
      case ImageClass::kLogCopy: EXPECT_LT(image.home, image.offset); break;
      case ImageClass::kHeaderCopy: EXPECT_EQ(image.slot, kHeaderSize); continue;
    }
    size_t records = 0;
    EXPECT_TRUE(ReadImageRecords(source, image, [&](const RecordView&) { ++records; }));
    EXPECT_EQ(records, image.records);
  }
}

TEST(PageScanTest, FindsEveryPageOfASoundFileAndTellsRemnantsApart) {
  Bytes file = Catalogue();
  const std::set<uint64_t> slots = ZoneSlots(file);
  MemorySource source(file);
  ScanIndex index = ScanImages(source);
  std::set<uint64_t> pages;
  for (const FoundImage& image : index.images) {
    EXPECT_EQ(image.kind, ImageClass::kPage);
    pages.insert(image.offset);
  }
  EXPECT_EQ(pages, slots);
  ExpectSoundIndex(file, index);

  // A finished log left past the data end: a page copy and the header copy.
  const uint64_t first = *slots.begin();
  const size_t slot = (ImageStoredSize(&file[first]) + kBlockSize - 1) & ~(kBlockSize - 1);
  const Bytes copy(file.begin() + first, file.begin() + first + slot);
  file.insert(file.end(), copy.begin(), copy.end());
  file.insert(file.end(), file.begin(), file.begin() + kHeaderSize);
  index = ScanImages(source);
  ASSERT_EQ(index.images.size(), slots.size() + 2);
  EXPECT_EQ(index.images[slots.size()].kind, ImageClass::kLogCopy);
  EXPECT_EQ(index.images[slots.size()].home, first);
  EXPECT_EQ(index.images[slots.size() + 1].kind, ImageClass::kHeaderCopy);
  ExpectSoundIndex(file, index);
}

// A page whose record holds the image of another page, lying just where
// that image would be a page of its own: once the outer page is accepted
// its whole slot is passed over, so the inner image is never a page.
TEST(PageScanTest, AnImageInsideAnAcceptedPageIsNoPage) {
  std::mt19937 random(7);
  auto noise = [&random](size_t length) {
    Bytes bytes(length);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  };
  auto image_of = [](const Bytes& record) {
    const RecordView view{record.data(), static_cast<uint16_t>(record.size()), 9};
    return BuildImage(std::span(&view, 1), 0, static_cast<uint32_t>(kPageHeaderSize + record.size() + 5));
  };
  Bytes file = Catalogue();
  const uint64_t outer_at = (file.size() + kBlockSize - 1) & ~uint64_t{kBlockSize - 1};
  // The outer image's one record starts after the page header, the packed
  // record's flags and its two lengths.
  constexpr size_t kRecordStart = kPageHeaderSize + 5;
  MarkEngineOperationInProgress();
  Bytes inner = image_of(noise(220));
  ASSERT_EQ(inner.size(), kBlockSize);
  SetImageHomeOffset(inner.data(), static_cast<uint32_t>(outer_at + kBlockSize));
  Bytes record = noise(kBlockSize - kRecordStart);
  record.insert(record.end(), inner.begin(), inner.end());
  const Bytes tail = noise(100);
  record.insert(record.end(), tail.begin(), tail.end());
  Bytes outer = image_of(record);
  ClearEngineOperationInProgress();
  ASSERT_EQ(ImageStoredSize(outer.data()), ImageUnpackedSize(outer.data())) << "the record area is compressed";
  ASSERT_TRUE(std::equal(inner.begin(), inner.end(), outer.begin() + kBlockSize));
  SetImageHomeOffset(outer.data(), static_cast<uint32_t>(outer_at));
  file.resize(outer_at);
  file.insert(file.end(), outer.begin(), outer.end());

  MemorySource source(file);
  const ScanIndex index = ScanImages(source);
  ExpectSoundIndex(file, index);
  ASSERT_FALSE(index.images.empty());
  EXPECT_EQ(index.images.back().offset, outer_at);
  EXPECT_EQ(index.images.back().slot, outer.size());
}

TEST(PageScanTest, DamagedAndRandomFilesGiveOnlyImagesThatCheck) {
  std::mt19937 random(20261213);
  const Bytes sound = Catalogue();
  for (int round = 0; round < Rounds(40); ++round) {
    SCOPED_TRACE(round);
    Bytes file = sound;
    switch (round % 5) {
      case 0:  // bytes flipped all over
        for (int i = 0; i < 200; ++i) file[random() % file.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        break;
      case 1:  // blocks overwritten with noise
        for (int i = 0; i < 20; ++i) {
          const size_t at = (random() % (file.size() / kBlockSize)) * kBlockSize;
          for (size_t b = 0; b < kBlockSize && at + b < file.size(); ++b) file[at + b] = static_cast<uint8_t>(random());
        }
        break;
      case 2:  // cut anywhere
        file.resize(random() % file.size());
        break;
      case 3:  // noise throughout, of any length
        file.assign(random() % 200000, 0);
        for (uint8_t& byte : file) byte = static_cast<uint8_t>(random());
        break;
      case 4:  // every block claims to be a page at its own place, of any size
        for (size_t at = kHeaderSize; at + 8 <= file.size(); at += kBlockSize) {
          StoreLE32(&file[at], static_cast<uint32_t>(at));
          StoreLE16(&file[at + 4], static_cast<uint16_t>(random()));
          StoreLE16(&file[at + 6], static_cast<uint16_t>(random()));
        }
        break;
    }
    MemorySource source(file);
    ExpectSoundIndex(file, ScanImages(source));
  }
}

}  // namespace
}  // namespace vantrose
