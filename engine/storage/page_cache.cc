#include "engine/storage/page_cache.h"

#include <utility>

#include "engine/storage/coalesced_writes.h"
#include "engine/storage/corruption.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_image.h"
#include "engine/storage/page_tree.h"
#include "engine/storage/zones.h"
#include "platform/invariant.h"

namespace vantrose {

namespace {

// Trimming bounds of the clean list.
constexpr uint32_t kTrimFloor = 20;
constexpr uint32_t kTrimCeiling = 100;
constexpr uint32_t kIdleFactor = 4;

// Collects the records of a page image as nodes.
class NodeSink final : public RecordSink {
 public:
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override {
    if (key_length > length) ReportCorruption(CHECK_TREE_SHAPE);
    nodes.push_back(RecordNode::ForOverwrite(key_length, length - key_length));
    return nodes.back()->bytes();
  }
  std::vector<RecordNodePtr> nodes;
};

// Keeps an image's first record in `first`; the other records are parsed
// only so that the whole image is checked, and their bytes are not copied.
class FirstKeySink final : public RecordSink {
 public:
  explicit FirstKeySink(std::vector<uint8_t>& first) : first_(first) {}
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override {
    if (key_length > length) ReportCorruption(CHECK_TREE_SHAPE);
    if (records_++ == 0) {
      first_.resize(length);
      first_key_length_ = key_length;
      return first_.data();
    }
    return nullptr;
  }
  bool empty() const { return records_ == 0; }
  KeyBytes key() const { return {first_.data(), first_key_length_}; }

