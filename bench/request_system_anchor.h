// The anchor of the reference request system's benchmarks: nginx from Debian serving fixed
// answers over TLS with the reference system's own loopback certificate, with a temporary
// configuration in a folder of the benchmark's; and the loopback ports both listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_process.h"

namespace orvane::bench {

// A port on 127.0.0.1 that was free a moment ago; -1 when none could be had.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// True once 127.0.0.1:port accepts a TCP connection, within the time.
inline bool WaitForPort(int port, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A text as an nginx string in single quotes ("$" would start a variable: none in our answers).
inline std::optional<std::string> NginxQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '$') return std::nullopt;
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

class NginxAnchor {
 public:
  // Why it is not running, for the benchmark's output; empty once it runs.
  std::string Start(const std::string& dir, const std::string& tlsFolder,
                    const std::vector<std::pair<std::string, std::string>>& answers, int workerConnections = 256) {
    const std::string nginx = Which("nginx");
    if (nginx.empty()) return "nginx is not installed (scripts/install-deps.sh installs it)";
    port_ = FreeLoopbackPort();
    prefix_ = dir + "/nginx";
    std::filesystem::create_directories(prefix_ + "/logs");
    std::ofstream conf(prefix_ + "/nginx.conf");
    conf << "worker_processes auto;\nworker_rlimit_nofile " << workerConnections * 4 << ";\npid " << prefix_
         << "/nginx.pid;\nerror_log " << prefix_ << "/logs/error.log;\nevents { worker_connections "
         << workerConnections << "; }\nhttp {\n  access_log off;\n  client_body_temp_path " << prefix_
         << "/body;\n  keepalive_requests 100000;\n  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
         << "    ssl_certificate " << tlsFolder << "/server-cert.pem;\n    ssl_certificate_key " << tlsFolder
         << "/server-key.pem;\n";
    for (const auto& [path, body] : answers) {
      const auto quoted = NginxQuoted(body);
      if (!quoted) return "the answers hold a \"$\"";
      conf << "    location = " << path << " { default_type \"text/xml; charset=utf-8\"; return 200 " << *quoted
           << "; }\n";
    }
    conf << "  }\n}\n";
    conf.close();
    if (!child_.Start({nginx, "-p", prefix_, "-c", prefix_ + "/nginx.conf", "-e", prefix_ + "/logs/error.log", "-g",
                       "daemon off;"},
                      {}, false, prefix_ + "/logs/stderr.log") ||
        !WaitForPort(port_, 5000)) {
      return "nginx did not start (see " + prefix_ + "/logs)";
    }
    running_ = true;
    return {};
  }
  ~NginxAnchor() { Stop(); }

  void Stop() {
    if (running_) child_.Wait(SIGQUIT);
    running_ = false;
  }
  bool Running() const { return running_; }
  int Port() const { return port_; }
  // The master's process id (its workers are its children).
  pid_t Pid() const { return child_.Pid(); }

 private:
  Child child_;
  std::string prefix_;
  int port_ = -1;
  bool running_ = false;
};

}  // namespace orvane::bench
