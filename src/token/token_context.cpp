/*
 * Carries out a key container's operations on a PKCS#11 carrier: key pair generation, certificate
 * reads and writes beside the key, signing, and answers to provider parameters. TokenContext keeps
 * one logged-in TokenSession in session_, with authenticated_ as its flag, and reaches it through
 * LoggedIn, which logs in again whenever the session was dropped. FailWith turns a module's CK_RV
 * into the error the caller sees and drops the session when the card is gone. The key's id, public
 * value, parameter set and SPKI held in the context bind certificates and signatures to this
 * container's key. Certificates are found first as certificate objects sharing the key's CKA_ID,
 * then as data objects written for modules with the hidesCertificatesOf2012Keys quirk.
 */
#include "token/token_context.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

#include "crypto/der.h"
#include "crypto/ossl.h"
#include "csp/software_provider.h"
#include "text/text.h"
#include "token/token_containers.h"
#include "token/token_login.h"

namespace orvane::token {
namespace {

using namespace ck;
using csp::SetLastError;

// Passed to Authenticate wherever the user is not asked for a single PIN entry.
constexpr int kPinAttempts = csp::kPinAttempts;
// Length in random bytes of the CKA_ID that a new pair gets, and that later searches use to find
// its private key and certificate.
constexpr std::size_t kKeyIdSize = 16;
constexpr const char* kCryptoProParamSetPrefix = "1.2.643.2.2.35.";
// A public key with this algorithm OID has its certificate written as a certificate object even on
// modules that hide those of other keys.
constexpr const char* kKey2001Oid = "1.2.643.2.2.19";

// Lowest byte first: Word(0x3B) gives 3B 00 00 00.
Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A key pair made on the card, with the parameter set it was made with.
struct GeneratedPair {
  // Starts as the 'keep trying' answer, so that GeneratePair returns it unchanged when every
  // parameter set is skipped and no call is made.
  CK_RV rv = CKR_ATTRIBUTE_VALUE_INVALID;
  CK_OBJECT_HANDLE publicKey = 0;
  CK_OBJECT_HANDLE privateKey = 0;
  std::string paramSet;
};

// One C_GenerateKeyPair: a token key pair of the algorithm, labelled with the container's name
// and the given id, the private half sensitive and never extractable; the hash parameter is
// given unless left out.
CK_RV GenerateWithParamSet(TokenSession& session, Algorithm algorithm, const std::string& label, const Bytes& id,
                           const std::string& paramSet, bool withHash, GeneratedPair& pair) {
  // Gost2001 and Gost2012_256 share the 256-bit mechanism and key type and differ only in their
  // parameters.
  const bool is512 = algorithm == Algorithm::Gost2012_512;
  const CK_MECHANISM_TYPE mechanismType = is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN;
  const CK_KEY_TYPE keyType = is512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410;
  const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  const CK_BBOOL yes = CK_TRUE;
  const CK_BBOOL no = CK_FALSE;
  // An OID that cannot be encoded leaves an empty value in the template, and the module refuses
  // it.
  const Bytes hashParam = OidTlv(HashParamFor(algorithm)).value_or(Bytes());
  const Bytes paramTlv = OidTlv(paramSet).value_or(Bytes());
  std::vector<CK_ATTRIBUTE> publicTemplate = {UlongAttribute(CKA_CLASS, publicClass),
                                              UlongAttribute(CKA_KEY_TYPE, keyType),
                                              BoolAttribute(CKA_TOKEN, yes),
                                              BoolAttribute(CKA_PRIVATE, no),
                                              BoolAttribute(CKA_VERIFY, yes),
                                              TextAttribute(CKA_LABEL, label),
                                              BytesAttribute(CKA_ID, id),
                                              BytesAttribute(CKA_GOSTR3410_PARAMS, paramTlv)};
  std::vector<CK_ATTRIBUTE> privateTemplate = {UlongAttribute(CKA_CLASS, privateClass),
                                               UlongAttribute(CKA_KEY_TYPE, keyType),
                                               BoolAttribute(CKA_TOKEN, yes),
                                               BoolAttribute(CKA_PRIVATE, yes),
                                               BoolAttribute(CKA_SENSITIVE, yes),
                                               BoolAttribute(CKA_EXTRACTABLE, no),
                                               BoolAttribute(CKA_SIGN, yes),
                                               TextAttribute(CKA_LABEL, label),
                                               BytesAttribute(CKA_ID, id),
                                               BytesAttribute(CKA_GOSTR3410_PARAMS, paramTlv)};
  // Appended last, so a retry without the hash parameter differs only by this one attribute.
  if (withHash) {
    publicTemplate.push_back(BytesAttribute(CKA_GOSTR3411_PARAMS, hashParam));
    privateTemplate.push_back(BytesAttribute(CKA_GOSTR3411_PARAMS, hashParam));
  }
  CK_MECHANISM mechanism{mechanismType, nullptr, 0};
  return session.F().C_GenerateKeyPair(
      session.Handle(), &mechanism, publicTemplate.data(), static_cast<CK_ULONG>(publicTemplate.size()),
      privateTemplate.data(), static_cast<CK_ULONG>(privateTemplate.size()), &pair.publicKey, &pair.privateKey);
}

// The key pair, trying the algorithm's parameter sets in order while the module refuses one
// as an invalid attribute value; each with the hash parameter, and once without it when the
// module refuses that. What the module is known to refuse is not asked for.
GeneratedPair GeneratePair(TokenSession& session, Algorithm algorithm, const std::string& label, const Bytes& id,
                           const ModuleQuirks& quirks) {
  GeneratedPair pair;
  // The hash parameter is left out only for 2012 keys; a 2001 key still gets its own hash
  // parameter.
  const bool hashRefused = quirks.refusesStreebogHashParams && algorithm != Algorithm::Gost2001;
  for (const auto& paramSet : KeyParamSets(algorithm)) {
    // Sets outside the prefix are skipped, not tried. For example, a 2012-256 key on OpenSC skips
    // every set not under 1.2.643.2.2.35. and tries the first one that is, once and without a hash
    // parameter.
    if (quirks.only2001ParamSets && paramSet.rfind(kCryptoProParamSetPrefix, 0) != 0) continue;
    // With the hash parameter first, then once without it.
    for (const bool withHash : {true, false}) {
      if (withHash && hashRefused) continue;
      pair.rv = GenerateWithParamSet(session, algorithm, label, id, paramSet, withHash, pair);
      // Any answer other than an invalid attribute value, success included, ends the tries on this
      // parameter set.
      if (pair.rv != CKR_ATTRIBUTE_VALUE_INVALID) break;
    }
    if (pair.rv == CKR_OK) {
      pair.paramSet = paramSet;
      break;
    }
    // A failure other than an invalid attribute value, such as a full card or a removed one, is
    // the module's last word, and later sets are not tried.
    if (pair.rv != CKR_ATTRIBUTE_VALUE_INVALID) break;
  }
  return pair;
}

// Both halves of a pair removed from the card, where the module can.
void RemovePair(TokenSession& session, const GeneratedPair& pair) {
  // Nothing is removed when the module lacks C_DestroyObject, and the results of the two calls are
  // not checked.
  if (!session.F().Offers(platform::Pkcs11Calls::Entry::DestroyObject)) return;
  session.F().C_DestroyObject(session.Handle(), pair.privateKey);
  session.F().C_DestroyObject(session.Handle(), pair.publicKey);
}

}  // namespace

// A name that cannot be written in CP1251 gives empty bytes.
Bytes NarrowName(const std::u16string& s) {
  const auto n = text::WideToCp1251(s);
  return n ? Bytes(n->begin(), n->end()) : Bytes();
}

Result<std::optional<TokenKey>, CK_RV> FindKey(const TokenSlot& token, const std::u16string& name) {
  // Opened without logging in, so only public objects are searched; public keys are what is
  // matched.
  const auto opened = TokenSession::Open(token, false);
  if (!opened) return Failure(opened.Error());
  TokenSession& session = **opened;
  // Keys of both sizes are searched, and the first one whose label matches is taken.
  for (const CK_KEY_TYPE keyType : {CKK_GOSTR3410, CKK_GOSTR3410_512}) {
    const auto objects =
        session.Find({UlongAttribute(CKA_CLASS, CKO_PUBLIC_KEY), UlongAttribute(CKA_KEY_TYPE, keyType)});
    if (!objects) return Failure(objects.Error());
    for (const CK_OBJECT_HANDLE object : *objects) {
      const auto label = session.Attribute(object, CKA_LABEL);
      if (!label) continue;
      const auto text = text::Utf8ToUtf16(AsText(*label));
      // Labels are compared regardless of letter case, so a container named "Key" finds a key
      // labelled "KEY".
      if (!text || !text::EqualsIgnoreCase(*text, name)) continue;
      TokenKey key;
      key.label = *text;
      key.is512 = keyType == CKK_GOSTR3410_512;
      const auto id = session.Attribute(object, CKA_ID);
      const auto value = session.Attribute(object, CKA_VALUE);
      const auto params = session.Attribute(object, CKA_GOSTR3410_PARAMS);
      // A key lacking any of these, or with an empty id, is passed over and the search goes on.
      if (!id || id->empty() || !value || !params) continue;
      const auto paramSet = OidOfTlv(*params);
      const auto publicValue = PublicValueFrom(*value, key.is512 ? Algorithm::Gost2012_512 : Algorithm::Gost2012_256);
      if (!paramSet || !publicValue) continue;
      key.id = *id;
      key.value = *publicValue;
      key.paramSet = *paramSet;
      return std::optional(std::move(key));
    }
  }
  // An empty optional means no matching key; only a failure of the session or of the search counts
  // as a failure.
  return std::optional<TokenKey>();
}

bool TokenContext::Authenticate(int attempts) {
  // Asks for no PIN while logged in; a PIN is asked for again only after FailWith or LoggedIn
  // clears the flag.
  if (authenticated_) return Ok();
  if (!env_->ReaderPresent(token_.reader)) return Fail(csp::SCARD_W_REMOVED_CARD);
  LoginRequest request;
  request.containerName = name_;
  request.owner = Owner();
  request.attempts = attempts;
  request.silent = (flags_ & csp::CRYPT_SILENT) != 0;
  auto session = LogIn(token_, env_->pinPrompt.get(), request, wrongPins_);
  // A module error goes through FailWith, which tells a removed card from other errors; otherwise
  // the login's own error is reported.
  if (!session) return session.Error().rv ? FailWith(*session.Error().rv) : Fail(session.Error().error);
  session_ = std::move(*session);
  authenticated_ = true;
  return Ok();
}

TokenSession* TokenContext::LoggedIn() {
  // A session dropped elsewhere makes the flag false, so the call below logs in again.
  if (authenticated_ && !session_) authenticated_ = false;
  if (!Authenticate(kPinAttempts)) return nullptr;
  return session_.get();
}

bool TokenContext::FailWith(CK_RV rv) {
  // A module error is reported as itself only when the reader still holds the card or the module
  // reports a fault; otherwise it counts as a removed card.
  const std::uint32_t error = env_->ReaderPresent(token_.reader) || token_.module->Fault()
                                  ? OperationErrorOf(token_, rv)
                                  : csp::SCARD_W_REMOVED_CARD;
  if (error == csp::SCARD_W_REMOVED_CARD) {
    // A card put back is another login: the session of this one is gone with it.
    session_.reset();
    authenticated_ = false;
  }
  return Fail(error);
}

std::optional<CK_OBJECT_HANDLE> TokenContext::PrivateKey(TokenSession& session) {
  // Found by the CKA_ID that GenerateOnCard gave the pair; when more than one object matches, the
  // first is used.
  const auto found = session.Find({UlongAttribute(CKA_CLASS, CKO_PRIVATE_KEY), BytesAttribute(CKA_ID, keyId_)}, 2);
  if (!found) {
    FailWith(found.Error());
    return std::nullopt;
  }
  if (found->empty()) {
    Fail(csp::NTE_NO_KEY);
    return std::nullopt;
  }
  return found->front();
}

bool TokenContext::GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) {
  switch (param) {
    case csp::PP_CONTAINER:
      data = NarrowName(name_);
      return Ok();
    case csp::PP_SMARTCARD_READER:
      data = NarrowName(token_.reader);
      return Ok();
    case csp::PP_UNIQUE_CONTAINER:
      data = NarrowName(csp::FullContainerPath(token_.reader, name_));
      return Ok();
    case csp::PP_ENUMCONTAINERS:
      return enumeration_.Next(flags, data);
    case csp::kPPKeyPlace: {
      // The key is made and used on the carrier, through its PKCS#11 module.
      std::string module = token_.module ? token_.module->File() : std::string();
      // Keeps only the file name after the last slash, so a module at /usr/lib/opensc-pkcs11.so
      // shows as opensc-pkcs11.so.
      if (const auto slash = module.rfind('/'); slash != std::string::npos) module.erase(0, slash + 1);
      const std::string place = "ключевой носитель " +
                                text::ToUtf8(token_.model.empty() ? token_.label : token_.model) +
                                (module.empty() ? std::string() : ", модуль PKCS#11 " + module);
      data.assign(place.begin(), place.end());
      return Ok();
    }
    case csp::kPPAuthInfo:
      // A caller uses this to make the user log in; the value returned is always the word 0.
      if (!Authenticate(kPinAttempts)) return false;
      data = Word(0);
      return Ok();
    default:
      return info_->GetProvParam(param, data, flags);
  }
}

