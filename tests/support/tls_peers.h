// TLS peers we did not write, for the transport's tests: `openssl s_server` and nginx from
// Debian on free loopback ports, each loading the gost engine through an OpenSSL configuration
// file of its own (the OPENSSL_CONF of that process only, never of the test), with certificate
// authorities and server certificates made by the openssl command line. Each peer is stopped
// with its object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// The openssl command line with the gost engine, loaded by a configuration file it writes
// into dir.
class OpensslTool {
 public:
  explicit OpensslTool(std::string dir);
  const std::string& Dir() const { return dir_; }
  const std::string& ConfigFile() const { return config_; }
  // Runs `openssl <args>` (shell words) in dir; its output (both streams) in *out. True on
  // exit status 0.
  bool Run(const std::string& args, std::string* out = nullptr) const;

 private:
  std::string dir_;
  std::string config_;
};

struct PeerFiles {
  std::string caFile;  // the CA's certificate: what a client trusts
  std::string certFile;
  std::string keyFile;
};

// A new self-signed CA and a server certificate for 127.0.0.1, ::1 and localhost issued by it,
// the server's key of keyKind and the CA's of caKeyKind (empty: the same): "gost2001",
// "gost2012_256", "gost2012_512" (parameter set A) or "ec" (P-256). Files <dir>/<name>-ca.pem,
// -cert.pem and -key.pem. None with *error set.
std::optional<PeerFiles> MakePeerCertificates(const OpensslTool& openssl, const std::string& name,
                                              const std::string& keyKind, std::string* error,
                                              const std::string& caKeyKind = {});

// A program started with extra environment ("NAME=VALUE"), its standard error into a log file;
// with talk, its standard input and output on a socket of ours (writes to a peer that has gone
// raise no SIGPIPE). Stopped (SIGTERM, then waited for) by Stop or the destructor.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logFile,
             bool talk = false);
  // True once the process listens on 127.0.0.1:port (seen in /proc/net/tcp, without
  // connecting), within the time; false when it ended first.
  bool WaitListening(std::uint16_t port, int timeoutMs);
  void Stop();
  int Talk() const { return talk_; }

 private:
  pid_t pid_ = -1;
  int talk_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
std::uint16_t FreeLoopbackPort();

// openssl s_server on 127.0.0.1 in its plain mode: what a client sends comes out on its
// standard output and what it is given on its standard input goes to the client. A thread reads
// each request (head and Content-Length body), has answer make the reply bytes and hands them
// over. One connection at a time; a handshake that fails ends s_server, as it does by itself.
class SServerPeer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  // tlsArgs: s_server's protocol and cipher options ("-tls1_2", "-cipher", "...").
  SServerPeer(const OpensslTool& openssl, const PeerFiles& files, const std::vector<std::string>& tlsArgs,
              Answer answer);
  ~SServerPeer();
  SServerPeer(const SServerPeer&) = delete;
  SServerPeer& operator=(const SServerPeer&) = delete;
  const std::string& Error() const { return error_; }  // empty once it listens
  std::uint16_t Port() const { return port_; }

 private:
  void Serve();

  Answer answer_;
  PeerProcess process_;
  std::uint16_t port_ = 0;
  std::string error_;
  std::thread thread_;
};

// nginx from Debian on 127.0.0.1, TLS as given (protocols, cipher suites, one or more
// certificates), in front of an HTTPS upstream on loopback that it verifies against the
// upstream's CA (for the name "localhost"), with a configuration of its own in dir.
class NginxPeer {
 public:
  struct Options {
    std::vector<PeerFiles> certificates;
    std::string protocols = "TLSv1.2";
    std::string ciphers;
    std::uint16_t upstreamPort = 0;
    std::string upstreamCaFile;
  };
  NginxPeer(const OpensslTool& openssl, const std::string& dir, const Options& options);
  const std::string& Error() const { return error_; }  // empty once it listens
  std::uint16_t Port() const { return port_; }

 private:
  PeerProcess process_;
  std::uint16_t port_ = 0;
  std::string error_;
};

// The full path of a program on PATH (or in /usr/sbin, /sbin); "" when there is none.
std::string FindProgram(const std::string& name);

}  // namespace orvane::test
