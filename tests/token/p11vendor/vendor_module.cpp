// A PKCS#11 module that behaves like a GOST token vendor's module, for the token provider's
// tests: GOST R 34.10-2012 key pairs of 256 and 512 bits, the vendors' 2012 mechanisms,
// PIN tries, certificates and data objects, and switches for the ways real tokens differ.
// The arithmetic is OpenSSL's gost engine; tokens and their objects live in files.
//
// Folder: the environment variable ORVANE_TEST_P11_VENDOR, read at C_Initialize (unset: no
// slots). When it holds a subfolder named after this module's file (e.g. "librtpkcs11ecp"
// for librtpkcs11ecp.so), that subfolder is used instead, so the two file names of the
// module can show different tokens. Its "config" file (see config.h) describes the slots:
//   slot=<reader name>     one slot per line, in order; slot IDs 100, 101, ...
//   label= serial= model= manufacturer=   token information (serial: the state folder too)
//   pin= (12345678)  so_pin= (87654321)  max_tries= (10)
//   mechanisms=<hex,hex,...>  (default 1200,1201,D4321005,D4321006,D4321008,D4321009,
//                              D4321012,D4321013; 1202 and 1210 work when listed)
//   refuse_hash_params=1   C_GenerateKeyPair with CKA_GOSTR3411_PARAMS in either template
//                          answers CKR_ATTRIBUTE_VALUE_INVALID and creates nothing
//   hide_certificates=1    C_CreateObject of a certificate answers CKR_OK and a handle, but
//                          the certificate is never stored or found
//   protected_path=1       CKF_PROTECTED_AUTHENTICATION_PATH; C_Login with a null PIN acts
//                          as a PIN pad: pinpad=enter (default) succeeds, pinpad=cancel
//                          answers CKR_FUNCTION_CANCELED, pinpad=wrong counts a wrong PIN
//   public_value=66        CKA_VALUE of public keys as the DER OCTET STRING (04 40 ‖ 64
//                          bytes; 04 81 80 ‖ 128 bytes for 512-bit keys) instead of X ‖ Y
//   remove_after=N         the N-th call of C_GenerateKeyPair/C_Sign/C_CreateObject/C_Login
//                          on the token (counted from C_Initialize, size queries included)
//                          finds it pulled out: that call and every later call on its
//                          sessions answer CKR_DEVICE_REMOVED (nothing is stored), the slot
//                          shows no token until C_Finalize
//   total_memory=, free_memory=   memory figures (default 65536, free = total - used)
// Misbehaviour: the environment variable ORVANE_TEST_P11_MISBEHAVE (see Misbehave below).
// Keys before the first slot= line apply to every slot.
//
// State: "token-<serial>/" in the same folder (see token_store.h): remaining PIN tries, the
// next object handle, one file per token object. Object handles start at 1000, session
// handles at 1.
//
// Log: when ORVANE_TEST_P11_VENDOR_LOG names a file, every call appends one line
//   <function>[ <key>=<value>]... rv=0x<hex> module=<file name without .so>
// Numbers are decimal (session, slot, handles, lengths), mechanisms, classes, flags and
// attribute types hexadecimal with "0x" (lower case), OIDs dotted ("-" when absent), e.g.
//   C_OpenSession slot=100 flags=0x6 session=1 rv=0x0 module=librtpkcs11ecp
//   C_Login session=1 user=1 pin=given rv=0x0 module=librtpkcs11ecp
//   C_GenerateKeyPair session=1 mechanism=0xd4321005 params=1.2.643.7.1.2.1.2.1 hash=- public=1000 private=1001 rv=0x0
//   module=... C_SignInit session=1 mechanism=0xd4321006 key=1001 rv=0x0 module=... C_Sign session=1
//   mechanism=0xd4321006 data=64 query=1 rv=0x0 module=... C_CreateObject session=1 class=0x1 token=1 handle=1002
//   rv=0x0 module=... C_CloseSession session=1 rv=0x0 module=...
// Entries the module does not implement log their name and answer CKR_FUNCTION_NOT_SUPPORTED.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "gost_ops.h"
#include "object.h"
#include "token_store.h"

namespace orvane::test::p11vendor {
namespace {

// Values of Cryptoki 2.40 that platform/cryptoki.h does not declare.
constexpr CK_RV CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68;
constexpr CK_RV CKR_SESSION_READ_ONLY_EXISTS = 0xB7;
constexpr CK_RV CKR_SESSION_READ_WRITE_SO_EXISTS = 0xB8;
constexpr CK_RV CKR_USER_ANOTHER_ALREADY_LOGGED_IN = 0x104;
// These state numbers are the ones GetSessionInfo reports.
constexpr CK_STATE CKS_RO_PUBLIC_SESSION = 0;
constexpr CK_STATE CKS_RO_USER_FUNCTIONS = 1;
constexpr CK_STATE CKS_RW_PUBLIC_SESSION = 2;
constexpr CK_STATE CKS_RW_USER_FUNCTIONS = 3;
constexpr CK_STATE CKS_RW_SO_FUNCTIONS = 4;
// These attribute types are declared here so that IsFlagType can require one-byte values for them.
constexpr CK_ATTRIBUTE_TYPE CKA_TRUSTED = 0x86;
constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_CATEGORY = 0x87;
constexpr CK_ATTRIBUTE_TYPE CKA_ENCRYPT = 0x104;
constexpr CK_ATTRIBUTE_TYPE CKA_WRAP = 0x106;
constexpr CK_ATTRIBUTE_TYPE CKA_UNWRAP = 0x107;
constexpr CK_ATTRIBUTE_TYPE CKA_SIGN_RECOVER = 0x109;
constexpr CK_ATTRIBUTE_TYPE CKA_VERIFY_RECOVER = 0x10B;
constexpr CK_ATTRIBUTE_TYPE CKA_COPYABLE = 0x171;
constexpr CK_ATTRIBUTE_TYPE CKA_DESTROYABLE = 0x172;

// A slot ID is 100 plus the token's index in Module::tokens. TokenOfSlot, OpenSession and
// CloseAllSessions all depend on this mapping.
constexpr CK_SLOT_ID kFirstSlot = 100;
// The lowest object handle. Initialize raises each token's counter above this value and above
// every handle it loads.
constexpr CK_OBJECT_HANDLE kFirstObject = 1000;

// ---- Mechanisms and parameter sets ----

enum class Kind { kKeyPair, kSign, kDigest };

// One row of kMechanisms. For a raw signature, digest is null and size is the exact input length
// Sign demands. For hash-and-sign, data of any length is hashed with digest.
struct Mechanism {
  CK_MECHANISM_TYPE type;
  Kind kind;
  CK_KEY_TYPE keyType;  // key pairs and signatures
  CK_ULONG bits;        // key size; 0 for digests
  const char* digest;   // hashed inside (signatures) or the digest itself; null: raw signature
  std::size_t size;     // raw signature: the hash length it takes; digest: its length
};

// Only types in this table get key sizes and usage flags from GetMechanismInfo. A configured type
// missing here is still listed, but Configured refuses to use it. Sign's output is bits / 4 bytes:
// 64 for 256-bit keys and 128 for 512-bit keys.
constexpr Mechanism kMechanisms[] = {
    {CKM_GOSTR3410_KEY_PAIR_GEN, Kind::kKeyPair, CKK_GOSTR3410, 256, nullptr, 0},
    {CKM_GOSTR3410_512_KEY_PAIR_GEN, Kind::kKeyPair, CKK_GOSTR3410_512, 512, nullptr, 0},
    {CKM_GOSTR3410, Kind::kSign, CKK_GOSTR3410, 256, nullptr, 32},
    {CKM_GOSTR3410_512, Kind::kSign, CKK_GOSTR3410_512, 512, nullptr, 64},
    {CKM_GOSTR3410_WITH_GOSTR3411, Kind::kSign, CKK_GOSTR3410, 256, "md_gost94", 0},
    {CKM_GOSTR3410_WITH_GOSTR3411_12_256, Kind::kSign, CKK_GOSTR3410, 256, "md_gost12_256", 0},
    {CKM_GOSTR3410_WITH_GOSTR3411_12_512, Kind::kSign, CKK_GOSTR3410_512, 512, "md_gost12_512", 0},
    {CKM_GOSTR3411, Kind::kDigest, 0, 0, "md_gost94", 32},
    {CKM_GOSTR3411_12_256, Kind::kDigest, 0, 0, "md_gost12_256", 32},
    {CKM_GOSTR3411_12_512, Kind::kDigest, 0, 0, "md_gost12_512", 64},
};

// A linear search; unknown types give nullptr.
const Mechanism* FindMechanism(CK_MECHANISM_TYPE type) {
  for (const Mechanism& m : kMechanisms)
    if (m.type == type) return &m;
  return nullptr;
}

// CryptoPro A/B/C, XchA/XchB, tc26 256-A; tc26 512 A/B/C; Streebog 256/512, GOST R 34.11-94.
constexpr const char* kParamSets256[] = {"1.2.643.2.2.35.1", "1.2.643.2.2.35.2", "1.2.643.2.2.35.3",
                                         "1.2.643.2.2.36.0", "1.2.643.2.2.36.1", "1.2.643.7.1.2.1.1.1"};
// GenerateKeyPairCall accepts a parameter OID only if its dotted text is listed for the
// mechanism's key size.
constexpr const char* kParamSets512[] = {"1.2.643.7.1.2.1.2.1", "1.2.643.7.1.2.1.2.2", "1.2.643.7.1.2.1.2.3"};
// An optional CKA_GOSTR3411_PARAMS must be one of these; any other value answers
// CKR_ATTRIBUTE_VALUE_INVALID.
constexpr const char* kHashParamSets[] = {"1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3", "1.2.643.2.2.30.1"};

// Compares dotted strings exactly, so the text that OidText produces must match an entry character
// for character.
template <std::size_t N>
bool Listed(const char* const (&list)[N], const std::string& oid) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* item) { return oid == item; });
}

