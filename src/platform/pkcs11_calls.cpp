/*
 * Turns a module fault into one user-facing sentence, and implements LocalPkcs11Calls by calling
 * straight through the module's function list. Offers and every C_ method read the same
 * CK_FUNCTION_LIST, which is held by reference, so that list must outlive the object. A null entry
 * makes Offers false, and the matching call returns CKR_FUNCTION_NOT_SUPPORTED without touching
 * the module. Nothing here returns CKR_MODULE_FAILED or overrides Fault(), so a local module
 * always reports no fault.
 */
#include "platform/pkcs11_calls.h"

#include <csignal>
#include <cstring>

#include "platform/messages.h"
#include "text/format.h"
#include "text/text.h"

namespace orvane::platform {

using namespace cryptoki;
using Entry = Pkcs11Calls::Entry;

// file points into fault.file, which outlives the call. The meaning of code depends on kind: a
// signal, an exit status or seconds.
std::u16string ModuleFaultText(const ModuleFault& fault) {
  const char* file = fault.file.c_str();
  switch (fault.kind) {
    case ModuleFault::Kind::Crashed: {
      // sigabbrev_np gives the name without the "SIG" prefix, for example "SEGV" for signal 11,
      // which yields "(SIGSEGV)". It gives null for a number that is no signal, such as 0, and the
      // sentence is then built without one.
      const char* name = sigabbrev_np(fault.code);
      if (name == nullptr) return text::FromUtf8(text::Format(kModuleCrashed, file));
      return text::FromUtf8(text::Format(kModuleCrashedBySignal, file, name));
    }
    case ModuleFault::Kind::Exited:
      // The exit status is printed as a plain number; status 3, for example, gives "(код выхода
      // 3)".
      return text::FromUtf8(text::Format(kModuleExited, file, fault.code));
    case ModuleFault::Kind::TimedOut:
      // code is the deadline in seconds here; 10 gives "не ответил за 10 с.".
      return text::FromUtf8(text::Format(kModuleTimedOut, file, fault.code));
    case ModuleFault::Kind::NoHost:
      return text::FromUtf8(text::Format(kModuleHostNotStarted, file));
    case ModuleFault::Kind::BrokenReply:
      return text::FromUtf8(text::Format(kModuleBrokeProtocol, file));
  }
  // Reached only for a Kind value outside the five enumerators; the caller then gets an empty
  // text.
  return {};
}

// Tests the same pointer that the forwarders test, so Offers(e) is false exactly when calling e
// would return CKR_FUNCTION_NOT_SUPPORTED.
bool LocalPkcs11Calls::Offers(Entry entry) const {
  switch (entry) {
    case Entry::GetInfo:
      return f_.C_GetInfo != nullptr;
    case Entry::GetSlotList:
      return f_.C_GetSlotList != nullptr;
    case Entry::GetSlotInfo:
      return f_.C_GetSlotInfo != nullptr;
    case Entry::GetTokenInfo:
      return f_.C_GetTokenInfo != nullptr;
    case Entry::GetMechanismList:
      return f_.C_GetMechanismList != nullptr;
    case Entry::OpenSession:
      return f_.C_OpenSession != nullptr;
    case Entry::CloseSession:
      return f_.C_CloseSession != nullptr;
    case Entry::Login:
      return f_.C_Login != nullptr;
    case Entry::Logout:
      return f_.C_Logout != nullptr;
    case Entry::CreateObject:
      return f_.C_CreateObject != nullptr;
    case Entry::DestroyObject:
      return f_.C_DestroyObject != nullptr;
    case Entry::GetAttributeValue:
      return f_.C_GetAttributeValue != nullptr;
    case Entry::FindObjectsInit:
      return f_.C_FindObjectsInit != nullptr;
    case Entry::FindObjects:
      return f_.C_FindObjects != nullptr;
    case Entry::FindObjectsFinal:
      return f_.C_FindObjectsFinal != nullptr;
    case Entry::SignInit:
      return f_.C_SignInit != nullptr;
    case Entry::Sign:
      return f_.C_Sign != nullptr;
    case Entry::GenerateKeyPair:
      return f_.C_GenerateKeyPair != nullptr;
    // kCount only counts the entries and names no function, so it answers false.
    case Entry::kCount:
      break;
  }
  return false;
}

// Each entry forwards to the function list, or answers that the module lacks it.
#define ORVANE_FORWARD(entry, ...) return f_.entry == nullptr ? CKR_FUNCTION_NOT_SUPPORTED : f_.entry(__VA_ARGS__)

// Each forwarder passes its arguments on unchanged, null pointers included, and returns the
// module's own result; it adds no checks and holds no state.
CK_RV LocalPkcs11Calls::C_GetInfo(CK_INFO* info) const {
  ORVANE_FORWARD(C_GetInfo, info);
}
CK_RV LocalPkcs11Calls::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* slotList, CK_ULONG* count) const {
  ORVANE_FORWARD(C_GetSlotList, tokenPresent, slotList, count);
}
CK_RV LocalPkcs11Calls::C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) const {
  ORVANE_FORWARD(C_GetSlotInfo, slot, info);
}
CK_RV LocalPkcs11Calls::C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) const {
  ORVANE_FORWARD(C_GetTokenInfo, slot, info);
}
CK_RV LocalPkcs11Calls::C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) const {
  ORVANE_FORWARD(C_GetMechanismList, slot, list, count);
}
CK_RV LocalPkcs11Calls::C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                                      CK_SESSION_HANDLE* session) const {
  // application and notify reach the module as given; nothing here turns a non-null callback away.
  ORVANE_FORWARD(C_OpenSession, slot, flags, application, notify, session);
}
CK_RV LocalPkcs11Calls::C_CloseSession(CK_SESSION_HANDLE session) const {
  ORVANE_FORWARD(C_CloseSession, session);
}
CK_RV LocalPkcs11Calls::C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLen) const {
  // The PIN pointer and its length go straight to the module; no copy is made here.
  ORVANE_FORWARD(C_Login, session, user, pin, pinLen);
}
CK_RV LocalPkcs11Calls::C_Logout(CK_SESSION_HANDLE session) const {
  ORVANE_FORWARD(C_Logout, session);
}
CK_RV LocalPkcs11Calls::C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                                       CK_OBJECT_HANDLE* object) const {
  ORVANE_FORWARD(C_CreateObject, session, templ, count, object);
}
CK_RV LocalPkcs11Calls::C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) const {
  ORVANE_FORWARD(C_DestroyObject, session, object);
}
CK_RV LocalPkcs11Calls::C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                            CK_ULONG count) const {
  ORVANE_FORWARD(C_GetAttributeValue, session, object, templ, count);
}
CK_RV LocalPkcs11Calls::C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) const {
  ORVANE_FORWARD(C_FindObjectsInit, session, templ, count);
}
CK_RV LocalPkcs11Calls::C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                                      CK_ULONG* count) const {
  ORVANE_FORWARD(C_FindObjects, session, objects, maxCount, count);
}
CK_RV LocalPkcs11Calls::C_FindObjectsFinal(CK_SESSION_HANDLE session) const {
  ORVANE_FORWARD(C_FindObjectsFinal, session);
}
CK_RV LocalPkcs11Calls::C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) const {
  ORVANE_FORWARD(C_SignInit, session, mechanism, key);
}
CK_RV LocalPkcs11Calls::C_Sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature,
                               CK_ULONG* signatureLen) const {
  // signatureLen is in/out and is handled by the module, including the PKCS#11 length query made
  // with a null signature buffer.
  ORVANE_FORWARD(C_Sign, session, data, dataLen, signature, signatureLen);
}
CK_RV LocalPkcs11Calls::C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism,
                                          CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
                                          CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                                          CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) const {
  // Both templates and both output handles go to the module unchanged; which handles get filled on
  // failure is up to the module.
  ORVANE_FORWARD(C_GenerateKeyPair, session, mechanism, publicTemplate, publicCount, privateTemplate, privateCount,
                 publicKey, privateKey);
}

#undef ORVANE_FORWARD

}  // namespace orvane::platform
