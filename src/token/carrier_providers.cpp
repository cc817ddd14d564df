#include "token/carrier_providers.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "crypto/ossl.h"
#include "text/text.h"
#include "token/gost_keys.h"
#include "token/token_session.h"

namespace orvane::token {
namespace {

using namespace ck;
using csp::CryptContext;
using csp::CryptProvider;
using csp::SetLastError;

constexpr int kPinAttempts = csp::kPinAttempts;
constexpr std::size_t kKeyIdSize = 16;

Bytes Narrow(const std::u16string& s) {
  const auto n = text::WideToCp1251(s);
  return n ? Bytes(n->begin(), n->end()) : Bytes();
}

Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::optional<Algorithm> AlgorithmOfType(std::uint32_t type) {
  switch (type) {
    case csp::kProvCryptoPro2001:
    case csp::kProvVipnet2001:
      return Algorithm::Gost2001;
    case csp::kProvCryptoPro2012_256:
    case csp::kProvVipnet2012_256:
      return Algorithm::Gost2012_256;
    case csp::kProvCryptoPro2012_512:
    case csp::kProvVipnet2012_512:
      return Algorithm::Gost2012_512;
    default:
      return std::nullopt;
  }
}

// What the providers of all types share: the tokens, the carriers present and the PIN prompt.
struct Environment {
  std::shared_ptr<TokenDirectory> tokens;
  std::shared_ptr<csp::CarrierPresence> presence;
  std::shared_ptr<csp::PinPrompt> pinPrompt;

  std::vector<std::u16string> PresentReaders() const {
    return presence ? presence->PresentReaders() : std::vector<std::u16string>();
  }
  bool ReaderPresent(const std::u16string& reader) const {
    const auto readers = PresentReaders();
    return std::find(readers.begin(), readers.end(), reader) != readers.end();
  }
};

// A key pair found on a token by its container name.
struct TokenKey {
  std::u16string label;
  Bytes id;
  Bytes value;  // the public value, 64 or 128 bytes
  std::string paramSet;
  bool is512 = false;
};

// The GOST public key whose label is `name` (letter case aside). rv tells a failing module.
std::optional<TokenKey> FindKey(const TokenSlot& token, const std::u16string& name, CK_RV& rv) {
  TokenSession session(token, false, rv);
  if (rv != CKR_OK) return std::nullopt;
  for (const CK_KEY_TYPE keyType : {CKK_GOSTR3410, CKK_GOSTR3410_512}) {
    std::vector<CK_OBJECT_HANDLE> objects;
    rv = session.Find({UlongAttribute(CKA_CLASS, CKO_PUBLIC_KEY), UlongAttribute(CKA_KEY_TYPE, keyType)}, objects);
    if (rv != CKR_OK) return std::nullopt;
    for (const CK_OBJECT_HANDLE object : objects) {
      const auto label = session.Attribute(object, CKA_LABEL);
      if (!label) continue;
      const auto text = text::Utf8ToUtf16(AsText(*label));
      if (!text || !text::EqualsIgnoreCase(*text, name)) continue;
      TokenKey key;
      key.label = *text;
      key.is512 = keyType == CKK_GOSTR3410_512;
      const auto id = session.Attribute(object, CKA_ID);
      const auto value = session.Attribute(object, CKA_VALUE);
      const auto params = session.Attribute(object, CKA_GOSTR3410_PARAMS);
      if (!id || id->empty() || !value || !params) continue;
      const auto paramSet = OidOfTlv(*params);
      const auto publicValue = PublicValueFrom(*value, key.is512 ? Algorithm::Gost2012_512 : Algorithm::Gost2012_256);
      if (!paramSet || !publicValue) continue;
      key.id = *id;
      key.value = *publicValue;
      key.paramSet = *paramSet;
      return key;
    }
  }
  return std::nullopt;
}

// The carrier a new container named without a reader goes to: the selected one, or the only
// one present.
std::optional<std::u16string> TargetReader(const Environment& env, const csp::ContainerLocation& loc) {
  if (loc.reader) return loc.reader;
  const auto readers = env.PresentReaders();
  const auto selected = env.presence ? env.presence->SelectedReader() : std::nullopt;
  if (selected) {
    if (std::find(readers.begin(), readers.end(), *selected) == readers.end()) return std::nullopt;
    return selected;
  }
  if (readers.size() != 1) return std::nullopt;
  return readers.front();
}

// Container names of every present carrier: those on tokens, then the software store's (as the
// software provider enumerates them), each once.
using Enumerator = std::function<std::vector<Bytes>(bool fullyQualified)>;

class Enumeration {
 public:
  explicit Enumeration(Enumerator enumerate) : enumerate_(std::move(enumerate)) {}
  bool Next(std::uint32_t flags, Bytes& data) {
    if ((flags & csp::CRYPT_FIRST) != 0 || !started_) {
      names_ = enumerate_((flags & csp::CRYPT_FQCN) != 0);
      position_ = 0;
      started_ = true;
    }
    if (position_ >= names_.size()) {
      SetLastError(csp::kErrorNoMoreItems);
      return false;
    }
    data = names_[position_++];
    SetLastError(csp::kErrorSuccess);
    return true;
  }

