// A PKCS#11 module that stands in front of another, for token_request_bench: every entry the
// program calls is forwarded to the module named by ORVANE_TIMED_PKCS11_MODULE, and the time
// spent inside that module and the number of calls are added up; OrvaneTimedPkcs11Totals reads
// them. So the benchmark tells the card's own time from ours while the program times nothing.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/cryptoki.h"

namespace ck = orvane::platform::cryptoki;

extern "C" {
ck::CK_RV C_GetFunctionList(ck::CK_FUNCTION_LIST** list);
// Seconds spent inside the module behind and the number of its entries called, so far.
void OrvaneTimedPkcs11Totals(double* seconds, long* calls);
}

namespace {

struct LibraryCloser {
  void operator()(void* library) const { dlclose(library); }
};

// The module behind this one and what was measured. A function table carries no context, so
// the entries reach the module through this one object, made on the first call of
// C_GetFunctionList; a Cryptoki module is one per process by the interface's design.
struct Target {
  Target();
  std::unique_ptr<void, LibraryCloser> library;
  ck::CK_FUNCTION_LIST* real = nullptr;
  ck::CK_FUNCTION_LIST timed{};
  std::atomic<long long> nanoseconds{0};
  std::atomic<long> calls{0};
};

Target& TheTarget() {
  static Target target;
  return target;
}

template <typename Owner, typename Entry>
Entry EntryType(Entry Owner::*);

// The entry `Member` of the module behind, timed.
template <auto Member, typename Fn = decltype(EntryType(Member))>
struct Timed;

template <auto Member, typename... Args>
struct Timed<Member, ck::CK_RV (*)(Args...)> {
  static ck::CK_RV Call(Args... args) {
    Target& t = TheTarget();
    const auto started = std::chrono::steady_clock::now();
    const ck::CK_RV rv = (t.real->*Member)(args...);
    t.nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    ++t.calls;
    return rv;
  }
};

// The module's entry replaced by its timed one where the module has it.
template <auto Member>
void Wrap(Target& t) {
  if (t.real->*Member != nullptr) t.timed.*Member = &Timed<Member>::Call;
}

// Every entry the program calls; the others keep the module's own pointers.
void WrapCalledEntries(Target& t) {
  using L = ck::CK_FUNCTION_LIST;
  Wrap<&L::C_Initialize>(t);
  Wrap<&L::C_Finalize>(t);
  Wrap<&L::C_GetInfo>(t);
  Wrap<&L::C_GetSlotList>(t);
  Wrap<&L::C_GetSlotInfo>(t);
  Wrap<&L::C_GetTokenInfo>(t);
  Wrap<&L::C_GetMechanismList>(t);
  Wrap<&L::C_GetMechanismInfo>(t);
  Wrap<&L::C_OpenSession>(t);
  Wrap<&L::C_CloseSession>(t);
  Wrap<&L::C_CloseAllSessions>(t);
  Wrap<&L::C_GetSessionInfo>(t);
  Wrap<&L::C_Login>(t);
  Wrap<&L::C_Logout>(t);
  Wrap<&L::C_CreateObject>(t);
  Wrap<&L::C_DestroyObject>(t);
  Wrap<&L::C_GetAttributeValue>(t);
  Wrap<&L::C_FindObjectsInit>(t);
  Wrap<&L::C_FindObjects>(t);
  Wrap<&L::C_FindObjectsFinal>(t);
  Wrap<&L::C_DigestInit>(t);
  Wrap<&L::C_Digest>(t);
  Wrap<&L::C_SignInit>(t);
  Wrap<&L::C_Sign>(t);
  Wrap<&L::C_VerifyInit>(t);
  Wrap<&L::C_Verify>(t);
  Wrap<&L::C_GenerateKeyPair>(t);
  Wrap<&L::C_GenerateRandom>(t);
}

Target::Target() {
  const char* path = std::getenv("ORVANE_TIMED_PKCS11_MODULE");
  if (path == nullptr) return;
  library.reset(dlopen(path, RTLD_NOW | RTLD_LOCAL));
  if (!library) return;
  const auto getFunctionList = reinterpret_cast<ck::CK_C_GetFunctionList>(dlsym(library.get(), "C_GetFunctionList"));
  if (getFunctionList == nullptr || getFunctionList(&real) != ck::CKR_OK || real == nullptr) {
    real = nullptr;
    return;
  }
  timed = *real;
  timed.C_GetFunctionList = &C_GetFunctionList;
  WrapCalledEntries(*this);
}

}  // namespace

extern "C" ck::CK_RV C_GetFunctionList(ck::CK_FUNCTION_LIST** list) {
  Target& t = TheTarget();
  if (list == nullptr) return ck::CKR_ARGUMENTS_BAD;
  if (t.real == nullptr) return ck::CKR_GENERAL_ERROR;
  *list = &t.timed;
  return ck::CKR_OK;
}

extern "C" void OrvaneTimedPkcs11Totals(double* seconds, long* calls) {
  const Target& t = TheTarget();
  if (seconds != nullptr) *seconds = static_cast<double>(t.nanoseconds.load()) / 1e9;
  if (calls != nullptr) *calls = t.calls.load();
}