 private:
  uint32_t records_ = 0;
  uint16_t first_key_length_ = 0;
  std::vector<uint8_t>& first_;
};

}  // namespace

PageCache::PageCache(FileStore& store) : store_(store) {}

PageCache::~PageCache() { DropAll(); }

void PageCache::PageList::PushNewest(Page* page) {
  page->older = newest;
  page->newer = nullptr;
  if (newest != nullptr) newest->newer = page; else oldest = page;
  newest = page;
  ++count;
}

void PageCache::PageList::Remove(Page* page) {
  if (page->older != nullptr) page->older->newer = page->newer; else oldest = page->newer;
  if (page->newer != nullptr) page->newer->older = page->older; else newest = page->older;
  page->older = page->newer = nullptr;
  --count;
}

Page* PageCache::Find(int32_t number) const {
  auto it = pages_.find(number);
  return it == pages_.end() ? nullptr : it->second.get();
}

void PageCache::Touch(Page* page) {
  ++clock_;
  page->last_use = clock_;
  ++page->use_count;
  clean_.Remove(page);
  clean_.PushNewest(page);
}

void PageCache::Trim() {
  while (clean_.count >= kTrimFloor) {
    Page* oldest = clean_.oldest;
    if (oldest->pins != 0) return;
    if (clean_.count < kTrimCeiling) {
      const uint32_t average = (clock_ - oldest->created) / clean_.count;
      if (clock_ - oldest->last_use < kIdleFactor * average) return;
    }
    Drop(oldest);
  }
}

Page* PageCache::Get(int32_t number, bool* read) {
  Trim();
  if (read != nullptr) *read = true;
  if (Page* page = Find(number)) {
    if (read != nullptr) *read = !page->loaded;
    if (!page->loaded) {
      // Fetched for a move so far: its records are now needed, and once
      // they may change the image read no longer stands for them. Damage
      // found here leaves the page as it was.
      Load(page, page->image);
      page->image = std::vector<uint8_t>();
      page->first_key = std::vector<uint8_t>();
    }
    if (!page->changed) Touch(page);
    return page;
  }
  // Only the root of a new file and pages made by splits carry negative
  // numbers, and both are created changed, never read: a negative number
  // that is not cached comes from a damaged file.
  if (number < 0) ReportCorruption(CHECK_TREE_SHAPE);
  auto owned = std::make_unique<Page>(number);
  Load(owned.get(), ReadSlot(number));
  return Cache(std::move(owned));
}

Page* PageCache::GetForMove(int32_t number) {
  if (Page* page = Find(number)) return page;
  const std::optional<LeafImage> leaf = ReadLeafForMove(number);
  if (!leaf) return Find(number);
  auto owned = std::make_unique<Page>(number);
  owned->image.assign(leaf->image.begin(), leaf->image.end());
  // A copy of the key alone: the record it starts may be thousands of
  // bytes, and the key stays with the page until the page is written.
  owned->first_key.assign(leaf->first_key.begin(), leaf->first_key.end());
  return Cache(std::move(owned));
}

std::optional<PageCache::LeafImage> PageCache::ReadLeafForMove(int32_t number) {
  VANTROSE_CHECK(Find(number) == nullptr);
  if (number < 0) ReportCorruption(CHECK_TREE_SHAPE);
  const std::span<uint8_t> slot = ReadSlot(number);
  if (ImageLevel(slot.data()) > 0) {
    auto owned = std::make_unique<Page>(number);
    Load(owned.get(), slot);
    Cache(std::move(owned));
    return std::nullopt;
  }
  FirstKeySink sink(move_key_);
  ParseImage(slot, sink);
  if (sink.empty()) {
    // A leaf without records is left to the move to report.
    auto owned = std::make_unique<Page>(number);
    owned->loaded = true;
    Cache(std::move(owned));
    return std::nullopt;
  }
  // The access clock counts this fetch as it counts one that caches the
  // page: the trimming's idle test measures by it, and which clean pages
  // it keeps must not depend on whether a move cached the page it read.
  ++clock_;
  return LeafImage{slot, sink.key()};
}

Page* PageCache::Cache(std::unique_ptr<Page> owned) {
  Page* page = owned.get();
  page->created = clock_;
  pages_.emplace(page->number, std::move(owned));
  clean_.PushNewest(page);
  Touch(page);
  return page;
}

uint32_t PageCache::ImageOffsetOf(int32_t number) const {
  auto moved = moved_leaves.find(number);
  if (moved != moved_leaves.end()) return moved->second.image_offset;
  return ReadOffsetOf(uint32_t(PageOffset(number)));
}

uint32_t PageCache::HomeOffsetAt(int32_t number) const {
  auto moved = moved_leaves.find(number);
  if (moved != moved_leaves.end()) return moved->second.home_offset;
  return uint32_t(PageOffset(number));
}

uint32_t PageCache::ReadOffsetOf(uint32_t home_offset) const {
  auto it = redirects_.find(home_offset);
  return it == redirects_.end() ? home_offset : it->second;
}

std::span<uint8_t> PageCache::ReadImageForMove(int32_t number) {
  VANTROSE_CHECK(Find(number) != nullptr && !Find(number)->changed);
  return ReadSlot(number);
}

std::span<uint8_t> PageCache::ReadSlot(int32_t number) {
  const int zone = ZoneOf(store_, number);
  const size_t slot_size = size_t(zone) * kBlockSize;
  if (slot_buffer_.size() < kMaxImageSize) slot_buffer_.resize(kMaxImageSize);
  const uint32_t offset = ImageOffsetOf(number);
  if (placing != nullptr && placing->writes != nullptr) {
    placing->writes->FlushIfOverlapping(offset, slot_size);
    if (store_.file.write_error() != 0) throw PlacingWriteFailed();
  }
  OsReadNearExact(store_.file, offset, slot_buffer_.data(), slot_size);
  // The image read must be the page asked for: a read the disk sent
  // elsewhere, a block written to the wrong place or a file spliced together
  // hands over another page's image, whose records would be taken for this
  // page's. Its fields pass the checks every image passes before it is
  // written (ImageFault); its records are checked as it is parsed.
  const std::span<uint8_t> slot(slot_buffer_.data(), slot_size);
  if (auto fault = ImageFault(slot, HomeOffsetAt(number))) ReportCorruption(*fault);
  return slot;
}

void PageCache::Load(Page* page, std::span<const uint8_t> image) {
  NodeSink sink;
  const ParsedImage parsed = ParseImage(image, sink);
  if (parsed.level > 0 && parsed.children.size() != sink.nodes.size()) {
    ReportCorruption(CHECK_TREE_SHAPE);
  }
  std::vector<RecordNode*> sorted;
  sorted.reserve(sink.nodes.size());
  for (size_t i = 0; i < sink.nodes.size(); ++i) {
    RecordNode* node = sink.nodes[i].get();
    if (i > 0 && CompareKeys(*sorted.back(), *node) >= 0) ReportCorruption(CHECK_TREE_SHAPE);
    if (parsed.level > 0) {
      // An index entry is a key copy (page_tree.h, invariant 2).
      if (node->total_length() != node->key_length()) ReportCorruption(CHECK_TREE_SHAPE);
      node->child_page = parsed.children[i];
    }
    sorted.push_back(node);
  }
  page->level = parsed.level;
  page->records.Assign(sorted);
  for (RecordNodePtr& node : sink.nodes) (void)node.release();
  // The estimate is recomputed rather than taken from the image: it is the
  // same sum for a sound page, and a damaged field must not steer splits or
  // the size of the next image's buffer.
  page->RecomputeEstimate();
  page->loaded = true;
}

Page* PageCache::NewPage(uint8_t level) {
  auto owned = std::make_unique<Page>(NextTemporary());
  Page* page = owned.get();
  page->level = level;
  page->loaded = true;
  page->created = clock_;
  pages_.emplace(page->number, std::move(owned));
  clean_.PushNewest(page);
  MarkChanged(*page);
  return page;
}

void PageCache::MarkChanged(Page& page) {
  if (page.changed) return;
  // A leaf moved out of the cache that changes is written from the cache
  // like any changed page; its image as moved no longer stands for it.
  moved_leaves.erase(page.number);
  store_.changed = true;
  clean_.Remove(&page);
  changed_.PushNewest(&page);
  page.changed = true;
}

void PageCache::MarkClean(Page& page) {
  if (!page.changed) return;
  if (!page.loaded) {
    Drop(&page);
    return;
  }
  changed_.Remove(&page);
  page.changed = false;
  page.image = std::vector<uint8_t>();
  clean_.PushNewest(&page);
  Touch(&page);
}

void PageCache::Renumber(Page& page, int32_t to) {
  if (pages_.count(to) != 0) ReportCorruption(CHECK_TREE_SHAPE);
  auto it = pages_.find(page.number);
  std::unique_ptr<Page> owned = std::move(it->second);
  pages_.erase(it);
  page.number = to;
  pages_.emplace(to, std::move(owned));
}

void PageCache::Drop(Page* page) {
  DetachCursors(*page);
  (page->changed ? changed_ : clean_).Remove(page);
  pages_.erase(page->number);
}

void PageCache::DropAll() {
  // Pages are dropped when another handle may have changed the file: the
  // bytes read around them may have changed with them.
  OsForgetReadWindows(store_.file);
  for (auto& entry : pages_) DetachCursors(*entry.second);
  pages_.clear();
  clean_ = PageList();
  changed_ = PageList();
  redirects_.clear();
  moved_leaves.clear();
  next_temporary_ = 0;
  home_copy_pending = false;
  pending_log_read = false;
}

void PageCache::CheckInvariants() const {
  for (const auto& [number, page] : pages_) {
    VANTROSE_CHECK(page->number == number);
    VANTROSE_CHECK(page->loaded || !page->image.empty());
  }
  const PageList* lists[] = {&clean_, &changed_};
  for (const PageList* list : lists) {
    const bool changed = list == &changed_;
    uint32_t length = 0;
    const Page* older = nullptr;
    for (const Page* page = list->oldest; page != nullptr; page = page->newer) {
      VANTROSE_CHECK(++length <= pages_.size());
      VANTROSE_CHECK(page->changed == changed);
      VANTROSE_CHECK(page->older == older);
      VANTROSE_CHECK(Find(page->number) == page);
      older = page;
    }
    VANTROSE_CHECK(list->newest == older);
    VANTROSE_CHECK(list->count == length);
  }
  VANTROSE_CHECK(size_t{clean_.count} + changed_.count == pages_.size());
}

}  // namespace vantrose
