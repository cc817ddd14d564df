/*
 * Decides whether a certificate may act as operator, and builds the identity that requests carry.
 * VerifyOperator refuses GOST 2001 from 2020, logs in by signing the login hash with the
 * certificate's key, then asks CertVerify while Waiting runs. OperatorIdentityFor packs the
 * thumbprint, the token and a message signer.
 */
#include "operator/rights_check.h"

#include <ctime>

#include "crypto/gost.h"
#include "keys/signing.h"
#include "operator/messages.h"

namespace orvane::op {

int LocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts years from 1900.
  return tm.tm_year + 1900;
}

std::shared_ptr<verifyClientResult> VerifyOperator(WizardUi& ui, WindowHandle owner,
                                                   const csp::CertificatePtr& certificate,
                                                   const RightsCheckPeers& peers) {
  // Missing input or peers returns null without showing a message.
  if (!certificate || peers.requestSystem == nullptr || peers.registry == nullptr) return nullptr;
  if (crypto::CertificateGeneration(certificate.get()) == crypto::kGost2001 &&
      (peers.year ? peers.year() : LocalYear()) >= 2020) {
    ui.ShowError(owner, kGost2001Forbidden);
    return nullptr;
  }
  const auto login = net::Login(peers.login, certificate->der, [&](const std::vector<std::uint8_t>& hash) {
    auto signature = keys::SignHash(certificate.get(), hash, *peers.registry);
    // A failed signature passes back no value to the login.
    if (!signature) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(std::move(*signature));
  });
  if (!login) {
    ui.ShowError(owner, kAuthenticationFailed);
    return nullptr;
  }
  const auto thumbprint = crypto::CertificateThumbprint(certificate.get());
  // A certificate without a thumbprint returns null without a message.
  if (!thumbprint) return nullptr;
  const auto flags = Waiting(ui, [&] { return peers.requestSystem->CertVerify(*thumbprint, login->authToken); });
  if (!flags) {
    ui.ShowError(owner, net::FailureMessage(flags.Error(), kCertificateCheckWords));
    return nullptr;
  }
  // Either flag is enough to pass.
  if (!flags->agentMode && !flags->clientAllowed) {
    ui.ShowError(owner, kNoRights);
    return nullptr;
  }
  auto result = std::make_shared<verifyClientResult>();
  result->agentMode = flags->agentMode;
  result->clientAllowed = flags->clientAllowed;
  result->authToken = login->authToken;
  return result;
}

std::optional<net::OperatorIdentity> OperatorIdentityFor(const csp::CertificatePtr& certificate,
                                                         const verifyClientResult& rights,
                                                         const csp::ProviderRegistry& registry) {
  if (!certificate) return std::nullopt;
  const auto thumbprint = crypto::CertificateThumbprint(certificate.get());
  if (!thumbprint) return std::nullopt;
  net::OperatorIdentity id;
  id.thumbprint = *thumbprint;
  id.authToken = rights.authToken;
  // The lambda holds a copy of the certificate's shared pointer, which keeps the certificate alive
  // as long as the signer.
  id.signMessage = [certificate, &registry](const std::vector<std::uint8_t>& message) {
    return keys::SignMessage(certificate.get(), message.data(), message.size(), registry);
  };
  return id;
}

}  // namespace orvane::op