bool TokenContext::SetProvParam(std::uint32_t param, std::span<const std::uint8_t> data) {
  switch (param) {
    case csp::PP_CLIENT_HWND: {
      WindowHandle owner = nullptr;
      // Data of any other size clears the owner window instead of being refused.
      if (data.size() == sizeof owner) std::memcpy(&owner, data.data(), sizeof owner);
      owner_ = owner;
      return Ok();
    }
    case csp::kPPAuthenticate:
      // One PIN entry per call; the caller decides whether to try again.
      return Authenticate(1);
    default:
      return Fail(csp::NTE_BAD_TYPE);
  }
}

bool TokenContext::GenKey(std::uint32_t keySpec, std::uint32_t flags) {
  if (keySpec != csp::AT_KEYEXCHANGE && keySpec != csp::AT_SIGNATURE) return Fail(csp::NTE_BAD_ALGID);
  // The key size comes in the upper 16 bits of flags: 0x01000000 asks for 256 bits and passes for
  // a 256-bit algorithm, while 0x02000000 is refused unless the algorithm is 2012-512. Zero leaves
  // the size to the algorithm, and of the lower 16 bits only CRYPT_EXPORTABLE may be set.
  const std::uint32_t keyBits = flags >> 16;
  const std::uint32_t nominalBits = algorithm_ == Algorithm::Gost2012_512 ? 512 : 256;
  // CRYPT_EXPORTABLE is accepted and has no effect: a key made on the card never leaves it.
  if ((flags & 0xFFFF & ~csp::CRYPT_EXPORTABLE) != 0 || (keyBits != 0 && keyBits != nominalBits)) {
    return Fail(csp::NTE_BAD_FLAGS);
  }
  if ((flags_ & csp::CRYPT_VERIFYCONTEXT) == csp::CRYPT_VERIFYCONTEXT) return Fail(csp::NTE_PERM);
  if (!keyId_.empty()) return Fail(csp::NTE_EXISTS);  // a container holds one key pair; never replaced
  if (!RequirePresent()) return false;
  // Checks the carrier's mechanism list before any login or PIN prompt.
  if (!token_.mechanisms.CanGenerate(algorithm_)) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
  return GenerateOnCard(keySpec);
}

