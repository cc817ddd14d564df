// Containers on tokens, for the carrier providers (carrier_providers.cpp): what the providers
// of all types share, a key pair found on a token by its container name, the enumeration of
// container names, and the context of a container on a token (token_context.cpp).
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csp/provider.h"
#include "token/gost_keys.h"
#include "token/token_session.h"
#include "token/token_slots.h"

namespace orvane::token {

// A name as the provider interface gives it: single-byte (Windows-1251) text without a NUL.
Bytes NarrowName(const std::u16string& s);

// What the providers of all types share: the tokens, the carriers present and the PIN prompt.
struct CarrierEnvironment {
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

// The GOST public key whose label is `name` (letter case aside): none when the token has no
// such key, the module's failure when it cannot be asked.
Result<std::optional<TokenKey>, ck::CK_RV> FindKey(const TokenSlot& token, const std::u16string& name);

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
      csp::SetLastError(csp::kErrorNoMoreItems);
      return false;
    }
    data = names_[position_++];
    csp::SetLastError(csp::kErrorSuccess);
    return true;
  }

 private:
  Enumerator enumerate_;
  std::vector<Bytes> names_;
  std::size_t position_ = 0;
  bool started_ = false;
};

// A container on a token. The key pair lives on the card; the session in which the user's
// PIN was verified stays open (logged in) for the context's following operations and is
// logged out when the context goes, so one entry serves them all and the PIN itself is not
// kept.
class TokenContext final : public csp::CryptContext {
 public:
  TokenContext(std::shared_ptr<const CarrierEnvironment> env, TokenSlot token, std::u16string name, Algorithm algorithm,
               std::uint32_t flags, std::unique_ptr<csp::CryptContext> info, Enumerator enumerate,
               std::function<WindowHandle()> providerOwner)
      : env_(std::move(env)),
        token_(std::move(token)),
        name_(std::move(name)),
        algorithm_(algorithm),
        flags_(flags),
        info_(std::move(info)),
        enumeration_(std::move(enumerate)),
        providerOwner_(std::move(providerOwner)) {}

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
    csp::SetLastError(code);
    return false;
  }
  bool Ok() {
    csp::SetLastError(csp::kErrorSuccess);
    return true;
  }
  // A module failure: the module's own failure (crashed, hung) as such; the card gone (pulled
  // or swapped) whatever the module said; else its code worded for the provider layer.
  bool FailWith(ck::CK_RV rv);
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
  // The context's logged-in session (read-write), after the PIN was verified in it.
  TokenSession* LoggedIn();
  // The private key of the container in a logged-in session.
  std::optional<ck::CK_OBJECT_HANDLE> PrivateKey(TokenSession& session);
  // A signature in the X.509 layout of data (with its digest), by the card.
  bool Sign(std::span<const std::uint8_t> data, std::span<const std::uint8_t> digest, bool digestOnly, Bytes& out);
  bool GenerateOnCard(std::uint32_t keySpec);
  // The certificate of this container's key kept as a data object; none when there is none.
  std::optional<Bytes> CertificateDataObject(TokenSession& session);
  ck::CK_RV WriteCertificateDataObject(TokenSession& session, const Bytes& der);
  ck::CK_RV WriteCertificateObject(TokenSession& session, const Bytes& der, const Bytes& subject, const Bytes& issuer,
                                   const Bytes& serial);

  std::shared_ptr<const CarrierEnvironment> env_;
  TokenSlot token_;
  std::u16string name_;
  Algorithm algorithm_;
  std::uint32_t flags_;
  std::unique_ptr<csp::CryptContext> info_;  // the software provider's context: names, versions, hashes
  Enumeration enumeration_;
  std::function<WindowHandle()> providerOwner_;
  WindowHandle owner_ = nullptr;
  Bytes keyId_;
  Bytes value_;
  std::string paramSet_;
  Bytes spki_;
  std::unique_ptr<TokenSession> session_;  // the session the PIN was verified in
  bool authenticated_ = false;
  int wrongPins_ = 0;  // wrong or empty entries in this context so far
};

}  // namespace orvane::token
