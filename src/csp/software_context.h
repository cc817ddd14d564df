// The software providers' inside, shared by software_provider.cpp (acquiring contexts,
// registration) and software_context.cpp (what a context does with its container: the carrier
// PIN, the key pair, parameters, signatures): the environment the seven providers of one
// registration share, the provider of one type and the context of one container.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ossl.h"
#include "csp/container_store.h"
#include "csp/provider.h"
#include "csp/software_provider.h"
#include "csp/software_types.h"

namespace orvane::csp::software {

// What the seven providers of one registration share: the user's container store, the
// carrier-presence source and the PIN prompt.
struct Environment {
  explicit Environment(const SoftwareProviderEnvironment& e)
      : store(e.dataDir),
        presence(e.presence),
        pinPrompt(e.pinPrompt),
        product(e.programVersion.empty() ? std::string("Orvane") : "Orvane " + e.programVersion) {}

  std::vector<std::u16string> PresentReaders() const {
    return presence ? presence->PresentReaders() : std::vector<std::u16string>();
  }
  bool ReaderPresent(const std::u16string& reader) const {
    const auto readers = PresentReaders();
    return std::find(readers.begin(), readers.end(), reader) != readers.end();
  }

  store::ContainerStore store;
  std::shared_ptr<CarrierPresence> presence;
  std::shared_ptr<PinPrompt> pinPrompt;
  std::string product;  // what kPPProduct answers
};

class SoftwareProvider;

// A context of one provider, on a container or none.
class SoftwareContext : public CryptContext {
 public:
  SoftwareContext(std::shared_ptr<const SoftwareProvider> provider, std::uint32_t flags)
      : provider_(std::move(provider)), flags_(flags) {}
  ~SoftwareContext() override {
    store::Wipe(master_);
    store::Wipe(pin_);
  }

  // A pending container is one just created: its file is written once, together with its
  // key, so that a wrong or cancelled PIN, a key that cannot be stored or a context given up
  // before its key leaves nothing on the carrier.
  void AttachContainer(store::ContainerRecord record, bool pending = false) {
    record_ = std::move(record);
    pending_ = pending;
  }