bool TokenContext::GenerateOnCard(std::uint32_t) {
  const auto session = LoggedIn();
  if (!session) return false;
  // The container's name may have been taken on the card since the context was opened.
  if (const auto existing = FindKey(token_, name_); existing && *existing) return Fail(csp::NTE_EXISTS);

  // A fresh random id, so the new pair shares no CKA_ID with the objects already on the card.
  Bytes id(kKeyIdSize);
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    ERR_clear_error();
    return Fail(csp::NTE_FAIL);
  }
  // The container's name becomes the label of both keys, which is what FindKey matches later.
  const GeneratedPair pair = GeneratePair(*session, algorithm_, text::ToUtf8(name_), id, token_.quirks);
  // On this module CKR_GENERAL_ERROR means a full card only when the module reports no fault and
  // the reader still holds the card both before and after the settling check; otherwise it goes to
  // FailWith like any other error.
  if (pair.rv == CKR_GENERAL_ERROR && token_.quirks.fullCardAsGeneralError && !token_.module->Fault() &&
      env_->ReaderPresent(token_.reader) && !TokenGoneAfterSettling(token_) && env_->ReaderPresent(token_.reader))
    return Fail(csp::kErrorCarrierFull);
  if (pair.rv != CKR_OK) return FailWith(pair.rv);

  // The public value as the card gives it; without it the pair is of no use and is removed,
  // so that nothing half-made stays behind as a container.
  const auto raw = session->Attribute(pair.publicKey, CKA_VALUE);
  // Each step needs the one before it, so a missing attribute, an unreadable value or an SPKI that
  // cannot be built all leave spki empty.
  const auto value = raw ? PublicValueFrom(*raw, algorithm_) : std::nullopt;
  const auto spki = value ? BuildSpki(algorithm_, pair.paramSet, *value) : std::nullopt;
  if (!spki) {
    RemovePair(*session, pair);
    return raw ? Fail(csp::SCARD_E_UNEXPECTED) : FailWith(raw.Error());
  }
  // The context takes the key only now, after everything has succeeded, so a failed generation
  // leaves keyId_ empty and GenKey may be called again.
  keyId_ = std::move(id);
  value_ = *value;
  paramSet_ = pair.paramSet;
  spki_ = *spki;
  return Ok();
}