 private:
  Enumerator enumerate_;
  std::vector<Bytes> names_;
  std::size_t position_ = 0;
  bool started_ = false;
};

// A context without a container: the software provider's, with the containers of tokens
// added to its enumeration.
class VerifyContext final : public CryptContext {
 public:
  VerifyContext(std::unique_ptr<CryptContext> inner, Enumerator enumerate)
      : inner_(std::move(inner)), enumeration_(std::move(enumerate)) {}

  bool GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) override {
    if (param == csp::PP_ENUMCONTAINERS) return enumeration_.Next(flags, data);
    return inner_->GetProvParam(param, data, flags);
  }
  bool SetProvParam(std::uint32_t param, std::span<const std::uint8_t> data) override {
    return inner_->SetProvParam(param, data);
  }
  bool GenKey(std::uint32_t keySpec, std::uint32_t flags) override { return inner_->GenKey(keySpec, flags); }
  bool HasUserKey(std::uint32_t keySpec) override { return inner_->HasUserKey(keySpec); }
  bool ExportPublicKeyInfo(std::uint32_t keySpec, Bytes& spki) override {
    return inner_->ExportPublicKeyInfo(keySpec, spki);
  }
  bool ExportPrivateKey(std::uint32_t keySpec, Bytes& pkcs8) override {
    return inner_->ExportPrivateKey(keySpec, pkcs8);
  }
  bool GetKeyParam(std::uint32_t keySpec, std::uint32_t param, Bytes& data) override {
    return inner_->GetKeyParam(keySpec, param, data);
  }
  bool SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) override {
    return inner_->SetKeyParam(keySpec, param, data);
  }
  bool SignCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> toBeSigned, const std::string& oid,
                       Bytes& signature) override {
    return inner_->SignCertificate(keySpec, toBeSigned, oid, signature);
  }
  bool HashData(std::uint32_t hashAlg, std::span<const std::uint8_t> data, Bytes& hash) override {
    return inner_->HashData(hashAlg, data, hash);
  }
  bool SignHash(std::uint32_t keySpec, std::uint32_t hashAlg, std::span<const std::uint8_t> hash,
                Bytes& signature) override {
    return inner_->SignHash(keySpec, hashAlg, hash, signature);
  }
  bool GenRandom(std::span<std::uint8_t> out) override { return inner_->GenRandom(out); }

 private:
  std::unique_ptr<CryptContext> inner_;
  Enumeration enumeration_;
};

// A container on a token. The key pair lives on the card; this context keeps the PIN once
// it has been verified (wiped when the context goes) and opens a session, logged in where
// needed, for each operation.
class TokenContext final : public CryptContext {
 public:
  TokenContext(std::shared_ptr<const Environment> env, TokenSlot token, std::u16string name, Algorithm algorithm,
               std::uint32_t flags, std::unique_ptr<CryptContext> info, Enumerator enumerate,
               std::function<WindowHandle()> providerOwner)
      : env_(std::move(env)),
        token_(std::move(token)),
        name_(std::move(name)),
        algorithm_(algorithm),
        flags_(flags),
        info_(std::move(info)),
        enumeration_(std::move(enumerate)),
        providerOwner_(std::move(providerOwner)) {}
  ~TokenContext() override {
    if (pin_) OPENSSL_cleanse(pin_->data(), pin_->size());
  }