// ---- The call log ----

// This module's file name without ".so", found through the dynamic linker.
const std::string& ModuleName() {
  // Computed once. The anchor lies inside this shared object, so dladdr names this module's file
  // and not the host program.
  static const std::string name = [] {
    static const char anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return std::string("unknown");
    return std::filesystem::path(info.dli_fname).stem().string();
  }();
  return name;
}

// Lets unique_ptr close a FILE when the log line has been written.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Collects " key=value" pairs after the entry name, in the order the entry adds them. Write then
// appends rv and module and writes the whole line.
class Call {
 public:
  explicit Call(const char* name) : line_(name) {}

  void Dec(const char* key, unsigned long value) { Add(key, std::to_string(value)); }
  void Hex(const char* key, unsigned long value) {
    char text[24];
    // For example, 0xD4321005 becomes "0xd4321005".
    std::snprintf(text, sizeof text, "0x%lx", value);
    Add(key, text);
  }
  void Text(const char* key, const std::string& value) { Add(key, value); }

  // The log path is read again on every call, so setting or clearing the variable between calls
  // takes effect at once. The file is opened in append mode each time.
  void Write(CK_RV rv) noexcept {
    try {
      const char* path = std::getenv("ORVANE_TEST_P11_VENDOR_LOG");
      if (path == nullptr || *path == '\0') return;
      Hex("rv", rv);
      Add("module", ModuleName());
      line_ += '\n';
      if (FilePtr f{std::fopen(path, "a")}) std::fputs(line_.c_str(), f.get());
    } catch (...) {
      // The log is a test aid; a failure to write it never changes the call's answer.
    }
  }

 private:
  void Add(const char* key, const std::string& value) {
    line_ += ' ';
    line_ += key;
    line_ += '=';
    line_ += value;
  }

  std::string line_;
};

// ---- State ----

enum class Login { kNone, kUser, kSo };

// Login is kept per token, so a login through one session applies to every session on that token.
// present becomes false only through Remove. objects holds both token and session objects; owner
// tells them apart.
struct Token {
  TokenConfig config;
  CK_SLOT_ID slot = 0;
  TokenStore store;
  bool present = true;
  CK_ULONG countedCalls = 0;
  Login login = Login::kNone;
  CK_ULONG triesLeft = 0;
  CK_OBJECT_HANDLE nextHandle = kFirstObject;
  std::map<CK_OBJECT_HANDLE, Object> objects;  // token objects and session objects
};

// The handles are fixed when C_FindObjectsInit runs, and next is how far C_FindObjects has got
// through them.
struct FindOperation {
  std::vector<CK_OBJECT_HANDLE> found;
  std::size_t next = 0;
};

// Holds the key's handle and not the object, so Sign looks the key up again and notices if it was
// destroyed or hidden.
struct SignOperation {
  const Mechanism* mechanism;
  CK_OBJECT_HANDLE key;
};

// token is an index into Module::tokens. find, sign and digest are independent, so one session can
// have one of each active at the same time.
struct Session {
  std::size_t token = 0;
  CK_FLAGS flags = 0;
  std::optional<FindOperation> find;
  std::optional<SignOperation> sign;
  const Mechanism* digest = nullptr;
};

// Session handles count up from 1 and are not reused while the module stays initialized.
struct Module {
  EnginePtr engine;
  std::vector<Token> tokens;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  CK_SESSION_HANDLE nextSession = 1;
};

// Between C_Initialize and C_Finalize. A host that exits without C_Finalize leaves the
// engine reference alone: OpenSSL's own exit handler may already have freed the engine.
struct ModuleHolder {
  std::unique_ptr<Module> module;
  // Only a host that exits without C_Finalize reaches this with a module. C_Finalize resets the
  // module itself, so the engine goes through its normal deleter there.
  ~ModuleHolder() {
    if (module) (void)module->engine.release();
  }
};

// Every entry point takes this mutex in Run, so calls never run concurrently.
std::mutex g_mutex;
ModuleHolder g_holder;

// ORVANE_TEST_P11_MISBEHAVE=<entry>:<how> makes one entry misbehave as a broken vendor
// module does: "crash" (a segmentation fault), "abort", "exit" (the process ends with status
// 3) or "hang" (no answer, ever).
void Misbehave(const char* name) {
  // Acts only on an exact entry-name match, for example "C_Sign:hang". An unknown <how> does
  // nothing.
  const char* setting = std::getenv("ORVANE_TEST_P11_MISBEHAVE");
  if (setting == nullptr) return;
  const std::string_view s(setting);
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || s.substr(0, colon) != name) return;
  const auto how = s.substr(colon + 1);
  if (how == "crash") std::raise(SIGSEGV);
  if (how == "abort") std::abort();
  if (how == "exit") std::_Exit(3);
  if (how == "hang") {
    // pause inside a loop: a signal that returns from pause does not end the hang.
    for (;;) pause();
  }
}