bool TokenContext::GetKeyParam(std::uint32_t keySpec, std::uint32_t param, Bytes& data) {
  if (!RequireKey(keySpec)) return false;
  if (param == csp::KP_PERMISSIONS) {
    // CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC; never CRYPT_EXPORT.
    data = Word(0x3B);
    return Ok();
  }
  if (param != csp::KP_CERTIFICATE) return Fail(csp::NTE_BAD_TYPE);
  // Reading a certificate needs no login, as certificates are written with CKA_PRIVATE false.
  const auto session = TokenSession::Open(token_, false);
  if (!session) return FailWith(session.Error());
  const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  const auto found = (*session)->Find({UlongAttribute(CKA_CLASS, certificateClass), BytesAttribute(CKA_ID, keyId_)});
  if (!found) return FailWith(found.Error());
  // An object with this id counts only if its certificate carries the same public value as the
  // context's key.
  for (const CK_OBJECT_HANDLE object : *found) {
    auto value = (*session)->Attribute(object, CKA_VALUE);
    if (!value) continue;
    const auto spki = SpkiOfCertificate(*value);
    if (spki && PublicValueOfSpki(*spki) == value_) {
      data = std::move(*value);
      return Ok();
    }
  }
  // Used when no certificate object matches, as on modules that hide certificates of 2012 keys.
  if (auto kept = CertificateDataObject(**session)) {
    data = std::move(*kept);
    return Ok();
  }
  return Fail(csp::SCARD_E_NO_SUCH_CERTIFICATE);
}

