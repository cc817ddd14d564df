// Login at the authentication host with an operator certificate: six HTTPS exchanges on
// fresh clients (request, certificate page with the CorrelationId cookie, hash to sign, the
// signature check, the account, the authorisation) and one local hash signature. Yields the
// login token that "/a/cert_verify" accepts. Shows no message: the caller words a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/deployment_config.h"
#include "net/http_client.h"
#include "platform/proxy_settings.h"
#include "types/result.h"

namespace orvane::net {

struct LoginContext {
  std::optional<std::string> correlationId;
  std::optional<std::string> requestId;
  std::optional<std::string> hashToSign;
  std::optional<std::string> signature;
  std::optional<std::string> userId;
  std::optional<std::string> authToken;
};

// What the steps read, the login token last; or the step (1-7) at which the login failed.
using LoginResult = Result<LoginContext, int>;

struct LoginPeer {
  std::string authHost;
  std::uint16_t authPort = 443;
  std::string requestHost;  // for the return URL "http://<host>/"
  std::string clientSecret;
  std::shared_ptr<platform::ProxyResolver> resolver;                  // null: the user's settings
  std::string extraCaFile;                                            // trusted besides the system store
  std::chrono::milliseconds deadline = HttpClient::kDefaultDeadline;  // of each exchange
};

// The deployment's authentication host, request-system host, client secret and CA file.
LoginPeer LoginPeerFrom(const config::DeploymentConfig& deployment);

// Signs a hash value with the certificate's key; the signature in the provider's byte order,
// none on failure.
using HashSigner = std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& hash)>;

// Runs the seven steps.
LoginResult Login(const LoginPeer& peer, const std::vector<std::uint8_t>& certificateDer, const HashSigner& signHash);

}  // namespace orvane::net
