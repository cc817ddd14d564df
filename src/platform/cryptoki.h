// The Cryptoki (PKCS#11 2.x) interface as the modules export it: types, the constants the
// program and its test modules use (the GOST vendor extensions included) and the function
// list. The declarations follow the standard layouts with the platform's default packing
// (Linux), so no vendor or p11-kit header is needed.
#pragma once

namespace orvane::platform::cryptoki {

using CK_BYTE = unsigned char;
using CK_CHAR = unsigned char;
using CK_UTF8CHAR = unsigned char;
using CK_BBOOL = unsigned char;
using CK_ULONG = unsigned long;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_STATE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;

// The two values written into a CK_BBOOL. A boolean attribute in a template points at one such
// byte, with ulValueLen 1.
inline constexpr CK_BBOOL CK_TRUE = 1;
inline constexpr CK_BBOOL CK_FALSE = 0;
// All bits of an unsigned long set (2^64−1 on 64-bit Linux). Modules put it in CK_ULONG fields
// such as the session counts and memory sizes of CK_TOKEN_INFO when they cannot tell the value.
// C_GetAttributeValue sets it as ulValueLen for an attribute it cannot return. Check for it before
// doing arithmetic with those fields.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;
// Zero is never a valid session or object handle, so a handle variable holding it means none.
inline constexpr CK_ULONG CK_INVALID_HANDLE = 0;

// ---- Return values ----
inline constexpr CK_RV CKR_OK = 0;
// The codes are sparse: there is no 4, and they jump from 7 to 0x10. Map them to text with a
// switch, never with a table indexed by the value.
inline constexpr CK_RV CKR_CANCEL = 1;
inline constexpr CK_RV CKR_HOST_MEMORY = 2;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 3;
inline constexpr CK_RV CKR_GENERAL_ERROR = 5;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 6;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 7;
inline constexpr CK_RV CKR_ATTRIBUTE_READ_ONLY = 0x10;
inline constexpr CK_RV CKR_ATTRIBUTE_SENSITIVE = 0x11;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
inline constexpr CK_RV CKR_ATTRIBUTE_VALUE_INVALID = 0x13;
inline constexpr CK_RV CKR_DATA_INVALID = 0x20;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x21;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x30;
inline constexpr CK_RV CKR_DEVICE_MEMORY = 0x31;
// Removing the token shows up as CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_CLOSED or
// CKR_SESSION_HANDLE_INVALID, depending on which call meets it. After any of them the session is
// gone and must be reopened.
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x32;
inline constexpr CK_RV CKR_FUNCTION_CANCELED = 0x50;
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x54;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x60;
inline constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x63;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x70;
inline constexpr CK_RV CKR_MECHANISM_PARAM_INVALID = 0x71;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x82;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x90;
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x91;
// C_Login returns CKR_PIN_INCORRECT for a wrong PIN and CKR_PIN_LOCKED once the token refuses
// further tries. The CKF_USER_PIN_* token flags warn of this in advance.
inline constexpr CK_RV CKR_PIN_INCORRECT = 0xA0;
inline constexpr CK_RV CKR_PIN_INVALID = 0xA1;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0xA2;
inline constexpr CK_RV CKR_PIN_EXPIRED = 0xA3;
inline constexpr CK_RV CKR_PIN_LOCKED = 0xA4;
inline constexpr CK_RV CKR_SESSION_CLOSED = 0xB0;
inline constexpr CK_RV CKR_SESSION_COUNT = 0xB1;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3;
inline constexpr CK_RV CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4;
inline constexpr CK_RV CKR_SESSION_READ_ONLY = 0xB5;
inline constexpr CK_RV CKR_SIGNATURE_INVALID = 0xC0;
inline constexpr CK_RV CKR_SIGNATURE_LEN_RANGE = 0xC1;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0xD0;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0xD1;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0;
inline constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
inline constexpr CK_RV CKR_TOKEN_WRITE_PROTECTED = 0xE2;
// Login state belongs to the token and is shared by every session the application has open on it.
// A C_Login on a second session therefore returns this code instead of logging in again.
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x102;
inline constexpr CK_RV CKR_USER_TYPE_INVALID = 0x103;
// Output calls follow a two-call pattern. A null output buffer only reports the needed length. A
// buffer that is too small gets this code, with the length updated to the size required.
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
// Every call except C_GetFunctionList and C_Initialize returns this before C_Initialize succeeds.
// A second C_Initialize returns CKR_CRYPTOKI_ALREADY_INITIALIZED.
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// ---- Flags ----
inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x1;  // slot
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x2;
inline constexpr CK_FLAGS CKF_HW_SLOT = 0x4;
inline constexpr CK_FLAGS CKF_RNG = 0x1;  // token
inline constexpr CK_FLAGS CKF_WRITE_PROTECTED = 0x2;
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x4;
inline constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x8;
// With this flag set, the PIN is entered on the device itself, and C_Login is called with a null
// pin and length 0.
inline constexpr CK_FLAGS CKF_PROTECTED_AUTHENTICATION_PATH = 0x100;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
// These four are set by the token after failed or pending logins. They are read before C_Login to
// warn the user before a try that could lock the PIN.
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000;
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x20000;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x40000;
inline constexpr CK_FLAGS CKF_USER_PIN_TO_BE_CHANGED = 0x80000;
// C_OpenSession needs CKF_SERIAL_SESSION in every call; without it the module returns
// CKR_SESSION_PARALLEL_NOT_SUPPORTED. CKF_RW_SESSION is added only when objects are to be created
// or destroyed, since writes in a read-only session give CKR_SESSION_READ_ONLY.
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x2;  // session
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
// Mechanism flags come from CK_MECHANISM_INFO.flags. Their 0x1 bit again overlaps the slot and
// token flags.
inline constexpr CK_FLAGS CKF_HW = 0x1;  // mechanism
inline constexpr CK_FLAGS CKF_DIGEST = 0x400;
inline constexpr CK_FLAGS CKF_SIGN = 0x800;
inline constexpr CK_FLAGS CKF_VERIFY = 0x2000;
inline constexpr CK_FLAGS CKF_GENERATE_KEY_PAIR = 0x10000;
// Set in CK_C_INITIALIZE_ARGS.flags with all four mutex callbacks null, this lets the module use
// the operating system's locks, so it can be called from several threads.
inline constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x2;  // C_Initialize arguments

// The user type for C_Login: the security officer or the ordinary user whose PIN unlocks the
// private objects.
inline constexpr CK_USER_TYPE CKU_SO = 0;
inline constexpr CK_USER_TYPE CKU_USER = 1;

// ---- Objects ----
inline constexpr CK_OBJECT_CLASS CKO_DATA = 0;
// Values stored in CKA_CLASS, either in a search template or when an object is created.
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 3;
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0;
// Values stored in CKA_KEY_TYPE.
inline constexpr CK_KEY_TYPE CKK_GOSTR3410 = 0x30;
inline constexpr CK_KEY_TYPE CKK_GOSTR3411 = 0x31;
inline constexpr CK_KEY_TYPE CKK_GOSTR3410_512 = 0xD4321003;  // vendor extension

// Attribute types name the entries of a CK_ATTRIBUTE template. The same type numbers serve
// C_FindObjectsInit, C_CreateObject, C_GetAttributeValue and C_GenerateKeyPair.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0;
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x1;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x2;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x3;
inline constexpr CK_ATTRIBUTE_TYPE CKA_APPLICATION = 0x10;
// For a certificate this holds its encoded bytes. For a key it holds the key material, which a
// sensitive key does not give out.
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x11;
inline constexpr CK_ATTRIBUTE_TYPE CKA_OBJECT_ID = 0x12;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x80;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ISSUER = 0x81;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SERIAL_NUMBER = 0x82;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x101;
// Objects that belong together, such as a private key, its public key and its certificate, are
// found by giving them the same CKA_ID.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
// Reading CKA_VALUE of a key with CKA_SENSITIVE true, or CKA_EXTRACTABLE false, fails with
// CKR_ATTRIBUTE_SENSITIVE.
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x103;
inline constexpr CK_ATTRIBUTE_TYPE CKA_DECRYPT = 0x105;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SIGN = 0x108;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VERIFY = 0x10A;
inline constexpr CK_ATTRIBUTE_TYPE CKA_DERIVE = 0x10C;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXTRACTABLE = 0x162;
// CKA_LOCAL, CKA_NEVER_EXTRACTABLE and CKA_ALWAYS_SENSITIVE are set by the token and can only be
// read. A template that tries to set them gets CKR_ATTRIBUTE_READ_ONLY.
inline constexpr CK_ATTRIBUTE_TYPE CKA_LOCAL = 0x163;
inline constexpr CK_ATTRIBUTE_TYPE CKA_NEVER_EXTRACTABLE = 0x164;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ALWAYS_SENSITIVE = 0x165;
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODIFIABLE = 0x170;
// Both hold the DER encoding of an object identifier naming the parameter set. The key pair
// templates of C_GenerateKeyPair carry them.
inline constexpr CK_ATTRIBUTE_TYPE CKA_GOSTR3410_PARAMS = 0x250;
inline constexpr CK_ATTRIBUTE_TYPE CKA_GOSTR3411_PARAMS = 0x251;

// ---- Mechanisms (standard GOST and the vendors' 2012 extensions) ----
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_KEY_PAIR_GEN = 0x1200;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410 = 0x1201;  // raw signature of a given hash
// This mechanism hashes the data itself inside C_Sign and C_Verify. CKM_GOSTR3410 instead expects
// a digest computed earlier, for example with CKM_GOSTR3411 through C_Digest.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_WITH_GOSTR3411 = 0x1202;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411 = 0x1210;
// The 2012 key pair generation and signature mechanisms are vendor values. Query them through
// C_GetMechanismList before use, because a module that lacks them returns CKR_MECHANISM_INVALID.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512_KEY_PAIR_GEN = 0xD4321005;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512 = 0xD4321006;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_WITH_GOSTR3411_12_256 = 0xD4321008;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_WITH_GOSTR3411_12_512 = 0xD4321009;
// Digest mechanisms passed to C_DigestInit.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_256 = 0xD4321012;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_512 = 0xD4321013;

// ---- Records ----
struct CK_VERSION {
  // Two bytes, so C_GetInfo reports for example version 2.40 as major 2 and minor 40.
  CK_BYTE major;
  CK_BYTE minor;
};

// The text fields of this record, and of the ones below, are fixed width and padded with blanks,
// not terminated with a NUL. Read them with their array length, trimming the trailing spaces.
struct CK_INFO {
  CK_VERSION cryptokiVersion;
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
};

// Filled by C_GetSlotInfo. Its flags say whether a token is present, before C_GetTokenInfo is
// tried.
struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

// Filled by C_GetTokenInfo. label and serialNumber are blank-padded like the other text fields.
struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_UTF8CHAR serialNumber[16];
  CK_FLAGS flags;
  // The count fields may hold CK_UNAVAILABLE_INFORMATION instead of a number.
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_UTF8CHAR utcTime[16];
};

