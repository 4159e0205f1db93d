// Crash safety of the commit: every write and every flush of a commit fails
// in turn, and the power is cut after every write (with and without a torn
// last write), the crash losing every unflushed write or, as a real one
// does, each on its own: landed, lost or garbled. The power is also cut
// while a writer copies a pending log home. Afterwards the file always
// opens to the state before or after the commit, never a mix, the state
// after it once the mark that decides the commit has been flushed, and
// passes the integrity checker. Each runs for a shared store and for one
// that denies others writing (whose commit takes the commit lock only and
// whose header is read once).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "engine/storage/file_header.h"
#include "platform/fault_injection.h"
#include "platform/os_error.h"
#include "tests/storage/crash_fixture.h"
#include "tests/storage/tree_fixture.h"

namespace vantrose::testing {
namespace {

struct Scenario {
  const char* name;
  std::function<void(FileStore&)> setup;   // committed before the commit under test
  std::function<void(FileStore&)> change;  // the commit under test
  Placement placement = Placement::kPacked;
};

// Records of many sizes inserted as a bulk load does, committing every 20
// records with room kept ahead of the zones (as a STREAM run commits).
void BulkLoad(FileStore& store, uint32_t first, uint32_t last, bool commit) {
  for (uint32_t n = first; n <= last; ++n) {
    Insert(store, MakeNoisyRecord(n, 200 + n * 7919 % 2800));
    if (commit && n % 20 == 0) {
      EXPECT_EQ(Commit(store, Placement::kRoomAhead), 0);
    }
  }
}

// Changed pages above the leaves.
uint32_t IndexPagesChanged(const FileStore& store) {
  uint32_t count = 0;
  for (const Page* page = store.cache.OldestChanged(); page != nullptr; page = page->newer) {
    count += page->level > 0 ? 1 : 0;
  }
  return count;
}

const Scenario kScenarios[] = {
    {"first commit of a new file", [](FileStore&) {},
     [](FileStore& store) {
       for (uint32_t n = 1; n <= 40; ++n) Insert(store, MakeNoisyRecord(n, 400));
     }},
    {"changes over a committed file",
     [](FileStore& store) {
       for (uint32_t n = 1; n <= 150; ++n) Insert(store, MakeNoisyRecord(n, n % 3 == 0 ? 1500 : 300));
     },
     [](FileStore& store) {
       for (uint32_t n = 120; n <= 150; ++n) Delete(store, FindExact(store, Key(n)));
       for (uint32_t n = 1000; n <= 1015; ++n) Insert(store, MakeNoisyRecord(n, 2500, 1));
       for (uint32_t n = 20; n <= 60; n += 4) Delete(store, FindExact(store, Key(n)));
       Insert(store, MakeNoisyRecord(5000, 9000, 2));
     }},
    // Pages placed into blocks the committed state leaves free, and leaves
    // moved there or through the log, then the compaction that ends a load.
    {"bulk commit into room kept ahead", [](FileStore& store) { BulkLoad(store, 1, 80, true); },
     [](FileStore& store) { BulkLoad(store, 81, 110, false); }, Placement::kRoomAhead},
    // A delete of many records whose freed slots pull in pages written
    // later (at the tops of the zones): those leave the cache and are
    // logged from the slots they were read from.
    {"bulk delete under later pages",
     [](FileStore& store) {
       for (uint32_t n = 1; n <= 200; ++n) Insert(store, MakeNoisyRecord(n, 200 + n * 7919 % 2800));
       EXPECT_EQ(Commit(store), 0);
       for (uint32_t n = 1000; n <= 1060; ++n) Insert(store, MakeNoisyRecord(n, 200 + n * 104729 % 2800));
     },
     [](FileStore& store) {
       store.cache.DropAll();
       BulkDeleteScope bulk(store);
       for (uint32_t n = 200; n >= 1; --n) Delete(store, FindExact(store, Key(n)));
       EXPECT_FALSE(store.cache.moved_leaves.empty());
     }},
    // Leaves written ahead of the commit into blocks the committed state
    // leaves free: the commit's first flush makes them durable before its
    // log is marked; lost before it, they leave the state before.
    {"bulk commit after leaves written ahead", [](FileStore& store) { BulkLoad(store, 1, 80, true); },
     [](FileStore& store) {
       bool written = false;
       for (uint32_t n = 81; n <= 200; n += 10) {
         BulkLoad(store, n, n + 9, false);
         const uint32_t held = store.cache.changed_count();
         EXPECT_EQ(WritePagesEarly(store, 0), 0);
         // Placing may move pages that stay changed, but leaves go.
         written = written || store.cache.changed_count() < held;
       }
       EXPECT_TRUE(written);
     },
     Placement::kRoomAhead},
    // Index pages written ahead as well, above the leaves, level by level:
    // records under two index levels of few entries each, written ahead
    // every ten records; the commit then finds the leaves and index pages
    // in free blocks and logs little but its header.
    {"bulk commit after index pages written ahead",
     [](FileStore& store) {
       for (uint32_t n = 1; n <= 30; ++n) Insert(store, MakeLongKeyRecord(n, 2700));
     },
     [](FileStore& store) {
       bool index_written = false;
       for (uint32_t n = 31; n <= 150; ++n) {
         Insert(store, MakeLongKeyRecord(n, 2700));
         if (n % 10 != 0) continue;
         const uint32_t held = IndexPagesChanged(store);
         EXPECT_EQ(WritePagesEarly(store, 0), 0);
         index_written = index_written || IndexPagesChanged(store) < held;
       }
       EXPECT_GE(store.cache.Get(store.header.root_page)->level, 2);
       EXPECT_TRUE(index_written);
     },
     Placement::kRoomAhead},
    // A key build's merge: small entries in ascending order through a
    // cursor, past the committed records, whose finished leaves (all but
    // the cursor's) are written ahead as the merge goes; placing them moves
    // committed pages to make room.
    {"key build commit after entry leaves written ahead", [](FileStore& store) { BulkLoad(store, 1, 80, true); },
     [](FileStore& store) {
       bool written = false;
       Cursor cursor(store);
       for (uint32_t n = 100000; n < 100160; ++n) {
         RecordNodePtr entry = MakeNoisyRecord(n, 24 + n % 17);
         if (n == 100000) {
           CursorSet(cursor, std::move(entry), true);
           ASSERT_NE(CursorCurrent(cursor), nullptr);
         } else {
           CursorInsert(cursor, std::move(entry));
         }
         if (n % 40 == 39) {
           const uint32_t held = store.cache.changed_count();
           EXPECT_EQ(WritePagesEarly(store, 0), 0);
           written = written || store.cache.changed_count() < held;
         }
       }
       CursorRelease(cursor);
       EXPECT_TRUE(written);
     },
     Placement::kRoomAhead},
    {"compaction of room kept ahead", [](FileStore& store) { BulkLoad(store, 1, 80, true); },
     [](FileStore& store) {
       for (uint32_t n = 30; n <= 40; ++n) Delete(store, FindExact(store, Key(n)));
     }},
};

// Below the fault-injecting file system: the writes and flushes that reach
// the disk, in order, to tell the moment a commit's mark is durable.
class DiskTrace final : public ForwardingFileSystem {
 public:
  DiskTrace() : ForwardingFileSystem(NativeFileSystem()) {}
  int32_t WriteAt(FileHandle handle, uint64_t offset, const void* buffer, size_t length,
                  size_t* done) override {
    bool mark = false;
    if (offset == 0 && length >= kHeaderSize) {
      const FileHeader header = DecodeHeader(static_cast<const uint8_t*>(buffer));
      mark = header.log_start != header.log_end;
    }
    writes_.push_back({mark, flushes_});
    return ForwardingFileSystem::WriteAt(handle, offset, buffer, length, done);
  }
  int32_t Flush(FileHandle handle) override {
    ++flushes_;
    return ForwardingFileSystem::Flush(handle);
  }