  void AttachKey(const TokenKey& key) {
    keyId_ = key.id;
    value_ = key.value;
    paramSet_ = key.paramSet;
    if (key.is512) algorithm_ = Algorithm::Gost2012_512;
    if (!key.is512 && algorithm_ == Algorithm::Gost2012_512) algorithm_ = Algorithm::Gost2012_256;
    spki_ = BuildSpki(algorithm_, paramSet_, value_).value_or(Bytes());
  }

  bool GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) override;
  bool SetProvParam(std::uint32_t param, std::span<const std::uint8_t> data) override;
  bool GenKey(std::uint32_t keySpec, std::uint32_t flags) override;
  bool HasUserKey(std::uint32_t keySpec) override { return RequireKey(keySpec) && Ok(); }
  bool ExportPublicKeyInfo(std::uint32_t keySpec, Bytes& spki) override {
    if (!RequireKey(keySpec)) return false;
    spki = spki_;
    return Ok();
  }
  // The private key never leaves the card, whatever the request asked at generation.
  bool ExportPrivateKey(std::uint32_t keySpec, Bytes&) override {
    if (!RequireKey(keySpec)) return false;
    return Fail(csp::NTE_BAD_KEY_STATE);
  }
  bool GetKeyParam(std::uint32_t keySpec, std::uint32_t param, Bytes& data) override;
  bool SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) override;
  bool SignCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> toBeSigned, const std::string& oid,
                       Bytes& signature) override;
  bool HashData(std::uint32_t hashAlg, std::span<const std::uint8_t> data, Bytes& hash) override {
    return info_->HashData(hashAlg, data, hash);
  }
  bool SignHash(std::uint32_t keySpec, std::uint32_t hashAlg, std::span<const std::uint8_t> hash,
                Bytes& signature) override;
  bool GenRandom(std::span<std::uint8_t> out) override { return info_->GenRandom(out); }

 private:
  bool Fail(std::uint32_t code) {
    SetLastError(code);
    return false;
  }
  bool Ok() {
    SetLastError(csp::kErrorSuccess);
    return true;
  }
  // A module failure: the card gone (pulled or swapped) whatever the module said, else its
  // code worded for the provider layer.
  bool FailWith(CK_RV rv) {
    if (!env_->ReaderPresent(token_.reader) || !TokenStillPresent(token_)) return Fail(csp::SCARD_W_REMOVED_CARD);
    return Fail(ErrorOf(rv));
  }
  bool RequirePresent() {
    if (!env_->ReaderPresent(token_.reader) || !TokenStillPresent(token_)) return Fail(csp::SCARD_W_REMOVED_CARD);
    return true;
  }
  bool RequireKey(std::uint32_t keySpec) {
    if (keySpec != csp::AT_KEYEXCHANGE && keySpec != csp::AT_SIGNATURE) return Fail(csp::NTE_BAD_KEY);
    if (keyId_.empty() || spki_.empty()) return Fail(csp::NTE_NO_KEY);
    return RequirePresent();
  }
  WindowHandle Owner() const { return owner_ != nullptr ? owner_ : providerOwner_(); }
  // Verifies the user's PIN with the card (at most `attempts` entries in this call) unless
  // this context already has it; a PIN pad asks nothing on screen.
  bool Authenticate(int attempts);
  // Opens an operation's session, logged in as the user.
  bool OpenLoggedIn(std::optional<TokenSession>& session, bool readWrite);
  // The private key of the container in a logged-in session.
  std::optional<CK_OBJECT_HANDLE> PrivateKey(TokenSession& session);
  // A signature in the X.509 layout of data (with its digest), by the card.
  bool Sign(std::span<const std::uint8_t> data, std::span<const std::uint8_t> digest, bool digestOnly, Bytes& out);
  bool GenerateOnCard(std::uint32_t keySpec);

  std::shared_ptr<const Environment> env_;
  TokenSlot token_;
  std::u16string name_;
  Algorithm algorithm_;
  std::uint32_t flags_;
  std::unique_ptr<CryptContext> info_;  // the software provider's context: names, versions, hashes
  Enumeration enumeration_;
  std::function<WindowHandle()> providerOwner_;
  WindowHandle owner_ = nullptr;
  Bytes keyId_;
  Bytes value_;
  std::string paramSet_;
  Bytes spki_;
  std::optional<std::string> pin_;  // verified with the card; none on a PIN pad
  bool authenticated_ = false;
  int wrongPins_ = 0;  // wrong or empty entries in this context so far
};

