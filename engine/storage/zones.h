// Page slot zones: where each page lies in the file.
//
// All pages of i blocks (i = 1..59) lie back to back in zone i, the page
// numbers [start[i], end[i]) of the header's zone table; zones lie in order
// of size through the file and free space exists only as gaps between them:
//
//   block 0                                                       data end
//   | zone 1: 1-block pages | gap | zone 2 | gap | zone 3 | ... | zone 59 |
//
// Invariants: start[0] = end[0] = start[1] = 0; start[i] <= end[i] and
// end[i] - start[i] is a multiple of i; end[i] <= start[i + 1]; every placed
// page lies in the zone of its image size. There is no free list: the 120
// numbers of the table describe all placement.
//
// Checked (platform/invariant.h): the table's order (ZonesInOrder) at the
// end of every function below that changes it; each page a commit writes
// lies in the zone of its image size (commit.cc, as it writes it). Placed
// pages that are not cached are checked where they are read (ZoneOf, the
// slot size of their images).
//
// Every move marks the moved page and the parent holding its entry changed,
// so that the running commit writes both at their new places. Moves happen
// only in writer mode: in a commit's placing and compaction, while pages
// are written early, and when a delete frees a page. There, a leaf that is
// not changed (read from the file only to be moved, or cached unchanged)
// moves by its image in the file instead of becoming changed: to a slot
// free in the committed state (the state on disk, which nobody can be
// reading there) the image is written at once; to a slot the committed
// state uses, the next commit logs it from where it lies. A leaf read only
// for the move does not enter the cache (or leaves it again once its
// parent entry is rewritten), so that the pages a commit moves do not all
// wait in memory.
//
// Two placements keep these invariants:
//  - packed (every ordinary commit): a slot is taken as in a file without
//    free space, pushing each higher zone up by one page, and the commit
//    closes every gap below a zone that a page of the zone would fill;
//  - room ahead (the commits of a bulk load: a STREAM run, a key build's
//    checkpoints): a zone that runs out of room takes room for half its
//    size more at once (at most kMaxRoomAhead blocks), and nothing is
//    compacted, so that the room is used by the commits that follow. Zones
//    above that hold little next to the zones below them (the few large
//    pages of a file) move up together by a quarter of what lies below,
//    rather than by each room taken under them. A page then moves O(1)
//    times over the load instead of once per page taken in a zone below
//    it. The next packed commit (the end of the STREAM run,
//    the key build's operation, CLOSE) compacts the zones again, in rounds
//    of a bounded number of moved blocks (PageCache::compaction_round),
//    each round a commit.
#pragma once

#include <cstdint>

namespace vantrose {

class CoalescedWrites;
class FileStore;
class Page;
struct FileHeader;

enum class Placement : uint8_t { kPacked, kRoomAhead };

// Room ahead taken at once: at most this many blocks (4 MiB) per zone.
inline constexpr int32_t kMaxRoomAhead = 16384;

// What placing may write at once: slots that the committed state (the
// header on disk) leaves free. Set in the page cache while a commit places
// and compacts, while pages are written early (commit.h), and while many
// records are deleted (commit.h, BulkDeleteScope), which writes nothing.
struct PlacingRun {
  const FileHeader* committed;
  int64_t committed_end;     // CommittedEnd: nothing at or beyond it is read by anyone
  CoalescedWrites* writes;   // leaves moved into free slots; none: they stay cached
  // True when the z blocks of page p lie at or beyond the committed end, or
  // below it in no zone of the committed state and outside a pending log;
  // never past the largest file end.
  bool SlotFree(int32_t p, int z) const;
};

// Thrown by a read of the file during a commit's placing once a write of the
// placing has failed: what it wrote cannot be read back. The commit stops
// placing and fails with the write error.
struct PlacingWriteFailed {};

// Gives page `from` the number `to`, and its parent entry (or the header's
// root page) with it. Reports CHECK_MOVED_PAGE_EMPTY (page without records)
// and CHECK_PARENT_ENTRY_MISSING (parent entry not found).
void MovePage(FileStore& store, int32_t from, int32_t to);

// A free slot of zone z. Packed: made below the zone (sliding lower zones
// down) when possible, else at its top (pushing higher zones up). Room
// ahead: free blocks just above or below the zone, else room made above it.
int32_t AllocateSlot(FileStore& store, int z, Placement placement = Placement::kPacked);

// Gives back the slot of page p: the zone's last page moves into it.
void FreeSlot(FileStore& store, int32_t p);

// Puts a page into zone z (its image size in blocks) unless it lies there.
void PlacePage(FileStore& store, Page& page, int z, Placement placement = Placement::kPacked);

// Closes the gaps below every zone that one of its pages would fill, moving
// at most about `budget` blocks; a zone that must move whole starts right at
// the end of the zone below. False when the budget ran out first.
bool CompactZones(FileStore& store, int32_t budget);

}  // namespace vantrose
