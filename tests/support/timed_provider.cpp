/*
 * Wraps each provider of a registry so that every call on the contexts it hands out is timed into
 * one field of a shared ProviderStageTimes. TimeProviderCalls swaps the wrappers in. Each
 * wrapper's Acquire times the inner acquire and wraps the context it returns. Each context method
 * forwards to the inner context while a StageClock charges the elapsed seconds to keyGeneration,
 * protection, signing or other. All wrappers and their contexts share one times object through
 * shared_ptr, which keeps it alive while any of them exists.
 */
#include "support/timed_provider.h"

#include <chrono>
#include <utility>
#include <vector>

namespace orvane::test {
namespace {

// Adds the time from its making to its end to one stage.
class StageClock {
 public:
  // Holds a reference to the stage, so the ProviderStageTimes must outlive the clock; the callers
  // keep it alive through times_.
  explicit StageClock(double& stage) : stage_(stage), started_(std::chrono::steady_clock::now()) {}
  // Adds the elapsed seconds in the destructor, so the time is charged even when the timed call
  // leaves by an exception.
  ~StageClock() { stage_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }
  // Not copyable, because a copy would charge the same interval twice.
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;

 private:
  double& stage_;
  std::chrono::steady_clock::time_point started_;
};

// Sends these two parameters to protection and every other parameter to other, for both
// GetProvParam and SetProvParam.
bool IsAuthentication(std::uint32_t param) {
  return param == csp::kPPAuthInfo || param == csp::kPPAuthenticate;
}

class TimedContext : public csp::CryptContext {
 public:
  TimedContext(std::unique_ptr<csp::CryptContext> inner, std::shared_ptr<ProviderStageTimes> times)
      : inner_(std::move(inner)), times_(std::move(times)) {}

  bool GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) override {
    // The clock is created before the forwarded call and destroyed after it returns, so the whole
    // inner call is measured; every method below follows this pattern.
    const StageClock clock(IsAuthentication(param) ? times_->protection : times_->other);
    return inner_->GetProvParam(param, data, flags);
  }
  bool SetProvParam(std::uint32_t param, std::span<const std::uint8_t> data) override {
    const StageClock clock(IsAuthentication(param) ? times_->protection : times_->other);
    return inner_->SetProvParam(param, data);
  }
  bool GenKey(std::uint32_t keySpec, std::uint32_t flags) override {
    // Key generation is charged to its own stage, whatever the flags.
    const StageClock clock(times_->keyGeneration);
    return inner_->GenKey(keySpec, flags);
  }
  bool HasUserKey(std::uint32_t keySpec) override {
    const StageClock clock(times_->other);
    return inner_->HasUserKey(keySpec);
  }
  bool ExportPublicKeyInfo(std::uint32_t keySpec, Bytes& spki) override {
    const StageClock clock(times_->other);
    return inner_->ExportPublicKeyInfo(keySpec, spki);
  }
  bool ExportPrivateKey(std::uint32_t keySpec, Bytes& pkcs8) override {
    const StageClock clock(times_->other);
    return inner_->ExportPrivateKey(keySpec, pkcs8);
  }
  bool GetKeyParam(std::uint32_t keySpec, std::uint32_t param, Bytes& data) override {
    const StageClock clock(times_->other);
    return inner_->GetKeyParam(keySpec, param, data);
  }
  bool SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) override {
    const StageClock clock(times_->other);
    return inner_->SetKeyParam(keySpec, param, data);
  }
  bool SignCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> toBeSigned, const std::string& signatureOid,
                       Bytes& signature) override {
    // Certificate signing and SignHash share the signing stage.
    const StageClock clock(times_->signing);
    return inner_->SignCertificate(keySpec, toBeSigned, signatureOid, signature);
  }
  bool HashData(std::uint32_t hashAlg, std::span<const std::uint8_t> data, Bytes& hash) override {
    const StageClock clock(times_->other);
    return inner_->HashData(hashAlg, data, hash);
  }
  bool SignHash(std::uint32_t keySpec, std::uint32_t hashAlg, std::span<const std::uint8_t> hash,
                Bytes& signature) override {
    const StageClock clock(times_->signing);
    return inner_->SignHash(keySpec, hashAlg, hash, signature);
  }
  bool GenRandom(std::span<std::uint8_t> out) override {
    const StageClock clock(times_->other);
    return inner_->GenRandom(out);
  }

 private:
  std::unique_ptr<csp::CryptContext> inner_;
  std::shared_ptr<ProviderStageTimes> times_;
};

class TimedProvider : public csp::CryptProvider {
 public:
  TimedProvider(std::shared_ptr<csp::CryptProvider> inner, std::shared_ptr<ProviderStageTimes> times)
      : inner_(std::move(inner)), times_(std::move(times)) {}

  // Type, Name and SetOwnerWindow forward without timing.
  std::uint32_t Type() const override { return inner_->Type(); }
  std::u16string Name() const override { return inner_->Name(); }
  std::unique_ptr<csp::CryptContext> Acquire(const std::optional<std::u16string>& container,
                                             std::uint32_t flags) override {
    std::unique_ptr<csp::CryptContext> context;
    {
      // Scoped to this block so that only the inner acquire is charged, not the wrapping below.
      const StageClock clock(times_->other);
      context = inner_->Acquire(container, flags);
    }
    if (!context) return nullptr;  // the provider's last error stands
    // The context shares times_, so it keeps recording even after this provider wrapper is
    // destroyed.
    return std::make_unique<TimedContext>(std::move(context), times_);
  }
  void SetOwnerWindow(WindowHandle owner) override { inner_->SetOwnerWindow(owner); }

 private:
  std::shared_ptr<csp::CryptProvider> inner_;
  std::shared_ptr<ProviderStageTimes> times_;
};

}  // namespace

void TimeProviderCalls(csp::ProviderRegistry& registry, std::shared_ptr<ProviderStageTimes> times) {
  std::vector<std::shared_ptr<csp::CryptProvider>> providers;
  // All providers are copied out before Clear empties the registry. They are then re-registered as
  // wrappers in the same order they were read.
  for (std::size_t i = 0; i < registry.Size(); ++i) providers.push_back(registry.Provider(i));
  registry.Clear();
  for (auto& provider : providers) registry.Register(std::make_shared<TimedProvider>(std::move(provider), times));
}

}  // namespace orvane::test
