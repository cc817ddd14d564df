// Loading a token vendor's PKCS#11 (Cryptoki 2.x) module by file name (the interface itself
// is declared in platform/cryptoki.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cryptoki.h"

namespace orvane::platform {

// A loaded shared library, unloaded when the object goes.
class DynamicLibrary {
 public:
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads `file` (a bare name goes through the platform's library search order, a name
  // with a slash is used as a path). None when it cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& file);

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// A PKCS#11 module loaded and initialised (C_Initialize with the operating system's locking),
// shared by every part of the process that uses it at the same time: the carrier probe on the
// monitoring thread and the token provider on the UI thread see one initialisation, so
// neither finalises the module under the other. When the last user lets go it is finalised
// (only when our C_Initialize initialised it: a module that another part of the process had
// initialised is left so) and unloaded.
class Pkcs11Module {
 public:
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  const cryptoki::CK_FUNCTION_LIST& F() const { return *functions_; }
  const std::string& File() const { return file_; }

 private:
  friend class Pkcs11ModuleLoader;
  Pkcs11Module(std::unique_ptr<DynamicLibrary> library, cryptoki::CK_FUNCTION_LIST* functions, bool initialized,
               std::string file)
      : library_(std::move(library)), functions_(functions), initialized_(initialized), file_(std::move(file)) {}
  std::unique_ptr<DynamicLibrary> library_;
  cryptoki::CK_FUNCTION_LIST* functions_;
  bool initialized_;  // our C_Initialize succeeded: C_Finalize is ours to call
  std::string file_;
};

// Opens PKCS#11 modules by their file names. With a directory set, names are looked up in
// it instead of the library search order (tests, portable installations). Copies share the
// set of initialised modules.
class Pkcs11ModuleLoader {
 public:
  Pkcs11ModuleLoader() = default;
  explicit Pkcs11ModuleLoader(std::string directory) : directory_(std::move(directory)) {}
  virtual ~Pkcs11ModuleLoader() = default;

  virtual std::unique_ptr<DynamicLibrary> Open(const std::string& fileName) const;
  const std::string& Directory() const { return directory_; }

  // The module loaded and initialised, shared with its other current users. None when it
  // cannot be loaded, gives no function list, lacks the general entries (C_Initialize,
  // C_Finalize, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo) or refuses initialisation.
  std::shared_ptr<Pkcs11Module> Initialized(const std::string& fileName) const;

 private:
  struct Shared {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Pkcs11Module>> modules;
  };
  std::string directory_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace orvane::platform
