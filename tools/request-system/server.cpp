// The reference system's set-up: the listening socket, the state folder, the seed, the test
// CA, the TLS material and the route table that leads each request to its handler.
#include "server.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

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
  d.http->Adopt(std::move(listening->fd));
  return true;
}

bool Server::Run() {
  return !impl_->http || impl_->http->Serve();
}

void Server::Stop() {
  if (impl_ && impl_->http) impl_->http->Shutdown();
}

bool Server::Impl::PrepareStateFolder(std::string& error) {
  std::error_code ec;
  for (const char* sub : {"", "/ca", "/issued", "/requests", "/tls"}) {
    std::filesystem::create_directories(options.stateDir + sub, ec);
  }
  if (!options.adminSecret.empty()) return true;
  options.adminSecret = RandomHex(16);
  const std::string file = options.stateDir + "/admin-secret";
  std::filesystem::remove(file, ec);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string line = options.adminSecret + "\n";
  const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!written) error = "не удалось записать " + file;
  return written;
}

bool Server::Impl::LoadApplications(std::string& error) {
  std::vector<std::string> errors;
  const auto seed = LoadSeed(options.seedFile, errors);
  if (!seed) {
    error = errors.empty() ? "не удалось прочитать файл заявок" : errors.front();
    return false;
  }
  for (const auto& e : errors) std::fprintf(stderr, "[request-system] %s\n", e.c_str());
  for (const auto& a : seed->applications) apps[a.token].app = a;
  operators = seed->operators;
  return true;
}

bool Server::Impl::OpenCa(std::string& error) {
  ca = TestCa::Open(options.stateDir + "/ca", error);
  if (!ca) return false;
  std::ofstream(options.stateDir + "/ca/roots.pem") << ca->RootsPem();
  return true;
}

bool Server::Impl::StartHttps(std::string& error) {
  tls = tools::MakeLoopbackTls(options.stateDir + "/tls", "server");
  if (tls.caFile.empty()) {
    error = "не удалось записать сертификат TLS в " + options.stateDir;
    return false;
  }
  // Slow and idle clients cannot hold it: deadlines for each part of a request, workers
  // started as connections need them, idle kept-alive connections closed while it is busy
  // (see tls_http_server.h). A kept-alive connection serves up to 1000 requests, and replies
  // go out without waiting for Nagle's algorithm (TCP_NODELAY: cpp-httplib writes a reply's
  // head and body separately, and the body waited for the client's delayed ACK, about 40 ms).
  http = std::make_unique<TlsHttpServer>(tls.certFile, tls.keyFile, options.connections, [](const std::string& line) {
    std::fprintf(stderr, "[request-system] %s\n", line.c_str());
  });
  if (!http->is_valid()) {
    error = "не удалось инициализировать TLS";
    return false;
  }
  http->set_payload_max_length(4 << 20);  // larger bodies are refused (413)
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

httplib::Server::Handler Server::Impl::Plain(Handler handler) {
  return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
}

// The form body is read only once the route is known: its encoding is checked here.
httplib::Server::Handler Server::Impl::StrictForm(Handler handler) {
  return [this, handler](const Request& req, Response& res) {
    if (!StrictlyEncoded(req.body)) {
      Reply(res, 400, "Форма закодирована не по правилам");
      Log(req, res.status, "loose form encoding");
      return;
    }
    (this->*handler)(req, res);
  };
}

// Every administration request carries the secret given at start.
httplib::Server::Handler Server::Impl::WithAdminSecret(Handler handler) {
  return [this, handler](const Request& req, Response& res) {
    const std::string given = req.get_param_value("secret");
    const std::string& expected = options.adminSecret;
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
      Reply(res, 403, "Неверный секрет администратора");
      Log(req, res.status, "admin secret");
      return;
    }
    (this->*handler)(req, res);
  };
}

void Server::Impl::Routes() {
  // What the client never sends is refused before any route sees it: a request to the
  // request system or the authentication host without "X-Mutual-Passthru: enable", and (in
  // StrictForm) a form body that is not strictly percent-encoded (raw bytes outside ASCII, "+"
  // for a space).
  http->set_pre_routing_handler([](const Request& req, Response& res) {
    if (!req.path.starts_with("/a/") && !req.path.starts_with("/login/"))
      return httplib::Server::HandlerResponse::Unhandled;
    if (req.get_header_value("X-Mutual-Passthru") == "enable") return httplib::Server::HandlerResponse::Unhandled;
    Reply(res, 400, "Нет заголовка X-Mutual-Passthru: enable");
    Log(req, res.status, "no X-Mutual-Passthru");
    return httplib::Server::HandlerResponse::Handled;
  });
  for (const Route& route : RouteTable()) {
    switch (route.access) {
      case Access::Get:
        http->Get(route.pattern, Plain(route.handler));
        break;
      case Access::Form:
        http->Post(route.pattern, StrictForm(route.handler));
        break;
      case Access::Admin:
        http->Post(route.pattern, WithAdminSecret(route.handler));
        break;
    }
  }
}

}  // namespace orvane::refsys