bool TokenContext::Authenticate(int attempts) {
  if (authenticated_) return Ok();
  CK_FLAGS flags = 0;
  if (!env_->ReaderPresent(token_.reader) || !TokenStillPresent(token_, &flags)) return Fail(csp::SCARD_W_REMOVED_CARD);
  if ((flags_ & csp::CRYPT_SILENT) != 0) return Fail(csp::NTE_SILENT_CONTEXT);
  if ((flags & CKF_USER_PIN_LOCKED) != 0) return Fail(csp::SCARD_W_CHV_BLOCKED);
  if ((flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
    // The PIN is typed on the reader's own keypad: nothing is asked on screen.
    CK_RV rv = CKR_OK;
    TokenSession session(token_, false, rv);
    if (rv == CKR_OK) rv = session.Login(std::nullopt);
    if (rv != CKR_OK) return FailWith(rv);
    authenticated_ = true;
    return Ok();
  }
  if (!env_->pinPrompt) return Fail(csp::SCARD_W_CANCELLED_BY_USER);
  for (int i = 0; i < attempts; ++i) {
    if (i > 0 && !TokenStillPresent(token_, &flags)) return Fail(csp::SCARD_W_REMOVED_CARD);
    if ((flags & CKF_USER_PIN_LOCKED) != 0) return Fail(csp::SCARD_W_CHV_BLOCKED);
    csp::PinRequest request;
    request.readerName = token_.reader;
    request.containerName = name_;
    request.attempt = std::min(wrongPins_, kPinAttempts - 1) + 1;
    if ((flags & CKF_USER_PIN_FINAL_TRY) != 0) {
      request.warning = csp::PinWarning::LastTry;
    } else if ((flags & CKF_USER_PIN_COUNT_LOW) != 0) {
      request.warning = csp::PinWarning::FewTriesLeft;
    }
    auto answer = env_->pinPrompt->AskPin(Owner(), request);
    // Given up after a wrong PIN, the wrong PIN is what the user is told about.
    if (!answer) return Fail(wrongPins_ > 0 ? csp::SCARD_W_WRONG_CHV : csp::SCARD_W_CANCELLED_BY_USER);
    if (answer->empty()) {
      // Nothing entered is no guess: the card is not asked and no wrong PIN announced; it
      // still uses up this call's prompts, so that a prompt that keeps answering nothing ends.
      if (i + 1 == attempts) return Fail(wrongPins_ > 0 ? csp::SCARD_W_WRONG_CHV : csp::SCARD_W_CANCELLED_BY_USER);
      continue;
    }
    CK_RV rv = CKR_OK;
    {
      TokenSession session(token_, false, rv);
      if (rv == CKR_OK) rv = session.Login(*answer);
    }
    if (rv == CKR_OK) {
      pin_ = std::move(*answer);
      authenticated_ = true;
      wrongPins_ = 0;
      return Ok();
    }
    OPENSSL_cleanse(answer->data(), answer->size());
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
      ++wrongPins_;
      continue;
    }
    return FailWith(rv);
  }
  if (TokenStillPresent(token_, &flags) && (flags & CKF_USER_PIN_LOCKED) != 0) return Fail(csp::SCARD_W_CHV_BLOCKED);
  return Fail(csp::SCARD_W_WRONG_CHV);
}