// Runs one entry point under the module's lock, turns exceptions into return values and
// logs the call.
template <typename Body>
CK_RV Run(const char* name, Body&& body) noexcept {
  // Called before the lock is taken, so a hanging entry does not block other threads' calls.
  Misbehave(name);
  try {
    std::lock_guard lock(g_mutex);
    Call call(name);
    CK_RV rv = CKR_GENERAL_ERROR;
    try {
      rv = body(call);
    } catch (const std::bad_alloc&) {
      rv = CKR_HOST_MEMORY;
    } catch (...) {
      rv = CKR_GENERAL_ERROR;
    }
    // Logged after the body, so every line carries the final rv, failures included.
    call.Write(rv);
    return rv;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// Null before C_Initialize and after C_Finalize.
Module* Loaded() {
  return g_holder.module.get();
}

// The check against kFirstSlot comes first, so the unsigned subtraction cannot wrap. With two
// tokens, slot 102 gives 2 >= 2, which is nullptr.
Token* TokenOfSlot(Module& module, CK_SLOT_ID slot) {
  if (slot < kFirstSlot || slot - kFirstSlot >= module.tokens.size()) return nullptr;
  return &module.tokens[slot - kFirstSlot];
}

// On CKR_DEVICE_REMOVED the session and token are still set; CloseSession relies on that to close
// sessions of a pulled token.
CK_RV Lookup(CK_SESSION_HANDLE handle, Session*& session, Token*& token) {
  Module* module = Loaded();
  if (module == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const auto it = module->sessions.find(handle);
  if (it == module->sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  session = &it->second;
  token = &module->tokens[it->second.token];
  return token->present ? CKR_OK : CKR_DEVICE_REMOVED;
}

// The token is pulled out: its login and session objects are gone, its sessions stay
// (every call on them answers CKR_DEVICE_REMOVED) until they are closed.
void Remove(Module& module, Token& token) {
  // Nothing sets present back to true, so the token stays out until C_Finalize. Token objects stay
  // in memory and in their files.
  token.present = false;
  token.login = Login::kNone;
  for (auto& [handle, session] : module.sessions) {
    if (&module.tokens[session.token] != &token) continue;
    session.find.reset();
    session.sign.reset();
    session.digest = nullptr;
  }
  // Only session objects are dropped here; objects with CKA_TOKEN true survive.
  std::erase_if(token.objects, [](const auto& entry) { return !entry.second.OnToken(); });
}

// Counts a call that remove_after looks at; CKR_DEVICE_REMOVED when it is the one.
CK_RV Counted(Token& token) {
  // removeAfter 0 turns counting off. With remove_after=3, the first two counted calls pass, and
  // the third raises the count to 3 and pulls the token. Later calls stop at Lookup with
  // CKR_DEVICE_REMOVED and are no longer counted.
  if (token.config.removeAfter == 0) return CKR_OK;
  if (++token.countedCalls < token.config.removeAfter) return CKR_OK;
  // Loaded() is non-null here because the token was reached through Lookup.
  Remove(*Loaded(), token);
  return CKR_DEVICE_REMOVED;
}

// Private objects are visible only to a user login; an SO login does not show them.
bool Visible(const Token& token, const Object& object) {
  return !object.Private() || token.login == Login::kUser;
}

// The type must be in the token's configured list and also a known mechanism of the requested
// kind. A digest type passed to SignInit therefore answers CKR_MECHANISM_INVALID.
const Mechanism* Configured(const Token& token, CK_MECHANISM_TYPE type, Kind kind) {
  const auto& list = token.config.mechanisms;
  if (std::find(list.begin(), list.end(), type) == list.end()) return nullptr;
  const Mechanism* mechanism = FindMechanism(type);
  return mechanism != nullptr && mechanism->kind == kind ? mechanism : nullptr;
}

// With maxTries 10: 9 tries left gives COUNT_LOW, 1 left gives COUNT_LOW and FINAL_TRY, and 0
// gives only PIN_LOCKED.
CK_FLAGS TokenFlags(const Token& token) {
  CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  if (token.config.protectedPath) flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  if (token.triesLeft == 0) {
    flags |= CKF_USER_PIN_LOCKED;
  } else {
    if (token.triesLeft < token.config.maxTries) flags |= CKF_USER_PIN_COUNT_LOW;
    if (token.triesLeft == 1) flags |= CKF_USER_PIN_FINAL_TRY;
  }
  return flags;
}

// Counts only objects on the token, adding the private-key bytes and the value bytes of each
// attribute. Attribute types and files themselves are not counted.
CK_ULONG UsedMemory(const Token& token) {
  CK_ULONG used = 0;
  for (const auto& [handle, object] : token.objects) {
    if (!object.OnToken()) continue;
    used += object.privateKey.size();
    for (const auto& [type, value] : object.attributes) used += value.size();
  }
  return used;
}

// Blank-padded fixed-length field, cut at a UTF-8 character boundary.
void Pad(CK_UTF8CHAR* field, std::size_t size, const std::string& value) {
  std::size_t length = std::min(size, value.size());
  if (length < value.size())
    while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
  std::memset(field, ' ', size);
  std::memcpy(field, value.data(), length);
}

// Used for the log when a parameter value is not an OID OidText can render.
std::string HexText(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// ---- Templates and attributes ----

using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// Attributes that must be exactly one CK_BBOOL byte; ReadTemplate rejects any other length.
bool IsFlagType(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_TRUSTED:
    case CKA_SENSITIVE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_DERIVE:
    case CKA_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
    case CKA_COPYABLE:
    case CKA_DESTROYABLE:
      return true;
    default:
      return false;
  }
}

// Attributes that must be exactly sizeof(CK_ULONG) bytes long.
bool IsNumberType(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_CERTIFICATE_TYPE || type == CKA_CERTIFICATE_CATEGORY;
}

// A null pValue with length 0 is stored as an empty value, but for flag and number types the
// length check refuses it. A type given twice answers CKR_TEMPLATE_INCONSISTENT. On error, out
// keeps the entries read so far.
CK_RV ReadTemplate(const CK_ATTRIBUTE* templ, CK_ULONG count, Attributes& out) {
  if (count > 0 && templ == nullptr) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = templ[i];
    if (a.pValue == nullptr && a.ulValueLen > 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (IsFlagType(a.type) && a.ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (IsNumberType(a.type) && a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (out.count(a.type) != 0) return CKR_TEMPLATE_INCONSISTENT;
    const auto* p = static_cast<const unsigned char*>(a.pValue);
    out[a.type] = a.ulValueLen > 0 ? Bytes(p, p + a.ulValueLen) : Bytes{};
  }
  return CKR_OK;
}

// at(0) throws on an empty value, and Run turns that into CKR_GENERAL_ERROR. It is only called for
// flag types, which ReadTemplate has already checked.
bool FlagOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type, bool fallback) {
  const auto it = attributes.find(type);
  return it == attributes.end() ? fallback : it->second.at(0) != CK_FALSE;
}

std::optional<CK_ULONG> NumberOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type) {
  const auto it = attributes.find(type);
  if (it == attributes.end() || it->second.size() != sizeof(CK_ULONG)) return std::nullopt;
  CK_ULONG value = 0;
  std::memcpy(&value, it->second.data(), sizeof value);
  return value;
}

// The three answers Show gives: a value, a value that is withheld, or no such attribute.
enum class Reveal { kValue, kSensitive, kAbsent };

struct Shown {
  Reveal reveal = Reveal::kAbsent;
  Bytes value;
};

// An attribute as the application sees it.
Shown Show(const Token& token, const Object& object, CK_ATTRIBUTE_TYPE type) {
  // An object without a class is treated as CKO_DATA.
  const CK_ULONG objectClass = object.Number(CKA_CLASS).value_or(CKO_DATA);
  if (type == CKA_VALUE && objectClass == CKO_PRIVATE_KEY) {
    // CKA_SENSITIVE defaults to true and CKA_EXTRACTABLE to false, so the scalar is revealed only
    // when both are set the other way. Key material that PrivateScalar cannot read is reported as
    // absent.
    if (object.Flag(CKA_SENSITIVE, true) || !object.Flag(CKA_EXTRACTABLE, false)) return {Reveal::kSensitive, {}};
    std::optional<Bytes> scalar = PrivateScalar(object.privateKey);
    if (!scalar) return {};
    return {Reveal::kValue, std::move(*scalar)};
  }
  const auto it = object.attributes.find(type);
  if (it == object.attributes.end()) return {};
  // A 64-byte X ‖ Y gives 04 40 ‖ 64 bytes, and 128 bytes give 04 81 80 ‖ 128 bytes. Searches go
  // through Show too, so with this switch a CKA_VALUE search matches only the wrapped form.
  if (type == CKA_VALUE && objectClass == CKO_PUBLIC_KEY && token.config.wrappedPublicValue) {
    // The DER OCTET STRING around X ‖ Y, as some vendors' modules hand it out.
    const Bytes& xy = it->second;
    Bytes wrapped{0x04};
    if (xy.size() >= 0x80) wrapped.push_back(0x81);
    wrapped.push_back(static_cast<unsigned char>(xy.size()));
    wrapped.insert(wrapped.end(), xy.begin(), xy.end());
    return {Reveal::kValue, std::move(wrapped)};
  }
  return {Reveal::kValue, it->second};
}

// The new counter is persisted before the in-memory one advances. When the write fails, nextHandle
// stays unchanged and the call answers CKR_DEVICE_ERROR. Session objects use the same counter, so
// their handles are not reused after a restart either.
CK_RV AllocateHandle(Token& token, CK_OBJECT_HANDLE& handle) {
  handle = token.nextHandle;
  if (!token.store.SetNextHandle(handle + 1)) return CKR_DEVICE_ERROR;
  ++token.nextHandle;
  return CKR_OK;
}

// The dotted OID of a GOST parameter attribute for the log: "-" when absent.
std::string ParamText(const Attributes& first, const Attributes& second, CK_ATTRIBUTE_TYPE type) {
  const Bytes* value = nullptr;
  if (const auto it = first.find(type); it != first.end())
    value = &it->second;
  else if (const auto other = second.find(type); other != second.end())
    value = &other->second;
  if (value == nullptr) return "-";
  if (std::optional<std::string> text = OidText(*value)) return *text;
  return "hex:" + HexText(*value);
}

// ---- Entry points ----

CK_RV NotInitialized(Module*& module) {
  module = Loaded();
  return module == nullptr ? CKR_CRYPTOKI_NOT_INITIALIZED : CKR_OK;
}

// Every character other than letters, digits, '-' and '_' becomes '_': serial "A1 B/2" gives
// "token-A1_B_2".
std::string SerialFolderName(const std::string& serial) {
  std::string name = "token-";
  for (char c : serial) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  return name;
}

CK_RV Initialize(void* initArgs) noexcept {
  return Run("C_Initialize", [&](Call& call) -> CK_RV {
    if (Loaded() != nullptr) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (initArgs != nullptr) {
      const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
      call.Hex("flags", args->flags);
      // Mutex callbacks must be given all four or none. When they are given, they are still not
      // used.
      if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
      const int callbacks = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                            (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
      if (callbacks != 0 && callbacks != 4) return CKR_ARGUMENTS_BAD;
      // With or without the application's callbacks, the module's own mutex does the work.
    }
    // The module is built locally and published only at the end. A failed engine load leaves the
    // module uninitialized, so C_Initialize can be called again.
    auto module = std::make_unique<Module>();
    module->engine = LoadGostEngine();
    if (!module->engine) {
      std::fprintf(stderr, "%s: the gost engine of OpenSSL cannot be loaded\n", ModuleName().c_str());
      return CKR_GENERAL_ERROR;
    }
    const char* env = std::getenv("ORVANE_TEST_P11_VENDOR");
    if (env != nullptr && *env != '\0') {
      std::filesystem::path folder = env;
      std::error_code ec;
      // The module-named subfolder wins when it exists, and the config and every token folder are
      // then read from it.
      if (std::filesystem::is_directory(folder / ModuleName(), ec)) folder /= ModuleName();
      ModuleConfig config = ReadConfig(folder / "config");
      // Problems in the config are reported on stderr but do not fail C_Initialize.
      for (const std::string& problem : config.problems)
        std::fprintf(stderr, "%s: %s: %s\n", ModuleName().c_str(), (folder / "config").c_str(), problem.c_str());
      for (std::size_t i = 0; i < config.tokens.size(); ++i) {
        Token token;
        token.config = std::move(config.tokens[i]);
        // A token without a serial gets its one-based index: the first becomes "00000001".
        if (token.config.serial.empty()) {
          char serial[24];
          std::snprintf(serial, sizeof serial, "%08zu", i + 1);
          token.config.serial = serial;
        }
        token.slot = kFirstSlot + i;
        token.store = TokenStore(folder / SerialFolderName(token.config.serial));
        // A stored count above the configured maximum is clamped: 15 stored with max_tries 10
        // gives 10. A missing file gives the maximum.
        token.triesLeft = std::min(token.store.Tries().value_or(token.config.maxTries), token.config.maxTries);
        // nextHandle ends up as the largest of the stored counter, 1000, and one past the highest
        // loaded handle.
        token.nextHandle = std::max(token.store.NextHandle().value_or(kFirstObject), kFirstObject);
        for (Object& object : token.store.Load()) {
          token.nextHandle = std::max(token.nextHandle, object.handle + 1);
          token.objects.emplace(object.handle, std::move(object));
        }
        module->tokens.push_back(std::move(token));
      }
    }
    call.Dec("slots", module->tokens.size());
    g_holder.module = std::move(module);
    return CKR_OK;
  });
}

CK_RV Finalize(void* reserved) noexcept {
  return Run("C_Finalize", [&](Call&) -> CK_RV {
    if (Loaded() == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    // Destroys the whole Module: its tokens, sessions and session objects. Token objects remain
    // only in their files.
    g_holder.module.reset();
    return CKR_OK;
  });
}

// The two environment variables are read on every call, so tests can change what the module
// reports without reinitializing.
CK_RV GetInfo(CK_INFO* info) noexcept {
  return Run("C_GetInfo", [&](Call&) -> CK_RV {
    if (Loaded() == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_INFO{};
    info->cryptokiVersion = {2, 20};
    // ORVANE_TEST_P11_VENDOR_MAKER: the maker the module says it is (a vendor's name).
    const char* maker = std::getenv("ORVANE_TEST_P11_VENDOR_MAKER");
    Pad(info->manufacturerID, sizeof info->manufacturerID, maker != nullptr ? maker : "Orvane tests");
    info->flags = 0;
    // ORVANE_TEST_P11_VENDOR_DESCRIPTION: the library description it gives instead of its own.
    const char* description = std::getenv("ORVANE_TEST_P11_VENDOR_DESCRIPTION");
    Pad(info->libraryDescription, sizeof info->libraryDescription,
        description != nullptr ? description : "GOST token test module");
    info->libraryVersion = {1, 0};
    return CKR_OK;
  });
}

// The usual two-step size protocol: a null list asks for the count, and a short buffer answers
// CKR_BUFFER_TOO_SMALL with the needed count. With tokenPresent false, removed tokens are listed
// too.
CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) noexcept {
  return Run("C_GetSlotList", [&](Call& call) -> CK_RV {
    call.Dec("present", tokenPresent);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> slots;
    for (const Token& token : module->tokens)
      if (tokenPresent == CK_FALSE || token.present) slots.push_back(token.slot);
    call.Dec("count", slots.size());
    if (list == nullptr) {
      *count = slots.size();
      return CKR_OK;
    }
    if (*count < slots.size()) {
      *count = slots.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(slots.begin(), slots.end(), list);
    *count = slots.size();
    return CKR_OK;
  });
}

// This does not check present, so a pulled token's slot still answers, with CKF_TOKEN_PRESENT
// cleared.
CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) noexcept {
  return Run("C_GetSlotInfo", [&](Call& call) -> CK_RV {
    call.Dec("slot", slot);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    const Token* token = TokenOfSlot(*module, slot);
    if (token == nullptr) return CKR_SLOT_ID_INVALID;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_SLOT_INFO{};
    Pad(info->slotDescription, sizeof info->slotDescription, token->config.description);
    Pad(info->manufacturerID, sizeof info->manufacturerID, "Orvane tests");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (token->present ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
  });
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) noexcept {
  return Run("C_GetTokenInfo", [&](Call& call) -> CK_RV {
    call.Dec("slot", slot);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    const Token* token = TokenOfSlot(*module, slot);
    if (token == nullptr) return CKR_SLOT_ID_INVALID;
    if (!token->present) return CKR_TOKEN_NOT_PRESENT;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_TOKEN_INFO{};
    const TokenConfig& config = token->config;
    Pad(info->label, sizeof info->label, config.label);
    Pad(info->manufacturerID, sizeof info->manufacturerID, config.manufacturer);
    Pad(info->model, sizeof info->model, config.model);
    Pad(info->serialNumber, sizeof info->serialNumber, config.serial);
    info->flags = TokenFlags(*token);
    call.Hex("flags", info->flags);
    // Counts the open sessions on this token by comparing the Token each session's index points
    // to.
    CK_ULONG sessions = 0;
    CK_ULONG rwSessions = 0;
    for (const auto& [handle, session] : module->sessions) {
      if (&module->tokens[session.token] != token) continue;
      ++sessions;
      if ((session.flags & CKF_RW_SESSION) != 0) ++rwSessions;
    }
    info->ulMaxSessionCount = 0;  // CK_EFFECTIVELY_INFINITE
    info->ulSessionCount = sessions;
    info->ulMaxRwSessionCount = 0;
    info->ulRwSessionCount = rwSessions;
    info->ulMaxPinLen = 32;
    info->ulMinPinLen = 4;
    const CK_ULONG used = UsedMemory(*token);
    info->ulTotalPublicMemory = config.totalMemory;
    // Unless free_memory is set: total 65536 with 1000 bytes used gives 64536 free, and usage
    // above the total gives 0.
    info->ulFreePublicMemory =
        config.freeMemorySet ? config.freeMemory : (used < config.totalMemory ? config.totalMemory - used : 0);
    info->ulTotalPrivateMemory = info->ulTotalPublicMemory;
    info->ulFreePrivateMemory = info->ulFreePublicMemory;
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    // An empty string pads to all blanks, because the token reports no clock.
    Pad(info->utcTime, sizeof info->utcTime, "");
    return CKR_OK;
  });
}

// Mechanisms are reported in config order, with the same size protocol as C_GetSlotList.
CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) noexcept {
  return Run("C_GetMechanismList", [&](Call& call) -> CK_RV {
    call.Dec("slot", slot);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    const Token* token = TokenOfSlot(*module, slot);
    if (token == nullptr) return CKR_SLOT_ID_INVALID;
    if (!token->present) return CKR_TOKEN_NOT_PRESENT;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    const auto& mechanisms = token->config.mechanisms;
    if (list == nullptr) {
      *count = mechanisms.size();
      return CKR_OK;
    }
    if (*count < mechanisms.size()) {
      *count = mechanisms.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(mechanisms.begin(), mechanisms.end(), list);
    *count = mechanisms.size();
    return CKR_OK;
  });
}

// A type that is configured but missing from kMechanisms answers CKR_OK with key sizes 0 and only
// CKF_HW.
CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) noexcept {
  return Run("C_GetMechanismInfo", [&](Call& call) -> CK_RV {
    call.Dec("slot", slot);
    call.Hex("mechanism", type);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    const Token* token = TokenOfSlot(*module, slot);
    if (token == nullptr) return CKR_SLOT_ID_INVALID;
    if (!token->present) return CKR_TOKEN_NOT_PRESENT;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    const auto& list = token->config.mechanisms;
    if (std::find(list.begin(), list.end(), type) == list.end()) return CKR_MECHANISM_INVALID;
    *info = CK_MECHANISM_INFO{0, 0, CKF_HW};
    if (const Mechanism* m = FindMechanism(type)) {
      info->ulMinKeySize = m->bits;
      info->ulMaxKeySize = m->bits;
      switch (m->kind) {
        case Kind::kKeyPair:
          info->flags |= CKF_GENERATE_KEY_PAIR;
          break;
        case Kind::kSign:
          info->flags |= CKF_SIGN | CKF_VERIFY;
          break;
        case Kind::kDigest:
          info->flags |= CKF_DIGEST;
          break;
      }
    }
    return CKR_OK;
  });
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* handle) noexcept {
  return Run("C_OpenSession", [&](Call& call) -> CK_RV {
    call.Dec("slot", slot);
    call.Hex("flags", flags);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    Token* token = TokenOfSlot(*module, slot);
    if (token == nullptr) return CKR_SLOT_ID_INVALID;
    if (!token->present) return CKR_TOKEN_NOT_PRESENT;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (handle == nullptr) return CKR_ARGUMENTS_BAD;
    // While the SO is logged in, only read-write sessions may be opened.
    if (token->login == Login::kSo && (flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    Session session;
    session.token = slot - kFirstSlot;
    // Only the RW and serial bits are kept, so other flags never show up in C_GetSessionInfo.
    session.flags = flags & (CKF_RW_SESSION | CKF_SERIAL_SESSION);
    *handle = module->nextSession++;
    module->sessions.emplace(*handle, std::move(session));
    call.Dec("session", *handle);
    return CKR_OK;
  });
}

// Closes one session: its session objects go, and the token's login ends with its last
// session.
void CloseOne(Module& module, CK_SESSION_HANDLE handle) {
  // Does nothing for an unknown handle. Any find, sign or digest operation goes away with the
  // Session.
  const auto it = module.sessions.find(handle);
  if (it == module.sessions.end()) return;
  const std::size_t index = it->second.token;
  module.sessions.erase(it);
  Token& token = module.tokens[index];
  // Only session objects created through this session go; those of the token's other sessions
  // stay.
  std::erase_if(token.objects, [&](const auto& entry) { return entry.second.owner == handle; });
  // Searches by index after the erase, so the login ends only when no other session on this token
  // remains.
  const bool last = std::none_of(module.sessions.begin(), module.sessions.end(),
                                 [&](const auto& entry) { return entry.second.token == index; });
  if (last) token.login = Login::kNone;
}

CK_RV CloseSession(CK_SESSION_HANDLE handle) noexcept {
  return Run("C_CloseSession", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    const CK_RV rv = Lookup(handle, session, token);
    // A pulled token's session is still closed, and its CKR_DEVICE_REMOVED is returned after
    // closing.
    if (rv != CKR_OK && rv != CKR_DEVICE_REMOVED) return rv;
    CloseOne(*Loaded(), handle);
    return rv;
  });
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) noexcept {
  return Run("C_CloseAllSessions", [&](Call& call) -> CK_RV {
    call.Dec("slot", slot);
    Module* module = nullptr;
    if (const CK_RV rv = NotInitialized(module)) return rv;
    if (TokenOfSlot(*module, slot) == nullptr) return CKR_SLOT_ID_INVALID;
    // Handles are collected first, because CloseOne erases from the map that is being iterated.
    // Works on pulled tokens too, since there is no present check.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& [handle, session] : module->sessions)
      if (session.token == slot - kFirstSlot) handles.push_back(handle);
    for (CK_SESSION_HANDLE handle : handles) CloseOne(*module, handle);
    call.Dec("closed", handles.size());
    return CKR_OK;
  });
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) noexcept {
  return Run("C_GetSessionInfo", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    // The state is derived on every call from the token-wide login and this session's RW flag. An
    // SO login is always reported as RW, because OpenSession and LoginCall keep read-only sessions
    // out of it.
    const bool rw = (session->flags & CKF_RW_SESSION) != 0;
    info->slotID = token->slot;
    info->flags = session->flags;
    info->ulDeviceError = 0;
    switch (token->login) {
      case Login::kNone:
        info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        break;
      case Login::kUser:
        info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        break;
      case Login::kSo:
        info->state = CKS_RW_SO_FUNCTIONS;
        break;
    }
    call.Dec("state", info->state);
    return CKR_OK;
  });
}

CK_RV LoginCall(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLength) noexcept {
  return Run("C_Login", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    call.Dec("user", user);
    call.Text("pin", pin == nullptr ? "null" : "given");
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    // Counted runs before any argument check, so even a call with an invalid user type counts
    // toward remove_after.
    if (const CK_RV rv = Counted(*token)) return rv;
    if (user != CKU_USER && user != CKU_SO) return CKR_USER_TYPE_INVALID;
    const Login wanted = user == CKU_USER ? Login::kUser : Login::kSo;
    if (token->login == wanted) return CKR_USER_ALREADY_LOGGED_IN;
    if (token->login != Login::kNone) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (wanted == Login::kSo) {
      const Module& module = *Loaded();
      for (const auto& [h, s] : module.sessions)
        if (&module.tokens[s.token] == token && (s.flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY_EXISTS;
    }
    // Only the user PIN has a try counter; SO logins are neither counted nor locked.
    if (wanted == Login::kUser && token->triesLeft == 0) return CKR_PIN_LOCKED;

    bool right = false;
    if (pin == nullptr) {
      // A null PIN is accepted only with protected_path; otherwise it answers CKR_ARGUMENTS_BAD.
      if (!token->config.protectedPath) return CKR_ARGUMENTS_BAD;
      // The PIN pad: the holder enters the PIN, cancels, or enters a wrong one.
      if (token->config.pinPad == PinPad::kCancel) return CKR_FUNCTION_CANCELED;
      right = token->config.pinPad == PinPad::kEnter;
    } else {
      const std::string& expected = wanted == Login::kUser ? token->config.pin : token->config.soPin;
      // The PIN is compared byte for byte over exactly pinLength bytes, so a trailing NUL counted
      // in the length makes it wrong.
      right = std::string(reinterpret_cast<const char*>(pin), pinLength) == expected;
    }
    if (wanted == Login::kSo) {
      // A wrong SO PIN answers CKR_PIN_INCORRECT without touching any counter.
      if (!right) return CKR_PIN_INCORRECT;
      token->login = Login::kSo;
      return CKR_OK;
    }
    // With max_tries 10 and 10 left, a wrong PIN stores 9, and a right one resets to 10. Nothing
    // is written when the value does not change. triesLeft cannot be 0 here, because the lock
    // check above returns first.
    const CK_ULONG tries = right ? token->config.maxTries : token->triesLeft - 1;
    if (tries != token->triesLeft) {
      // The file is written before memory, so a failed write leaves both the stored and the
      // in-memory count as they were.
      if (!token->store.SetTries(tries)) return CKR_DEVICE_ERROR;
      token->triesLeft = tries;
    }
    call.Dec("tries", tries);
    if (!right) return CKR_PIN_INCORRECT;
    token->login = Login::kUser;
    return CKR_OK;
  });
}

CK_RV Logout(CK_SESSION_HANDLE handle) noexcept {
  return Run("C_Logout", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (token->login == Login::kNone) return CKR_USER_NOT_LOGGED_IN;
    // Logout works from any session on the token, and active operations in other sessions are left
    // as they are.
    token->login = Login::kNone;
    return CKR_OK;
  });
}

CK_RV CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE* object) noexcept {
  return Run("C_CreateObject", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Attributes attributes;
    // The template is read before the session is looked up, so the log shows class and token even
    // for calls that fail. Its error is reported only after the session, remove_after and pointer
    // checks.
    const CK_RV templateRv = ReadTemplate(templ, count, attributes);
    const std::optional<CK_ULONG> objectClass = NumberOf(attributes, CKA_CLASS);
    if (objectClass) call.Hex("class", *objectClass);
    const bool onToken = FlagOf(attributes, CKA_TOKEN, false);
    call.Dec("token", onToken);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (const CK_RV rv = Counted(*token)) return rv;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (templateRv != CKR_OK) return templateRv;
    if (!objectClass) return CKR_TEMPLATE_INCOMPLETE;
    // Only data objects and certificates can be created; keys come only from C_GenerateKeyPair.
    if (*objectClass != CKO_DATA && *objectClass != CKO_CERTIFICATE) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (onToken && (session->flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;
    if (FlagOf(attributes, CKA_PRIVATE, false) && token->login != Login::kUser) return CKR_USER_NOT_LOGGED_IN;
    if (*objectClass == CKO_CERTIFICATE) {
      const CK_ULONG type = NumberOf(attributes, CKA_CERTIFICATE_TYPE).value_or(CKC_X_509);
      if (type != CKC_X_509) return CKR_ATTRIBUTE_VALUE_INVALID;
      if (attributes.count(CKA_VALUE) == 0) return CKR_TEMPLATE_INCOMPLETE;
      // emplace does not overwrite, so values from the template win and these only fill gaps.
      attributes.emplace(CKA_CERTIFICATE_TYPE, NumberBytes(CKC_X_509));
      attributes.emplace(CKA_ID, Bytes{});
    }
    attributes.emplace(CKA_TOKEN, FlagBytes(false));
    attributes.emplace(CKA_PRIVATE, FlagBytes(false));
    attributes.emplace(CKA_MODIFIABLE, FlagBytes(true));
    attributes.emplace(CKA_LABEL, Bytes{});

    Object created;
    // The handle is allocated, and persisted, before the hide_certificates check, so a hidden
    // certificate still uses up a handle.
    if (const CK_RV rv = AllocateHandle(*token, created.handle)) return rv;
    call.Dec("handle", created.handle);
    *object = created.handle;
    // A module that writes certificates it cannot read back: the handle is all there is.
    if (*objectClass == CKO_CERTIFICATE && token->config.hideCertificates) return CKR_OK;
    created.attributes = std::move(attributes);
    // A token object is saved before it goes into memory, so a failed save leaves no trace. A
    // session object is tied to the creating session and goes when that session closes.
    if (onToken) {
      if (!token->store.Save(created)) return CKR_DEVICE_ERROR;
    } else {
      created.owner = handle;
    }
    token->objects.emplace(created.handle, std::move(created));
    return CKR_OK;
  });
}

CK_RV DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) noexcept {
  return Run("C_DestroyObject", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    call.Dec("object", object);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    const auto it = token->objects.find(object);
    // An invisible private object answers as though the handle did not exist.
    if (it == token->objects.end() || !Visible(*token, it->second)) return CKR_OBJECT_HANDLE_INVALID;
    if (it->second.OnToken()) {
      // Read-only sessions can destroy session objects but not token objects. The file is erased
      // before the map entry, so a failed erase keeps the object.
      if ((session->flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;
      if (!token->store.Erase(object)) return CKR_DEVICE_ERROR;
    }
    token->objects.erase(it);
    return CKR_OK;
  });
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                        CK_ULONG count) noexcept {
  return Run("C_GetAttributeValue", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    call.Dec("object", object);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    // Each attribute is handled on its own and processing goes on after an error; the call answers
    // with the first non-OK code. For {present, absent, too-small}, the answer is
    // CKR_ATTRIBUTE_TYPE_INVALID, and the third entry still gets CK_UNAVAILABLE_INFORMATION.
    if (count > 0 && templ == nullptr) return CKR_ARGUMENTS_BAD;
    const auto it = token->objects.find(object);
    if (it == token->objects.end() || !Visible(*token, it->second)) return CKR_OBJECT_HANDLE_INVALID;
    std::string types;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_ATTRIBUTE& a = templ[i];
      char type[24];
      std::snprintf(type, sizeof type, "%s0x%lx", types.empty() ? "" : ",", a.type);
      types += type;
      const Shown shown = Show(*token, it->second, a.type);
      CK_RV rv = CKR_OK;
      if (shown.reveal == Reveal::kAbsent) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
      } else if (shown.reveal == Reveal::kSensitive) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_ATTRIBUTE_SENSITIVE;
      } else if (a.pValue == nullptr) {
        a.ulValueLen = shown.value.size();
      } else if (a.ulValueLen < shown.value.size()) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_BUFFER_TOO_SMALL;
      } else {
        std::copy(shown.value.begin(), shown.value.end(), static_cast<unsigned char*>(a.pValue));
        a.ulValueLen = shown.value.size();
      }
      if (result == CKR_OK) result = rv;
    }
    call.Text("types", types.empty() ? "-" : types);
    return result;
  });
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* templ, CK_ULONG count) noexcept {
  return Run("C_FindObjectsInit", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (session->find) return CKR_OPERATION_ACTIVE;
    Attributes wanted;
    // A template error answers before any operation is stored, so the session can try
    // C_FindObjectsInit again.
    if (const CK_RV rv = ReadTemplate(templ, count, wanted)) return rv;
    std::string types;
    for (const auto& [type, value] : wanted) {
      char text[24];
      std::snprintf(text, sizeof text, "%s0x%lx", types.empty() ? "" : ",", type);
      types += text;
    }
    call.Text("types", types.empty() ? "-" : types);
    FindOperation find;
    // Matching goes through Show, so withheld values never match. An empty template matches every
    // visible object, in ascending handle order.
    for (const auto& [h, object] : token->objects) {
      if (!Visible(*token, object)) continue;
      const bool matches = std::all_of(wanted.begin(), wanted.end(), [&](const auto& entry) {
        const Shown shown = Show(*token, object, entry.first);
        return shown.reveal == Reveal::kValue && shown.value == entry.second;
      });
      if (matches) find.found.push_back(h);
    }
    call.Dec("found", find.found.size());
    session->find = std::move(find);
    return CKR_OK;
  });
}

CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count) noexcept {
  return Run("C_FindObjects", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (!session->find) return CKR_OPERATION_NOT_INITIALIZED;
    if (count == nullptr || (objects == nullptr && maxCount > 0)) return CKR_ARGUMENTS_BAD;
    FindOperation& find = *session->find;
    CK_ULONG n = 0;
    while (n < maxCount && find.next < find.found.size()) objects[n++] = find.found[find.next++];
    *count = n;
    call.Dec("returned", n);
    return CKR_OK;
  });
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle) noexcept {
  return Run("C_FindObjectsFinal", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (!session->find) return CKR_OPERATION_NOT_INITIALIZED;
    session->find.reset();
    return CKR_OK;
  });
}

CK_RV DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism) noexcept {
  return Run("C_DigestInit", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    if (mechanism != nullptr) call.Hex("mechanism", mechanism->mechanism);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    // Only one digest per session; it ends at C_Digest or when C_Digest fails.
    if (session->digest != nullptr) return CKR_OPERATION_ACTIVE;
    const Mechanism* m = Configured(*token, mechanism->mechanism, Kind::kDigest);
    if (m == nullptr) return CKR_MECHANISM_INVALID;
    session->digest = m;
    return CKR_OK;
  });
}

CK_RV DigestCall(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* digest,
                 CK_ULONG* digestLength) noexcept {
  return Run("C_Digest", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    call.Dec("data", dataLength);
    if (digest == nullptr) call.Dec("query", 1);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (session->digest == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    const Mechanism& m = *session->digest;
    call.Hex("mechanism", m.type);
    // Bad arguments end the operation, but a size query or a buffer that is too small keeps it for
    // the next try.
    if (digestLength == nullptr || (data == nullptr && dataLength > 0)) {
      session->digest = nullptr;
      return CKR_ARGUMENTS_BAD;
    }
    if (digest == nullptr) {
      *digestLength = m.size;
      return CKR_OK;
    }
    if (*digestLength < m.size) {
      *digestLength = m.size;
      return CKR_BUFFER_TOO_SMALL;
    }
    // The operation ends before hashing, so a failure in Digest also ends it.
    session->digest = nullptr;
    const std::optional<Bytes> value = Digest(m.digest, {data, dataLength});
    if (!value) return CKR_FUNCTION_FAILED;
    std::copy(value->begin(), value->end(), digest);
    *digestLength = value->size();
    return CKR_OK;
  });
}