  void Clear() { writes_.clear(); }
  // The first write (1: the first since Clear) that reaches the disk only
  // after a flush that followed the mark; INT_MAX when none does.
  int FirstWriteAfterTheMarkFlushed() const {
    int mark_flushes = -1;
    for (size_t i = 0; i < writes_.size(); ++i) {
      if (mark_flushes >= 0 && writes_[i].flushes_before > mark_flushes) return int(i) + 1;
      if (mark_flushes < 0 && writes_[i].mark) mark_flushes = writes_[i].flushes_before;
    }
    return INT_MAX;
  }

 private:
  struct Write {
    bool mark;           // the header at offset 0, marking a log
    int flushes_before;  // flushes that reached the disk before it
  };
  std::vector<Write> writes_;
  int flushes_ = 0;
};

class CrashTest : public StoreTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    use_.emplace(faults_);
  }
  void TearDown() override {
    StoreTest::TearDown();
    use_.reset();
  }

  struct Run {
    Contents before;
    Contents after;
    int writes = 0;
    int flushes = 0;
    int result = 0;
    // Of a run without faults: the first write of the commit that lands
    // only once its mark has been flushed; a crash after it keeps `after`.
    int decided_from = INT_MAX;
  };

  // A fresh file with the scenario's committed state and its change made;
  // `arm` sets the fault just before the commit under test, which is
  // `commit` (by default the whole commit of the scenario's placement).
  Run CommitWith(const Scenario& scenario, const std::function<void()>& arm,
                 const std::function<int(FileStore&)>& commit = nullptr) {
    Run run;
    if (store_ != nullptr) Close();
    std::remove(path_.c_str());
    faults_.Reset();
    FileStore& store = OpenForWriting(GetParam());
    scenario.setup(store);
    EXPECT_EQ(Commit(store), 0);
    run.before = ReadContents();
    scenario.change(store);
    run.after = ReadContents();
    EXPECT_NE(run.before, run.after);
    const int writes = faults_.writes();
    const int flushes = faults_.flushes();
    trace_.Clear();
    arm();
    run.result = CommitUnderFault(faults_, [&] {
      return commit != nullptr ? commit(store) : Commit(store, scenario.placement);
    });
    run.writes = faults_.writes() - writes;
    run.flushes = faults_.flushes() - flushes;
    run.decided_from = trace_.FirstWriteAfterTheMarkFlushed();
    return run;
  }

