/*
 * Wraps each software crypto provider in one of the same type and name. For GOST types that
 * provider puts containers on a token when a module serves the reader's carrier, and in the
 * software store otherwise. RegisterCarrierProviders builds one shared CarrierEnvironment and
 * wraps every software provider. CarrierProvider::Acquire then routes each request to Create,
 * Open, a VerifyContext or straight to the software provider. Contexts and enumerators hold the
 * provider through shared_from_this, so it must be owned by a shared_ptr.
 */
#include "token/carrier_providers.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "token/gost_keys.h"
#include "token/token_context.h"
#include "token/token_session.h"

namespace orvane::token {
namespace {

using namespace ck;
using csp::CryptContext;
using csp::CryptProvider;
using csp::SetLastError;

// Only the six GOST provider types get an algorithm; any other type leaves algorithm_ empty, and
// Acquire then hands every request to the software provider unchanged.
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

// The carrier a new container named without a reader goes to: the selected one, or the only
// one present.
std::optional<std::u16string> TargetReader(const CarrierEnvironment& env, const csp::ContainerLocation& loc) {
  // An explicit reader in the path wins over any selection.
  if (loc.reader) return loc.reader;
  const auto readers = env.PresentReaders();
  const auto selected = env.presence ? env.presence->SelectedReader() : std::nullopt;
  if (selected) {
    if (std::find(readers.begin(), readers.end(), *selected) == readers.end()) return std::nullopt;
    return selected;
  }
  // With no selection exactly one present reader is needed. Example: two present readers and no
  // selection give none, so Create finds no token and falls back to the software store.
  if (readers.size() != 1) return std::nullopt;
  return readers.front();
}

// A context without a container: the software provider's, with the containers of tokens
// added to its enumeration.
class VerifyContext final : public CryptContext {
 public:
  VerifyContext(std::unique_ptr<CryptContext> inner, Enumerator enumerate)
      : inner_(std::move(inner)), enumeration_(std::move(enumerate)) {}

