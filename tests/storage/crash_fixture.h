// Ground for the crash tests of commits: running a commit under an armed
// fault of the fault-injecting file system.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/storage/corruption.h"
#include "platform/fault_injection.h"

namespace vantrose::testing {

// The code `commit()` answers under the armed fault, or -1 when it unwound.
// An unwind is allowed only with the power off: the pages a commit wrote and
// reads again, or a control file read back at the moment of decision, are
// then what the disk kept, which may be nothing; what the dying process
// does next is lost with it, and only the files left behind count. With the
// power on, an unwind is a failure of the test.
template <typename Commit>
int32_t CommitUnderFault(const FaultInjectingFileSystem& faults, Commit commit) {
  try {
    return commit();
  } catch (const CorruptionUnwind& unwind) {
    EXPECT_TRUE(faults.power_off()) << "the commit unwound with check code " << unwind.code
                                    << " while the power was on";
    return -1;
  }
}

}  // namespace vantrose::testing