bool TokenContext::OpenLoggedIn(std::optional<TokenSession>& session, bool readWrite) {
  if (!Authenticate(kPinAttempts)) return false;
  CK_RV rv = CKR_OK;
  session.emplace(token_, readWrite, rv);
  if (rv == CKR_OK) rv = session->Login(pin_);
  if (rv == CKR_OK) return true;
  session.reset();
  if (rv == CKR_PIN_INCORRECT) {
    // The PIN was changed since it was verified: ask again.
    authenticated_ = false;
    pin_.reset();
    if (!Authenticate(kPinAttempts)) return false;
    session.emplace(token_, readWrite, rv);
    if (rv == CKR_OK) rv = session->Login(pin_);
    if (rv == CKR_OK) return true;
    session.reset();
  }
  return FailWith(rv);
}

std::optional<CK_OBJECT_HANDLE> TokenContext::PrivateKey(TokenSession& session) {
  std::vector<CK_OBJECT_HANDLE> found;
  const CK_RV rv = session.Find({UlongAttribute(CKA_CLASS, CKO_PRIVATE_KEY), BytesAttribute(CKA_ID, keyId_)}, found, 2);
  if (rv != CKR_OK) {
    FailWith(rv);
    return std::nullopt;
  }
  if (found.empty()) {
    Fail(csp::NTE_NO_KEY);
    return std::nullopt;
  }
  return found.front();
}

