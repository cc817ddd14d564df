// The reference system's set-up: the listening socket, the state folder, the seed, the test
// CA, the TLS material and the route table that leads each request to its handler.
#include "server.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/build_defaults.h"
#include "listen_address.h"
#include "server_impl.h"
#include "wire.h"

namespace orvane::refsys {

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() {
  Stop();
}

int Server::Port() const {
  return impl_->port;
}
std::string Server::TlsCaFile() const {
  return impl_->tls.caFile;
}
std::string Server::AdminSecret() const {
  return impl_->options.adminSecret;
}
std::string Server::OutboxFile() const {
  return impl_->options.stateDir + "/outbox.txt";
}

bool Server::Start(const ServerOptions& options, std::string& error) {
  Impl& d = *impl_;
  d.options = options;
  // The address first: a host that is refused leaves no state behind.
  auto listening = OpenListeningSocket({options.host, options.port}, options.allowRemote, error);
  if (!listening) return false;
  if (d.options.clientSecret.empty()) d.options.clientSecret = ORVANE_DEFAULT_CLIENT_SECRET;
  if (!d.PrepareStateFolder(error) || !d.LoadApplications(error) || !d.OpenCa(error) || !d.StartHttps(error)) {
    return false;
  }
  d.Routes();
  d.port = listening->port;
  return d.http->Adopt(std::move(listening->fd), error);
}

bool Server::Run() {
  return !impl_->http || impl_->http->Serve();
}

void Server::Stop() {
  if (impl_ && impl_->http) impl_->http->Shutdown();
}

bool Server::Impl::PrepareStateFolder(std::string& error) {
  // The folder holds the CA's keys, the SMS codes and the administration secret: its owner's
  // only when it is made here.
  for (const char* sub : {"", "/ca", "/issued", "/requests", "/tls"}) {
    if (!MakePrivateFolder(options.stateDir + sub)) {
      error = "не удалось создать каталог " + options.stateDir + sub;
      return false;
    }
  }
  outbox = OpenPrivateFile(options.stateDir + "/outbox.txt", true);
  if (!outbox.Valid()) {
    error = "не удалось открыть " + options.stateDir + "/outbox.txt";
    return false;
  }
  if (!options.adminSecret.empty()) return true;
  options.adminSecret = RandomHex(16);
  const std::string file = options.stateDir + "/admin-secret";
  if (WritePrivateFile(file, options.adminSecret + "\n")) return true;
  error = "не удалось записать " + file;
  return false;
}

bool Server::Impl::LoadApplications(std::string& error) {
  std::vector<std::string> errors;
  const auto seed = LoadSeed(options.seedFile, errors);
  if (!seed) {
    error = errors.empty() ? "не удалось прочитать файл заявок" : errors.front();
    return false;
  }
  for (const auto& e : errors) LogLine(e);
  for (const auto& a : seed->applications) {
    AppState& state = apps[a.token];
    state.app = a;
    Xml(state.subjectReply, SubjectDocument(a, nullptr), a.shape);
  }
  operators = seed->operators;
  return true;
}

bool Server::Impl::OpenCa(std::string& error) {
  ca = TestCa::Open(options.stateDir + "/ca", error);
  if (!ca) return false;
  std::ofstream(options.stateDir + "/ca/roots.pem") << ca->RootsPem();
  return true;
}

std::optional<TlsMode> ParseTlsMode(std::string_view text) {
  if (text == "standard") return TlsMode::kStandard;
  if (text == "gost2012-256") return TlsMode::kGost2012_256;
  if (text == "gost2012-512") return TlsMode::kGost2012_512;
  return std::nullopt;
}

bool Server::Impl::StartHttps(std::string& error) {
  // The server certificate: from a throw-away loopback CA, or for GOST TLS from the test CA's
  // root of the generation (its CA file is that root).
  const std::string dir = options.stateDir + "/tls";
  const bool gost = options.tls != TlsMode::kStandard;
  tls = !gost ? tools::MakeLoopbackTls(dir, "server")
              : ca->IssueLoopbackServer(options.tls == TlsMode::kGost2012_512 ? csp::gost::Algorithm::Gost2012_512
                                                                              : csp::gost::Algorithm::Gost2012_256,
                                        dir, "server");
  if (tls.caFile.empty()) {
    error = "не удалось записать сертификат TLS в " + options.stateDir;
    return false;
  }
  // Slow, idle and oversized clients cannot hold it: deadlines for each part of a request,
  // limits on heads and bodies, a cap on open connections (see http_server.h).
  http = std::make_unique<HttpServer>(options.connections, [](const std::string& line) { LogLine(line); });
  std::string why;
  if (!http->LoadTls(tls.certFile, tls.keyFile, gost, why)) {
    error = "не удалось инициализировать TLS: " + why;
    return false;
  }
  return true;
}

std::span<const Server::Impl::Route> Server::Impl::RouteTable() {
  static constexpr Route kRoutes[] = {
      // The request system.
      {Access::Get, "/a/get_version", &Impl::GetVersion},
      {Access::Form, "/a/get_subject", &Impl::GetSubject},
      {Access::Form, "/a/get_pincode", &Impl::GetPincode},
      {Access::Form, "/a/set_request", &Impl::SetRequest},
      {Access::Form, "/a/check-autoenroll", &Impl::CheckAutoenroll},
      {Access::Form, "/a/get_certificate", &Impl::GetCertificate},
      {Access::Form, "/a/set_certificate", &Impl::SetCertificate},
      {Access::Form, "/a/get_document_hash", &Impl::GetDocumentHash},
      {Access::Form, "/a/set_document_sign", &Impl::SetDocumentSign},
      {Access::Form, "/a/kill_marker", &Impl::KillMarker},
      {Access::Form, "/a/cert_verify", &Impl::CertVerify},
      // The authentication host.
      {Access::Form, "/login/request", &Impl::LoginRequest},
      {Access::Get, R"(/login/certificate/([0-9a-f-]+))", &Impl::LoginCertificatePage},
      {Access::Form, "/login/ComputeHashForSignature", &Impl::ComputeHashForSignature},
      {Access::Form, "/login/VerifySignature", &Impl::VerifySignature},
      {Access::Form, "/login/Users", &Impl::LoginUsers},
      {Access::Form, "/login/Authorize", &Impl::Authorize},
      // Administration for tests and the demo, and the CA's roots.
      {Access::Admin, "/admin/fault", &Impl::AdminFault},
      {Access::Admin, "/admin/issue", &Impl::AdminIssue},
      {Access::Get, "/ca/roots.pem", &Impl::CaRoots},
  };
  return kRoutes;
}

bool Server::Impl::Admitted(Access access, const Request& req, Response& res) {
  if (access == Access::Form && !StrictlyEncoded(req.body)) {
    // The form body is checked only once the route is known.
    Reply(res, 400, "Форма закодирована не по правилам");
    Log(req, res, "loose form encoding");
    return false;
  }
  if (access == Access::Admin) {
    // Every administration request carries the secret given at start.
    const std::string given = req.Param("secret");
    const std::string& expected = options.adminSecret;
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
      Reply(res, 403, "Неверный секрет администратора");
      Log(req, res, "admin secret");
      return false;
    }
  }
  return true;
}

