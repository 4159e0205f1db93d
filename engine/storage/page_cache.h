// PageCache: the pages of one FileStore held in memory.
//
// Every cached page is in the page hash and on exactly one of two lists:
//
//   clean list:   unchanged pages, oldest touch first; trimmed at each fetch
//   changed list: changed pages, in the order in which they first changed;
//                 they stay until a commit writes them or they are abandoned
//
// Trimming (before each fetch): while 20 or more pages are clean, look at the
// oldest; with 100 or more drop it, otherwise drop it only when it has been
// idle for at least four times its average touch interval, (clock - last
// use) >= 4 * ((clock - creation) / clean count); else stop. Trimming never
// drops a pinned page (PagePin): it stops there.
//
// The redirect map sends reads of a home offset to a copy in a pending log
// while a store reads through a log that it may not copy home (reader mode).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/storage/page.h"

namespace vantrose {

class FileStore;
struct PlacingRun;

class PageCache {
 public:
  explicit PageCache(FileStore& store);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  ~PageCache();

  // PageGet: the page, loaded: read from its slot (or its log copy) when it
  // is not cached; a negative number not cached is the root of a new file,
  // made holding the empty record.
  // *read (when given) tells whether the page was read from the file now.
  Page* Get(int32_t number, bool* read = nullptr);
  // The page for a zone move: a cached page as it is, else a leaf as read
  // from its slot without being loaded (its image and first key only; the
  // image is written unchanged at the new place, so the move neither unpacks
  // its records nor builds its image again). A page above the leaves is
  // loaded, as the move changes its children's entries. The image is checked
  // as a load checks it.
  Page* GetForMove(int32_t number);
  // A page not cached, read for a zone move. A leaf that holds records does
  // not enter the cache: its image as read (valid until the next read) and
  // the key of its first record (valid until the next call) are answered,
  // the whole image checked as GetForMove checks it. Any other page is
  // cached as GetForMove caches it, and nothing is answered.
  struct LeafImage {
    std::span<uint8_t> image;
    KeyBytes first_key;
  };
  std::optional<LeafImage> ReadLeafForMove(int32_t number);
  // The image of a cached leaf that is not changed, as it lies in the file
  // (its slot, or where a move or a pending log left it), checked as a read
  // checks it, for a move that copies it; valid until the next read.
  std::span<uint8_t> ReadImageForMove(int32_t number);
  // The cached page of that number, or none; no load, no touch.
  Page* Find(int32_t number) const;
  // A new, empty, loaded page under the next temporary number (changed).
  Page* NewPage(uint8_t level);
  // Takes the next temporary page number: -1, -2, ...
  int32_t NextTemporary() { return --next_temporary_; }
  // Once a commit has placed every page, no page carries a temporary number
  // and the numbering starts again.
  void RestartTemporaryNumbers() { next_temporary_ = 0; }

  void MarkChanged(Page& page);
  // A changed page that the commit has written: back to the clean list,
  // image freed; a page that was never loaded is dropped.
  void MarkClean(Page& page);
  // Gives a cached page another number (zone moves).
  void Renumber(Page& page, int32_t to);
  // Frees the page: its cursors are detached, its records freed.
  void Drop(Page* page);
  // DropCache: drops every page, clean and changed (changes are lost), and
  // the redirect map.
  void DropAll();

  // Calls f(page) for every cached page, in no particular order.
  template <typename F>
  void ForEachPage(F&& f) const {
    for (const auto& entry : pages_) f(*entry.second);
  }
  // Aborts (InvariantBroken) unless every cached page is filed under its
  // own number and lies on exactly the list its changed flag names, the
  // lists' counts are their lengths, and a page that is not loaded holds
  // the image of a move. A walk of the whole cache.
  void CheckInvariants() const;

  // Changed pages in the order in which they changed.
  Page* OldestChanged() const { return changed_.oldest; }
  uint32_t changed_count() const { return changed_.count; }
  uint32_t clean_count() const { return clean_.count; }

  // Set between a commit's first phase (log written and marked) and its
  // second (pages copied home).
  bool home_copy_pending = false;

  // Set while a commit places and compacts, while many records are deleted
  // and while pages are written early (zones.h): reads of the file first
  // send the placing's writes that they overlap.
  PlacingRun* placing = nullptr;
  // Leaves moved by their images (not changed; those read only for the move
  // are no longer cached) into slots that the committed state uses, until
  // the next commit: they go through its log, and their images are
  // read again where they lie (their old slots, which nothing overwrites
  // before the log is marked; then their log copies) instead of waiting in
  // memory. New page number -> offset and size of the image. Reads of the
  // page go there; a change of the page ends its entry.
  struct MovedLeaf {
    uint32_t image_offset;
    uint32_t size;
    uint32_t home_offset;  // the home offset that the image there carries
  };
  std::unordered_map<int32_t, MovedLeaf> moved_leaves;
  // Where the image of page `number` is read: a moved leaf's image offset,
  // else its home offset or the log copy a pending log redirects it to.
  uint32_t ImageOffsetOf(int32_t number) const;
  // The home offset that the image of page `number` carries where it is
  // read: its own, or a moved leaf's from before its move.
  uint32_t HomeOffsetAt(int32_t number) const;

  // A commit with room ahead has left free blocks between zones: the next
  // packed commit, or the trim, compacts the zones.
  bool room_kept = false;
  // A packed commit's compaction ran out of its round: the commit goes on
  // in further rounds of at most compaction_round blocks.
  bool compaction_left = false;
  int32_t compaction_round = 16384;

  // Set while the store reads the file past a pending log that it may not
  // finish (reader mode): through the log when it is whole, around it when
  // it is broken. A store that enters writer mode then rereads the header,
  // which finishes or drops the log before anything changes.
  bool pending_log_read = false;

  // The redirect map of a pending log that is being read through.
  void Redirect(uint32_t home_offset, uint32_t log_offset) { redirects_[home_offset] = log_offset; }
  void ClearRedirects() { redirects_.clear(); }
  // Where the block whose home is home_offset is to be read.
  uint32_t ReadOffsetOf(uint32_t home_offset) const;

 private:
  struct PageList {
    Page* oldest = nullptr;
    Page* newest = nullptr;
    uint32_t count = 0;
    void PushNewest(Page* page);
    void Remove(Page* page);
  };

  void Trim();
  void Touch(Page* page);
  // The page's slot as stored (or its log copy), in slot_buffer_.
  std::span<uint8_t> ReadSlot(int32_t number);
  // Gives the page the records of `image`, its whole slot.
  void Load(Page* page, std::span<const uint8_t> image);
  Page* Cache(std::unique_ptr<Page> owned);

  FileStore& store_;
  std::unordered_map<int32_t, std::unique_ptr<Page>> pages_;
  std::unordered_map<uint32_t, uint32_t> redirects_;
  std::vector<uint8_t> slot_buffer_;  // one slot read from the file
  std::vector<uint8_t> move_key_;     // first record of the last leaf read for a move
  PageList clean_;
  PageList changed_;
  uint32_t clock_ = 0;
  int32_t next_temporary_ = 0;
};

}  // namespace vantrose
