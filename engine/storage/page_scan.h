// The page scan: every whole page image a table file still holds, found block by block without trusting its header, its zone table
// or the pages above the leaves.
//
// A page image written home begins with its own home offset (512 + 256 x
// its page number) and its stored size (page_image.h), so each 256-byte
// block from offset 512 on is a candidate when its first four bytes equal
// its own offset. A candidate counts only when everything checks: a stored
// size whose slot (rounded up to 256) lies within 15104 bytes and within the
// file, the record area expanding to exactly its unpacked size, at least one
// record, records that unpack within their limits with strictly increasing
// keys, and above the leaves records that are key copies leading to placed
// pages. Once an image is accepted its whole slot is passed over: a block
// inside a page is never a page of its own.
//
// Two other kinds of block are log remnants, never pages and never damage:
// an image that checks the same way but whose home offset lies below its
// position (a copy in a commit log, finished or pending), and a 512-byte
// block with home offset 0 and the header's signature (the header copy that
// ends every log). A finished log stays past the data end until the file is
// trimmed.
//
// Offers: ImageSource (where the bytes come from) and FileImageSource,
// FoundImage, ScanImages, HoldsWholePage, ReadImageRecords. Needs: the page image parser (engine/storage), whose
// corruption reports the caller lets unwind (MarkEngineOperationInProgress).
// Memory: one window of the file and one page's records at a time; the
// index holds a few dozen bytes per image found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/storage/os_file.h"
#include "engine/storage/page_image.h"

namespace vantrose {

// Reads bytes of the file being salvaged (deciphered when it is
// enciphered). Short only at the end of the file.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual uint64_t size() const = 0;
  // Reads up to `length` bytes at `offset` (both multiples of 256); answers
  // the bytes read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) = 0;
};

// The bytes of an open file, deciphered by its OsFile. A read that fails
// (a bad sector) reads nothing, so that a scan passes over it.
class FileImageSource final : public ImageSource {
 public:
  explicit FileImageSource(OsFile& file);
  uint64_t size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) override;

 private:
  OsFile& file_;
  uint64_t size_ = 0;
};

enum class ImageClass : uint8_t {
  kPage,        // home offset equal to its position
  kLogCopy,     // home offset below its position
  kHeaderCopy,  // 512 bytes, home offset 0, signed, not at offset 0
};

// Bytes of a page's first key kept in the index: enough to put pages of
// data records and memo pieces (keys of 9 and 12 bytes) in key order.
inline constexpr size_t kKeyPrefixBytes = 16;

struct FoundImage {
  uint64_t offset = 0;     // where it lies
  uint32_t home = 0;       // the home offset it carries (0 for a header copy)
  uint32_t slot = 0;       // bytes it occupies
  uint16_t records = 0;
  uint8_t level = 0;
  ImageClass kind = ImageClass::kPage;
  uint64_t first_key_hash = 0;  // KeyHash of its first record's key
  uint8_t prefix_length = 0;
  std::array<uint8_t, kKeyPrefixBytes> first_key_prefix{};
};

// An index entry of a page above the leaves: the child it leads to and the
// hash of the key it carries (a copy of the child's first key).
struct ChildLink {
  int32_t child = 0;
  uint64_t key_hash = 0;
};

struct ScanIndex {
  uint64_t file_size = 0;
  std::vector<FoundImage> images;  // in file order
  std::vector<ChildLink> links;    // of every page found above the leaves
};

uint64_t KeyHash(std::span<const uint8_t> key);

// Scans the whole file. `progress` (when given) hears the bytes scanned.
ScanIndex ScanImages(ImageSource& source, const std::function<void(uint64_t)>& progress = {});

// Whether the first `limit` bytes of the file hold a whole page: a file
// that does not open as a table file but holds one is a damaged table file
// rather than a file of another kind.
bool HoldsWholePage(ImageSource& source, uint64_t limit);

// The records of one found image, read again and checked as the scan checks
// them: `each` receives every record in order. False (nothing delivered)
// when the image no longer reads as it did.
bool ReadImageRecords(ImageSource& source, const FoundImage& image,
                      const std::function<void(const RecordView&)>& each);

}  // namespace vantrose
