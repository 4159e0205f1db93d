// Invariant checks: a broken promise of the engine's own code ends the
// process at the check, with where and what; the same broken structure met
// in a file is an error code. Each case breaks a structure from inside (a
// deliberately wrong call, or a field changed behind the engine's back).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/commit.h"
#include "engine/storage/file_header.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page.h"
#include "engine/storage/page_image.h"
#include "engine/storage/page_tree.h"
#include "engine/storage/record_tree.h"
#include "engine/storage/zones.h"
#include "platform/invariant.h"
#include "tests/storage/tree_fixture.h"

namespace vantrose::testing {
namespace {

// A record tree of keys 1..n, owning its nodes.
void Fill(RecordTree& tree, uint32_t n) {
  for (uint32_t k = 1; k <= n; ++k) ASSERT_TRUE(tree.Insert(MakeRecord(k, 3).release()));
}

// A sink that does `nested` as each record arrives.
class NestingSink final : public RecordSink {
 public:
  explicit NestingSink(std::function<void()> nested) : nested_(std::move(nested)) {}
  uint8_t* AddRecord(uint16_t length, uint16_t) override {
    nested_();
    room_.resize(length);
    return room_.data();
  }

 private:
  std::function<void()> nested_;
  std::vector<uint8_t> room_;
};

// The image of one small leaf, stored uncompressed: a parse of it uses no
// working room, so only the check can tell a nested parse.
std::vector<uint8_t> SmallImage() {
  const uint8_t bytes[] = {'k', 'e', 'y', 1, 2, 3};
  const RecordView records[] = {{bytes, 6, 3}};
  return BuildImage(records, 0, 64);
}

TEST(InvariantCheckDeathTest, NamesFileLineAndCondition) {
  EXPECT_DEATH(VANTROSE_CHECK(1 + 1 == 3), "Invariant broken at .*invariant_test\\.cc:[0-9]+: 1 \\+ 1 == 3");
}

// The cheap tier, on in every build: wrong calls that sound callers never
// make stop at the call.
TEST(InvariantCheckDeathTest, CheapChecksStopWrongCalls) {
  struct Case {
    const char* name;
    std::function<void()> wrong_call;
    const char* condition;
  };
  const std::vector<Case> cases = {
      {"a node inserted into a second tree",
       [] {
         RecordTree tree, other;
         Fill(tree, 3);
         other.Insert(tree.root());
       },
       "!node->linked"},
      {"a split before the first record",
       [] {
         RecordTree tree;
         Fill(tree, 3);
         tree.SplitBefore(tree.First());
       },
       "at != kept.begin\\(\\)"},
      {"a split of an empty tree",
       [] {
         RecordTree tree;
         tree.SplitAtRoot();
       },
       "root_ != nullptr"},
      // The parser's working room is the thread's: a sink must leave it be.
      {"an image parsed by a sink while the parser fills it",
       [] {
         const std::vector<uint8_t> image = SmallImage();
         NestingSink sink([&] {
           NestingSink inner([] {});
           ParseImage(image, inner);
         });
         ParseImage(image, sink);
       },
       "!g_image_in_progress"},
      {"an image built by a sink while the parser fills it",
       [] {
         const std::vector<uint8_t> image = SmallImage();
         NestingSink sink([] { SmallImage(); });
         ParseImage(image, sink);
       },
       "!g_image_in_progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.wrong_call(), c.condition);
  }
}

// The whole-structure checks themselves, called directly (they exist in
// every build; only their calls from the engine depend on the tier).
TEST(InvariantCheckDeathTest, RecordTreeCheckFindsEachBrokenInvariant) {
  struct Case {
    const char* name;
    std::function<void(RecordTree&)> damage;
    const char* condition;
  };
  const std::vector<Case> cases = {
      {"a subtree size", [](RecordTree& tree) { tree.root()->size += 1; }, "size"},
      {"a parent link", [](RecordTree& tree) { tree.root()->left->parent = tree.root()->right; },
       "parent == node"},
      {"the key order",
       [](RecordTree& tree) {
         // Swap two records' keys in place.
         std::swap(tree.First()->bytes()[3], tree.Last()->bytes()[3]);
       },
       "CompareKeys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          RecordTree tree;
          Fill(tree, 7);
          tree.CheckInvariants();  // sound so far
          c.damage(tree);
          tree.CheckInvariants();
        },
        c.condition);
  }
}

class InvariantStoreDeathTest : public StoreTest {};

TEST_F(InvariantStoreDeathTest, ZoneChecksStopAWrongZone) {
  FileStore& store = OpenForWriting();
  EXPECT_DEATH(AllocateSlot(store, 0), "z >= 1");
  EXPECT_DEATH(AllocateSlot(store, kMaxZone + 1), "z <= kMaxZone");
}

// The whole-structure tier: a structure broken between two operations stops
// the next change or commit, where the tier is on (the sanitizer build, or
// -DVANTROSE_WHOLE_CHECKS=ON).
TEST_F(InvariantStoreDeathTest, WholeStructureChecksStopTheNextChangeOrCommit) {
  if (!kWholeStructureChecks) GTEST_SKIP() << "whole-structure checks are off in this build";
  struct Case {
    const char* name;
    std::function<void(FileStore&)> damage_and_go_on;
    const char* condition;
  };
  const std::vector<Case> cases = {
      {"a page's estimate, at the commit",
       [](FileStore& store) {
         Page* root = store.cache.Find(store.header.root_page);
         root->estimate += 1;
         Commit(store);
       },
       "estimate == total"},
      {"a subtree size, at the next insert",
       [](FileStore& store) {
         Page* root = store.cache.Find(store.header.root_page);
         root->records.root()->size += 1;
         Insert(store, MakeRecord(1000, 8));
       },
       "size"},
      {"a leaf that is not the root left empty, at the commit",
       [](FileStore& store) {
         Page* page = store.cache.NewPage(0);
         (void)page;
         Commit(store);
       },
       "!page.records.empty\\(\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          FileStore& store = OpenForWriting();
          for (uint32_t k = 1; k <= 20; ++k) Insert(store, MakeRecord(k, 8));
          c.damage_and_go_on(store);
        },
        c.condition);
  }
}

// Pairs: the checks an image passes right after it is read answer the
// file's check code; the same checks right before it is written stop the
// engine.
TEST(InvariantPairTest, PageImageFaultsAreCodesWhenReadAndStopsWhenWritten) {
  std::vector<uint8_t> bytes(12, 'r');
  const RecordView records[] = {{bytes.data(), 12, 4}};
  const uint32_t home = uint32_t(PageOffset(7));
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    CheckCode code;
  };
  const std::vector<Case> cases = {
      {"another page's home offset", [&](std::vector<uint8_t>& image) { SetImageHomeOffset(image.data(), home + 256); },
       CHECK_PAGE_HOME_OFFSET},
      {"a stored size of another slot", [](std::vector<uint8_t>& image) { image[4] = 0; image[5] = 2; },
       CHECK_PAGE_SLOT_SIZE},
      {"a stored size past the unpacked size",
       [](std::vector<uint8_t>& image) {
         image[6] = 20;
         image[7] = 0;
         image[4] = 40;
         image[5] = 0;
       },
       CHECK_UNPACKED_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = BuildImage(records, 0, 13 + 12 + 5);
    SetImageHomeOffset(image.data(), home);
    EXPECT_FALSE(ImageFault(image, home).has_value());
    c.damage(image);
    EXPECT_EQ(ImageFault(image, home), std::optional<CheckCode>(c.code));
    EXPECT_DEATH(CheckImageBeforeWrite(image, home), "ImageFault");
  }
}

TEST_F(InvariantStoreDeathTest, HeaderIsCheckedBeforeItIsWrittenAsWhenItIsRead) {
  FileStore& store = OpenForWriting();
  for (uint32_t k = 1; k <= 20; ++k) Insert(store, MakeRecord(k, 8));
  ASSERT_EQ(Commit(store), 0);
  Insert(store, MakeRecord(100, 8));

  // Read side: a header with this damage on disk is not usable.
  FileHeader damaged = store.header;
  damaged.signature[0] = 'x';
  uint8_t bytes[kHeaderSize];
  EncodeHeader(damaged, bytes);
  const std::string other = scratch_.File("damaged.vnt");
  WriteBytes(other, std::vector<uint8_t>(bytes, bytes + kHeaderSize));
  FileStore reader;
  EXPECT_EQ(StoreOpen(reader, other, kSharedMode, ""), 36);

  // Write side: the commit stops before its log's header goes out.
  EXPECT_DEATH(
      {
        store.header.signature[0] = 'x';
        Commit(store);
      },
      "HeaderUsable\\(header\\)");
}

}  // namespace
}  // namespace vantrose::testing