// Filled by C_GetSessionInfo for an open session. Its state shows whether a login is active.
struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_STATE state;
  CK_FLAGS flags;
  CK_ULONG ulDeviceError;
};

// pValue points at ulValueLen bytes. A null pValue lets C_GetAttributeValue report the length
// needed, which a second call then uses with a buffer of that size.
struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  void* pValue;
  CK_ULONG ulValueLen;
};

// Mechanisms without parameters are passed with pParameter null and ulParameterLen 0.
struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  void* pParameter;
  CK_ULONG ulParameterLen;
};

// The key size bounds of a mechanism. The module chooses their unit per mechanism.
struct CK_MECHANISM_INFO {
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
};

using CK_CREATEMUTEX = CK_RV (*)(void** mutex);
using CK_DESTROYMUTEX = CK_RV (*)(void* mutex);
using CK_LOCKMUTEX = CK_RV (*)(void* mutex);
using CK_UNLOCKMUTEX = CK_RV (*)(void* mutex);

// The mutex callbacks are either all null or all set, and pReserved is null.
struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_FLAGS flags;
  void* pReserved;
};

using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE session, CK_NOTIFICATION event, void* application);

// Declared ahead so that CK_FUNCTION_LIST_PTR and the C_GetFunctionList entry inside the struct
// can name it.
struct CK_FUNCTION_LIST;
using CK_FUNCTION_LIST_PTR = CK_FUNCTION_LIST*;