  bool GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) override;
  bool SetProvParam(std::uint32_t param, std::span<const std::uint8_t> data) override;
  bool GenKey(std::uint32_t keySpec, std::uint32_t flags) override;
  bool HasUserKey(std::uint32_t keySpec) override;
  bool ExportPublicKeyInfo(std::uint32_t keySpec, Bytes& spki) override;
  bool ExportPrivateKey(std::uint32_t keySpec, Bytes& pkcs8) override;
  bool GetKeyParam(std::uint32_t keySpec, std::uint32_t param, Bytes& data) override;
  bool SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) override;
  bool SignCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> toBeSigned, const std::string& signatureOid,
                       Bytes& signature) override;
  bool HashData(std::uint32_t hashAlg, std::span<const std::uint8_t> data, Bytes& hash) override;
  bool SignHash(std::uint32_t keySpec, std::uint32_t hashAlg, std::span<const std::uint8_t> hash,
                Bytes& signature) override;
  bool GenRandom(std::span<std::uint8_t> out) override;

 private:
  bool Fail(std::uint32_t code) {
    SetLastError(code);
    return false;
  }
  bool Ok() {
    SetLastError(kErrorSuccess);
    return true;
  }
  // The container must be open and its carrier present.
  bool RequireContainer();
  // The key of keySpec must exist.
  bool RequireKey(std::uint32_t keySpec);
  // Asks for the PIN (at most `attempts` times in this call) unless this context already
  // holds the PIN-derived key.
  bool Authenticate(int attempts);
  bool CheckPin(int attempts);
  // The prompt asked at most `attempts` times, each PIN given checked against the carrier's
  // (none: the carrier has no PIN yet and takes the one given).
  bool AskPins(PinPrompt& prompt, std::optional<store::CarrierRecord> carrier, int attempts);
  // What became of one PIN entered: taken (the master key kept), wrong (counted against the
  // carrier), to be asked again without counting, or failed with the last error set.
  enum class PinCheck { Accepted, Wrong, AskAgain, Failed };
  PinCheck Failed(std::uint32_t code) {
    SetLastError(code);
    return PinCheck::Failed;
  }
  // The prompt's question for the next entry.
  PinRequest PinRequestFor(bool newCarrier) const;
  // First use of the carrier: the PIN entered becomes its PIN. When another context made the
  // carrier meanwhile, `carrier` is its record and the PIN is to be asked again.
  PinCheck SetFirstPin(std::optional<store::CarrierRecord>& carrier);
  // The PIN entered against the carrier's, counting a wrong one.
  PinCheck VerifyPin(const store::CarrierRecord& carrier);
  // Writes the container's file: a pending container's for the first time (with its key),
  // else replacing it. False with the last error (kErrorStorage and its words, or NTE_EXISTS).
  bool Store(const store::ContainerRecord& updated);
  // The carrier's folder cannot take the file (err: the errno): kErrorStorage with its words.
  bool StorageFailed(int err);
  // The carrier's record cannot be used: kErrorStorage with its words.
  bool CarrierUnusable(const store::ContainerStore::CarrierRead& read);
  // The private key, unsealed once per context.
  EVP_PKEY* PrivateKey();
  // PP_ENUMCONTAINERS: the next container of the present carriers (listed anew with
  // CRYPT_FIRST), as a full path with CRYPT_FQCN.
  bool NextContainer(Bytes& data, std::uint32_t flags);

  std::shared_ptr<const SoftwareProvider> provider_;  // kept alive by its contexts
  std::uint32_t flags_;
  std::optional<store::ContainerRecord> record_;
  bool pending_ = false;
  Bytes master_;     // PIN-derived master key, kept for the life of the context
  std::string pin_;  // never stored; cleared right after derivation
  int wrongPins_ = 0;
  ossl::PkeyPtr key_;
  std::vector<std::u16string> enumeration_;
  std::size_t enumPos_ = 0;
  bool enumStarted_ = false;
  WindowHandle owner_ = nullptr;
};

// The provider of one type.
class SoftwareProvider : public CryptProvider, public std::enable_shared_from_this<SoftwareProvider> {
 public:
  SoftwareProvider(std::uint32_t type, std::shared_ptr<const Environment> environment, PinKdfCost cost)
      : type_(type), name_(NameForType(type)), environment_(std::move(environment)), cost_(cost) {}
  const PinKdfCost& Cost() const { return cost_; }
  const Environment& Env() const { return *environment_; }
  std::uint32_t Type() const override { return type_; }
  std::u16string Name() const override { return name_; }
  std::uint32_t Version() const {
    if (type_ == PROV_RSA_FULL) return 0x0100;
    return IsCryptoProType(type_) ? kSoftwareCryptoProVersion : kSoftwareVipnetVersion;
  }
  void SetOwnerWindow(WindowHandle owner) override {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    owner_ = owner;
  }
  WindowHandle Owner() const {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    return owner_;
  }

  std::unique_ptr<CryptContext> Acquire(const std::optional<std::u16string>& container, std::uint32_t flags) override;

 private:
  std::unique_ptr<CryptContext> Fail(std::uint32_t code) {
    SetLastError(code);
    return nullptr;
  }
  // A new container: on the reader named, else on the carrier the user selected or the only
  // one present; its file is written once the PIN is verified.
  std::unique_ptr<CryptContext> CreateContainer(std::unique_ptr<SoftwareContext> context,
                                                const ContainerLocation& location);
  // An existing container on a present carrier, its name matched regardless of letter case.
  std::unique_ptr<CryptContext> OpenContainer(std::unique_ptr<SoftwareContext> context,
                                              const ContainerLocation& location);

  std::uint32_t type_;
  std::u16string name_;
  std::shared_ptr<const Environment> environment_;
  PinKdfCost cost_;
  mutable std::mutex ownerMutex_;
  WindowHandle owner_ = nullptr;
};

}  // namespace orvane::csp::software
