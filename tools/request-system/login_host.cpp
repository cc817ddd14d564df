// The authentication host's exchanges under "/login/": the client's request, the certificate
// page with its correlation cookie, the challenge for the certificate's key, its signature,
// the user list and the authorisation that hands out the operator's token.
#include <openssl/rand.h>

#include "server_impl.h"
#include "text/text.h"
#include "wire.h"

namespace orvane::refsys {

void Server::Impl::LoginRequest(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  // An injected fault answers and logs first, before the secret is looked at.
  if (ApplyStatusFault(FaultFor(nullptr, "login_request"), res)) return Log(req, res, "");
  if (req.Param("Secret") != options.clientSecret || req.Param("ReturnUrl").empty()) {
    Reply(res, 403, "Неизвестный клиент");
  } else {
    // The random UUID keys the new login and is sent back as the certificate page path for the
    // later steps.
    const std::string id = RandomUuid();
    logins[id].correlationId = "corr=" + RandomHex(8) + "/" + RandomHex(4);
    Reply(res, 200, "/login/certificate/" + id);
  }
  Log(req, res, "");
}

void Server::Impl::LoginCertificatePage(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  const auto it = logins.find(req.matches[1]);
  if (it == logins.end()) {
    Reply(res, 404, "");
  } else {
    // The cookie value is sent percent-encoded, as a browser-facing server would.
    const std::string enc = text::PercentEncode(it->second.correlationId, [](unsigned char c, std::size_t) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    res.SetHeader("Set-Cookie", "Session=" + RandomHex(4) + "; CorrelationId=" + enc + "; Path=/; Secure");
    Reply(res, 200, "<html><body>Вход по сертификату</body></html>", "text/html; charset=utf-8");
  }
  Log(req, res, "");
}

void Server::Impl::ComputeHashForSignature(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  // The certificate is decoded before the checks, but the missing-login answer comes first.
  Login* l = LoginOf(req, "RequestId");
  const auto der = text::Base64Decode(req.Param("Certificate"));
  ossl::X509Ptr cert = der ? ParseCert(*der) : nullptr;
  if (l == nullptr) {
    Reply(res, 403, "Сеанс входа не найден");
  } else if (!cert || !ca->IssuedByUs(cert.get())) {
    Reply(res, 403, "Сертификат выдан неизвестным УЦ");
  } else {
    // A fresh 32-byte challenge on each call; a repeated call replaces the stored hash and
    // certificate.
    Bytes challenge(32);
    RAND_bytes(challenge.data(), 32);
    const auto hash = GostDigest(X509_get0_pubkey(cert.get()), challenge);
    if (!hash) {
      Reply(res, 403, "Ключ сертификата не является ключом ГОСТ");
    } else {
      // The certificate is stored only once a GOST hash exists, so VerifySignature refuses any
      // login that has not passed this step.
      l->hash = *hash;
      l->cert = std::move(cert);
      Reply(res, 200, text::Base64Encode(l->hash));
    }
  }
  Log(req, res, "");
}

void Server::Impl::VerifySignature(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  Login* l = LoginOf(req, "RequestId");
  const auto sig = text::Base64Decode(req.Param("Signature"));
  // A login without a certificate has not had its hash computed yet.
  if (l == nullptr || !l->cert) {
    Reply(res, 403, "Сеанс входа не найден");
  } else if (!sig || !VerifyReversedHashSignature(X509_get0_pubkey(l->cert.get()), l->hash, *sig)) {
    Reply(res, 403, "Подпись неверна");
  } else {
    l->verified = true;
    // The user id is "user-" plus the first 12 characters of the certificate's thumbprint.
    l->userId = "user-" + Thumbprint(l->cert.get()).substr(0, 12);
    Reply(res, 200, "");
  }
  Log(req, res, "");
}

void Server::Impl::LoginUsers(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  Login* l = LoginOf(req, "RequestId");
  if (l == nullptr || !l->verified) {
    Reply(res, 403, "");
  } else {
    Reply(res, 200, "[{\"id\":\"" + l->userId + "\",\"name\":\"" + CommonName(l->cert.get()) + "\"}]",
          "application/json");
  }
  Log(req, res, "");
}

void Server::Impl::Authorize(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  Login* l = LoginOf(req, "requestId");
  // Reads "requestId" and "userId" in lower case, unlike the earlier steps; the userId must equal
  // the one set in VerifySignature.
  if (l == nullptr || !l->verified || req.Param("userId") != l->userId) {
    Reply(res, 403, "");
  } else {
    const std::string token = RandomHex(20);
    const std::string thumb = Thumbprint(l->cert.get());
    authTokens[token] = thumb;
    // A copy goes into knownCerts, so the login keeps its own certificate; the login is not
    // removed, so each repeated call issues another token.
    knownCerts[thumb] = ossl::X509Ptr(X509_dup(l->cert.get()));
    Reply(res, 200, "https://" + UrlHost(options.host) + "/?auth_token=" + token);
  }
  Log(req, res, "");
}

}  // namespace orvane::refsys
