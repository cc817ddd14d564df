// The reference request system: the request-system operations under "/a/", the six
// "/login/" exchanges of the authentication host and a GOST test CA, over HTTPS on a
// loopback address. It implements the protocol from the server's side and checks what it
// receives (SMS codes, PKCS#10 and PKCS#7 signatures, raw hash signatures, tokens).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/version.h"
#include "connection_limits.h"

namespace orvane::refsys {

// The TLS the server speaks: ordinary TLS (an EC certificate from a throw-away loopback CA,
// OpenSSL's default cipher suites), or GOST TLS (a certificate with a GOST key of the
// generation issued by the test CA's root of that generation, TLS 1.2 with the GOST cipher
// suites only).
enum class TlsMode { kStandard, kGost2012_256, kGost2012_512 };

// "standard", "gost2012-256", "gost2012-512"; none for anything else.
std::optional<TlsMode> ParseTlsMode(std::string_view text);

struct ServerOptions {
  std::string host = "127.0.0.1";  // a name or a numeric address (IPv6 without brackets)
  int port = 0;                    // 0: any free port
  // Without it, Start refuses a host that resolves to any address but a loopback one.
  bool allowRemote = false;
  ConnectionLimits connections;
  TlsMode tls = TlsMode::kStandard;
  std::string stateDir;
  std::string seedFile;
  std::string version = config::kProgramVersion;  // answered by "/a/get_version"
  std::string clientSecret;                       // expected by "/login/request"; empty: the built-in default
  // Expected in the form field "secret" of every "/admin/" request; empty: a random one, written
  // to <state>/admin-secret (mode 0600).
  std::string adminSecret;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, loads the seed and the CA and writes the TLS material. False with error set.
  bool Start(const ServerOptions& options, std::string& error);
  // Serves until Stop (blocking); false when accepting connections failed.
  bool Run();
  // Ends Run and closes every open connection; any thread.
  void Stop();
  int Port() const;

  // Files written under the state folder.
  std::string TlsCaFile() const;   // trust this to talk to the server
  std::string OutboxFile() const;  // one line per SMS code: "<request_id> <code>"
  std::string AdminSecret() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::refsys
