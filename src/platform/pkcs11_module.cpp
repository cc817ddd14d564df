#include "platform/pkcs11_module.h"

#include <dlfcn.h>

namespace orvane::platform {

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

std::unique_ptr<DynamicLibrary> Pkcs11ModuleLoader::Open(const std::string& fileName) const {
  if (fileName.empty()) return nullptr;
  if (directory_.empty()) return DynamicLibrary::Open(fileName);
  return DynamicLibrary::Open(directory_ + "/" + fileName);
}

Pkcs11Module::~Pkcs11Module() {
  if (initialized_) functions_->C_Finalize(nullptr);
}

std::shared_ptr<Pkcs11Module> Pkcs11ModuleLoader::Initialized(const std::string& fileName) const {
  using namespace cryptoki;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (auto existing = shared_->modules[fileName].lock()) return existing;
  auto library = Open(fileName);
  if (!library) return nullptr;
  const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library->Symbol("C_GetFunctionList"));
  if (getFunctionList == nullptr) return nullptr;
  CK_FUNCTION_LIST* functions = nullptr;
  if (getFunctionList(&functions) != CKR_OK || functions == nullptr) return nullptr;
  if (functions->C_Initialize == nullptr || functions->C_Finalize == nullptr || functions->C_GetSlotList == nullptr ||
      functions->C_GetSlotInfo == nullptr || functions->C_GetTokenInfo == nullptr) {
    return nullptr;
  }
  // The module may be called from several threads (probe and provider): it is asked to use
  // the operating system's locking.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = functions->C_Initialize(&args);
  if (rv == 0x0A) rv = functions->C_Initialize(nullptr);  // CKR_CANT_LOCK: a module without locking
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return nullptr;
  std::shared_ptr<Pkcs11Module> module(new Pkcs11Module(std::move(library), functions, rv == CKR_OK, fileName));
  shared_->modules[fileName] = module;
  return module;
}

}  // namespace orvane::platform
