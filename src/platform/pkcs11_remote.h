// The program's end of a PKCS#11 module run in a host process (pkcs11_host.h): starts
// orvane-pkcs11-host for the module, waits for its hello, and then makes every call as one
// request and one reply over a socket, one call at a time, each within its deadline. A host
// that crashes, exits or misses a deadline is stopped; from then on every call answers
// CKR_MODULE_FAILED and Fault() says what happened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pkcs11_calls.h"
#include "platform/pkcs11_module.h"
#include "types/result.h"

namespace orvane::platform {

// Starts a host for the module at `modulePath` (named `file` in messages). Fails with none
// when the host loaded nothing (no such module, no function list, initialisation refused),
// with the fault when it could not be started, crashed or did not say hello in time.
Result<std::unique_ptr<Pkcs11Calls>, std::optional<ModuleFault>> StartPkcs11Host(const std::string& modulePath,
                                                                                 const std::string& file,
                                                                                 const Pkcs11HostOptions& options);

// The calls over a socket already connected to something that speaks as a host does (the
// fuzzing harness of the replies): its hello is read first; there is no process to stop.
Result<std::unique_ptr<Pkcs11Calls>, std::optional<ModuleFault>> ConnectPkcs11Host(int socket, const std::string& file,
                                                                                   const Pkcs11HostOptions& options);

// The modules registered with p11-kit on this machine, as a host process reads them (their
// libraries are loaded there, not here); empty when the host cannot tell within the query
// deadline.
std::vector<RegisteredModule> RegisteredPkcs11Modules(const Pkcs11HostOptions& options);

}  // namespace orvane::platform