bool TokenContext::SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) {
  if (!RequireKey(keySpec)) return false;
  if (param != csp::KP_CERTIFICATE) return Fail(csp::NTE_BAD_TYPE);
  if (data.empty()) return Fail(csp::NTE_BAD_DATA);
  // Only a certificate of this container's key goes beside it.
  const unsigned char* p = data.data();
  // DER that leaves bytes after the certificate is refused, as is DER that does not parse.
  ossl::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
  if (!certificate || p != data.data() + data.size()) {
    ERR_clear_error();
    return Fail(csp::NTE_BAD_DATA);
  }
  const Bytes der(data.begin(), data.end());
  const auto spki = SpkiOfCertificate(der);
  if (!spki || PublicValueOfSpki(*spki) != value_) return Fail(csp::NTE_BAD_DATA);
  // i2d allocates the output buffer itself; an encoding that fails leaves the attribute empty.
  const auto encode = [](const auto* object, auto i2d) {
    unsigned char* out = nullptr;
    const int n = i2d(object, &out);
    Bytes bytes;
    if (n > 0) bytes.assign(out, out + n);
    OPENSSL_free(out);
    return bytes;
  };
  const Bytes subject = encode(X509_get_subject_name(certificate.get()), i2d_X509_NAME);
  const Bytes issuer = encode(X509_get_issuer_name(certificate.get()), i2d_X509_NAME);
  const Bytes serial = encode(X509_get_serialNumber(certificate.get()), i2d_ASN1_INTEGER);
  ERR_clear_error();

  // Writing the same certificate again changes nothing and needs no login; a failed read here
  // falls through to writing.
  Bytes current;
  if (GetKeyParam(keySpec, csp::KP_CERTIFICATE, current) && current == der) return Ok();  // already there

  auto* session = LoggedIn();
  if (!session) return false;
  // A module that would hide this certificate (and the card's other certificates after it)
  // gets it as a data object, which hides nothing and which this program reads back.
  const bool asData =
      token_.quirks.hidesCertificatesOf2012Keys && crypto::der::PublicKeyAlgorithm(*spki) != kKey2001Oid;
  // The data object form carries no subject, issuer or serial number; it is matched by its
  // certificate's public key.
  const CK_RV rv = asData ? WriteCertificateDataObject(*session, der)
                          : WriteCertificateObject(*session, der, subject, issuer, serial);
  if (rv != CKR_OK) return FailWith(rv);
  // A module may answer CKR_OK and still not show the certificate again: only one read back
  // from the card counts as written.
  if (GetKeyParam(keySpec, csp::KP_CERTIFICATE, current) && current == der) return Ok();
  // A read-back that failed because the card was removed keeps that error, set by FailWith inside
  // GetKeyParam.
  if (csp::GetLastError() == csp::SCARD_W_REMOVED_CARD) return false;
  return Fail(csp::SCARD_E_CERTIFICATE_UNAVAILABLE);
}

