/*
 * Wraps one PKCS#11 session so that its destructor logs out (only if this object logged in) and
 * closes it on every path; Find and Attribute read objects through the module's call table. Module
 * return values become provider-layer codes in layers: ErrorOf maps a code, ModuleErrorOf adds the
 * failed module's text as detail, and OperationErrorOf first checks for a failed module or a card
 * gone, waiting out the PC/SC delay when the code says nothing particular. TokenStillPresent
 * checks slot and serial, and ContainerLabels collects GOST key labels in a read-only session
 * without login.
 */
#include "token/token_session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "carriers/pkcs11_probe.h"
#include "csp/container_store.h"
#include "csp/provider.h"
#include "text/text.h"

namespace orvane::token {

using namespace ck;

Result<std::unique_ptr<TokenSession>, CK_RV> TokenSession::Open(const TokenSlot& token, bool readWrite) {
  // The session keeps only a reference to the module's call table, so the TokenSlot's module must
  // outlive it.
  std::unique_ptr<TokenSession> session(new TokenSession(token.module->F()));
  const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  const CK_RV rv = session->f_.C_OpenSession(token.slot, flags, nullptr, nullptr, &session->session_);
  if (rv != CKR_OK) return Failure(rv);
  // Set only after C_OpenSession succeeded, so the destructor never closes a handle that was never
  // opened.
  session->open_ = true;
  return session;
}

Result<std::unique_ptr<TokenSession>, CK_RV> TokenSession::OpenLoggedIn(const TokenSlot& token, bool readWrite,
                                                                        const std::optional<std::string>& pin) {
  auto session = Open(token, readWrite);
  if (!session) return session;
  const CK_RV rv = (*session)->Login(pin);
  // Dropping the unique_ptr here runs the destructor, which closes the session; nothing is logged
  // out, since loggedIn_ is still false.
  if (rv != CKR_OK) return Failure(rv);
  return session;
}

TokenSession::~TokenSession() {
  if (!open_) return;
  if (loggedIn_) f_.C_Logout(session_);
  f_.C_CloseSession(session_);
}

CK_RV TokenSession::Login(const std::optional<std::string>& pin) {
  if (!open_) return CKR_SESSION_HANDLE_INVALID;
  // A mutable copy gives C_Login a non-const buffer and can be wiped afterwards; with no PIN (a
  // PIN pad) the module gets a null pointer and length 0.
  std::string copy = pin.value_or(std::string());
  const CK_RV rv = f_.C_Login(session_, CKU_USER, pin ? reinterpret_cast<CK_UTF8CHAR*>(copy.data()) : nullptr,
                              pin ? static_cast<CK_ULONG>(copy.size()) : 0);
  csp::store::Wipe(copy);
  if (rv == CKR_OK) loggedIn_ = true;
  // CKR_USER_ALREADY_LOGGED_IN reports success but leaves loggedIn_ false, so the destructor does
  // not log out a login this object did not make.
  return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

Result<std::vector<CK_OBJECT_HANDLE>, CK_RV> TokenSession::Find(std::vector<CK_ATTRIBUTE> templ, std::size_t limit) {
  std::vector<CK_OBJECT_HANDLE> found;
  if (!open_) return Failure(CK_RV{CKR_SESSION_HANDLE_INVALID});
  // The template's attributes point at values owned by the caller, which must stay alive until
  // this call returns.
  CK_RV rv = f_.C_FindObjectsInit(session_, templ.data(), static_cast<CK_ULONG>(templ.size()));
  if (rv != CKR_OK) return Failure(rv);
  // Results come in batches of 32; the loop ends on an error, on an empty batch, or once the limit
  // is reached. It can overshoot by up to 31: with limit 40, two batches give 64 handles, and
  // these are trimmed to 40 below.
  CK_OBJECT_HANDLE batch[32];
  while (found.size() < limit) {
    CK_ULONG count = 0;
    rv = f_.C_FindObjects(session_, batch, 32, &count);
    if (rv != CKR_OK || count == 0) break;
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 32));
  }
  // The search is always finalised, even after an error, so the session can start another search;
  // the result of this call is ignored.
  f_.C_FindObjectsFinal(session_);
  // An error partway through discards whatever was already found.
  if (rv != CKR_OK) return Failure(rv);
  if (found.size() > limit) found.resize(limit);
  return found;
}

