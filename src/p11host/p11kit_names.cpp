// p11-kit's headers define the Cryptoki names as macros, so they stay in this file alone,
// away from the program's own Cryptoki declarations.
#include <p11-kit/p11-kit.h>

#include <cstdlib>

#include "p11host/registered.h"

namespace orvane::p11host {

std::vector<RegisteredName> RegisteredNames() {
  std::vector<RegisteredName> names;
  // Unmanaged: p11-kit hands the modules' own function lists; nothing is initialised.
  CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
  for (CK_FUNCTION_LIST** m = modules; m != nullptr && *m != nullptr; ++m) {
    char* name = p11_kit_module_get_name(*m);
    char* file = p11_kit_module_get_filename(*m);
    // A module served remotely has no file of its own here.
    if (name != nullptr && file != nullptr) names.push_back({name, file});
    std::free(name);
    std::free(file);
  }
  if (modules != nullptr) p11_kit_modules_release(modules);
  return names;
}

}  // namespace orvane::p11host
