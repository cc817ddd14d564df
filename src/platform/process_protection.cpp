// Linux: the process is made non-dumpable and its core-file limit set to zero.
#include "platform/process_protection.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace orvane::platform {

void ProtectProcessMemory() {
  // A non-dumpable process produces no core dump whatever core_pattern says (a pipe to a
  // crash collector included), and its memory cannot be read through ptrace or
  // /proc/<pid>/mem by other processes of the same user. The flag does not outlive exec.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The zero core-file limit is inherited through fork and exec, so the helper processes the
  // program starts (the PKCS#11 host, which sees the PIN at login) leave no core either; the
  // hard limit too, so that they cannot raise it again.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace orvane::platform
