// The integrity checker on every file a test writes: where whole-structure
// checks are on (the sanitizer build, or -DVANTROSE_WHOLE_CHECKS=ON), each
// store that wrote its file is checked as it closes (store_check_at_close.cc,
// linked into every test program of the engine's layers), and a problem
// fails the running test, so that no test leaves a broken file unseen.
//
// Files written through a fault-injecting file system are left to their own
// tests (a power cut or a misdirected write breaks them on purpose), and a
// test that writes through a file it damaged itself says so with
// DamagedStoresExpected for as long as it does.
//
// The test programs of the layers above the storage layer add the table
// check of vnt check (table_check_at_close.cc) through AlsoCheckClosingStores;
// a test that leaves a table whose keys or counts do not match its records
// on purpose (a sound file to the integrity checker) says so with
// DamagedTablesExpected.
#pragma once

namespace vantrose {
class FileStore;
}

namespace vantrose::testing {

// `check` is called with each closing store that the integrity checker
// passed, under the same conditions (whole-structure checks on, no damage
// expected, no fault-injecting file system).
using ClosedStoreCheck = void (*)(FileStore& store);
void AlsoCheckClosingStores(ClosedStoreCheck check);

class DamagedStoresExpected {
 public:
  DamagedStoresExpected();
  ~DamagedStoresExpected();
  DamagedStoresExpected(const DamagedStoresExpected&) = delete;
  DamagedStoresExpected& operator=(const DamagedStoresExpected&) = delete;
};

// Files closed while one lives are left out of the table check. Defined
// beside that check, in the test programs that run it.
class DamagedTablesExpected {
 public:
  DamagedTablesExpected();
  ~DamagedTablesExpected();
  DamagedTablesExpected(const DamagedTablesExpected&) = delete;
  DamagedTablesExpected& operator=(const DamagedTablesExpected&) = delete;
};

}  // namespace vantrose::testing
