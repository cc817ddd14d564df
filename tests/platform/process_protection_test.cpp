// The programs that hold PINs keep their memory to themselves: no core dump of them.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

#include "platform/process_protection.h"

// In a child of its own (a death test), so that this test process stays dumpable.
TEST(ProcessProtection, TheProcessIsNotDumpableAndItsCoreLimitIsZero) {
  EXPECT_EXIT(
      {
        orvane::platform::ProtectProcessMemory();
        rlimit core{};
        const bool noCore = getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        std::_Exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && noCore ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