std::optional<Bytes> TokenContext::CertificateDataObject(TokenSession& session) {
  for (auto& kept : KeptCertificates(session)) {
    // The certificate of this container's key, whatever the object's label says.
    const auto spki = SpkiOfCertificate(kept.value);
    if (spki && PublicValueOfSpki(*spki) == value_) return std::move(kept.value);
  }
  return std::nullopt;
}

CK_RV TokenContext::WriteCertificateObject(TokenSession& session, const Bytes& der, const Bytes& subject,
                                           const Bytes& issuer, const Bytes& serial) {
  const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  const CK_BBOOL yes = CK_TRUE;
  const CK_BBOOL no = CK_FALSE;
  const std::string label = text::ToUtf8(name_);
  // CKA_ID is the key's id, so GetKeyParam finds the certificate by it.
  std::vector<CK_ATTRIBUTE> templ = {UlongAttribute(CKA_CLASS, certificateClass),
                                     UlongAttribute(CKA_CERTIFICATE_TYPE, x509),
                                     BoolAttribute(CKA_TOKEN, yes),
                                     BoolAttribute(CKA_PRIVATE, no),
                                     TextAttribute(CKA_LABEL, label),
                                     BytesAttribute(CKA_ID, keyId_),
                                     BytesAttribute(CKA_SUBJECT, subject),
                                     BytesAttribute(CKA_ISSUER, issuer),
                                     BytesAttribute(CKA_SERIAL_NUMBER, serial),
                                     BytesAttribute(CKA_VALUE, der)};
  CK_OBJECT_HANDLE object = 0;
  return session.F().C_CreateObject(session.Handle(), templ.data(), static_cast<CK_ULONG>(templ.size()), &object);
}

CK_RV TokenContext::WriteCertificateDataObject(TokenSession& session, const Bytes& der) {
  const CK_OBJECT_CLASS dataClass = CKO_DATA;
  const CK_BBOOL yes = CK_TRUE;
  const CK_BBOOL no = CK_FALSE;
  const std::string label = text::ToUtf8(name_);
  // OpenSC reads CKA_APPLICATION as a C string: the value carries its terminating NUL.
  const std::string application(kCertificateApplication, sizeof kCertificateApplication);
  // Bound to the key by its label and by the certificate's own public key; no CKA_ID: OpenSC
  // takes a data object's id for a file number and refuses one longer than a byte.
  std::vector<CK_ATTRIBUTE> templ = {UlongAttribute(CKA_CLASS, dataClass),
                                     BoolAttribute(CKA_TOKEN, yes),
                                     BoolAttribute(CKA_PRIVATE, no),
                                     TextAttribute(CKA_LABEL, label),
                                     TextAttribute(CKA_APPLICATION, application),
                                     BytesAttribute(CKA_VALUE, der)};
  CK_OBJECT_HANDLE object = 0;
  return session.F().C_CreateObject(session.Handle(), templ.data(), static_cast<CK_ULONG>(templ.size()), &object);
}