CK_RV SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) noexcept {
  return Run("C_SignInit", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    if (mechanism != nullptr) call.Hex("mechanism", mechanism->mechanism);
    call.Dec("key", key);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (session->sign) return CKR_OPERATION_ACTIVE;
    const Mechanism* m = Configured(*token, mechanism->mechanism, Kind::kSign);
    if (m == nullptr) return CKR_MECHANISM_INVALID;
    const auto it = token->objects.find(key);
    if (it == token->objects.end()) return CKR_KEY_HANDLE_INVALID;
    const Object& object = it->second;
    // A private key the session cannot see answers CKR_USER_NOT_LOGGED_IN here, while
    // DestroyObject and GetAttributeValue answer CKR_OBJECT_HANDLE_INVALID for the same case.
    if (!Visible(*token, object)) return CKR_USER_NOT_LOGGED_IN;
    const CK_ULONG objectClass = object.Number(CKA_CLASS).value_or(CKO_DATA);
    if (objectClass == CKO_PUBLIC_KEY) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (objectClass != CKO_PRIVATE_KEY || object.privateKey.empty()) return CKR_KEY_HANDLE_INVALID;
    // CKA_SIGN defaults to true when the key does not have it.
    if (!object.Flag(CKA_SIGN, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    // Compares an optional with a value, so a key without CKA_KEY_TYPE never equals it and answers
    // CKR_KEY_TYPE_INCONSISTENT.
    if (object.Number(CKA_KEY_TYPE) != m->keyType) return CKR_KEY_TYPE_INCONSISTENT;
    session->sign = SignOperation{m, key};
    return CKR_OK;
  });
}

CK_RV Sign(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
           CK_ULONG* signatureLength) noexcept {
  return Run("C_Sign", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    Session* session = nullptr;
    Token* token = nullptr;
    const CK_RV lookup = Lookup(handle, session, token);
    // The mechanism is logged before the checks, so it appears only when the session exists and a
    // sign operation is active.
    if (lookup == CKR_OK && session->sign) call.Hex("mechanism", session->sign->mechanism->type);
    call.Dec("data", dataLength);
    if (signature == nullptr) call.Dec("query", 1);
    if (lookup != CKR_OK) return lookup;
    // Counted runs before the operation check, so size queries and calls without C_SignInit also
    // count toward remove_after.
    if (const CK_RV rv = Counted(*token)) return rv;
    if (!session->sign) return CKR_OPERATION_NOT_INITIALIZED;
    const SignOperation operation = *session->sign;
    // Any answer but a size or a too small buffer ends the operation.
    const auto finish = [&](CK_RV rv) {
      session->sign.reset();
      return rv;
    };
    if (signatureLength == nullptr || (data == nullptr && dataLength > 0)) return finish(CKR_ARGUMENTS_BAD);
    const auto it = token->objects.find(operation.key);
    if (it == token->objects.end()) return finish(CKR_KEY_HANDLE_INVALID);
    if (!Visible(*token, it->second)) return finish(CKR_USER_NOT_LOGGED_IN);
    const Mechanism& m = *operation.mechanism;
    // Raw mechanisms need exactly the hash length: 32 bytes for CKM_GOSTR3410 and 64 for
    // CKM_GOSTR3410_512. Any other length ends the operation.
    if (m.digest == nullptr && dataLength != m.size) return finish(CKR_DATA_LEN_RANGE);
    // 256 bits give 64 bytes, and 512 bits give 128.
    const std::size_t size = m.bits / 4;
    if (signature == nullptr) {
      *signatureLength = size;
      return CKR_OK;
    }
    if (*signatureLength < size) {
      *signatureLength = size;
      return CKR_BUFFER_TOO_SMALL;
    }
    const std::span<const unsigned char> input(data, dataLength);
    std::optional<Bytes> digest = m.digest != nullptr ? Digest(m.digest, input) : Bytes(input.begin(), input.end());
    if (!digest) return finish(CKR_FUNCTION_FAILED);
    const std::optional<Bytes> value = SignDigest(it->second.privateKey, *digest);
    // A signature of any other length than the one announced to size queries answers
    // CKR_FUNCTION_FAILED.
    if (!value || value->size() != size) return finish(CKR_FUNCTION_FAILED);
    std::copy(value->begin(), value->end(), signature);
    *signatureLength = value->size();
    return finish(CKR_OK);
  });
}