  bool GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) override {
    // Only container enumeration is intercepted, so token containers are listed alongside software
    // ones; every other call goes to the software provider's context.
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

// The provider of one type: the software provider's name and parameters, containers on
// tokens where a module serves the carrier.
class CarrierProvider final : public CryptProvider, public std::enable_shared_from_this<CarrierProvider> {
 public:
  // algorithm_ is initialised from software_, which works only because software_ is declared
  // before algorithm_.
  CarrierProvider(std::shared_ptr<CryptProvider> software, std::shared_ptr<const CarrierEnvironment> env)
      : software_(std::move(software)), env_(std::move(env)), algorithm_(AlgorithmOfType(software_->Type())) {}

  std::uint32_t Type() const override { return software_->Type(); }
  std::u16string Name() const override { return software_->Name(); }
  // owner_ is written here and read by Owner() under ownerMutex_, because token contexts fetch it
  // later through the callback given in MakeTokenContext.
  void SetOwnerWindow(WindowHandle owner) override {
    software_->SetOwnerWindow(owner);
    std::lock_guard<std::mutex> lock(ownerMutex_);
    owner_ = owner;
  }

  std::unique_ptr<CryptContext> Acquire(const std::optional<std::u16string>& container, std::uint32_t flags) override;

 private:
  // A new container on the token of its carrier (the software store's where no module serves it).
  std::unique_ptr<CryptContext> Create(const std::u16string& container, const csp::ContainerLocation& loc,
                                       std::uint32_t flags);
  // An existing container: its key on a token of a present carrier, else the software store's.
  std::unique_ptr<CryptContext> Open(const std::u16string& container, const csp::ContainerLocation& loc,
                                     std::uint32_t flags);
  std::unique_ptr<CryptContext> Fail(std::uint32_t code) {
    SetLastError(code);
    return nullptr;
  }
  // A context made is handed on with success as the last error; none keeps the error set.
  static std::unique_ptr<CryptContext> Made(std::unique_ptr<CryptContext> context) {
    if (context) SetLastError(csp::kErrorSuccess);
    return context;
  }
  // A carrier whose module failed: the module's words; never a key in a file instead.
  std::unique_ptr<CryptContext> FailModule(const platform::ModuleFault& fault) {
    csp::SetLastErrorDetail(platform::ModuleFaultText(fault));
    return Fail(csp::kErrorModuleFailed);
  }
  WindowHandle Owner() const {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    return owner_;
  }
  std::vector<Bytes> Enumerate(bool fullyQualified) const;
  Enumerator MakeEnumerator() const {
    // The lambda holds its own shared_ptr to the provider, so an enumeration keeps working after
    // the caller lets go of it.
    auto self = shared_from_this();
    return [self](bool fullyQualified) { return self->Enumerate(fullyQualified); };
  }
  std::unique_ptr<TokenContext> MakeTokenContext(TokenSlot token, std::u16string name, std::uint32_t flags) const {
    // Each token context gets its own software verify context; if none can be acquired, no token
    // context is made and the caller sees null. Dereferencing algorithm_ below holds because
    // Acquire only reaches here when it is set.
    auto info = software_->Acquire(std::nullopt, csp::CRYPT_VERIFYCONTEXT);
    if (!info) return nullptr;
    auto self = shared_from_this();
    return std::make_unique<TokenContext>(env_, std::move(token), std::move(name), *algorithm_, flags, std::move(info),
                                          MakeEnumerator(), [self] { return self->Owner(); });
  }

  std::shared_ptr<CryptProvider> software_;
  std::shared_ptr<const CarrierEnvironment> env_;
  std::optional<Algorithm> algorithm_;
  mutable std::mutex ownerMutex_;
  WindowHandle owner_ = nullptr;
};

std::vector<Bytes> CarrierProvider::Enumerate(bool fullyQualified) const {
  std::vector<Bytes> names;
  // Empty names and names already added are dropped, so token names come first and a duplicate is
  // listed once. An example is the same label on two tokens when names are not fully qualified.
  const auto add = [&names](Bytes name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  if (env_->tokens) {
    for (const auto& reader : env_->PresentReaders()) {
      const auto token = env_->tokens->Find(reader);
      if (!token) continue;
      for (const auto& label : ContainerLabels(*token)) {
        add(NarrowName(fullyQualified ? csp::FullContainerPath(reader, label) : label));
      }
    }
  }
  if (auto software = software_->Acquire(std::nullopt, csp::CRYPT_VERIFYCONTEXT)) {
    Bytes name;
    const std::uint32_t fq = fullyQualified ? csp::CRYPT_FQCN : 0;
    // The first call carries CRYPT_FIRST and later ones only the qualification flag; the loop
    // stops at the first call that fails.
    for (std::uint32_t f = csp::CRYPT_FIRST | fq; software->GetProvParam(csp::PP_ENUMCONTAINERS, name, f); f = fq) {
      add(name);
    }
  }
  // The software enumeration always ends on a failing call, so the last error is reset to success
  // before the list is returned.
  SetLastError(csp::kErrorSuccess);
  return names;
}

std::unique_ptr<CryptContext> CarrierProvider::Acquire(const std::optional<std::u16string>& container,
                                                       std::uint32_t flags) {
  const bool named = container && !container->empty();
  if (!algorithm_ || !env_->tokens) return software_->Acquire(container, flags);
  // A missing or empty container name gets a VerifyContext with the merged enumeration; only named
  // containers are routed to a token.
  if (!named) {
    auto inner = software_->Acquire(container, flags);
    if (!inner) return nullptr;
    return Made(std::make_unique<VerifyContext>(std::move(inner), MakeEnumerator()));
  }
  constexpr std::uint32_t kKnown = csp::CRYPT_VERIFYCONTEXT | csp::CRYPT_NEWKEYSET | csp::CRYPT_SILENT;
  const bool verify = (flags & csp::CRYPT_VERIFYCONTEXT) == csp::CRYPT_VERIFYCONTEXT;
  const bool create = (flags & csp::CRYPT_NEWKEYSET) != 0;
  const auto loc = csp::ParseContainerPath(*container);
  // Extra flags, the contradictory verify-plus-create pair, or a name that does not parse as a
  // container path go to the software provider untouched.
  if ((flags & ~kKnown) != 0 || (verify && create) || !loc) return software_->Acquire(container, flags);
  return create ? Create(*container, *loc, flags) : Open(*container, *loc, flags);
}

std::unique_ptr<CryptContext> CarrierProvider::Create(const std::u16string& container,
                                                      const csp::ContainerLocation& loc, std::uint32_t flags) {
  const auto reader = TargetReader(*env_, loc);
  // With no target reader the lookup holds neither token nor fault, which sends the container to
  // the software store two lines below.
  const auto lookup = reader ? env_->tokens->Lookup(*reader) : TokenLookup{};
  const auto& token = lookup.token;
  if (!token && lookup.fault) return FailModule(*lookup.fault);
  if (!token) return software_->Acquire(container, flags);
  // The carrier has a module with GOST keys: the key is made there or nowhere.
  if (!token->mechanisms.CanGenerate(*algorithm_)) return Fail(csp::SCARD_E_UNSUPPORTED_FEATURE);
  // A failed key search is reported with the token's error mapping; a key already under this name
  // refuses creation with NTE_EXISTS instead of replacing it.
  const auto existing = FindKey(*token, loc.name);
  if (!existing) return Fail(OperationErrorOf(*token, existing.Error()));
  if (*existing) return Fail(csp::NTE_EXISTS);
  return Made(MakeTokenContext(*token, loc.name, flags));
}

std::unique_ptr<CryptContext> CarrierProvider::Open(const std::u16string& container, const csp::ContainerLocation& loc,
                                                    std::uint32_t flags) {
  std::vector<std::u16string> candidates;
  // A named reader that is not present gives no candidates, so the search goes straight to the
  // software store; an unnamed path tries every present reader in turn.
  if (loc.reader) {
    if (env_->ReaderPresent(*loc.reader)) candidates.push_back(*loc.reader);
  } else {
    candidates = env_->PresentReaders();
  }
  std::optional<platform::ModuleFault> fault;
  for (const auto& reader : candidates) {
    const auto lookup = env_->tokens->Lookup(reader);
    const auto& token = lookup.token;
    // Only the last module fault seen is kept, and a token whose key search fails is skipped like
    // one without the key.
    if (!token && lookup.fault) fault = lookup.fault;
    if (!token) continue;
    const auto key = FindKey(*token, loc.name);
    if (!key || !*key) continue;
    // The first token holding the key wins; the context takes the key's stored label as its name
    // and is given the found key.
    auto context = MakeTokenContext(*token, (*key)->label, flags);
    if (context) context->AttachKey(**key);
    return Made(std::move(context));
  }
  // Not on a token: a container of the software store (also one made on this carrier before
  // it had a module). A module that failed may have held it: that failure is what is said
  // when the software store has no such container either.
  auto software = software_->Acquire(container, flags);
  // The module fault replaces only the software store's NTE_BAD_KEYSET; any other software error,
  // or success, is returned as it is.
  if (!software && fault && csp::GetLastError() == csp::NTE_BAD_KEYSET) return FailModule(*fault);
  return software;
}

}  // namespace

void RegisterCarrierProviders(csp::ProviderRegistry& registry, const csp::SoftwareProviderEnvironment& environment,
                              std::shared_ptr<TokenDirectory> tokens, csp::PinKdfCost cost) {
  auto env = std::make_shared<CarrierEnvironment>();
  env->tokens = std::move(tokens);
  env->presence = environment.presence;
  env->pinPrompt = environment.pinPrompt;
  // The software providers share one environment, as RegisterSoftwareProviders makes them.
  csp::ProviderRegistry software;
  csp::RegisterSoftwareProviders(software, environment, cost);
  // Providers are read by index until EnumProviders fails, so the wrappers keep the software
  // registry's order; non-GOST types are wrapped too and pass straight through.
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t type = 0;
    std::u16string name;
    if (!software.EnumProviders(index, type, name)) break;
    registry.Register(std::make_shared<CarrierProvider>(software.Provider(index), env));
  }
}

}  // namespace orvane::token
