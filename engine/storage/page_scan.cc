#include "engine/storage/page_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_header.h"
#include "engine/storage/page_image.h"
#include "engine/storage/page_records.h"
#include "engine/storage/record_node.h"

namespace vantrose {
namespace {

// The scan reads the file in windows of this many bytes, each followed by
// room for the longest image that may start near its end.
constexpr size_t kWindowBytes = size_t{1} << 20;

// Parses `slot` (the whole slot of a candidate) with the engine's own image
// parser and checks what the parser leaves to the tree: at least one record,
// strictly increasing keys, and above the leaves key copies leading to
// placed pages. False for anything that does not check.
bool CheckImage(std::span<const uint8_t> slot, PageRecords& records, ParsedImage* parsed) {
  records.Clear();
  const bool marked = EngineOperationInProgress();
  MarkEngineOperationInProgress();
  bool parsed_whole = true;
  try {
    *parsed = ParseImage(slot, records);
  } catch (const CorruptionUnwind&) {
    parsed_whole = false;
  }
  if (!marked) ClearEngineOperationInProgress();
  if (!parsed_whole || records.size() == 0) return false;
  for (size_t i = 1; i < records.size(); ++i) {
    if (CompareKeys(records.Key(i - 1), records.Key(i)) >= 0) return false;
  }
  if (parsed->level > 0) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].length != records[i].key_length || parsed->children[i] < 0) return false;
    }
  }
  return true;
}

// Reads a window at `offset` (a 256-multiple) into `buffer`: as many whole
// blocks as the file holds, at most `length` bytes.
size_t ReadWindow(ImageSource& source, uint64_t offset, uint64_t readable_end, std::vector<uint8_t>& buffer,
                  size_t length) {
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, readable_end - offset));
  buffer.resize(wanted);
  return source.ReadAt(offset, buffer.data(), wanted);
}

}  // namespace

uint64_t KeyHash(std::span<const uint8_t> key) {
  uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
  for (uint8_t byte : key) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

FileImageSource::FileImageSource(OsFile& file) : file_(file) { OsFileSize(file_, &size_); }

size_t FileImageSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t length) {
  const bool marked = EngineOperationInProgress();
  MarkEngineOperationInProgress();
  size_t done = 0;
  try {
    done = OsRead(file_, offset, buffer, length);
  } catch (const CorruptionUnwind&) {
    done = 0;
  }
  if (!marked) ClearEngineOperationInProgress();
  return done;
}

namespace {

// The scan itself: `found` hears each image accepted and answers whether
// to go on. Stops at `limit` bytes.
void Scan(ImageSource& source, uint64_t limit, ScanIndex& index, const std::function<void(uint64_t)>& progress,
          const std::function<bool(const FoundImage&)>& found) {
  index.file_size = source.size();
  // Only whole blocks can hold whole images.
  const uint64_t readable_end = std::min(index.file_size, limit) & ~uint64_t{kBlockSize - 1};
  std::vector<uint8_t> window;
  uint64_t window_start = 0;
  size_t window_bytes = 0;
  PageRecords records;
  ParsedImage parsed;
  uint64_t position = kHeaderSize;
  // Bounded: every turn advances the position by at least one block.
  while (position + kBlockSize <= readable_end) {
    if (position + kMaxImageSize > window_start + window_bytes &&
        window_start + window_bytes < readable_end) {
      window_start = position;
      window_bytes = ReadWindow(source, position, readable_end, window, kWindowBytes + kMaxImageSize);
      if (progress) progress(position);
      if (window_bytes < kBlockSize) {
        // A read that fails (a bad sector) loses its first block; the scan
        // goes on after it.
        window_bytes = 0;
        position += kBlockSize;
        continue;
      }
    }
    const uint8_t* block = window.data() + (position - window_start);
    const size_t available = window_bytes - static_cast<size_t>(position - window_start);
    if (available < kBlockSize) break;
    const uint32_t home = LoadLE32(block);

    if (home == 0 && available >= kHeaderSize &&
        std::memcmp(block + 14, kHeaderSignature.data(), kHeaderSignature.size()) == 0) {
      FoundImage copy;
      copy.offset = position;
      copy.slot = kHeaderSize;
      copy.kind = ImageClass::kHeaderCopy;
      index.images.push_back(copy);
      if (!found(copy)) return;
      position += kHeaderSize;
      continue;
    }
    const bool own = home == position;
    const bool logged = home < position && home >= kHeaderSize && (home - kHeaderSize) % kBlockSize == 0;
    const size_t stored = LoadLE16(block + 4);
    const size_t slot = ImageSlotSize(stored);
    if ((own || logged) && stored >= kPageHeaderSize && slot <= kMaxImageSize && slot <= available &&
        CheckImage(std::span<const uint8_t>(block, slot), records, &parsed)) {
      FoundImage image;
      image.offset = position;
      image.home = home;
      image.slot = static_cast<uint32_t>(slot);
      image.records = static_cast<uint16_t>(records.size());
      image.level = parsed.level;
      image.kind = own ? ImageClass::kPage : ImageClass::kLogCopy;
      const KeyBytes first = records.Key(0);
      image.first_key_hash = KeyHash(first);
      image.prefix_length = static_cast<uint8_t>(std::min(first.size(), kKeyPrefixBytes));
      std::copy_n(first.begin(), image.prefix_length, image.first_key_prefix.begin());
      index.images.push_back(image);
      if (own && parsed.level > 0) {
        for (size_t i = 0; i < records.size(); ++i) {
          index.links.push_back({parsed.children[i], KeyHash(records.Key(i))});
        }
      }
      if (!found(image)) return;
      position += slot;
      continue;
    }
    position += kBlockSize;
  }
  if (progress) progress(index.file_size);
}

}  // namespace

ScanIndex ScanImages(ImageSource& source, const std::function<void(uint64_t)>& progress) {
  ScanIndex index;
  Scan(source, UINT64_MAX, index, progress, [](const FoundImage&) { return true; });
  return index;
}

bool HoldsWholePage(ImageSource& source, uint64_t limit) {
  ScanIndex index;
  bool page = false;
  Scan(source, limit, index, {}, [&page](const FoundImage& image) {
    page = image.kind == ImageClass::kPage;
    return !page;
  });
  return page;
}

bool ReadImageRecords(ImageSource& source, const FoundImage& image,
                      const std::function<void(const RecordView&)>& each) {
  std::vector<uint8_t> slot(image.slot);
  if (image.kind == ImageClass::kHeaderCopy || source.ReadAt(image.offset, slot.data(), slot.size()) != slot.size()) {
    return false;
  }
  if (LoadLE32(slot.data()) != image.home) return false;
  PageRecords records;
  ParsedImage parsed;
  if (!CheckImage(slot, records, &parsed) || parsed.level != image.level) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    each(records[i]);
  }
  return true;
}

}  // namespace vantrose