// The entries whose signatures do not fit one line, named.
using OpenSessionFn = CK_RV (*)(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                                CK_SESSION_HANDLE* session);
using SignFn = CK_RV (*)(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature,
                         CK_ULONG* signatureLen);
using VerifyFn = CK_RV (*)(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature,
                           CK_ULONG signatureLen);
using GenerateKeyPairFn = CK_RV (*)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                                    CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                                    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);

// The version and the 68 entries of Cryptoki 2.x in their standard order. Entries the
// program never calls keep generic signatures; only their position matters.
struct CK_FUNCTION_LIST {
  using Unused = CK_RV (*)();
  // The Cryptoki version of the list itself, filled in by the module.
  CK_VERSION version;
  // initArgs is null or points at a CK_C_INITIALIZE_ARGS. The parameter is void* so both forms
  // fit.
  CK_RV (*C_Initialize)(void* initArgs);
  CK_RV (*C_Finalize)(void* reserved);
  CK_RV (*C_GetInfo)(CK_INFO* info);
  CK_RV (*C_GetFunctionList)(CK_FUNCTION_LIST** list);
  // Two calls: first with slotList null to get count, then with an array of that size. If a slot
  // appears meanwhile, the second call returns CKR_BUFFER_TOO_SMALL.
  CK_RV (*C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID* slotList, CK_ULONG* count);
  CK_RV (*C_GetSlotInfo)(CK_SLOT_ID slot, CK_SLOT_INFO* info);
  CK_RV (*C_GetTokenInfo)(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
  CK_RV (*C_GetMechanismList)(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count);
  CK_RV (*C_GetMechanismInfo)(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);
  // The Unused entries have a signature that matches no real function. They only hold their place
  // so the entries after them sit at the right offsets. Calling through them is not meaningful.
  Unused C_InitToken;
  Unused C_InitPIN;
  Unused C_SetPIN;
  // Takes the CKF_* session flags. application and notify may be null.
  OpenSessionFn C_OpenSession;
  CK_RV (*C_CloseSession)(CK_SESSION_HANDLE session);
  CK_RV (*C_CloseAllSessions)(CK_SLOT_ID slot);
  CK_RV (*C_GetSessionInfo)(CK_SESSION_HANDLE session, CK_SESSION_INFO* info);
  Unused C_GetOperationState;
  Unused C_SetOperationState;
  // pinLen bytes of PIN, with no terminator required.
  CK_RV (*C_Login)(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLen);
  CK_RV (*C_Logout)(CK_SESSION_HANDLE session);
  CK_RV (*C_CreateObject)(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE* object);
  Unused C_CopyObject;
  CK_RV (*C_DestroyObject)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  Unused C_GetObjectSize;
  CK_RV (*C_GetAttributeValue)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count);
  Unused C_SetAttributeValue;
  // A search runs FindObjectsInit, then FindObjects until it returns fewer than maxCount handles,
  // then FindObjectsFinal. Until the Final call, starting another operation in that session gives
  // CKR_OPERATION_ACTIVE.
  CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count);
  CK_RV (*C_FindObjects)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count);
  CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE session);
  Unused C_EncryptInit;
  Unused C_Encrypt;
  Unused C_EncryptUpdate;
  Unused C_EncryptFinal;
  Unused C_DecryptInit;
  Unused C_Decrypt;
  Unused C_DecryptUpdate;
  Unused C_DecryptFinal;
  // C_Digest is single-part. Calling it with a null digest only reports the length. Any other
  // return ends the operation, and a new C_DigestInit is needed.
  CK_RV (*C_DigestInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism);
  CK_RV (*C_Digest)(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* digest, CK_ULONG* digestLen);
  Unused C_DigestUpdate;
  Unused C_DigestKey;
  Unused C_DigestFinal;
  // C_SignInit binds the mechanism and the private key handle. The following C_Sign follows the
  // two-call length pattern and ends the operation when it produces the signature or fails.
  CK_RV (*C_SignInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
  SignFn C_Sign;
  Unused C_SignUpdate;
  Unused C_SignFinal;
  Unused C_SignRecoverInit;
  Unused C_SignRecover;
  // Verification is single-part as well. A wrong signature shows up as CKR_SIGNATURE_INVALID from
  // C_Verify, not as a failure of C_VerifyInit.
  CK_RV (*C_VerifyInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
  VerifyFn C_Verify;
  Unused C_VerifyUpdate;
  Unused C_VerifyFinal;
  Unused C_VerifyRecoverInit;
  Unused C_VerifyRecover;
  Unused C_DigestEncryptUpdate;
  Unused C_DecryptDigestUpdate;
  Unused C_SignEncryptUpdate;
  Unused C_DecryptVerifyUpdate;
  Unused C_GenerateKey;
  // Creates both keys from the two templates in one call and returns their handles.
  GenerateKeyPairFn C_GenerateKeyPair;
  Unused C_WrapKey;
  Unused C_UnwrapKey;
  Unused C_DeriveKey;
  Unused C_SeedRandom;
  // Fills length bytes from the token's generator.
  CK_RV (*C_GenerateRandom)(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length);
  Unused C_GetFunctionStatus;
  Unused C_CancelFunction;
  // The last of the 68 entries. Nothing after it may be added, because modules provide exactly
  // this layout.
  Unused C_WaitForSlotEvent;
};

using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST** list);

// Every member but version is one pointer. The 2-byte version is padded up to pointer alignment
// before C_Initialize, so it also takes one slot: 1 + 68 = 69 pointers, which is 552 bytes on
// 64-bit. A dropped or duplicated entry breaks this at compile time.
static_assert(sizeof(CK_FUNCTION_LIST) == sizeof(void*) * 69, "68 entries after the version");

}  // namespace orvane::platform::cryptoki