Result<Bytes, CK_RV> TokenSession::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  // Most values (labels, ids, public keys) fit a small buffer: one call instead of a size
  // query and a read, which counts when the module is a call away in its host process.
  Bytes small(512);
  CK_ATTRIBUTE a{type, small.data(), static_cast<CK_ULONG>(small.size())};
  CK_RV rv = f_.C_GetAttributeValue(session_, object, &a, 1);
  if (rv == CKR_OK && a.ulValueLen <= small.size()) {
    small.resize(a.ulValueLen);
    return small;
  }
  // CKR_BUFFER_TOO_SMALL, or success with a length above 512, falls through to a size query; any
  // other error is returned as it is.
  if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) return Failure(rv);
  a = CK_ATTRIBUTE{type, nullptr, 0};
  rv = f_.C_GetAttributeValue(session_, object, &a, 1);
  if (rv != CKR_OK) return Failure(rv);
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return Failure(CK_RV{CKR_ATTRIBUTE_SENSITIVE});
  // A value of more than 64 KiB is no attribute a GOST key or certificate has.
  if (a.ulValueLen > 65536) return Failure(CK_RV{CKR_ATTRIBUTE_VALUE_INVALID});
  Bytes value(a.ulValueLen);
  a.pValue = value.data();
  rv = f_.C_GetAttributeValue(session_, object, &a, 1);
  if (rv != CKR_OK) return Failure(rv);
  // A value that grew between the size query and the read is refused rather than truncated.
  if (a.ulValueLen > value.size()) return Failure(CK_RV{CKR_ATTRIBUTE_VALUE_INVALID});
  value.resize(a.ulValueLen);
  return value;
}

// These helpers point at the caller's variable and copy nothing: in ContainerLabels, `cls` and
// `keyType` stay alive through each Find call.
CK_ATTRIBUTE BoolAttribute(CK_ATTRIBUTE_TYPE type, const CK_BBOOL& value) {
  return CK_ATTRIBUTE{type, const_cast<CK_BBOOL*>(&value), sizeof value};
}
CK_ATTRIBUTE UlongAttribute(CK_ATTRIBUTE_TYPE type, const CK_ULONG& value) {
  return CK_ATTRIBUTE{type, const_cast<CK_ULONG*>(&value), sizeof value};
}
CK_ATTRIBUTE BytesAttribute(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  return CK_ATTRIBUTE{type, const_cast<std::uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())};
}
CK_ATTRIBUTE TextAttribute(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return CK_ATTRIBUTE{type, const_cast<char*>(value.data()), static_cast<CK_ULONG>(value.size())};
}

// Closed or invalid sessions count as removal because a card pulled out takes its sessions with
// it.
bool MeansRemoved(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_HANDLE_INVALID ||
         rv == CKR_SESSION_CLOSED || rv == CKR_TOKEN_NOT_RECOGNIZED || rv == CKR_SLOT_ID_INVALID;
}

std::uint32_t ErrorOf(CK_RV rv) {
  // A module failure is checked first, then removal, so the cases below only see a module that
  // answered and a token that is still there.
  if (rv == CKR_MODULE_FAILED) return csp::kErrorModuleFailed;
  if (MeansRemoved(rv)) return csp::SCARD_W_REMOVED_CARD;
  switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return csp::SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
      return csp::SCARD_W_CHV_BLOCKED;
    case CKR_CANCEL:
    case CKR_FUNCTION_CANCELED:
      return csp::SCARD_W_CANCELLED_BY_USER;
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
    case CKR_ATTRIBUTE_VALUE_INVALID:
    case CKR_TEMPLATE_INCONSISTENT:
    case CKR_FUNCTION_NOT_SUPPORTED:
      return csp::SCARD_E_UNSUPPORTED_FEATURE;
    case CKR_DEVICE_MEMORY:
      return csp::kErrorCarrierFull;
    case CKR_USER_NOT_LOGGED_IN:
      return csp::NTE_PERM;
    default:
      return csp::SCARD_E_UNEXPECTED;
  }
}

