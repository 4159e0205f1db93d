// The salvage of vnt recover: which of the pages found are live, and the
// records of the live leaves put into a new file, table by table, with
// everything but the leaf records rebuilt.
//
// Live pages. With a usable header (signed, a header size of 512, a sound
// zone table): exactly the pages in the slots of its zones, each read where
// the store reads it (through a pending log that stands); a slot whose image
// is missing, fails the checks or does not fit its zone is damage; pages
// outside the zones are stale (free space and the waste past the data end
// hold nothing else), their records listed, not recovered. Without one,
// every page found counts; where two hold a record with the same key, the
// one on a page that an index entry found intact leads to (same page
// number, the entry's key equal to the page's first key) wins, else the one
// met first in the file, and both are listed as doubtful when they differ.
//
// Records. Data records, definition pieces, collation records, memo pieces,
// statistics records and table names go into the new file as they are
// (index entries and the coordinator do not); then each table is settled:
// its definition checked whole (else taken from a template or replaced by
// one STRING field as long as its records), its memo values checked piece by
// piece, its statistics written anew (counts recomputed, the table's flags
// word kept), its name decided, and the numbers that surviving index
// entries or memo pieces name but no data record holds listed as lost.
//
// Offers: HeaderBasis, TemplateTable, SalvageOutcome, RunSalvage. Needs: the
// page scan, the page tree and the table layer's definition code; a store
// for the new file in writer mode. Engine reports unwind through the
// caller's MarkEngineOperationInProgress.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/file_header.h"
#include "engine/storage/page_scan.h"

namespace vantrose {
class FileStore;
}

namespace vantrose::vnt {

// What the header at offset 0 and a pending log decide.
struct HeaderBasis {
  bool usable = false;  // zones decide; otherwise every page found counts
  FileHeader header;    // the zones that decide (the logged header when a log stands)
  // Where the image of each home offset is read (a standing log's latest
  // copy, else the home offset itself).
  std::function<uint64_t(uint32_t)> read_offset;
  std::string log;      // what became of a pending log ("" without one)
  // The sequence counter of the header at offset 0 when that is signed.
  bool counter_readable = false;
  std::array<uint8_t, 4> counter{};
};

// A table of the template file: its definition stands in for a lost one.
struct TemplateTable {
  uint32_t number = 0;
  std::string name;
  FileStore* store = nullptr;  // the template's store, open for reading
};

struct TableOutcome {
  uint32_t number = 0;
  std::string name;
  uint64_t records = 0;
  bool statistics_survived = false;
  uint32_t statistics_count = 0;
  std::string definition_from;  // "" own, "template", or "recovered"
};

struct SalvageOutcome {
  uint64_t pages = 0;            // pages found (live and stale)
  uint64_t live_leaves = 0;
  uint64_t stale_pages = 0;
  uint64_t damaged_ranges = 0;
  uint64_t remnant_blocks = 0;   // log copies and header copies (blocks of 256)
  uint64_t problems = 0;         // damage, dropped, doubtful, orphan, lost entries
  bool template_suggested = false;
  std::vector<TableOutcome> tables;
};

// Decides the live pages of `index`, puts their records into `out` (a new,
// empty store in writer mode) and settles every table there. Each line of
// the report goes to `note`. Engine reports (a failed write of `out`)
// unwind to the caller.
SalvageOutcome RunSalvage(ImageSource& source, const ScanIndex& index, const HeaderBasis& basis,
                          const std::vector<TemplateTable>& templates, FileStore& out,
                          const std::function<void(const std::string&)>& note);

}  // namespace vantrose::vnt