// One GOST parameter attribute of a key-pair template pair: absent, or the same value in
// both templates.
CK_RV SharedParam(const Attributes& pub, const Attributes& priv, CK_ATTRIBUTE_TYPE type, std::optional<Bytes>& value) {
  // Different values in the two templates answer CKR_TEMPLATE_INCONSISTENT. Otherwise value comes
  // from whichever template has the attribute, and stays empty when neither does.
  const auto a = pub.find(type);
  const auto b = priv.find(type);
  if (a != pub.end() && b != priv.end() && a->second != b->second) return CKR_TEMPLATE_INCONSISTENT;
  if (a != pub.end())
    value = a->second;
  else if (b != priv.end())
    value = b->second;
  return CKR_OK;
}

CK_RV CheckKeyTemplate(const Attributes& attributes, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType) {
  // The module sets these attributes itself; any of them in a template answers
  // CKR_ATTRIBUTE_READ_ONLY.
  for (CK_ATTRIBUTE_TYPE type : {CKA_VALUE, CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE})
    if (attributes.count(type) != 0) return CKR_ATTRIBUTE_READ_ONLY;
  // A class or key type in a template must agree with the mechanism; leaving them out is allowed.
  if (NumberOf(attributes, CKA_CLASS).value_or(objectClass) != objectClass) return CKR_TEMPLATE_INCONSISTENT;
  if (NumberOf(attributes, CKA_KEY_TYPE).value_or(keyType) != keyType) return CKR_TEMPLATE_INCONSISTENT;
  return CKR_OK;
}

