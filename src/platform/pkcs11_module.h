// Loading a token vendor's PKCS#11 (Cryptoki 2.x) module by file name. A module runs in a
// host process of its own (orvane-pkcs11-host, pkcs11_remote.h) unless the loader is told to
// load it into this process: a vendor module that crashes, aborts, exits or hangs then takes
// down only its host, and every call has a deadline. The calls are the same either way
// (pkcs11_calls.h).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cryptoki.h"
#include "platform/pkcs11_calls.h"
#include "types/result.h"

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

// How modules are run.
struct Pkcs11HostOptions {
  bool outOfProcess = true;
  // The host program; empty: found by Pkcs11HostPath().
  std::string hostPath;
  // Loading the module and its slot and token queries.
  std::chrono::milliseconds queryDeadline{10000};
  // A login (which may wait for a PIN pad), key generation, signing and object work.
  std::chrono::milliseconds workDeadline{60000};

  static Pkcs11HostOptions InProcess() {
    Pkcs11HostOptions o;
    o.outOfProcess = false;
    return o;
  }
};

// A module registered with p11-kit: its name and its file.
struct RegisteredModule {
  std::string name;
  std::string file;
};

// The host program: $ORVANE_PKCS11_HOST, else "orvane-pkcs11-host" beside the running
// program or in ../libexec/orvane/ from it (an installed program), else the one installed by
// this build's prefix, else the one in the build tree. Empty when none exists.
std::string Pkcs11HostPath();

// A PKCS#11 module loaded and initialised, shared by every part of the process that uses it
// at the same time: the carrier probe on the monitoring thread and the token provider on the
// UI thread see one initialisation, so neither finalises the module under the other. When
// the last user lets go it is finalised (only when our C_Initialize initialised it) and
// unloaded, or its host ends.
class Pkcs11Module {
 public:
  // `release` runs when the module goes, told the fault it ended with (if any).
  using Release = std::function<void(const std::optional<ModuleFault>& fault)>;
  Pkcs11Module(std::unique_ptr<Pkcs11Calls> calls, std::string file, Release release)
      : calls_(std::move(calls)), file_(std::move(file)), release_(std::move(release)) {}
  ~Pkcs11Module() {
    const auto fault = calls_->Fault();
    calls_.reset();
    if (release_) release_(fault);
  }
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  const Pkcs11Calls& F() const { return *calls_; }
  const std::string& File() const { return file_; }
  // Why the module stopped serving (its host crashed or hung); none while it serves.
  std::optional<ModuleFault> Fault() const { return calls_->Fault(); }

 private:
  std::unique_ptr<Pkcs11Calls> calls_;
  std::string file_;
  Release release_;  // finalises and unloads an in-process module; notes a hung one
};

// Opens PKCS#11 modules by their file names. With a directory set, names are looked up in
// it instead of the library search order (tests, portable installations). Copies share the
// set of initialised modules.
class Pkcs11ModuleLoader {
 public:
  Pkcs11ModuleLoader() = default;
  explicit Pkcs11ModuleLoader(std::string directory, Pkcs11HostOptions options = {})
      : directory_(std::move(directory)), options_(std::move(options)) {}
  virtual ~Pkcs11ModuleLoader() = default;

  virtual std::unique_ptr<DynamicLibrary> Open(const std::string& fileName) const;
  const Pkcs11HostOptions& Options() const { return options_; }
  // The path a file name is loaded from (the directory's, or the name itself).
  std::string PathOf(const std::string& fileName) const;

  // The module loaded and initialised, shared with its other current users. Fails with none
  // when it cannot be loaded, gives no function list, lacks the general entries (C_Initialize,
  // C_Finalize, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo) or refuses initialisation;
  // with the fault when its host crashed or did not answer while loading it. A module that
  // crashed is started afresh; one that hung is not (its fault is the answer from then on).
  Result<std::shared_ptr<Pkcs11Module>, std::optional<ModuleFault>> Load(const std::string& fileName) const;
  // The modules registered with p11-kit on this machine, read once (through a host process);
  // none for a loader with a directory of its own.
  std::vector<RegisteredModule> Registered() const;

  // The same, none on any failure.
  std::shared_ptr<Pkcs11Module> Initialized(const std::string& fileName) const {
    auto loaded = Load(fileName);
    return loaded ? *loaded : nullptr;
  }

 private:
  Result<std::shared_ptr<Pkcs11Module>, std::optional<ModuleFault>> LoadInProcess(const std::string& fileName) const;
  struct Shared {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Pkcs11Module>> modules;
    std::optional<std::vector<RegisteredModule>> registered;
    // Modules that missed a deadline: not started again while the loader lives (each try
    // would cost the deadline again). A lock of its own: a module going away notes itself
    // here, also while `mutex` is held.
    std::mutex hungMutex;
    std::map<std::string, ModuleFault> hung;
  };
  std::string directory_;
  Pkcs11HostOptions options_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace orvane::platform
