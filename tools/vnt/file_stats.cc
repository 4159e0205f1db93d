// vnt stats: how the file's pages lie and how full they are.

#include <iomanip>
#include <sstream>

#include "engine/storage/file_header.h"
#include "engine/storage/file_store.h"
#include "engine/storage/integrity_check.h"
#include "platform/file_system.h"
#include "tools/vnt/table_reader.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

// The size of the file on disk; -1 when it cannot be had.
int64_t FileSizeOf(const std::string& path) {
  // Opens with a default request and closes the handle before answering; an open or size failure
  // gives -1.
  FileSystem& fs = CurrentFileSystem();
  FileHandle handle = kNoFile;
  FileOpenRequest reading;
  if (fs.Open(path, reading, &handle) != 0) return -1;
  uint64_t size = 0;
  const int32_t rc = fs.FileSize(handle, &size);
  fs.Close(handle);
  return rc == 0 ? static_cast<int64_t>(size) : -1;
}

std::string Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  std::ostringstream text;
  // Part 3 of whole 8 gives "37.5%"; a zero whole gives "-" instead of dividing by zero.
  text << std::fixed << std::setprecision(1) << 100.0 * static_cast<double>(part) / static_cast<double>(whole) << "%";
  return text.str();
}

std::string Ratio(uint64_t unpacked, uint64_t stored) {
  if (stored == 0) return "-";
  std::ostringstream text;
  // 1000 unpacked bytes stored in 400 give "2.50".
  text << std::fixed << std::setprecision(2) << static_cast<double>(unpacked) / static_cast<double>(stored);
  return text.str();
}

// One row of a page table: pages, records, slot bytes, the share of the
// slots that images fill, and how far the images are compressed.
void TallyRow(std::ostream& out, const std::string& what, const PageTally& tally) {
  // The widths 7, 8, 10, 12, 8 and 8 match TallyHeader's, so each figure sits under its heading.
  out << "  " << std::left << std::setw(7) << what << std::right << std::setw(8) << tally.pages
      << std::setw(10) << tally.records << std::setw(12) << tally.slot_bytes << std::setw(8)
      << Percent(tally.stored_bytes, tally.slot_bytes) << std::setw(8)
      << Ratio(tally.unpacked_bytes, tally.stored_bytes) << '\n';
}

void TallyHeader(std::ostream& out, const char* what) {
  out << "  " << std::left << std::setw(7) << what << std::right << std::setw(8) << "pages" << std::setw(10)
      << "records" << std::setw(12) << "bytes" << std::setw(8) << "fill" << std::setw(8) << "ratio" << '\n';
}

}  // namespace

int StatsVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  OwnerText owner;
  FileHold hold;
  if (hold.Open(line.positional[0], owner) != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  PageCensus census;
  // One page walk fills census and collects problems; only their count is printed here.
  const std::vector<std::string> problems = CheckIntegrity(hold.store(), {}, &census);
  const FileHeader& header = hold.store().header;
  const int64_t size = FileSizeOf(hold.path());
  const int64_t data_end = DataEnd(header);

  out << line.positional[0] << '\n';
  out << "  file size " << size << " bytes, data end " << data_end << " bytes";
  // Bytes past the data end are mentioned only when the size is known and larger.
  if (size >= 0 && size > data_end) out << " (" << size - data_end << " bytes beyond it)";
  out << '\n';
  if (header.log_start != header.log_end) {
    out << "  pending commit log from " << header.log_start << " to " << header.log_end
        << ": the next writer finishes it (or drops it when it is cut short)\n";
  } else {
    out << "  no pending commit log\n";
  }
  out << "  changes committed " << header.change_count << ", root page " << header.root_page << '\n';

  PageTally all;
  // The "all" row is the sum of the level tallies.
  for (const PageTally& level : census.levels) all += level;
  out << "\nPages by zone (zone z: pages of z x 256 bytes; fill: image bytes in their slots;\n"
         "ratio: record bytes to image bytes)\n";
  TallyHeader(out, "zone");
  // Zones are read at indexes 1 through kMaxZone; index 0 is never printed and empty zones are
  // skipped.
  for (int z = 1; z <= kMaxZone; ++z) {
    if (census.zones[z].pages == 0) continue;
    TallyRow(out, std::to_string(z), census.zones[z]);
  }
  out << "\nPages by level (0: leaves)\n";
  TallyHeader(out, "level");
  // The level-- > 0 test visits the highest level first and stops after level 0 without the
  // unsigned index wrapping.
  for (size_t level = census.levels.size(); level-- > 0;) {
    if (census.levels[level].pages == 0) continue;
    TallyRow(out, std::to_string(level), census.levels[level]);
  }
  TallyRow(out, "all", all);
  // The whole report is printed before a problem exit, so the figures appear even for a damaged
  // file.
  if (!problems.empty()) {
    out << "\nThe page walk met " << problems.size() << " problem" << (problems.size() == 1 ? "" : "s")
        << "; vnt check lists them.\n";
    return kExitProblems;
  }
  return kExitFine;
}

}  // namespace vantrose::vnt