CK_RV GenerateKeyPairCall(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                          CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) noexcept {
  return Run("C_GenerateKeyPair", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    if (mechanism != nullptr) call.Hex("mechanism", mechanism->mechanism);
    Attributes pub;
    Attributes priv;
    const CK_RV publicRv = ReadTemplate(publicTemplate, publicCount, pub);
    const CK_RV privateRv = ReadTemplate(privateTemplate, privateCount, priv);
    call.Text("params", ParamText(pub, priv, CKA_GOSTR3410_PARAMS));
    call.Text("hash", ParamText(pub, priv, CKA_GOSTR3411_PARAMS));

    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    // Counted runs before the mechanism, login and template checks, so refused calls count too.
    if (const CK_RV rv = Counted(*token)) return rv;
    if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr) return CKR_ARGUMENTS_BAD;
    const Mechanism* m = Configured(*token, mechanism->mechanism, Kind::kKeyPair);
    if (m == nullptr) return CKR_MECHANISM_INVALID;
    if (token->login != Login::kUser) return CKR_USER_NOT_LOGGED_IN;
    if (publicRv != CKR_OK) return publicRv;
    if (privateRv != CKR_OK) return privateRv;
    // refuse_hash_params is checked before the key templates are examined, so the answer is the
    // same whatever else is wrong with them.
    if (token->config.refuseHashParams &&
        (pub.count(CKA_GOSTR3411_PARAMS) != 0 || priv.count(CKA_GOSTR3411_PARAMS) != 0))
      return CKR_ATTRIBUTE_VALUE_INVALID;
    if (const CK_RV rv = CheckKeyTemplate(pub, CKO_PUBLIC_KEY, m->keyType)) return rv;
    if (const CK_RV rv = CheckKeyTemplate(priv, CKO_PRIVATE_KEY, m->keyType)) return rv;

    std::optional<Bytes> params;
    std::optional<Bytes> hash;
    if (const CK_RV rv = SharedParam(pub, priv, CKA_GOSTR3410_PARAMS, params)) return rv;
    if (const CK_RV rv = SharedParam(pub, priv, CKA_GOSTR3411_PARAMS, hash)) return rv;
    // GOST parameters are required in at least one of the templates.
    if (!params) return CKR_TEMPLATE_INCOMPLETE;
    const std::optional<std::string> paramSet = OidText(*params);
    if (!paramSet) return CKR_ATTRIBUTE_VALUE_INVALID;
    // The mechanism's key size picks the list: a 512-bit mechanism with a 256-bit parameter set
    // answers CKR_ATTRIBUTE_VALUE_INVALID.
    if (m->bits == 512 ? !Listed(kParamSets512, *paramSet) : !Listed(kParamSets256, *paramSet))
      return CKR_ATTRIBUTE_VALUE_INVALID;
    if (hash) {
      const std::optional<std::string> hashSet = OidText(*hash);
      if (!hashSet || !Listed(kHashParamSets, *hashSet)) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const bool publicOnToken = FlagOf(pub, CKA_TOKEN, false);
    const bool privateOnToken = FlagOf(priv, CKA_TOKEN, false);
    // Token keys need a read-write session; session keys do not.
    if ((publicOnToken || privateOnToken) && (session->flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;

    std::optional<KeyPair> pair = GenerateKeyPair(Loaded()->engine.get(), m->bits, *paramSet);
    if (!pair) return CKR_FUNCTION_FAILED;

    // Both objects carry the template's attributes; the module adds what it knows.
    Object publicObject;
    // Assignments with [] overwrite what the template gave. emplace only fills gaps, so the
    // template's CKA_TOKEN, CKA_LABEL and the like are kept.
    publicObject.attributes = pub;
    publicObject.attributes[CKA_CLASS] = NumberBytes(CKO_PUBLIC_KEY);
    publicObject.attributes[CKA_KEY_TYPE] = NumberBytes(m->keyType);
    publicObject.attributes[CKA_GOSTR3410_PARAMS] = *params;
    if (hash) publicObject.attributes[CKA_GOSTR3411_PARAMS] = *hash;
    publicObject.attributes[CKA_VALUE] = pair->publicValue;
    publicObject.attributes[CKA_LOCAL] = FlagBytes(true);
    publicObject.attributes.emplace(CKA_TOKEN, FlagBytes(false));
    publicObject.attributes.emplace(CKA_PRIVATE, FlagBytes(false));
    publicObject.attributes.emplace(CKA_VERIFY, FlagBytes(true));
    publicObject.attributes.emplace(CKA_MODIFIABLE, FlagBytes(true));
    publicObject.attributes.emplace(CKA_LABEL, Bytes{});
    publicObject.attributes.emplace(CKA_ID, Bytes{});

    Object privateObject;
    privateObject.attributes = priv;
    privateObject.privateKey = std::move(pair->privateKey);
    privateObject.attributes[CKA_CLASS] = NumberBytes(CKO_PRIVATE_KEY);
    privateObject.attributes[CKA_KEY_TYPE] = NumberBytes(m->keyType);
    privateObject.attributes[CKA_GOSTR3410_PARAMS] = *params;
    if (hash) privateObject.attributes[CKA_GOSTR3411_PARAMS] = *hash;
    privateObject.attributes[CKA_LOCAL] = FlagBytes(true);
    privateObject.attributes.emplace(CKA_TOKEN, FlagBytes(false));
    privateObject.attributes.emplace(CKA_PRIVATE, FlagBytes(true));
    privateObject.attributes.emplace(CKA_SIGN, FlagBytes(true));
    privateObject.attributes.emplace(CKA_SENSITIVE, FlagBytes(true));
    privateObject.attributes.emplace(CKA_EXTRACTABLE, FlagBytes(false));
    privateObject.attributes.emplace(CKA_MODIFIABLE, FlagBytes(true));
    privateObject.attributes.emplace(CKA_LABEL, Bytes{});
    privateObject.attributes.emplace(CKA_ID, Bytes{});
    // Computed after the defaults, so these record the key's starting CKA_SENSITIVE and
    // CKA_EXTRACTABLE, which default to true and false.
    privateObject.attributes[CKA_ALWAYS_SENSITIVE] = FlagBytes(privateObject.Flag(CKA_SENSITIVE, true));
    privateObject.attributes[CKA_NEVER_EXTRACTABLE] = FlagBytes(!privateObject.Flag(CKA_EXTRACTABLE, false));

    // Both handles are allocated before anything is saved, so a failed save still uses them up.
    if (const CK_RV rv = AllocateHandle(*token, publicObject.handle)) return rv;
    if (const CK_RV rv = AllocateHandle(*token, privateObject.handle)) return rv;
    if (publicOnToken && !token->store.Save(publicObject)) return CKR_DEVICE_ERROR;
    if (privateOnToken && !token->store.Save(privateObject)) {
      // The public key's file is removed again when the private key cannot be saved, so a failure
      // leaves neither key in the store.
      if (publicOnToken) token->store.Erase(publicObject.handle);
      return CKR_DEVICE_ERROR;
    }
    if (!publicOnToken) publicObject.owner = handle;
    if (!privateOnToken) privateObject.owner = handle;
    *publicKey = publicObject.handle;
    *privateKey = privateObject.handle;
    call.Dec("public", publicObject.handle);
    call.Dec("private", privateObject.handle);
    // Both keys go into memory only after every save has succeeded.
    token->objects.emplace(publicObject.handle, std::move(publicObject));
    token->objects.emplace(privateObject.handle, std::move(privateObject));
    return CKR_OK;
  });
}

CK_RV GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG length) noexcept {
  return Run("C_GenerateRandom", [&](Call& call) -> CK_RV {
    call.Dec("session", handle);
    call.Dec("length", length);
    Session* session = nullptr;
    Token* token = nullptr;
    if (const CK_RV rv = Lookup(handle, session, token)) return rv;
    // A length of 0 succeeds without touching data.
    if (data == nullptr && length > 0) return CKR_ARGUMENTS_BAD;
    if (length > 0 && !RandomBytes(data, length)) return CKR_FUNCTION_FAILED;
    return CKR_OK;
  });
}

