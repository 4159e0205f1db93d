// PageRecords: the records of one page image as the parser delivers them,
// kept back to back in one buffer. A walk over a whole file parses every
// record of it, and one allocation per record would cost more than the
// parse; here a page costs two growing buffers, reused from page to page
// when the holder clears them.
//
// Offers: PageRecords. Needs: RecordSink (page_image.h), KeyBytes
// (record_node.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/page_image.h"
#include "engine/storage/record_node.h"

namespace vantrose {

class PageRecords final : public RecordSink {
 public:
  // Forgets the records; the buffers keep their room for the next page.
  void Clear();
  // Room for `bytes` of records, taken ahead of a parse that needs it.
  void Reserve(size_t bytes) { bytes_.reserve(bytes); }
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override;

  size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  // Views of record `i` and of its key, valid until the next AddRecord or
  // Clear.
  RecordView operator[](size_t i) const;
  KeyBytes Key(size_t i) const;

 private:
  struct Place {
    size_t offset;
    uint16_t length;
    uint16_t key_length;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Place> places_;
};

}  // namespace vantrose
