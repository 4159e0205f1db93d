#include "engine/storage/zones.h"

#include <algorithm>
#include <optional>
#include <span>

#include "engine/storage/coalesced_writes.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_cache.h"
#include "engine/storage/page_image.h"
#include "engine/storage/page_tree.h"
#include "platform/invariant.h"

namespace vantrose {

namespace {

int32_t& Start(FileStore& store, int z) { return store.header.zone_start[z]; }
int32_t& End(FileStore& store, int z) { return store.header.zone_end[z]; }
int32_t Length(FileStore& store, int z) { return End(store, z) - Start(store, z); }
int32_t Gap(FileStore& store, int z) { return Start(store, z + 1) - End(store, z); }
int32_t RoundUp(int32_t blocks, int z) { return (blocks + z - 1) / z * z; }

// Blocks held by the pages of zones n and above.
int32_t BlocksFrom(FileStore& store, int n) {
  int32_t blocks = 0;
  for (int z = n; z <= kMaxZone; ++z) blocks += Length(store, z);
  return blocks;
}

// Blocks held by the pages of the zones below zone n.
int32_t BlocksBelow(FileStore& store, int n) {
  int32_t blocks = 0;
  for (int z = 1; z < n; ++z) blocks += Length(store, z);
  return blocks;
}

// Moves every page of zone z up by `shift` blocks, highest first: a target
// is past the zone's end or the slot of a page already moved. The blocks
// above the zone must be free for `shift` blocks, or hold pages that have
// moved up by as much already.
void ShiftWholeZone(FileStore& store, int z, int32_t shift) {
  for (int32_t page = End(store, z) - z; page >= Start(store, z); page -= z) MovePage(store, page, page + shift);
  Start(store, z) += shift;
  End(store, z) += shift;
}

// Makes the gap between end[a] and start[a + 1] at least b blocks by sliding
// zone a, and if need be the zones below it, downwards. Zone 1 never moves.
bool MakeRoomBelow(FileStore& store, int a, int32_t b) {
  if (a == 0) return false;
  const int32_t gap = Gap(store, a);
  if (gap >= b) return true;
  const int32_t need = (b - gap + a - 1) / a * a;
  if (!MakeRoomBelow(store, a - 1, need)) return false;
  while (Gap(store, a) < b) {
    // An empty zone slides without moving anything; the last page of a
    // zone that holds pages moves into the slot below its first.
    if (Length(store, a) > 0) MovePage(store, End(store, a) - a, Start(store, a) - a);
    Start(store, a) -= a;
    End(store, a) -= a;
  }
  return true;
}

// Makes the gap between end[z] and start[z + 1] at least b blocks by pushing
// the zones above upwards; zone 59 is last and the file grows. Zone n = z + 1
// shifts by what is missing: by whole pages of its own, its first pages
// moving past its last, or, when that would move as much as the zone holds,
// all of it at once by exactly what is missing. For b <= z this is one page
// of each zone in the way, as a file without free space needs.
//
// With room ahead, the zones from n up are moved together, each page once,
// when their pages hold few blocks (at most kMaxRoomAhead, or a quarter of
// what the zones below them hold), and by at least as many blocks as their
// pages hold and a quarter of the zones below: the room left below them
// lasts until the zones below have grown that much, so each of their pages
// moves O(1) times per doubling of the zones below, rather than at every
// room made in any of them.
void MakeRoomAbove(FileStore& store, int z, int32_t b, Placement placement) {
  if (b <= 0) ReportCorruption(CHECK_ROOM_ABOVE_TOO_LARGE);
  if (placement == Placement::kPacked && b > z) ReportCorruption(CHECK_ROOM_ABOVE_TOO_LARGE);
  if (z >= kMaxZone) return;
  const int32_t gap = Gap(store, z);
  if (gap >= b) return;
  const int n = z + 1;
  const int32_t missing = b - gap;
  if (placement == Placement::kRoomAhead) {
    const int32_t above = BlocksFrom(store, n);
    const int32_t quarter_below = BlocksBelow(store, n) / 4;
    // Never room that would carry the file past what its offsets address.
    const bool room =
        DataEnd(store.header) + int64_t(std::max({missing, above, quarter_below})) * int64_t(kBlockSize) <=
        kLargestFileEnd;
    if (above <= kMaxRoomAhead || (room && above <= quarter_below)) {
      // Highest page first: each target lies above every page not yet
      // moved, and below none that has moved.
      const int32_t shift = room ? std::max({missing, above, quarter_below}) : std::max(missing, above);
      for (int m = kMaxZone; m >= n; --m) ShiftWholeZone(store, m, shift);
      return;
    }
  }
  const int32_t by_pages = RoundUp(missing, n);
  if (by_pages < Length(store, n)) {
    MakeRoomAbove(store, n, by_pages, placement);
    for (int32_t moved = 0; moved < by_pages; moved += n) {
      MovePage(store, Start(store, n), End(store, n));
      Start(store, n) += n;
      End(store, n) += n;
    }
  } else {
    MakeRoomAbove(store, n, missing, placement);
    ShiftWholeZone(store, n, missing);
  }
}

// The room a zone takes when it runs out, with room ahead: half its size,
// at least one page, at most kMaxRoomAhead blocks.
int32_t RoomAhead(FileStore& store, int z) {
  return std::max<int32_t>(z, RoundUp(std::min(Length(store, z) / 2, kMaxRoomAhead), z));
}

// A leaf that is moved while it is not changed need not become changed (and
// wait, its image built again, for the commit): its image as it lies in the
// file (read for the move, or read now for a leaf cached loaded) is moved
// instead. At a slot free in the committed state it is written at once
// (nothing there is read before the commit); at a slot the committed state
// uses, it goes through the next commit's log, its image read again at pass
// B where it lies now. Neither outside a placing run (or a bulk delete),
// nor for a slot free in the committed state when the run writes nothing,
// nor for a leaf whose image lies in a slot free in the committed state,
// which this commit may write again: the page becomes changed then.
enum class ImageMove : uint8_t { kNone, kWriteNow, kThroughLog };

// How a clean leaf of zone z moves by its image from `from` to `to`.
ImageMove ImageMoveOf(const PageCache& cache, int z, int32_t from, int32_t to) {
  const PlacingRun* run = cache.placing;
  if (run == nullptr) return ImageMove::kNone;
  if (run->SlotFree(to, z)) return run->writes == nullptr ? ImageMove::kNone : ImageMove::kWriteNow;
  // Its image lies in a slot the committed state uses, which nothing
  // overwrites before the log is marked.
  if (cache.moved_leaves.count(from) != 0 || !run->SlotFree(from, z)) return ImageMove::kThroughLog;
  return ImageMove::kNone;
}

// Moves a clean leaf's image as `how` says; `image` (its whole slot, a
// clean page's records being those of its image in the file) is needed
// only to write it now.
void MoveImage(PageCache& cache, ImageMove how, std::span<uint8_t> image, int z, int32_t from, int32_t to) {
  if (how == ImageMove::kWriteNow) {
    SetImageHomeOffset(image.data(), uint32_t(PageOffset(to)));
    CheckImageBeforeWrite(image, uint32_t(PageOffset(to)));
    cache.placing->writes->Write(uint64_t(PageOffset(to)), image.data(), image.size());
  } else {
    VANTROSE_CHECK(how == ImageMove::kThroughLog);
    const uint32_t image_offset = cache.ImageOffsetOf(from);
    cache.moved_leaves[to] = {image_offset, uint32_t(z) * uint32_t(kBlockSize), cache.HomeOffsetAt(from)};
  }
  cache.moved_leaves.erase(from);
}

// A cached page moved by its image: a leaf that is not changed. A leaf
// read only for the move then leaves the cache; a loaded one stays, clean,
// under its new number.
bool MoveLeafByImage(FileStore& store, Page& page, int32_t from, int32_t to) {
  PageCache& cache = store.cache;
  if (page.changed || page.level != 0) return false;
  const int z = page.loaded ? ZoneOf(store, from) : int(page.image.size() / kBlockSize);
  const ImageMove how = ImageMoveOf(cache, z, from, to);
  if (how == ImageMove::kNone) return false;
  std::span<uint8_t> image;
  if (how == ImageMove::kWriteNow) {
    image = page.loaded ? cache.ReadImageForMove(from) : std::span<uint8_t>(page.image);
  }
  MoveImage(cache, how, image, z, from, to);
  return true;
}

// Gives the parent entry of page `from` (level `level`, first key `key`)
// the number `to`, or the header's root page when `from` is the root.
void RenameParentEntry(FileStore& store, KeyBytes key, uint8_t level, int32_t from, int32_t to) {
  if (from == store.header.root_page) {
    store.header.root_page = to;
    return;
  }
  Page* at = store.cache.Get(store.header.root_page);
  for (;;) {
    if (at->level <= level) ReportCorruption(CHECK_PARENT_ENTRY_MISSING);
    RecordNode* entry = at->records.Floor(key);
    if (entry == nullptr) ReportCorruption(CHECK_PARENT_ENTRY_MISSING);
    if (entry->child_page == from) {
      entry->child_page = to;
      store.cache.MarkChanged(*at);
      return;
    }
    at = ChildPage(store, *at, *entry);
  }
}

// A leaf that is not cached and moves by its image does not enter the
// cache at all: it is read, checked whole, and written or logged as it
// lies. False, with the page cached as GetForMove caches it, when it is no
// such leaf.
bool MoveUncachedLeaf(FileStore& store, int32_t from, int32_t to) {
  PageCache& cache = store.cache;
  if (cache.Find(from) != nullptr) return false;
  const int z = ZoneOf(store, from);
  const ImageMove how = ImageMoveOf(cache, z, from, to);
  if (how == ImageMove::kNone) return false;
  const std::optional<PageCache::LeafImage> leaf = cache.ReadLeafForMove(from);
  if (!leaf) return false;
  VANTROSE_CHECK(leaf->image.size() == size_t(z) * kBlockSize);
  // As PageCache::Renumber refuses it for a cached page.
  if (cache.Find(to) != nullptr) ReportCorruption(CHECK_TREE_SHAPE);
  MoveImage(cache, how, leaf->image, z, from, to);
  // The key stays valid through the walk: only a move reads another one.
  RenameParentEntry(store, leaf->first_key, 0, from, to);
  return true;
}

}  // namespace

bool PlacingRun::SlotFree(int32_t p, int z) const {
  // Nothing is written past the largest file: a commit that places a page
  // there is refused before it writes.
  if (PageOffset(p) + int64_t(z) * int64_t(kBlockSize) > kLargestFileEnd) return false;
  if (PageOffset(p) >= committed_end) return true;
  if (PageOffset(p + z) > DataEnd(*committed)) return false;
  for (int i = 1; i <= kMaxZone; ++i) {
    if (committed->zone_start[i] < p + z && p < committed->zone_end[i]) return false;
  }
  return true;
}

void MovePage(FileStore& store, int32_t from, int32_t to) {
  if (from == to) return;
  if (MoveUncachedLeaf(store, from, to)) return;
  Page* page = store.cache.GetForMove(from);
  const bool by_image = MoveLeafByImage(store, *page, from, to);
  if (!by_image) store.cache.MarkChanged(*page);
  // A leaf read only for this move leaves the cache once its parent entry
  // names the new number.
  const bool leaves_cache = by_image && !page->loaded;
  store.cache.Renumber(*page, to);
  KeyBytes key(page->first_key.data(), page->first_key.size());
  if (page->loaded && from != store.header.root_page) {
    const RecordNode* first = page->records.First();
    if (first == nullptr) ReportCorruption(CHECK_MOVED_PAGE_EMPTY);
    key = first->key();
  }
  {
    // A page moved by its image is clean: pinned, it stays cached while the
    // walk fetches pages, until its parent entry names the new number.
    PagePin pin(page);
    RenameParentEntry(store, key, page->level, from, to);
  }
  if (leaves_cache) store.cache.Drop(page);
}

// A slot just taken in zone z: on a page boundary inside the zone, and the
// zone table in order.
int32_t CheckedSlot(FileStore& store, int z, int32_t slot) {
  VANTROSE_CHECK(Start(store, z) <= slot && slot + z <= End(store, z) && (slot - Start(store, z)) % z == 0);
  VANTROSE_CHECK(ZonesInOrder(store.header));
  return slot;
}

int32_t AllocateSlot(FileStore& store, int z, Placement placement) {
  VANTROSE_CHECK(z >= 1 && z <= kMaxZone);
  if (placement == Placement::kRoomAhead) {
    if (z < kMaxZone && Gap(store, z) < z) {
      if (Gap(store, z - 1) >= z) {
        Start(store, z) -= z;
        return CheckedSlot(store, z, Start(store, z));
      }
      MakeRoomAbove(store, z, RoomAhead(store, z), placement);
    }
    const int32_t slot = End(store, z);
    End(store, z) += z;
    return CheckedSlot(store, z, slot);
  }
  if (MakeRoomBelow(store, z - 1, z)) {
    Start(store, z) -= z;
    return CheckedSlot(store, z, Start(store, z));
  }
  MakeRoomAbove(store, z, z, placement);
  const int32_t slot = End(store, z);
  End(store, z) += z;
  return CheckedSlot(store, z, slot);
}

void FreeSlot(FileStore& store, int32_t p) {
  const int z = ZoneOf(store, p);
  if (z == 0) return;
  // The number comes from an index entry, which a damaged file can point
  // between two slots of the zone.
  if ((p - Start(store, z)) % z != 0) ReportCorruption(CHECK_TREE_SHAPE);
  MovePage(store, End(store, z) - z, p);
  End(store, z) -= z;
  VANTROSE_CHECK(ZonesInOrder(store.header));
}

void PlacePage(FileStore& store, Page& page, int z, Placement placement) {
  const int current = ZoneOf(store, page.number);
  if (current == z) return;
  if (current != 0) {
    const int32_t old_number = page.number;
    MovePage(store, old_number, store.cache.NextTemporary());
    FreeSlot(store, old_number);
  }
  MovePage(store, page.number, AllocateSlot(store, z, placement));
  VANTROSE_CHECK(ZoneOf(store, page.number) == z);
}

bool CompactZones(FileStore& store, int32_t budget) {
  int32_t moved = 0;
  for (int z = 2; z <= kMaxZone; ++z) {
    const int32_t length = Length(store, z);
    const int32_t below = End(store, z - 1);
    if (length == 0) {
      Start(store, z) = End(store, z) = below;
      continue;
    }
    const int32_t gap = Start(store, z) - below;
    if (gap == 0) continue;
    if (gap >= length || length == z) {
      // A zone no larger than its gap, or of one page, moves whole, each
      // page once, straight to its place: in ascending order every target
      // is free (in the gap, or the slot of a page already moved). A round
      // takes at least one such zone, whatever its size.
      if (moved == 0 || moved + length <= budget) {
        for (int32_t k = 0; k < length; k += z) MovePage(store, Start(store, z) + k, below + k);
        Start(store, z) = below;
        End(store, z) = below + length;
        moved += length;
        continue;
      }
      if (gap < z) return false;  // one page, left to the next round
    }
    // Otherwise its last pages move into the slots below its first, one at
    // a time, so that a round may stop after any of them.
    while (Start(store, z) - End(store, z - 1) >= z) {
      if (moved >= budget) return false;
      MovePage(store, End(store, z) - z, Start(store, z) - z);
      Start(store, z) -= z;
      End(store, z) -= z;
      moved += z;
    }
  }
  VANTROSE_CHECK(ZonesInOrder(store.header));
  return true;
}

}  // namespace vantrose
