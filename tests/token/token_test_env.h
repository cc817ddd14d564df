// What the token provider's tests share: the provider environment (data folder, presence and
// PIN doubles, openssl with the gost engine), the carrier providers over a token directory,
// a request made as the create-request flow makes it, and the checks on its outcome.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "csp/csp_test_env.h"
#include "keys/pkcs10.h"
#include "token/carrier_providers.h"

namespace orvane::token {

class TokenProviderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    registry_.Clear();
    tokens_.reset();
  }

  // Registers the carrier providers over the modules of `files` in `folder` (empty: the
  // library search order), with a fresh load of each, run as `options` say.
  void Register(const std::string& folder, std::vector<std::string> files, platform::Pkcs11HostOptions options = {}) {
    registry_.Clear();
    tokens_.reset();
    tokens_ =
        std::make_shared<TokenDirectory>(platform::Pkcs11ModuleLoader(folder, std::move(options)), std::move(files));
    RegisterCarrierProviders(registry_, env_.Environment(), tokens_, csp::PinKdfCost::Cheap());
    catalogue_.clear();
    csp::EnumerateGostProviders(&catalogue_, registry_);
  }

  // A request for a new container `name` on the carrier in `reader`.
  keys::KeyRequestResult MakeRequest(csp::GostGeneration generation, const std::u16string& name,
                                     const std::u16string& reader,
                                     const std::u16string& subject = u"2.5.4.3=\"Тестовый абонент\"") {
    keys::KeyRequestInputs in;
    in.family = csp::kKindCryptoPro;
    in.generation = generation;
    const std::int32_t type = csp::ProviderTypeFor(in.family, generation);
    in.providerName = csp::FindProviderName(static_cast<std::uint32_t>(type), catalogue_);
    in.subject = request::ParseAttributeList(subject);
    in.eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2"};
    in.containerPath = u"\\\\.\\" + reader + u"\\" + name;
    return keys::CreateKeyAndRequest(in, catalogue_, registry_);
  }
  // `openssl req -verify` with the gost engine accepts the request's signature.
  bool RequestVerifies(const Bytes& der) {
    const std::string path = env_.WriteFile("request.der", der);
    std::string out;
    return env_.OpenSsl("req -inform DER -in " + path + " -verify -noout", &out) == 0 &&
           out.find("verify OK") != std::string::npos;
  }
  // No container file was written to the software store.
  bool SoftwareStoreEmpty() const {
    std::error_code ec;
    return !std::filesystem::exists(env_.DataDir() + "/containers", ec) ||
           std::filesystem::is_empty(env_.DataDir() + "/containers", ec);
  }

  orvane::test::ProviderEnvironment env_;
  std::shared_ptr<TokenDirectory> tokens_;
  csp::ProviderRegistry registry_;
  csp::providerCatalogue catalogue_;
};

}  // namespace orvane::token
