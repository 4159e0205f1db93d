/*
 * Stores a page's parsed records back to back in one buffer, with each record's offset and lengths
 * in a parallel list; the parser fills it through AddRecord, and the views it answers point into
 * that buffer.
 */
#include "engine/storage/page_records.h"

#include "platform/invariant.h"

namespace vantrose {

void PageRecords::Clear() {
  bytes_.clear();
  places_.clear();
}

uint8_t* PageRecords::AddRecord(uint16_t length, uint16_t key_length) {
  const size_t at = bytes_.size();
  places_.push_back({at, length, key_length});
  // Growing the buffer may move it, so views and pointers answered before this call no longer
  // hold.
  bytes_.resize(at + length);
  return bytes_.data() + at;
}

RecordView PageRecords::operator[](size_t i) const {
  VANTROSE_CHECK(i < places_.size());
  const Place& place = places_[i];
  return RecordView{bytes_.data() + place.offset, place.length, place.key_length};
}

KeyBytes PageRecords::Key(size_t i) const {
  VANTROSE_CHECK(i < places_.size());
  const Place& place = places_[i];
  return KeyBytes(bytes_.data() + place.offset, place.key_length);
}

}  // namespace vantrose
