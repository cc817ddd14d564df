// The serving end of a PKCS#11 module run in a process of its own (orvane-pkcs11-host): loads
// the module, initialises it, says hello with what it offers, then answers one request at a
// time on the socket until the program asks it to finalise or goes away. A module that
// crashes, exits or hangs takes only this process with it; the program notices
// (pkcs11_remote.h).
#pragma once

#include <string>

namespace orvane::platform {

// The socket the program hands the host, as its file descriptor 3.
inline constexpr int kPkcs11HostSocket = 3;

// Serves `modulePath` on `fd`. Returns the process's exit status: 0 after a finalise request
// or the program's end, 2 when the module cannot be loaded (the hello said why).
int ServePkcs11Module(int fd, const std::string& modulePath);

}  // namespace orvane::platform
