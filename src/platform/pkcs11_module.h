// Loading a token vendor's PKCS#11 (Cryptoki 2.x) module by file name (the interface itself
// is declared in platform/cryptoki.h).
#pragma once

#include <memory>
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

// Opens PKCS#11 modules by their file names. With a directory set, names are looked up in
// it instead of the library search order (tests, portable installations).
class Pkcs11ModuleLoader {
 public:
  Pkcs11ModuleLoader() = default;
  explicit Pkcs11ModuleLoader(std::string directory) : directory_(std::move(directory)) {}
  virtual ~Pkcs11ModuleLoader() = default;

  virtual std::unique_ptr<DynamicLibrary> Open(const std::string& fileName) const;
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace orvane::platform