  // Opens the file afresh (after the fault is gone) and checks that it holds
  // `expected` (or, with `either`, one of the two states) and is sound once
  // a writer has finished any pending log.
  void ExpectState(const Run& run, const Contents* expected) {
    FileStore& store = Open();
    const Contents seen = ReadContents();
    if (expected != nullptr) {
      EXPECT_EQ(seen, *expected);
    } else {
      EXPECT_TRUE(seen == run.before || seen == run.after)
          << "a state of " << seen.size() << " records, neither " << run.before.size() << " nor "
          << run.after.size();
    }
    ASSERT_EQ(EnterWriteMode(store), 0);
    EXPECT_EQ(ReadContents(), seen);
    const std::vector<std::string> problems = Problems();
    EXPECT_TRUE(problems.empty()) << problems.front();
    Close();
  }

  // Draws the crash of the saved cut with `seed` and checks the file it
  // leaves as ExpectState does, reading it never unwinding.
  void ExpectStateAfterRandomCrash(const FaultInjectingFileSystem::CutImage& cut, uint64_t seed,
                                   const Run& run, const Contents* expected) {
    faults_.RestoreCut(cut);
    faults_.LoseUnflushedWritesAtRandom(seed);
    faults_.Reset();
    try {
      ExpectState(run, expected);
    } catch (const CorruptionUnwind& unwind) {
      ADD_FAILURE() << "reading the file after the crash unwound with check code " << unwind.code;
      Crash();
    }
  }

  DiskTrace trace_;
  FaultInjectingFileSystem faults_{trace_};
  std::optional<ScopedFileSystem> use_;
};

TEST_P(CrashTest, EachFailedWriteLeavesTheLastCommittedState) {
  for (const Scenario& scenario : kScenarios) {
    const int writes = CommitWith(scenario, [] {}).writes;
    ASSERT_GT(writes, 2);
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE(std::string(scenario.name) + ", write " + std::to_string(k));
      const Run run = CommitWith(scenario, [&] { faults_.FailWrite(k, 112); });
      // A failure in the first phase is reported and the state before
      // stands; once the log is marked the commit stands.
      if (run.result != 0) {
        EXPECT_EQ(run.result, 112);
        EXPECT_EQ(ReadContents(), run.before);
      }
      Close();
      ExpectState(run, run.result != 0 ? &run.before : &run.after);
    }
  }
}

