// The integrity checker: reads a table file as it stands on disk (through
// the store's file, so a password applies) and lists every broken invariant
// of the header, the page images, the page tree and the zones:
//
//  - header: signature, size 512, a sound zone table (zone 0 and the start of
//    zone 1 at 0, whole pages per zone, zones in order without overlap);
//    no pending log unless one is expected. When the store reads past a
//    pending log (it met the log in reader mode), the state checked is the
//    one it reads: the logged header, and logged pages at their log places;
//  - pages: each lies in a zone, on a slot boundary of it, in the zone of its
//    image size, with its own home offset; no slot is used twice and no slot
//    of a zone is left unused;
//  - tree: levels fall by one from the root to the leaves; keys strictly
//    increase within and across pages; every index entry is a key copy equal
//    to its child's first key; no page but the root is empty; the first
//    record of the file is the empty record.
//
// The checker never changes the file or the store's cache. Damage that the
// image parser reports is listed, not raised. On the way it can count the
// records of the leaves by their leading key bytes (what a caller needs to
// check a table's records and key entries against what it wrote).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/file_header.h"

namespace vantrose {

class FileStore;

struct IntegrityOptions {
  bool pending_log_expected = false;
  // When set, each record of the leaves whose key holds at least
  // `count_prefix` bytes is counted under those first bytes.
  std::map<std::vector<uint8_t>, uint64_t>* counts = nullptr;
  size_t count_prefix = 0;
};

// What the pages of the tree add up to, as the checker reads them.
struct PageTally {
  uint64_t pages = 0;
  uint64_t records = 0;
  uint64_t slot_bytes = 0;      // the slots the images lie in
  uint64_t stored_bytes = 0;    // the images' stored sizes
  uint64_t unpacked_bytes = 0;  // the images' records before compression
  PageTally& operator+=(const PageTally& other);
};
struct PageCensus {
  std::array<PageTally, kZoneCount> zones;  // by zone (1..59)
  std::vector<PageTally> levels;            // by level (0: leaves)
};

// The problems found, in the order met; empty for a sound file. With
// `census`, the pages read are also counted there.
std::vector<std::string> CheckIntegrity(FileStore& store, const IntegrityOptions& options = {},
                                        PageCensus* census = nullptr);

}  // namespace vantrose
