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
#pragma once

namespace vantrose::testing {

class DamagedStoresExpected {
 public:
  DamagedStoresExpected();
  ~DamagedStoresExpected();
  DamagedStoresExpected(const DamagedStoresExpected&) = delete;
  DamagedStoresExpected& operator=(const DamagedStoresExpected&) = delete;
};

}  // namespace vantrose::testing