bool TokenContext::GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) {
  switch (param) {
    case csp::PP_CONTAINER:
      data = Narrow(name_);
      return Ok();
    case csp::PP_SMARTCARD_READER:
      data = Narrow(token_.reader);
      return Ok();
    case csp::PP_UNIQUE_CONTAINER:
      data = Narrow(csp::FullContainerPath(token_.reader, name_));
      return Ok();
    case csp::PP_ENUMCONTAINERS:
      return enumeration_.Next(flags, data);
    case csp::kPPAuthInfo:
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
  const std::uint32_t keyBits = flags >> 16;
  const std::uint32_t nominalBits = algorithm_ == Algorithm::Gost2012_512 ? 512 : 256;
  // CRYPT_EXPORTABLE is accepted and has no effect: a key made on the card never leaves it.
  if ((flags & 0xFFFF & ~csp::CRYPT_EXPORTABLE) != 0 || (keyBits != 0 && keyBits != nominalBits)) {
    return Fail(csp::NTE_BAD_FLAGS);
  }
  if ((flags_ & csp::CRYPT_VERIFYCONTEXT) == csp::CRYPT_VERIFYCONTEXT) return Fail(csp::NTE_PERM);
  if (!keyId_.empty()) return Fail(csp::NTE_EXISTS);  // a container holds one key pair; never replaced
  if (!RequirePresent()) return false;
  if (!token_.mechanisms.CanGenerate(algorithm_)) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
  return GenerateOnCard(keySpec);
}

// A key pair made on the card, with the parameter set it was made with.
struct GeneratedPair {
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
  const bool is512 = algorithm == Algorithm::Gost2012_512;
  const CK_MECHANISM_TYPE mechanismType = is512 ? CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN;
  const CK_KEY_TYPE keyType = is512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410;
  const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  const CK_BBOOL yes = CK_TRUE;
  const CK_BBOOL no = CK_FALSE;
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
// module refuses that.
GeneratedPair GeneratePair(TokenSession& session, Algorithm algorithm, const std::string& label, const Bytes& id) {
  GeneratedPair pair;
  for (const auto& paramSet : KeyParamSets(algorithm)) {
    for (const bool withHash : {true, false}) {
      pair.rv = GenerateWithParamSet(session, algorithm, label, id, paramSet, withHash, pair);
      if (pair.rv != CKR_ATTRIBUTE_VALUE_INVALID) break;
    }
    if (pair.rv == CKR_OK) {
      pair.paramSet = paramSet;
      break;
    }
    if (pair.rv != CKR_ATTRIBUTE_VALUE_INVALID) break;
  }
  return pair;
}

// Both halves of a pair removed from the card, where the module can.
void RemovePair(TokenSession& session, const GeneratedPair& pair) {
  if (session.F().C_DestroyObject == nullptr) return;
  session.F().C_DestroyObject(session.Handle(), pair.privateKey);
  session.F().C_DestroyObject(session.Handle(), pair.publicKey);
}

bool TokenContext::GenerateOnCard(std::uint32_t) {
  std::optional<TokenSession> session;
  if (!OpenLoggedIn(session, true)) return false;
  // The container's name may have been taken on the card since the context was opened.
  CK_RV rv = CKR_OK;
  if (FindKey(token_, name_, rv)) return Fail(csp::NTE_EXISTS);

  Bytes id(kKeyIdSize);
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    ERR_clear_error();
    return Fail(csp::NTE_FAIL);
  }
  const GeneratedPair pair = GeneratePair(*session, algorithm_, text::ToUtf8(name_), id);
  if (pair.rv != CKR_OK) return FailWith(pair.rv);

  // The public value as the card gives it; without it the pair is of no use and is removed,
  // so that nothing half-made stays behind as a container.
  const auto raw = session->Attribute(pair.publicKey, CKA_VALUE, &rv);
  const auto value = raw ? PublicValueFrom(*raw, algorithm_) : std::nullopt;
  const auto spki = value ? BuildSpki(algorithm_, pair.paramSet, *value) : std::nullopt;
  if (!spki) {
    RemovePair(*session, pair);
    return raw ? Fail(csp::SCARD_E_UNEXPECTED) : FailWith(rv);
  }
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
  CK_RV rv = CKR_OK;
  TokenSession session(token_, false, rv);
  if (rv != CKR_OK) return FailWith(rv);
  const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  std::vector<CK_OBJECT_HANDLE> found;
  rv = session.Find({UlongAttribute(CKA_CLASS, certificateClass), BytesAttribute(CKA_ID, keyId_)}, found);
  if (rv != CKR_OK) return FailWith(rv);
  for (const CK_OBJECT_HANDLE object : found) {
    auto value = session.Attribute(object, CKA_VALUE);
    if (!value) continue;
    const auto spki = SpkiOfCertificate(*value);
    if (spki && PublicValueOfSpki(*spki) == value_) {
      data = std::move(*value);
      return Ok();
    }
  }
  return Fail(csp::SCARD_E_NO_SUCH_CERTIFICATE);
}

bool TokenContext::SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) {
  if (!RequireKey(keySpec)) return false;
  if (param != csp::KP_CERTIFICATE) return Fail(csp::NTE_BAD_TYPE);
  if (data.empty()) return Fail(csp::NTE_BAD_DATA);
  // Only a certificate of this container's key goes beside it.
  const unsigned char* p = data.data();
  ossl::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
  if (!certificate || p != data.data() + data.size()) {
    ERR_clear_error();
    return Fail(csp::NTE_BAD_DATA);
  }
  const Bytes der(data.begin(), data.end());
  const auto spki = SpkiOfCertificate(der);
  if (!spki || PublicValueOfSpki(*spki) != value_) return Fail(csp::NTE_BAD_DATA);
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

  Bytes current;
  if (GetKeyParam(keySpec, csp::KP_CERTIFICATE, current) && current == der) return Ok();  // already there

  std::optional<TokenSession> session;
  if (!OpenLoggedIn(session, true)) return false;
  const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  const CK_BBOOL yes = CK_TRUE;
  const CK_BBOOL no = CK_FALSE;
  const std::string label = text::ToUtf8(name_);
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
  const CK_RV rv =
      session->F().C_CreateObject(session->Handle(), templ.data(), static_cast<CK_ULONG>(templ.size()), &object);
  session.reset();
  if (rv != CKR_OK) return FailWith(rv);
  // A module may answer CKR_OK and still not show the certificate again: only one read back
  // from the card counts as written.
  if (GetKeyParam(keySpec, csp::KP_CERTIFICATE, current) && current == der) return Ok();
  if (csp::GetLastError() == csp::SCARD_W_REMOVED_CARD) return false;
  return Fail(csp::SCARD_E_CERTIFICATE_UNAVAILABLE);
}

