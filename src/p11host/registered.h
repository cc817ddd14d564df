// The PKCS#11 modules registered with p11-kit on this machine (the packages', the
// administrator's and the user's module configurations), as p11-kit itself reads them.
#pragma once

#include <string>
#include <vector>

namespace orvane::p11host {

struct RegisteredName {
  std::string name;
  std::string file;
};

// The registered modules, loaded (not initialised: a module's code runs only as its library
// loads, in this process).
std::vector<RegisteredName> RegisteredNames();

// Writes one message of the registered modules' names and files to `fd`; the exit status.
int ListRegisteredModules(int fd);

}  // namespace orvane::p11host