bool TokenContext::Sign(std::span<const std::uint8_t> data, std::span<const std::uint8_t> digest, bool digestOnly,
                        Bytes& out) {
  // Picks the mechanism for the algorithm, and whether the card signs the data itself (overData)
  // or a digest computed here; !digestOnly tells whether the data is on hand.
  const auto signing = token_.mechanisms.SigningFor(algorithm_, !digestOnly);
  if (!signing) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
  auto* const session = LoggedIn();
  if (!session) return false;
  const auto key = PrivateKey(*session);
  if (!key) return false;
  CK_MECHANISM mechanism{signing->mechanism, nullptr, 0};
  CK_RV rv = session->F().C_SignInit(session->Handle(), &mechanism, *key);
  if (rv != CKR_OK) return FailWith(rv);
  // SignHash passes no data and sets digestOnly, so the digest is always the input on its path.
  Bytes input = signing->overData ? Bytes(data.begin(), data.end()) : Bytes(digest.begin(), digest.end());
  // 256 bytes leave room for any GOST signature, 512-bit ones included; the length the module
  // returns trims the buffer.
  Bytes signature(256);
  CK_ULONG length = static_cast<CK_ULONG>(signature.size());
  rv = session->F().C_Sign(session->Handle(), input.data(), static_cast<CK_ULONG>(input.size()), signature.data(),
                           &length);
  if (rv != CKR_OK) return FailWith(rv);
  signature.resize(std::min<std::size_t>(length, signature.size()));
  const auto x509 = X509Signature(spki_, digest, signature);
  if (!x509) return Fail(csp::SCARD_E_UNEXPECTED);  // a signature that does not verify never leaves
  out = *x509;
  return Ok();
}

bool TokenContext::SignCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> toBeSigned,
                                   const std::string& oid, Bytes& signature) {
  if (!RequireKey(keySpec)) return false;
  // The requested signature OID must match the key's generation, since the digest below is made
  // with the key's algorithm.
  if (crypto::SignatureOidFor(GenerationOf(algorithm_)) != oid) return Fail(csp::NTE_BAD_ALGID);
  const auto digest = Digest(algorithm_, toBeSigned);
  if (!digest) return Fail(csp::NTE_FAIL);
  return Sign(toBeSigned, *digest, false, signature);
}

bool TokenContext::SignHash(std::uint32_t keySpec, std::uint32_t hashAlg, std::span<const std::uint8_t> hash,
                            Bytes& signature) {
  std::optional<Algorithm> hashAlgorithm;
  if (hashAlg == csp::CALG_GR3411) hashAlgorithm = Algorithm::Gost2001;
  if (hashAlg == csp::CALG_GR3411_2012_256) hashAlgorithm = Algorithm::Gost2012_256;
  if (hashAlg == csp::CALG_GR3411_2012_512) hashAlgorithm = Algorithm::Gost2012_512;
  if (!hashAlgorithm) return Fail(csp::NTE_BAD_ALGID);
  // The size is checked against the hash algorithm before any key or card is touched, so a wrong
  // size fails even without a key.
  if (hash.size() != csp::gost::HashSize(*hashAlgorithm)) return Fail(csp::NTE_BAD_HASH);
  if (!RequireKey(keySpec)) return false;
  if (*hashAlgorithm != algorithm_) return Fail(csp::NTE_BAD_ALGID);  // hash and key generation go together
  Bytes x509;
  if (!Sign({}, hash, true, x509)) return false;
  // The platform provider returns a hash signature reversed relative to the X.509 layout.
  std::reverse(x509.begin(), x509.end());
  signature = std::move(x509);
  return Ok();
}

}  // namespace orvane::token