// A write that fails after the log is marked (the copy home, the header)
// leaves a commit that stands but a store whose cache and header copy no
// longer match the file. The store goes on, in the same access, as a key
// build goes on after a checkpoint and a stream of appends after a deferred
// commit: more records, in key order through a cursor and from the root,
// some deletes, committed at the end of the access. Every committed record
// is there afterwards, and nothing that a failed first phase abandoned.
TEST_P(CrashTest, AfterEachFailedWriteTheStoreGoesOnFromTheFile) {
  // The changes after the commit under test, made on the store and on a
  // model of the contents the commit left.
  auto go_on = [](FileStore& store, Contents* model) {
    Cursor cursor(store);
    for (uint32_t n = 7000; n <= 7060; ++n) {
      RecordNodePtr record = MakeNoisyRecord(n, 700, 3);
      (*model)[Key(n)].assign(record->all().begin(), record->all().end());
      if (n == 7000) {
        CursorSet(cursor, std::move(record), true);
        ASSERT_NE(CursorCurrent(cursor), nullptr);
      } else {
        CursorInsert(cursor, std::move(record));
      }
    }
    CursorRelease(cursor);
    for (uint32_t n = 3; n <= 30; n += 9) {
      Delete(store, FindExact(store, Key(n)));
      model->erase(Key(n));
    }
    Insert(store, MakeNoisyRecord(8000, 4000, 4));
    RecordNodePtr record = MakeNoisyRecord(8000, 4000, 4);
    (*model)[Key(8000)].assign(record->all().begin(), record->all().end());
  };
  for (const Scenario& scenario : kScenarios) {
    const int writes = CommitWith(scenario, [] {}).writes;
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE(std::string(scenario.name) + ", write " + std::to_string(k));
      const Run run = CommitWith(scenario, [&] { faults_.FailWrite(k, OS_ERROR_IO_DEVICE); });
      Contents expected = run.result != 0 ? run.before : run.after;
      if (run.result == 0) {
        // The marks stand. The next access finishes the log before anything
        // else; a write failing there fails that access and leaves them.
        ASSERT_NE(HeaderOnDisk().log_start, HeaderOnDisk().log_end);
        faults_.FailWrite(1, OS_ERROR_DISK_FULL);
        int32_t error = 0;
        try {
          FindExact(store(), Key(1));
        } catch (const CorruptionUnwind& unwind) {
          error = unwind.write_error;
        }
        EXPECT_EQ(error, OS_ERROR_DISK_FULL);
        EXPECT_NE(HeaderOnDisk().log_start, HeaderOnDisk().log_end);
      }
      ASSERT_NO_FATAL_FAILURE(go_on(store(), &expected));
      ASSERT_EQ(EndAccess(store()), 0);
      EXPECT_EQ(ReadContents(), expected);
      Close();
      ExpectState(run, &expected);
    }
  }
}

TEST_P(CrashTest, EachFailedFlushLeavesTheLastCommittedState) {
  for (const Scenario& scenario : kScenarios) {
    const int flushes = CommitWith(scenario, [] {}).flushes;
    ASSERT_GT(flushes, 1);
    for (int k = 1; k <= flushes; ++k) {
      SCOPED_TRACE(std::string(scenario.name) + ", flush " + std::to_string(k));
      const Run run = CommitWith(scenario, [&] { faults_.FailFlush(k, 5); });
      Close();
      ExpectState(run, run.result != 0 ? &run.before : &run.after);
    }
  }
}

TEST_P(CrashTest, PowerCutAtEveryWriteGivesTheOldOrTheNewState) {
  for (const Scenario& scenario : kScenarios) {
    const Run clean = CommitWith(scenario, [] {});
    ASSERT_LE(clean.decided_from, clean.writes) << "the commit flushes its mark before it goes on";
    for (size_t torn : {size_t{0}, size_t{1}}) {
      for (int k = 0; k <= clean.writes; ++k) {
        SCOPED_TRACE(std::string(scenario.name) + ", power cut after write " + std::to_string(k) +
                     (torn != 0 ? ", torn" : ""));
        const Run run = CommitWith(scenario, [&] { faults_.CutPowerAfterWrites(k, torn); });
        Crash();
        faults_.LoseUnflushedWrites();
        faults_.Reset();
        // The flushes before write k + 1 reached the disk.
        ExpectState(run, k + 1 >= clean.decided_from ? &run.after : nullptr);
      }
    }
  }
}