std::uint32_t ModuleErrorOf(const TokenSlot& token, CK_RV rv) {
  if (rv == CKR_MODULE_FAILED) {
    const auto fault = token.module->Fault();
    // The detail is set only for CKR_MODULE_FAILED; with no recorded fault it is set to empty
    // text.
    csp::SetLastErrorDetail(fault ? platform::ModuleFaultText(*fault) : std::u16string());
  }
  return ErrorOf(rv);
}

bool TokenGoneAfterSettling(const TokenSlot& token) {
  // The PC/SC service notices a card pulled out a few hundred milliseconds late (it polls its
  // readers); until then the module may still list the token whose card answered no more.
  for (int i = 0; i < 12; ++i) {
    if (!TokenStillPresent(token)) return true;
    if (token.module->Fault()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !TokenStillPresent(token);
}

std::uint32_t OperationErrorOf(const TokenSlot& token, CK_RV rv) {
  // A module fault outweighs whatever code the call returned.
  if (rv == CKR_MODULE_FAILED || token.module->Fault()) return ModuleErrorOf(token, CKR_MODULE_FAILED);
  // A failure that says nothing particular may be a card pulled out mid-command.
  const bool unspecific = rv == CKR_GENERAL_ERROR || rv == CKR_DEVICE_ERROR || rv == CKR_FUNCTION_FAILED;
  // Only failures that say nothing particular pay for the wait; any other code checks presence
  // once.
  if (unspecific ? TokenGoneAfterSettling(token) : !TokenStillPresent(token)) {
    // The module may have failed while presence was being checked.
    if (token.module->Fault()) return ModuleErrorOf(token, CKR_MODULE_FAILED);
    return csp::SCARD_W_REMOVED_CARD;
  }
  return ErrorOf(rv);
}

bool TokenStillPresent(const TokenSlot& token, CK_FLAGS* flags) {
  // The slot list first: modules notice a card pulled out when they list their slots, and
  // may answer token information from what they read before until then.
  const auto slots = carriers::Pkcs11SlotList(token.module->F(), true);
  // A slot missing from the list means the token is gone, even if C_GetTokenInfo would still
  // answer from old data.
  if (std::find(slots.begin(), slots.end(), token.slot) == slots.end()) return false;
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  if (token.module->F().C_GetTokenInfo(token.slot, &info) != CKR_OK) return false;
  // A different serial means another card now sits in the same slot, and this counts as not
  // present.
  if (text::ToUtf8(carriers::Pkcs11FieldText(info.serialNumber, sizeof info.serialNumber)) != token.serial)
    return false;
  // The flags are written only on success; callers read them for PIN state.
  if (flags != nullptr) *flags = info.flags;
  return true;
}

std::vector<std::u16string> ContainerLabels(const TokenSlot& token) {
  std::vector<std::u16string> labels;
  // Read-only and without login, so only objects visible to anyone are found; if no session opens,
  // the result is empty.
  const auto opened = TokenSession::Open(token, false);
  if (!opened) return labels;
  TokenSession& session = **opened;
  // There are four searches (two classes by two key types), public keys first, which fixes the
  // order of the names. A label shared by a key pair appears once, compared with case kept.
  for (const CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
    for (const CK_KEY_TYPE keyType : {CKK_GOSTR3410, CKK_GOSTR3410_512}) {
      const auto objects = session.Find({UlongAttribute(CKA_CLASS, cls), UlongAttribute(CKA_KEY_TYPE, keyType)});
      if (!objects) continue;  // a module that cannot list one kind may still list the others
      for (const CK_OBJECT_HANDLE object : *objects) {
        const auto label = session.Attribute(object, CKA_LABEL);
        // Labels that are absent, empty or not valid UTF-8 are skipped rather than failing the
        // whole list.
        if (!label || label->empty()) continue;
        const auto name = text::Utf8ToUtf16(AsText(*label));
        if (!name || name->empty()) continue;
        if (std::find(labels.begin(), labels.end(), *name) == labels.end()) labels.push_back(*name);
      }
    }
  }
  return labels;
}

}  // namespace orvane::token