// Verification is not implemented; these entries exist so the calls are still logged under their
// own names.
CK_RV VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE) noexcept {
  return Run("C_VerifyInit", [](Call&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

CK_RV Verify(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG) noexcept {
  return Run("C_Verify", [](Call&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// The entries the module does not implement, each logged under its own name.
template <std::size_t N>
struct EntryName {
  // The name is a structural class type, so a string literal can be a template argument, and each
  // Unsupported instantiation logs its own name.
  char text[N];
  constexpr EntryName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <EntryName kName>
CK_RV Unsupported() noexcept {
  return Run(kName.text, [](Call&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

CK_RV GetFunctionListEntry(CK_FUNCTION_LIST** list) noexcept;

// Every slot of CK_FUNCTION_LIST is filled, so no entry is left null.
CK_FUNCTION_LIST MakeFunctionList() {
  CK_FUNCTION_LIST f{};
  f.version = {2, 20};
  f.C_Initialize = Initialize;
  f.C_Finalize = Finalize;
  f.C_GetInfo = GetInfo;
  f.C_GetFunctionList = GetFunctionListEntry;
  f.C_GetSlotList = GetSlotList;
  f.C_GetSlotInfo = GetSlotInfo;
  f.C_GetTokenInfo = GetTokenInfo;
  f.C_GetMechanismList = GetMechanismList;
  f.C_GetMechanismInfo = GetMechanismInfo;
  f.C_InitToken = Unsupported<"C_InitToken">;
  f.C_InitPIN = Unsupported<"C_InitPIN">;
  f.C_SetPIN = Unsupported<"C_SetPIN">;
  f.C_OpenSession = OpenSession;
  f.C_CloseSession = CloseSession;
  f.C_CloseAllSessions = CloseAllSessions;
  f.C_GetSessionInfo = GetSessionInfo;
  f.C_GetOperationState = Unsupported<"C_GetOperationState">;
  f.C_SetOperationState = Unsupported<"C_SetOperationState">;
  f.C_Login = LoginCall;
  f.C_Logout = Logout;
  f.C_CreateObject = CreateObject;
  f.C_CopyObject = Unsupported<"C_CopyObject">;
  f.C_DestroyObject = DestroyObject;
  f.C_GetObjectSize = Unsupported<"C_GetObjectSize">;
  f.C_GetAttributeValue = GetAttributeValue;
  f.C_SetAttributeValue = Unsupported<"C_SetAttributeValue">;
  f.C_FindObjectsInit = FindObjectsInit;
  f.C_FindObjects = FindObjects;
  f.C_FindObjectsFinal = FindObjectsFinal;
  f.C_EncryptInit = Unsupported<"C_EncryptInit">;
  f.C_Encrypt = Unsupported<"C_Encrypt">;
  f.C_EncryptUpdate = Unsupported<"C_EncryptUpdate">;
  f.C_EncryptFinal = Unsupported<"C_EncryptFinal">;
  f.C_DecryptInit = Unsupported<"C_DecryptInit">;
  f.C_Decrypt = Unsupported<"C_Decrypt">;
  f.C_DecryptUpdate = Unsupported<"C_DecryptUpdate">;
  f.C_DecryptFinal = Unsupported<"C_DecryptFinal">;
  f.C_DigestInit = DigestInit;
  f.C_Digest = DigestCall;
  f.C_DigestUpdate = Unsupported<"C_DigestUpdate">;
  f.C_DigestKey = Unsupported<"C_DigestKey">;
  f.C_DigestFinal = Unsupported<"C_DigestFinal">;
  f.C_SignInit = SignInit;
  f.C_Sign = Sign;
  f.C_SignUpdate = Unsupported<"C_SignUpdate">;
  f.C_SignFinal = Unsupported<"C_SignFinal">;
  f.C_SignRecoverInit = Unsupported<"C_SignRecoverInit">;
  f.C_SignRecover = Unsupported<"C_SignRecover">;
  f.C_VerifyInit = VerifyInit;
  f.C_Verify = Verify;
  f.C_VerifyUpdate = Unsupported<"C_VerifyUpdate">;
  f.C_VerifyFinal = Unsupported<"C_VerifyFinal">;
  f.C_VerifyRecoverInit = Unsupported<"C_VerifyRecoverInit">;
  f.C_VerifyRecover = Unsupported<"C_VerifyRecover">;
  f.C_DigestEncryptUpdate = Unsupported<"C_DigestEncryptUpdate">;
  f.C_DecryptDigestUpdate = Unsupported<"C_DecryptDigestUpdate">;
  f.C_SignEncryptUpdate = Unsupported<"C_SignEncryptUpdate">;
  f.C_DecryptVerifyUpdate = Unsupported<"C_DecryptVerifyUpdate">;
  f.C_GenerateKey = Unsupported<"C_GenerateKey">;
  f.C_GenerateKeyPair = GenerateKeyPairCall;
  f.C_WrapKey = Unsupported<"C_WrapKey">;
  f.C_UnwrapKey = Unsupported<"C_UnwrapKey">;
  f.C_DeriveKey = Unsupported<"C_DeriveKey">;
  f.C_SeedRandom = Unsupported<"C_SeedRandom">;
  f.C_GenerateRandom = GenerateRandom;
  f.C_GetFunctionStatus = Unsupported<"C_GetFunctionStatus">;
  f.C_CancelFunction = Unsupported<"C_CancelFunction">;
  f.C_WaitForSlotEvent = Unsupported<"C_WaitForSlotEvent">;
  return f;
}

// Built during static initialization, before any call can ask for it; GetFunctionListEntry hands
// out its address.
CK_FUNCTION_LIST g_functions = MakeFunctionList();

// Goes through Run, so it is logged and answers before C_Initialize as well.
CK_RV GetFunctionListEntry(CK_FUNCTION_LIST** list) noexcept {
  return Run("C_GetFunctionList", [&](Call&) -> CK_RV {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &g_functions;
    return CKR_OK;
  });
}

}  // namespace
}  // namespace orvane::test::p11vendor

// The one symbol this module exports by name; every other entry is reached through the function
// list.
extern "C" __attribute__((visibility("default"))) orvane::platform::cryptoki::CK_RV C_GetFunctionList(
    orvane::platform::cryptoki::CK_FUNCTION_LIST** list) {
  return orvane::test::p11vendor::GetFunctionListEntry(list);
}
