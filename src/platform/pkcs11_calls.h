// The Cryptoki calls the program makes on a PKCS#11 module, whichever process the module runs
// in. `Pkcs11Calls` has one method per entry, spelled and shaped as the module's function
// list has it, so code written against a function list reads the same against either
// implementation: `LocalPkcs11Calls` calls a module loaded into this process,
// `RemotePkcs11Calls` (pkcs11_remote.h) one that runs in a host process of its own. A module
// whose host crashed or stopped answering answers every call with CKR_MODULE_FAILED and
// says why through Fault().
#pragma once

#include <optional>
#include <string>

#include "platform/cryptoki.h"

namespace orvane::platform {

namespace cryptoki {
// Vendor-defined return value of our own: the module's process crashed, exited or did not
// answer in time. No module returns it; the call did not happen (or did not finish).
inline constexpr CK_RV CKR_MODULE_FAILED = 0x8F4F0001UL;
}  // namespace cryptoki

// Why a module stopped serving.
struct ModuleFault {
  enum class Kind {
    Crashed,      // killed by a signal (a crash, an abort)
    Exited,       // ended by itself in the middle of its work
    TimedOut,     // did not answer within its deadline; it was stopped
    NoHost,       // the host program could not be started
    BrokenReply,  // answered something that is no reply
  };
  Kind kind = Kind::Crashed;
  std::string file;  // the module's file name as it was asked for
  int code = 0;      // the signal, the exit status, or the deadline in seconds
};

// The fault as one Russian sentence naming the module's file ("Модуль … аварийно
// завершился.", "Модуль … не ответил за 10 с.").
std::u16string ModuleFaultText(const ModuleFault& fault);

class Pkcs11Calls {
 public:
  // The entries the program calls.
  enum class Entry : unsigned {
    GetInfo,
    GetSlotList,
    GetSlotInfo,
    GetTokenInfo,
    GetMechanismList,
    OpenSession,
    CloseSession,
    Login,
    Logout,
    CreateObject,
    DestroyObject,
    GetAttributeValue,
    FindObjectsInit,
    FindObjects,
    FindObjectsFinal,
    SignInit,
    Sign,
    GenerateKeyPair,
    kCount,
  };

  virtual ~Pkcs11Calls() = default;

  // Whether the module's function list has the entry (an entry it lacks answers
  // CKR_FUNCTION_NOT_SUPPORTED).
  virtual bool Offers(Entry entry) const = 0;
  // Why the module no longer serves; none while it does.
  virtual std::optional<ModuleFault> Fault() const { return std::nullopt; }

  using CK_RV = cryptoki::CK_RV;
  virtual CK_RV C_GetInfo(cryptoki::CK_INFO* info) const = 0;
  virtual CK_RV C_GetSlotList(cryptoki::CK_BBOOL tokenPresent, cryptoki::CK_SLOT_ID* slotList,
                              cryptoki::CK_ULONG* count) const = 0;
  virtual CK_RV C_GetSlotInfo(cryptoki::CK_SLOT_ID slot, cryptoki::CK_SLOT_INFO* info) const = 0;
  virtual CK_RV C_GetTokenInfo(cryptoki::CK_SLOT_ID slot, cryptoki::CK_TOKEN_INFO* info) const = 0;
  virtual CK_RV C_GetMechanismList(cryptoki::CK_SLOT_ID slot, cryptoki::CK_MECHANISM_TYPE* list,
                                   cryptoki::CK_ULONG* count) const = 0;
  // No notification callback crosses to another process: `application` and `notify` must
  // be null.
  virtual CK_RV C_OpenSession(cryptoki::CK_SLOT_ID slot, cryptoki::CK_FLAGS flags, void* application,
                              cryptoki::CK_NOTIFY notify, cryptoki::CK_SESSION_HANDLE* session) const = 0;
  virtual CK_RV C_CloseSession(cryptoki::CK_SESSION_HANDLE session) const = 0;
  virtual CK_RV C_Login(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_USER_TYPE user, cryptoki::CK_UTF8CHAR* pin,
                        cryptoki::CK_ULONG pinLen) const = 0;
  virtual CK_RV C_Logout(cryptoki::CK_SESSION_HANDLE session) const = 0;
  virtual CK_RV C_CreateObject(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_ATTRIBUTE* templ,
                               cryptoki::CK_ULONG count, cryptoki::CK_OBJECT_HANDLE* object) const = 0;
  virtual CK_RV C_DestroyObject(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_OBJECT_HANDLE object) const = 0;
  virtual CK_RV C_GetAttributeValue(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_OBJECT_HANDLE object,
                                    cryptoki::CK_ATTRIBUTE* templ, cryptoki::CK_ULONG count) const = 0;
  virtual CK_RV C_FindObjectsInit(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_ATTRIBUTE* templ,
                                  cryptoki::CK_ULONG count) const = 0;
  virtual CK_RV C_FindObjects(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_OBJECT_HANDLE* objects,
                              cryptoki::CK_ULONG maxCount, cryptoki::CK_ULONG* count) const = 0;
  virtual CK_RV C_FindObjectsFinal(cryptoki::CK_SESSION_HANDLE session) const = 0;
  virtual CK_RV C_SignInit(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_MECHANISM* mechanism,
                           cryptoki::CK_OBJECT_HANDLE key) const = 0;
  virtual CK_RV C_Sign(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_BYTE* data, cryptoki::CK_ULONG dataLen,
                       cryptoki::CK_BYTE* signature, cryptoki::CK_ULONG* signatureLen) const = 0;
  virtual CK_RV C_GenerateKeyPair(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_MECHANISM* mechanism,
                                  cryptoki::CK_ATTRIBUTE* publicTemplate, cryptoki::CK_ULONG publicCount,
                                  cryptoki::CK_ATTRIBUTE* privateTemplate, cryptoki::CK_ULONG privateCount,
                                  cryptoki::CK_OBJECT_HANDLE* publicKey,
                                  cryptoki::CK_OBJECT_HANDLE* privateKey) const = 0;
};

// The calls of a module loaded into this process, through its function list.
class LocalPkcs11Calls final : public Pkcs11Calls {
 public:
  explicit LocalPkcs11Calls(const cryptoki::CK_FUNCTION_LIST& f) : f_(f) {}

