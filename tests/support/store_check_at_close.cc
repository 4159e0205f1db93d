/*
 * Installs a hook, at static start-up and only when kWholeStructureChecks is on, that runs the
 * integrity checker on each store as it closes and turns every problem into a failure of the
 * running test. Each live DamagedStoresExpected raises a shared counter that silences the hook.
 * AlsoCheckClosingStores names one further check, which runs only on stores with no problems.
 */
#include "tests/support/store_check_at_close.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/commit.h"
#include "engine/storage/file_store.h"
#include "engine/storage/integrity_check.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/invariant.h"

namespace vantrose::testing {
namespace {

int g_damage_expected = 0;
ClosedStoreCheck g_also = nullptr;

void CheckClosingStore(FileStore& store) {
  if (g_damage_expected > 0) return;
  if (dynamic_cast<FaultInjectingFileSystem*>(&CurrentFileSystem()) != nullptr) return;
  // The state on disk, as a reader of any process sees it: another
  // process's commit cannot run while the reader lock is held.
  const bool lock = store.shared;
  // An unshared store is checked without the lock. If the reader lock cannot be had, the store
  // goes unchecked rather than failing.
  if (lock && OsLock(store.file, 0, LOCK_READER, /*wait=*/true) != 0) return;
  const std::vector<std::string> problems = CheckIntegrity(store);
  if (problems.empty() && g_also != nullptr) g_also(store);
  if (lock) OsUnlock(store.file, 0, LOCK_READER);
  for (const std::string& problem : problems) {
    ADD_FAILURE() << "the file " << store.file.name() << " as closed: " << problem;
  }
}

[[maybe_unused]] const bool g_installed = [] {
  if constexpr (kWholeStructureChecks) SetStoreClosingHook(&CheckClosingStore);
  return true;
}();

}  // namespace

// Replaces any check set before; a null pointer turns it off.
void AlsoCheckClosingStores(ClosedStoreCheck check) { g_also = check; }

DamagedStoresExpected::DamagedStoresExpected() { ++g_damage_expected; }
DamagedStoresExpected::~DamagedStoresExpected() { --g_damage_expected; }

}  // namespace vantrose::testing