bool TokenContext::Sign(std::span<const std::uint8_t> data, std::span<const std::uint8_t> digest, bool digestOnly,
                        Bytes& out) {
  const auto& m = token_.mechanisms;
  CK_MECHANISM_TYPE mechanismType = 0;
  bool overData = false;
  switch (algorithm_) {
    case Algorithm::Gost2001:
      overData = !digestOnly && m.withGost94;
      mechanismType = overData ? CKM_GOSTR3410_WITH_GOSTR3411 : CKM_GOSTR3410;
      if (!overData && !m.raw256) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
      break;
    case Algorithm::Gost2012_256:
      overData = !digestOnly && m.withStreebog256;
      mechanismType = overData ? CKM_GOSTR3410_WITH_GOSTR3411_12_256 : CKM_GOSTR3410;
      if (!overData && !m.raw256) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
      break;
    case Algorithm::Gost2012_512:
      overData = !digestOnly && m.withStreebog512;
      mechanismType = overData ? CKM_GOSTR3410_WITH_GOSTR3411_12_512 : CKM_GOSTR3410_512;
      if (!overData && !m.raw512) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
      break;
  }
  std::optional<TokenSession> session;
  if (!OpenLoggedIn(session, false)) return false;
  const auto key = PrivateKey(*session);
  if (!key) return false;
  CK_MECHANISM mechanism{mechanismType, nullptr, 0};
  CK_RV rv = session->F().C_SignInit(session->Handle(), &mechanism, *key);
  if (rv != CKR_OK) return FailWith(rv);
  Bytes input = overData ? Bytes(data.begin(), data.end()) : Bytes(digest.begin(), digest.end());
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

// The provider of one type: the software provider's name and parameters, containers on
// tokens where a module serves the carrier.
class CarrierProvider final : public CryptProvider, public std::enable_shared_from_this<CarrierProvider> {
 public:
  CarrierProvider(std::shared_ptr<CryptProvider> software, std::shared_ptr<const Environment> env)
      : software_(std::move(software)), env_(std::move(env)), algorithm_(AlgorithmOfType(software_->Type())) {}

  std::uint32_t Type() const override { return software_->Type(); }
  std::u16string Name() const override { return software_->Name(); }
  void SetOwnerWindow(WindowHandle owner) override {
    software_->SetOwnerWindow(owner);
    std::lock_guard<std::mutex> lock(ownerMutex_);
    owner_ = owner;
  }

  std::unique_ptr<CryptContext> Acquire(const std::optional<std::u16string>& container, std::uint32_t flags) override;

 private:
  std::unique_ptr<CryptContext> Fail(std::uint32_t code) {
    SetLastError(code);
    return nullptr;
  }
  WindowHandle Owner() const {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    return owner_;
  }
  std::vector<Bytes> Enumerate(bool fullyQualified) const;
  Enumerator MakeEnumerator() const {
    auto self = shared_from_this();
    return [self](bool fullyQualified) { return self->Enumerate(fullyQualified); };
  }
  std::unique_ptr<TokenContext> MakeTokenContext(TokenSlot token, std::u16string name, std::uint32_t flags) const {
    auto info = software_->Acquire(std::nullopt, csp::CRYPT_VERIFYCONTEXT);
    if (!info) return nullptr;
    auto self = shared_from_this();
    return std::make_unique<TokenContext>(env_, std::move(token), std::move(name), *algorithm_, flags, std::move(info),
                                          MakeEnumerator(), [self] { return self->Owner(); });
  }

  std::shared_ptr<CryptProvider> software_;
  std::shared_ptr<const Environment> env_;
  std::optional<Algorithm> algorithm_;
  mutable std::mutex ownerMutex_;
  WindowHandle owner_ = nullptr;
};

std::vector<Bytes> CarrierProvider::Enumerate(bool fullyQualified) const {
  std::vector<Bytes> names;
  const auto add = [&names](Bytes name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  if (env_->tokens) {
    for (const auto& reader : env_->PresentReaders()) {
      const auto token = env_->tokens->Find(reader);
      if (!token) continue;
      for (const auto& label : ContainerLabels(*token)) {
        add(Narrow(fullyQualified ? csp::FullContainerPath(reader, label) : label));
      }
    }
  }
  if (auto software = software_->Acquire(std::nullopt, csp::CRYPT_VERIFYCONTEXT)) {
    Bytes name;
    const std::uint32_t fq = fullyQualified ? csp::CRYPT_FQCN : 0;
    for (std::uint32_t f = csp::CRYPT_FIRST | fq; software->GetProvParam(csp::PP_ENUMCONTAINERS, name, f); f = fq) {
      add(name);
    }
  }
  SetLastError(csp::kErrorSuccess);
  return names;
}

std::unique_ptr<CryptContext> CarrierProvider::Acquire(const std::optional<std::u16string>& container,
                                                       std::uint32_t flags) {
  const bool named = container && !container->empty();
  if (!algorithm_ || !env_->tokens) return software_->Acquire(container, flags);
  if (!named) {
    auto inner = software_->Acquire(container, flags);
    if (!inner) return nullptr;
    auto context = std::make_unique<VerifyContext>(std::move(inner), MakeEnumerator());
    SetLastError(csp::kErrorSuccess);
    return context;
  }
  constexpr std::uint32_t kKnown = csp::CRYPT_VERIFYCONTEXT | csp::CRYPT_NEWKEYSET | csp::CRYPT_SILENT;
  const bool verify = (flags & csp::CRYPT_VERIFYCONTEXT) == csp::CRYPT_VERIFYCONTEXT;
  const bool create = (flags & csp::CRYPT_NEWKEYSET) != 0;
  const auto loc = csp::ParseContainerPath(*container);
  if ((flags & ~kKnown) != 0 || (verify && create) || !loc) return software_->Acquire(container, flags);

  if (create) {
    const auto reader = TargetReader(*env_, *loc);
    const auto token = reader ? env_->tokens->Find(*reader) : std::nullopt;
    if (!token) return software_->Acquire(container, flags);
    // The carrier has a module with GOST keys: the key is made there or nowhere.
    if (!token->mechanisms.CanGenerate(*algorithm_)) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
    CK_RV rv = CKR_OK;
    if (FindKey(*token, loc->name, rv)) return Fail(csp::NTE_EXISTS);
    if (rv != CKR_OK) return Fail(ErrorOf(rv));
    auto context = MakeTokenContext(*token, loc->name, flags);
    if (!context) return nullptr;
    SetLastError(csp::kErrorSuccess);
    return context;
  }

  std::vector<std::u16string> candidates;
  if (loc->reader) {
    if (env_->ReaderPresent(*loc->reader)) candidates.push_back(*loc->reader);
  } else {
    candidates = env_->PresentReaders();
  }
  for (const auto& reader : candidates) {
    const auto token = env_->tokens->Find(reader);
    if (!token) continue;
    CK_RV rv = CKR_OK;
    const auto key = FindKey(*token, loc->name, rv);
    if (!key) continue;
    auto context = MakeTokenContext(*token, key->label, flags);
    if (!context) return nullptr;
    context->AttachKey(*key);
    SetLastError(csp::kErrorSuccess);
    return context;
  }
  // Not on a token: a container of the software store (also one made on this carrier before
  // it had a module).
  return software_->Acquire(container, flags);
}

}  // namespace

void RegisterCarrierProviders(csp::ProviderRegistry& registry, const csp::SoftwareProviderEnvironment& environment,
                              std::shared_ptr<TokenDirectory> tokens, csp::PinKdfCost cost) {
  auto env = std::make_shared<Environment>();
  env->tokens = std::move(tokens);
  env->presence = environment.presence;
  env->pinPrompt = environment.pinPrompt;
  // The software providers share one environment, as RegisterSoftwareProviders makes them.
  csp::ProviderRegistry software;
  csp::RegisterSoftwareProviders(software, environment, cost);
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t type = 0;
    std::u16string name;
    if (!software.EnumProviders(index, type, name)) break;
    registry.Register(std::make_shared<CarrierProvider>(software.Provider(index), env));
  }
}

}  // namespace orvane::token