  bool Offers(Entry entry) const override;
  CK_RV C_GetInfo(cryptoki::CK_INFO* info) const override;
  CK_RV C_GetSlotList(cryptoki::CK_BBOOL tokenPresent, cryptoki::CK_SLOT_ID* slotList,
                      cryptoki::CK_ULONG* count) const override;
  CK_RV C_GetSlotInfo(cryptoki::CK_SLOT_ID slot, cryptoki::CK_SLOT_INFO* info) const override;
  CK_RV C_GetTokenInfo(cryptoki::CK_SLOT_ID slot, cryptoki::CK_TOKEN_INFO* info) const override;
  CK_RV C_GetMechanismList(cryptoki::CK_SLOT_ID slot, cryptoki::CK_MECHANISM_TYPE* list,
                           cryptoki::CK_ULONG* count) const override;
  CK_RV C_OpenSession(cryptoki::CK_SLOT_ID slot, cryptoki::CK_FLAGS flags, void* application,
                      cryptoki::CK_NOTIFY notify, cryptoki::CK_SESSION_HANDLE* session) const override;
  CK_RV C_CloseSession(cryptoki::CK_SESSION_HANDLE session) const override;
  CK_RV C_Login(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_USER_TYPE user, cryptoki::CK_UTF8CHAR* pin,
                cryptoki::CK_ULONG pinLen) const override;
  CK_RV C_Logout(cryptoki::CK_SESSION_HANDLE session) const override;
  CK_RV C_CreateObject(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_ATTRIBUTE* templ, cryptoki::CK_ULONG count,
                       cryptoki::CK_OBJECT_HANDLE* object) const override;
  CK_RV C_DestroyObject(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_OBJECT_HANDLE object) const override;
  CK_RV C_GetAttributeValue(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_OBJECT_HANDLE object,
                            cryptoki::CK_ATTRIBUTE* templ, cryptoki::CK_ULONG count) const override;
  CK_RV C_FindObjectsInit(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_ATTRIBUTE* templ,
                          cryptoki::CK_ULONG count) const override;
  CK_RV C_FindObjects(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_OBJECT_HANDLE* objects,
                      cryptoki::CK_ULONG maxCount, cryptoki::CK_ULONG* count) const override;
  CK_RV C_FindObjectsFinal(cryptoki::CK_SESSION_HANDLE session) const override;
  CK_RV C_SignInit(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_MECHANISM* mechanism,
                   cryptoki::CK_OBJECT_HANDLE key) const override;
  CK_RV C_Sign(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_BYTE* data, cryptoki::CK_ULONG dataLen,
               cryptoki::CK_BYTE* signature, cryptoki::CK_ULONG* signatureLen) const override;
  CK_RV C_GenerateKeyPair(cryptoki::CK_SESSION_HANDLE session, cryptoki::CK_MECHANISM* mechanism,
                          cryptoki::CK_ATTRIBUTE* publicTemplate, cryptoki::CK_ULONG publicCount,
                          cryptoki::CK_ATTRIBUTE* privateTemplate, cryptoki::CK_ULONG privateCount,
                          cryptoki::CK_OBJECT_HANDLE* publicKey, cryptoki::CK_OBJECT_HANDLE* privateKey) const override;

 private:
  const cryptoki::CK_FUNCTION_LIST& f_;
};

}  // namespace orvane::platform
