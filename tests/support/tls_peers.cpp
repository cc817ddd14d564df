/*
 * Starts openssl s_server and nginx as child processes on free loopback ports for TLS tests, after
 * making their certificates with the openssl command line. OpensslTool writes a gost-engine
 * configuration into its directory and runs openssl there through the shell; MakePeerCertificates
 * chains three such runs. PeerProcess forks and execs a program with extra environment and
 * optional socket-pair standard streams, then waits for its listening socket in /proc/net/tcp.
 * SServerPeer answers the requests read from s_server's output on a thread, while NginxPeer only
 * writes a proxy configuration and runs the process.
 */
#include "support/tls_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orvane::test {
namespace {

// The engine as the peers load it: made the default for every algorithm it brings.
constexpr char kGostConfig[] =
    "openssl_conf = openssl_def\n"
    "[openssl_def]\nengines = engine_section\n"
    "[engine_section]\ngost = gost_section\n"
    "[gost_section]\nengine_id = gost\ndefault_algorithms = ALL\n";

// For example "gost2012_256" gives "-newkey gost2012_256 -pkeyopt paramset:A"; only "ec" gets a
// named curve instead of a parameter set.
std::string KeyOptions(const std::string& keyKind) {
  if (keyKind == "ec") return "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
  return "-newkey " + keyKind + " -pkeyopt paramset:A";
}

std::string Lower(std::string s) {
  // Casts to unsigned char first, since tolower on a negative char other than EOF is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length of the first complete request in buffer (head and Content-Length body); 0 while
// it is not complete.
std::size_t CompleteRequest(const std::string& buffer) {
  // Example: "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" has headEnd 34, so the request is
  // 34 + 4 + 3 = 41 bytes, returned once all 41 are buffered. Without Content-Length the body
  // length is 0.
  const auto headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  std::size_t length = 0;
  // The head keeps the last header's CRLF and is lowercased, so the search matches any header
  // casing but never the request line; 17 is the length of the pattern searched for.
  const std::string head = Lower(buffer.substr(0, headEnd + 2));
  if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  const std::size_t total = headEnd + 4 + length;
  return buffer.size() >= total ? total : 0;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // /usr/sbin and /sbin are always searched after PATH; when PATH is unset, /usr/bin:/bin come
  // first.
  std::string dirs = std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  std::istringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    // Empty entries are skipped, and only a file executable by this process is returned.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

OpensslTool::OpensslTool(std::string dir) : dir_(std::move(dir)), config_(dir_ + "/openssl-gost.cnf") {
  // The configuration file is rewritten on every construction.
  std::ofstream(config_) << kGostConfig;
}

bool OpensslTool::Run(const std::string& args, std::string* out) const {
  // Running inside dir makes relative file names in args land there; 2>&1 merges standard error
  // into the captured text.
  const std::string command = "cd '" + dir_ + "' && OPENSSL_CONF='" + config_ + "' openssl " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  // All output is read before pclose, which then waits for openssl and returns its status.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  // A run killed by a signal counts as a failure, as does any nonzero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<PeerFiles> MakePeerCertificates(const OpensslTool& openssl, const std::string& name,
                                              const std::string& keyKind, std::string* error,
                                              const std::string& caKeyKind) {
  const std::string& dir = openssl.Dir();
  PeerFiles files{dir + "/" + name + "-ca.pem", dir + "/" + name + "-cert.pem", dir + "/" + name + "-key.pem"};
  // The subjectAltName entries written here are what clients check, including the proxy_ssl_name
  // localhost check in NginxPeer.
  std::ofstream(dir + "/" + name + "-ext.cnf") << "subjectAltName = IP:127.0.0.1, IP:::1, DNS:localhost\n"
                                                  "basicConstraints = critical, CA:FALSE\n"
                                                  "extendedKeyUsage = serverAuth\n";
  const std::string steps[] = {
      "req -x509 " + KeyOptions(caKeyKind.empty() ? keyKind : caKeyKind) + " -nodes -keyout " + name + "-ca.key -out " +
          name + "-ca.pem -subj '/CN=" + name +
          " test CA' -days 2 -addext 'basicConstraints=critical,CA:TRUE' "
          "-addext 'keyUsage=critical,keyCertSign,cRLSign'",
      "req " + KeyOptions(keyKind) + " -nodes -keyout " + name + "-key.pem -out " + name + ".csr -subj '/CN=127.0.0.1'",
      "x509 -req -in " + name + ".csr -CA " + name + "-ca.pem -CAkey " + name + "-ca.key -CAcreateserial -out " + name +
          "-cert.pem -days 2 -extfile " + name + "-ext.cnf",
  };
  for (const auto& step : steps) {
    std::string out;
    // Stops at the first failing step; error receives that step's command and its output.
    if (!openssl.Run(step, &out)) {
      if (error != nullptr) *error = "openssl " + step + ": " + out;
      return std::nullopt;
    }
  }
  return files;
}

std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Binding with port 0 lets the kernel pick a free port; getsockname then reads which one it
  // chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& logFile, bool talk) {
  int pair[2] = {-1, -1};
  // Created close-on-exec: the child's dup2 copies on descriptors 0 and 1 lose that flag and
  // survive exec, while the originals close.
  if (talk && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // The argument pointers are prepared before fork, so the child only has to use them.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  // In the child, execv needs a full path, which FindProgram provides; exit status 127 reports a
  // failed exec.
  if (pid_ == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int devNull = ::open("/dev/null", O_RDWR);
    // Standard error goes to the log file, or to /dev/null when the log cannot be opened.
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(talk ? pair[1] : devNull, 0);
    ::dup2(talk ? pair[1] : devNull, 1);
    ::dup2(log >= 0 ? log : devNull, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // The parent closes the child's end so that recv on talk_ returns 0 once the child exits.
  if (talk) {
    ::close(pair[1]);
    talk_ = pair[0];
  }
  // A failed fork leaves pid_ at -1, so Stop later does nothing.
  return pid_ > 0;
}

bool PeerProcess::WaitListening(std::uint16_t port, int timeoutMs) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pid_ <= 0) return false;
    // waitpid returns nonzero when the child has exited or cannot be waited for; either case ends
    // the wait.
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {  // it ended (and is reaped)
      pid_ = -1;
      return false;
    }
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      // Each line begins with slot, local address, remote address and state; the header line never
      // matches.
      fields >> slot >> address >> remote >> state;
      if (address == local && state == "0A") return true;  // 0A: LISTEN
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

PeerProcess::~PeerProcess() {
  Stop();
  // talk_ is closed after Stop, when the child has already been reaped.
  if (talk_ >= 0) ::close(talk_);
}

void PeerProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Resetting pid_ makes Stop idempotent, so the destructor does nothing more after an explicit
    // Stop.
    pid_ = -1;
  }
}

SServerPeer::SServerPeer(const OpensslTool& openssl, const PeerFiles& files, const std::vector<std::string>& tlsArgs,
                         Answer answer)
    : answer_(std::move(answer)) {
  const std::string program = FindProgram("openssl");
  port_ = FreeLoopbackPort();
  // On failure error_ is set and no thread starts; the destructor's joinable check relies on that.
  if (program.empty() || port_ == 0) {
    error_ = "openssl is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  std::vector<std::string> argv = {program, "s_server",     "-accept", "127.0.0.1:" + std::to_string(port_),
                                   "-cert", files.certFile, "-key",    files.keyFile,
                                   "-quiet"};
  argv.insert(argv.end(), tlsArgs.begin(), tlsArgs.end());
  // The log is named by port, so several s_server peers sharing one directory keep separate logs.
  const std::string log = openssl.Dir() + "/s_server-" + std::to_string(port_) + ".log";
  // With talk set, s_server's standard input and output become the socket that Serve reads and
  // writes.
  if (!process_.Start(argv, {"OPENSSL_CONF=" + openssl.ConfigFile()}, log, true) ||
      !process_.WaitListening(port_, 5000)) {
    std::ifstream in(log);
    // The whole s_server log becomes the error text.
    error_ = "openssl s_server did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

SServerPeer::~SServerPeer() {
  process_.Stop();  // its end of the socket closes: the reading thread ends
  if (thread_.joinable()) thread_.join();
}

void SServerPeer::Serve() {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    const auto n = ::recv(process_.Talk(), chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Handles several requests that arrive in one chunk, answering each in order; an incomplete
    // request stays buffered until the next recv.
    while (const std::size_t length = CompleteRequest(buffer)) {
      const std::string reply = answer_(buffer.substr(0, length));
      buffer.erase(0, length);
      for (std::size_t sent = 0; sent < reply.size();) {
        // send may write less than asked, so it loops; MSG_NOSIGNAL turns a write to an ended
        // s_server into an error return.
        const auto m = ::send(process_.Talk(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += static_cast<std::size_t>(m);
      }
    }
  }
}

NginxPeer::NginxPeer(const OpensslTool& openssl, const std::string& dir, const Options& o) {
  const std::string program = FindProgram("nginx");
  port_ = FreeLoopbackPort();
  if (program.empty() || port_ == 0) {
    error_ = "nginx is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  std::filesystem::create_directories(dir + "/logs");
  std::ofstream conf(dir + "/nginx.conf");
  // Every path nginx writes (pid, logs, temporary files) is under dir, so peers with different
  // dirs do not collide.
  conf << "worker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log;\n"
       << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  client_body_temp_path " << dir
       << "/body;\n  proxy_temp_path " << dir << "/proxy;\n  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
       << "    ssl_protocols " << o.protocols << ";\n    ssl_ciphers " << o.ciphers << ";\n";
  // Each entry adds its own ssl_certificate pair, so one server can offer several certificates,
  // such as a GOST one and an EC one.
  for (const auto& c : o.certificates) {
    conf << "    ssl_certificate " << c.certFile << ";\n    ssl_certificate_key " << c.keyFile << ";\n";
  }
  // The upstream is verified against upstreamCaFile for the name localhost, which certificates
  // from MakePeerCertificates carry as a DNS subjectAltName.
  conf << "    location / {\n      proxy_pass https://127.0.0.1:" << o.upstreamPort
       << ";\n      proxy_http_version 1.1;\n      proxy_ssl_verify on;\n      proxy_ssl_trusted_certificate "
       << o.upstreamCaFile << ";\n      proxy_ssl_name localhost;\n    }\n  }\n}\n";
  // Closed, and so flushed, before nginx reads it.
  conf.close();
  const std::string log = dir + "/logs/stderr.log";
  // "daemon off;" keeps nginx in the foreground, so the forked pid is the one Stop signals; -p and
  // -e keep its prefix and early error log inside dir.
  if (!process_.Start(
          {program, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/logs/error.log", "-g", "daemon off;"},
          {"OPENSSL_CONF=" + openssl.ConfigFile()}, log) ||
      !process_.WaitListening(port_, 5000)) {
    // Startup errors are read from nginx's error log, not from stderr.log.
    std::ifstream in(dir + "/logs/error.log");
    error_ = "nginx did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
  }
}

}  // namespace orvane::test