// How many outcomes each cut of a random crash is drawn with.
uint64_t OutcomesPerCut() { return std::getenv("VANTROSE_SOAK") != nullptr ? 60 : 4; }

// The crash of a real power cut, the moment a write of the commit has
// landed: each write since its file's last flush lands, vanishes or lands
// garbled, on its own, so a flush missing between two writes that must
// reach the disk in that order shows. Every outcome leaves the old or the
// new state, the new one once the mark has been flushed. Each cut is drawn
// several times from its saved image; VANTROSE_SOAK=1 draws many more.
TEST_P(CrashTest, RandomPowerCutAtEveryWriteGivesTheOldOrTheNewState) {
  for (const Scenario& scenario : kScenarios) {
    const Run clean = CommitWith(scenario, [] {});
    ASSERT_LE(clean.decided_from, clean.writes) << "the commit flushes its mark before it goes on";
    for (int k = 1; k <= clean.writes; ++k) {
      const Run run = CommitWith(scenario, [&] { faults_.CutPowerRightAfterWrite(k); });
      Crash();
      const FaultInjectingFileSystem::CutImage cut = faults_.SaveCut();
      for (uint64_t outcome = 0; outcome < OutcomesPerCut(); ++outcome) {
        const uint64_t seed = uint64_t(k) * 1000 + outcome;
        SCOPED_TRACE(std::string(scenario.name) + ", power cut as write " + std::to_string(k) +
                     " lands, outcome seed " + std::to_string(seed));
        ExpectStateAfterRandomCrash(cut, seed, run, k >= clean.decided_from ? &run.after : nullptr);
      }
    }
  }
}

// The crash of a real power cut while a writer copies the marked log of a
// commit home (the recovery after a crash that followed the mark), at each
// write of that copy: the commit stands in every outcome, read through what
// is left of the log and again once the next writer has finished it.
TEST_P(CrashTest, RandomPowerCutWhileALogGoesHomeKeepsTheNewState) {
  for (const Scenario& scenario : kScenarios) {
    const Run run = CommitWith(scenario, [] {}, [&](FileStore& store) {
      return CommitPhase1(store, scenario.placement);
    });
    ASSERT_EQ(run.result, 0);
    Crash();
    const std::vector<uint8_t> pending = ReadBytes(path_);
    ASSERT_NE(DecodeHeader(pending.data()).log_start, DecodeHeader(pending.data()).log_end);
    // The writes of the copy home, then a cut at each.
    auto recover = [&](const std::function<void()>& arm) {
      WriteBytes(path_, pending);
      faults_.Reset();
      FileStore& store = Open(GetParam());
      const int writes = faults_.writes();
      arm();
      EXPECT_EQ(EnterWriteMode(store), 0);
      // The first access of a writer finishes the log.
      CommitUnderFault(faults_, [&] { return StoreSync(store, true); });
      Crash();
      return faults_.writes() - writes;
    };
    const int writes = recover([] {});
    ASSERT_GT(writes, 1);
    for (int k = 1; k <= writes; ++k) {
      recover([&] { faults_.CutPowerRightAfterWrite(k); });
      const FaultInjectingFileSystem::CutImage cut = faults_.SaveCut();
      for (uint64_t outcome = 0; outcome < OutcomesPerCut(); ++outcome) {
        const uint64_t seed = uint64_t(k) * 1000 + outcome;
        SCOPED_TRACE(std::string(scenario.name) + ", power cut as write " + std::to_string(k) + " of " +
                     std::to_string(writes) + " of the copy home lands, outcome seed " + std::to_string(seed));
        ExpectStateAfterRandomCrash(cut, seed, run, &run.after);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedAndDenyWrite, CrashTest, ::testing::Values(kSharedMode, kDenyWriteMode),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == kSharedMode ? std::string("Shared") : std::string("DenyWrite");
                         });

}  // namespace
}  // namespace vantrose::testing
