/*
 * Provides the pieces behind module loading: a dlopen wrapper, the search for the host program,
 * and a loader that hands out one shared Pkcs11Module per file name. Load first checks the hung
 * list and reuses a live module that has no fault. Otherwise it starts a host through
 * StartPkcs11Host or loads in-process through LoadInProcess, and keeps only a weak pointer to the
 * result. The shared state's mutexes are taken in the order mutex, then hungMutex, and the release
 * callbacks take only hungMutex.
 */
#include "platform/pkcs11_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/pkcs11_remote.h"

namespace orvane::platform {

using namespace cryptoki;

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& file) {
  if (file.empty()) return nullptr;
  // RTLD_LOCAL keeps the module's symbols (every vendor exports the same C_ names) apart.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

std::string Pkcs11HostPath() {
  // A candidate counts only if it exists and this process may execute it.
  const auto executable = [](const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; };
  if (const char* env = std::getenv("ORVANE_PKCS11_HOST"); env != nullptr && executable(env)) return env;
  char self[4096];
  // readlink writes no terminating NUL, so the returned length builds the string; e.g.
  // /usr/bin/orvane leaves the directory /usr/bin/.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    if (executable(dir + "orvane-pkcs11-host")) return dir + "orvane-pkcs11-host";
    // An installed program: <prefix>/bin/orvane beside <prefix>/libexec/orvane/.
    if (executable(dir + "../libexec/orvane/orvane-pkcs11-host")) return dir + "../libexec/orvane/orvane-pkcs11-host";
  }
  // The two build-time paths are tried last, the installed one before the one in the build tree.
  for (const char* path : {ORVANE_PKCS11_HOST_INSTALLED, ORVANE_PKCS11_HOST_BUILT}) {
    if (executable(path)) return path;
  }
  // Empty tells StartPkcs11Host that there is no host to start.
  return {};
}

std::string Pkcs11ModuleLoader::PathOf(const std::string& fileName) const {
  // E.g. with directory /opt/tokens, libx.so becomes /opt/tokens/libx.so, while ./libx.so or any
  // other name with a slash is used unchanged.
  if (directory_.empty() || fileName.find('/') != std::string::npos) return fileName;
  return directory_ + "/" + fileName;
}

std::unique_ptr<DynamicLibrary> Pkcs11ModuleLoader::Open(const std::string& fileName) const {
  if (fileName.empty()) return nullptr;
  return DynamicLibrary::Open(PathOf(fileName));
}

Result<std::shared_ptr<Pkcs11Module>, std::optional<ModuleFault>> Pkcs11ModuleLoader::LoadInProcess(
    const std::string& fileName) const {
  // Every failure on this path reports an empty fault, unlike the faults of a host.
  const std::optional<ModuleFault> notUsable;
  // Shared, so the release callback can keep the library mapped until after C_Finalize has run.
  std::shared_ptr<DynamicLibrary> library = Open(fileName);
  if (!library) return Failure(notUsable);
  const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library->Symbol("C_GetFunctionList"));
  if (getFunctionList == nullptr) return Failure(notUsable);
  CK_FUNCTION_LIST* functions = nullptr;
  if (getFunctionList(&functions) != CKR_OK || functions == nullptr) return Failure(notUsable);
  // These five entries are required before initialising; the others may be missing.
  if (functions->C_Initialize == nullptr || functions->C_Finalize == nullptr || functions->C_GetSlotList == nullptr ||
      functions->C_GetSlotInfo == nullptr || functions->C_GetTokenInfo == nullptr) {
    return Failure(notUsable);
  }
  // The module may be called from several threads (probe and provider): it is asked to use
  // the operating system's locking.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = functions->C_Initialize(&args);
  if (rv == 0x0A) rv = functions->C_Initialize(nullptr);  // CKR_CANT_LOCK: a module without locking
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return Failure(notUsable);
  // Only a CKR_OK from this call makes this process the owner; CKR_CRYPTOKI_ALREADY_INITIALIZED
  // means the module was initialised elsewhere.
  const bool ours = rv == CKR_OK;
  // Finalised only when our C_Initialize initialised it: a module that another part of the
  // process had initialised is left so.
  auto release = [library, functions, ours](const std::optional<ModuleFault>&) {
    // The captured library pointer keeps the module mapped until this callback is destroyed, which
    // happens after C_Finalize returns.
    if (ours) functions->C_Finalize(nullptr);
  };
  return std::make_shared<Pkcs11Module>(std::make_unique<LocalPkcs11Calls>(*functions), fileName, std::move(release));
}

std::vector<RegisteredModule> Pkcs11ModuleLoader::Registered() const {
  // A loader with a directory of its own lists no registered modules.
  if (!directory_.empty()) return {};
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // The list is read once per shared state and cached, an empty result included, so copies of the
  // loader reuse it.
  if (!shared_->registered) shared_->registered = RegisteredPkcs11Modules(options_);
  return *shared_->registered;
}

Result<std::shared_ptr<Pkcs11Module>, std::optional<ModuleFault>> Pkcs11ModuleLoader::Load(
    const std::string& fileName) const {
  if (fileName.empty()) return Failure(std::optional<ModuleFault>());
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // The callback holds only a weak pointer to the shared state, so a module that outlives its
  // loader does not keep that state alive, and it records only timeouts.
  const auto noteHung = [shared = std::weak_ptr<Shared>(shared_), fileName](const std::optional<ModuleFault>& fault) {
    const auto s = shared.lock();
    if (!s || !fault || fault->kind != ModuleFault::Kind::TimedOut) return;
    std::lock_guard<std::mutex> hungLock(s->hungMutex);
    s->hung[fileName] = *fault;
  };
  {
    std::lock_guard<std::mutex> hungLock(shared_->hungMutex);
    // A module that once hung answers with its stored fault, and no new attempt is made.
    if (const auto hung = shared_->hung.find(fileName); hung != shared_->hung.end())
      return Failure(std::optional(hung->second));
  }
  // A module whose host has failed is started afresh, unless it hung.
  if (auto existing = shared_->modules[fileName].lock()) {
    // A live module without a fault is shared as is; one whose host crashed or exited falls
    // through and is replaced below.
    const auto fault = existing->Fault();
    if (!fault) return existing;
    noteHung(fault);
    if (fault->kind == ModuleFault::Kind::TimedOut) return Failure(fault);
  }
  Result<std::shared_ptr<Pkcs11Module>, std::optional<ModuleFault>> loaded = Failure(std::optional<ModuleFault>());
  if (options_.outOfProcess) {
    auto started = StartPkcs11Host(PathOf(fileName), fileName, options_);
    if (!started) {
      noteHung(started.Error());
      return Failure(started.Error());
    }
    // noteHung is the release callback, so a host that times out while in use is recorded when its
    // last user lets go.
    loaded = std::make_shared<Pkcs11Module>(std::move(*started), fileName, noteHung);
  } else {
    loaded = LoadInProcess(fileName);
  }
  // Only a weak pointer is kept, so the module ends with its last user, not with the loader.
  if (loaded) shared_->modules[fileName] = *loaded;
  return loaded;
}

}  // namespace orvane::platform