void Server::Impl::Dispatch(Request& req, Response& res) {
  Handle(req, res);
  if (!res.logLine.empty()) LogLine(res.logLine);
}

void Server::Impl::Handle(Request& req, Response& res) {
  // What the client never sends is refused before any route sees it: a request to the
  // request system or the authentication host without "X-Mutual-Passthru: enable", and (in
  // Admitted) a form body that is not strictly percent-encoded (raw bytes outside ASCII, "+"
  // for a space).
  if ((req.path.starts_with("/a/") || req.path.starts_with("/login/")) && req.Header("X-Mutual-Passthru") != "enable") {
    Reply(res, 400, "Нет заголовка X-Mutual-Passthru: enable");
    Log(req, res, "no X-Mutual-Passthru");
    return;
  }
  const auto routes = RouteTable();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Route& route = routes[i];
    if (req.method != (route.access == Access::Get ? "GET" : "POST")) continue;
    if (patterns[i]) {
      std::smatch match;
      if (!std::regex_match(req.path, match, *patterns[i])) continue;
      req.matches.assign(match.begin(), match.end());
    } else if (req.path != route.pattern) {
      continue;
    }
    if (Admitted(route.access, req, res)) (this->*route.handler)(req, res);
    return;
  }
  Reply(res, 404, "Не найдено");
  Log(req, res, "");
}

void Server::Impl::Routes() {
  for (const Route& route : RouteTable()) {
    const bool captures = std::string_view(route.pattern).find('(') != std::string_view::npos;
    patterns.push_back(captures ? std::optional<std::regex>(route.pattern) : std::nullopt);
  }
  http->SetHandler([this](Request& req, Response& res) { Dispatch(req, res); });
}

}  // namespace orvane::refsys
