/*
 * Starts and stops the reference request system for tests, either in this process or as a child
 * program, and offers helpers that use it. Start writes the seed to a file. StartWithSeedFile
 * clears the state folder, then either runs a refsys::Server on the serving_ thread or forks the
 * program and reads its port from its first "listening" line. The CA file, outbox and admin secret
 * come from the server when it runs in-process and from files in the state folder otherwise.
 * Deployment, WriteConfigFile, LastSmsCode and Issue use host_ and port_, so they need a
 * successful start first.
 */
#include "support/reference_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "net/http_client.h"
#include "request/attribute_list.h"
#include "server.h"
#include "support/tls_test_server.h"
#include "text/text.h"

namespace orvane::test {

namespace {

// The port of the program's first line "listening https://HOST:PORT/ ...", read within 15 s;
// 0 when it does not come.
std::uint16_t ReadListeningPort(int fd) {
  // The deadline is set once, so 15 s covers all reads together, and each poll waits only for the
  // time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string buffer;
  for (;;) {
    const auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      const std::string prefix = "listening https://";
      // Lines before the listening line are skipped; a line still missing its newline waits for
      // more input.
      if (!line.starts_with(prefix)) continue;
      const auto end = line.find('/', prefix.size());
      const auto colon = line.rfind(':', end);
      if (end == std::string::npos || colon == std::string::npos || colon < prefix.size()) return 0;
      // atoi gives 0 when there are no digits, and the range check turns that into the failure
      // value 0.
      const int port = std::atoi(line.substr(colon + 1, end - colon - 1).c_str());
      return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
    char chunk[1024];
    const auto n = ::read(fd, chunk, sizeof chunk);
    // End of file or a read error before a full line means the program ended or closed its output.
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Without a directory, a TempDir is made and owned for the object's lifetime.
ReferenceSystem::ReferenceSystem(std::string dir) : dir_(std::move(dir)) {
  if (dir_.empty()) {
    ownDir_ = std::make_unique<TempDir>();
    dir_ = ownDir_->Path();
  }
}

ReferenceSystem::~ReferenceSystem() {
  Stop();
}

bool ReferenceSystem::Start(std::string_view seed, std::string& error, const Options& options) {
  std::filesystem::create_directories(dir_);
  const std::string file = dir_ + "/seed.ini";
  std::ofstream(file) << seed;
  return StartWithSeedFile(file, error, options);
}

// Stop comes first, so any running server or child has ended before its state folder is removed.
bool ReferenceSystem::StartWithSeedFile(const std::string& seedFile, std::string& error, const Options& options) {
  Stop();
  std::filesystem::create_directories(dir_);
  std::error_code ec;
  std::filesystem::remove_all(StateDir(), ec);
  seedFile_ = seedFile;
  host_ = options.host;
  // With a program given, a child is started instead, and the in-process connection limits are not
  // passed on.
  if (!options.program.empty()) return StartProgram(options, error);
  refsys::ServerOptions o;
  o.host = options.host;
  o.stateDir = StateDir();
  o.seedFile = seedFile;
  o.connections = options.connections;
  o.tls = options.tls;
  if (!options.version.empty()) o.version = options.version;
  server_ = std::make_unique<refsys::Server>();
  if (!server_->Start(o, error)) {
    server_.reset();
    return false;
  }
  // The port is known once Start returns; Run then serves on serving_ until Stop calls
  // server_->Stop and joins the thread.
  port_ = static_cast<std::uint16_t>(server_->Port());
  serving_ = std::thread([server = server_.get()] { server->Run(); });
  return true;
}

bool ReferenceSystem::StartProgram(const Options& options, std::string& error) {
  // An IPv6 host (one containing ':') is bracketed so the port stays separable: "::1" becomes
  // "[::1]:0". Port 0 lets the program pick a free port, which it reports on its first line.
  const std::string address = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
  std::vector<std::string> argv = {options.program, "--listen", address + ":0", "--state",
                                   StateDir(),      "--seed",   seedFile_};
  if (!options.version.empty()) {
    argv.push_back("--version");
    argv.push_back(options.version);
  }
  if (options.tls != refsys::TlsMode::kStandard) {
    argv.push_back("--tls");
    argv.push_back(options.tls == refsys::TlsMode::kGost2012_512 ? "gost2012-512" : "gost2012-256");
  }
  std::vector<char*> args;
  // args points into the strings of argv, which must stay alive until execv.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string log = dir_ + "/request-system.log";
  int out[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends from leaking into the executed program; the dup2 onto descriptor
  // 1 gives the child a copy without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = "no pipe for " + options.program;
    return false;
  }
  child_ = ::fork();
  // In the child, stdin comes from /dev/null, stdout goes to the pipe and stderr to the log, or to
  // /dev/null when the log cannot be opened. _exit(127) runs only if execv returns.
  if (child_ == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(err >= 0 ? err : devNull, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The read end is kept even when fork failed, so Stop closes it.
  childOutput_ = out[0];
  if (child_ < 0) {
    error = "cannot start " + options.program;
    Stop();
    return false;
  }
  // A child that exits or never prints the line leaves port 0; Stop then terminates and reaps it.
  port_ = ReadListeningPort(childOutput_);
  if (port_ == 0) {
    error = options.program + " did not start (see " + log + ")";
    Stop();
    return false;
  }
  return true;
}

void ReferenceSystem::Stop() {
  if (server_) {
    server_->Stop();
    if (serving_.joinable()) serving_.join();
    server_.reset();
  }
  // SIGTERM, then a blocking waitpid, so the child is reaped before its pipe is closed.
  if (child_ > 0) {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
  child_ = -1;
  if (childOutput_ >= 0) ::close(childOutput_);
  childOutput_ = -1;
}

// In-process, the server names the file; for a child, the path inside the state folder is used.
std::string ReferenceSystem::TlsCaFile() const {
  return server_ ? server_->TlsCaFile() : StateDir() + "/tls/server-ca.pem";
}

std::string ReferenceSystem::OutboxFile() const {
  return server_ ? server_->OutboxFile() : StateDir() + "/outbox.txt";
}

std::string ReferenceSystem::AdminSecret() const {
  if (server_) return server_->AdminSecret();
  std::string secret;
  // Reads the first whitespace-separated word of the file; the result is empty when the file is
  // missing.
  std::ifstream(StateDir() + "/admin-secret") >> secret;
  return secret;
}

config::DeploymentConfig ReferenceSystem::Deployment() const {
  auto deployment = config::BuiltInDefaults();
  // The request system and the authentication host both point at this address and port.
  deployment.requestHost = deployment.authHost = host_;
  deployment.requestPort = deployment.authPort = port_;
  deployment.extraCaFile = TlsCaFile();
  return deployment;
}

void ReferenceSystem::WriteConfigFile(const std::string& path, const std::string& dataDir,
                                      const std::string& rootStore) const {
  std::ofstream(path) << "[request_system]\nhost = " << host_ << "\nport = " << port_ << "\n[auth]\nhost = " << host_
                      << "\nport = " << port_ << "\n[tls]\nextra_ca_file = " << TlsCaFile()
                      << "\n[paths]\ndata_dir = " << dataDir << "\nroot_store = " << rootStore << "\n";
}

// Reads "<request_id> <code>" pairs to the end. The last matching pair wins, and an empty
// requestId matches every pair.
std::string ReferenceSystem::LastSmsCode(const std::string& requestId) const {
  std::ifstream in(OutboxFile());
  std::string id, code, last;
  while (in >> id >> code) {
    if (requestId.empty() || id == requestId) last = code;
  }
  return last;
}

std::optional<Bytes> ReferenceSystem::Issue(const Bytes& request) const {
  // The connection trusts the test CA file. The request goes Base64-encoded in a form with the
  // admin secret, and the reply body is Base64 DER.
  net::HttpClient admin(nullptr, TlsCaFile());
  admin.Connect(text::FromUtf8(host_), port_);
  net::FormFields form;
  net::AddField(form, "request", text::Base64Encode(request));
  net::AddField(form, "secret", AdminSecret());
  auto reply = admin.PostForm(u"/admin/issue", &form);
  // A status other than 200, a missing body, unreadable text or bad Base64 each give none.
  if (reply.status != 200 || !reply.body) return std::nullopt;
  const auto text = reply.body->ReadAllText();
  if (!text) return std::nullopt;
  return text::Base64Decode(*text);
}

keys::KeyRequestInputs SubscriberInputs(csp::GostGeneration generation, const request::AttributeList& subject,
                                        const csp::providerCatalogue& catalogue) {
  keys::KeyRequestInputs in;
  in.family = csp::kKindCryptoPro;
  in.generation = generation;
  in.providerName =
      csp::FindProviderName(static_cast<std::uint32_t>(csp::ProviderTypeFor(in.family, generation)), catalogue);
  in.subject = subject;
  in.eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2", u"1.3.6.1.5.5.7.3.4"};
  return in;
}

keys::KeyRequestResult MakeKeyAndRequest(const csp::ProviderRegistry& registry, const csp::providerCatalogue& catalogue,
                                         const std::string& commonName, const std::u16string& containerPath,
                                         csp::GostGeneration generation) {
  keys::KeyRequestInputs in;
  in.generation = generation;
  in.subject = request::ParseAttributeList(text::FromUtf8("2.5.4.3=" + commonName + ",2.5.4.6=RU"));
  in.eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2"};
  in.containerPath = containerPath;
  in.providerName = csp::FindProviderName(
      static_cast<std::uint32_t>(csp::ProviderTypeFor(csp::kKindCryptoPro, generation)), catalogue);
  return keys::CreateKeyAndRequest(in, catalogue, registry);
}

CertificatePtr IssueOperatorCertificate(const ReferenceSystem& system, const csp::ProviderRegistry& registry,
                                        const csp::providerCatalogue& catalogue, const std::string& commonName,
                                        const std::u16string& containerPath, csp::GostGeneration generation) {
  const auto type = static_cast<std::uint32_t>(csp::ProviderTypeFor(csp::kKindCryptoPro, generation));
  const auto providerName = csp::FindProviderName(type, catalogue);
  const auto request = MakeKeyAndRequest(registry, catalogue, commonName, containerPath, generation);
  // Both the request and the provider name are needed, because the key-provider information
  // carries that name.
  if (!request || !providerName) return nullptr;
  auto der = system.Issue(*request);
  if (!der) return nullptr;
  auto cert = std::make_shared<CertificateContext>();
  cert->der = std::move(*der);
  // Binds the certificate to its container with the provider type computed above and the
  // key-exchange key.
  cert->keyProvInfo = KeyProvInfo{containerPath, *providerName, type, 0, csp::AT_KEYEXCHANGE};
  return cert;
}

}  // namespace orvane::test
