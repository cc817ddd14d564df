// orvane-pkcs11-host MODULE: runs one PKCS#11 module for orvane and orvane-tool, which start
// it with a socket as descriptor 3 and speak the module's calls over it. A module that
// crashes, aborts, exits or hangs takes only this process down.
// orvane-pkcs11-host --registered: the modules registered with p11-kit, loaded here for the
// same reason, their names and files written to the socket.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "p11host/registered.h"
#include "platform/pkcs11_host.h"
#include "platform/process_protection.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: orvane-pkcs11-host MODULE | --registered (started by orvane with a socket as descriptor 3)\n");
    return 64;
  }
  // The PIN passes through this process on its way to the card: no core dump may keep it.
  orvane::platform::ProtectProcessMemory();
  // Ends with the program that started it, whatever way that one ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() == 1) return 0;
  // Nothing of the program's but the socket: descriptors it left open stay out of the module.
  close_range(orvane::platform::kPkcs11HostSocket + 1, ~0U, 0);
  std::signal(SIGPIPE, SIG_IGN);
  if (std::string(argv[1]) == "--registered")
    return orvane::p11host::ListRegisteredModules(orvane::platform::kPkcs11HostSocket);
  return orvane::platform::ServePkcs11Module(orvane::platform::kPkcs11HostSocket, argv[1]);
}
