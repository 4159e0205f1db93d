/*
 * Converts a FileHeader to and from its 512-byte little-endian form at the fixed offsets drawn in
 * the header file, and checks a decoded zone table against the zone invariants before other code
 * walks it. The sequence and signature bytes are copied as stored.
 */
#include "engine/storage/file_header.h"

#include <algorithm>

#include "engine/storage/byte_order.h"

namespace vantrose {
namespace {

// The zone start array fills bytes 32 to 271 and the zone end array bytes 272 to 511, four bytes
// per zone.
constexpr size_t kZoneStartOffset = 32;
constexpr size_t kZoneEndOffset = 272;

}  // namespace

void EncodeHeader(const FileHeader& header, uint8_t* out) {
  StoreLE32(out + 0, header.home_offset);
  StoreLE16(out + 4, header.header_size);
  StoreLE32(out + 6, header.log_start);
  StoreLE32(out + 10, header.log_end);
  std::copy(header.signature.begin(), header.signature.end(), out + 14);
  StoreLE16(out + 18, header.reserved);
  std::copy(header.sequence.begin(), header.sequence.end(), out + 20);
  // Signed fields are stored as their bit pattern and cast back on decode, so negative values
  // round-trip.
  StoreLE32(out + 24, static_cast<uint32_t>(header.change_count));
  StoreLE32(out + 28, static_cast<uint32_t>(header.root_page));
  for (int i = 0; i < kZoneCount; ++i) {
    StoreLE32(out + kZoneStartOffset + 4 * i, static_cast<uint32_t>(header.zone_start[i]));
    StoreLE32(out + kZoneEndOffset + 4 * i, static_cast<uint32_t>(header.zone_end[i]));
  }
}

FileHeader DecodeHeader(const uint8_t* in) {
  FileHeader header;
  header.home_offset = LoadLE32(in + 0);
  header.header_size = LoadLE16(in + 4);
  header.log_start = LoadLE32(in + 6);
  header.log_end = LoadLE32(in + 10);
  std::copy(in + 14, in + 18, header.signature.begin());
  header.reserved = LoadLE16(in + 18);
  std::copy(in + 20, in + 24, header.sequence.begin());
  header.change_count = static_cast<int32_t>(LoadLE32(in + 24));
  header.root_page = static_cast<int32_t>(LoadLE32(in + 28));
  for (int i = 0; i < kZoneCount; ++i) {
    header.zone_start[i] = static_cast<int32_t>(LoadLE32(in + kZoneStartOffset + 4 * i));
    header.zone_end[i] = static_cast<int32_t>(LoadLE32(in + kZoneEndOffset + 4 * i));
  }
  return header;
}

bool ZoneTableValid(const FileHeader& header) {
  // The order check runs first, so DataEnd only reads a table whose zone 0 is empty.
  return ZonesInOrder(header) && DataEnd(header) <= kLargestFileEnd;
}

bool ZonesInOrder(const FileHeader& header) {
  if (header.zone_start[0] != 0 || header.zone_end[0] != 0 || header.zone_start[1] != 0) {
    return false;
  }
  for (int i = 1; i <= kMaxZone; ++i) {
    int32_t start = header.zone_start[i];
    int32_t end = header.zone_end[i];
    // Page numbers count blocks, so a zone's span must be a multiple of its page size: zone 3 over
    // [10, 16) holds two pages, while [10, 17) fails.
    if (start < header.zone_end[i - 1] || end < start || (end - start) % i != 0) return false;
  }
  return true;
}

bool HeaderUsable(const FileHeader& header) {
  return header.has_signature() && header.header_size == kHeaderSize && ZoneTableValid(header);
}

int64_t DataEnd(const FileHeader& header) {
  // Empty zones are skipped, so only the highest nonempty zone decides: with zone 1 over [0, 5)
  // and zone 2 over [5, 9), the answer is PageOffset(9) = 512 + 2304 = 2816.
  for (int i = kMaxZone; i >= 1; --i) {
    if (header.zone_start[i] != header.zone_end[i]) return PageOffset(header.zone_end[i]);
  }
  // In a table that passed ZonesInOrder, zone_end[0] is 0, giving 512.
  return PageOffset(header.zone_end[0]);
}

}  // namespace vantrose
