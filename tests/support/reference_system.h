// The reference request system (tools/request-system) for tests and benchmarks: started with
// a seed on a free loopback port with a fresh state folder, either in this process (serving on
// a thread of its own) or as the program in a child process, and stopped with the object.
// Beside it what its users do with it: a deployment configuration or a configuration file for
// it, the SMS codes of its outbox, certificates issued by its test CA (an operator's with the
// key in the software provider).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/deployment_config.h"
#include "connection_limits.h"
#include "csp/catalogue.h"
#include "csp/provider.h"
#include "keys/pkcs10.h"
#include "server.h"
#include "types/certificate.h"
#include "types/types.h"

namespace orvane::test {

class TempDir;

// How the reference system is started.
struct ReferenceSystemOptions {
  std::string host = "127.0.0.1";        // a loopback name or address (IPv6 without brackets)
  std::string version;                   // answered by "/a/get_version"; empty: this build's
  refsys::ConnectionLimits connections;  // in process only
  refsys::TlsMode tls = refsys::TlsMode::kStandard;
  // The orvane-request-system program to run as a child process; empty: in this process.
  std::string program;
};

class ReferenceSystem {
 public:
  using Options = ReferenceSystemOptions;

  // The seed and the state folder go into a temporary folder of its own, removed with the
  // object, or into dir (created when missing) when one is given.
  explicit ReferenceSystem(std::string dir = {});
  ~ReferenceSystem();
  ReferenceSystem(const ReferenceSystem&) = delete;
  ReferenceSystem& operator=(const ReferenceSystem&) = delete;

  // Writes the seed text to <dir>/seed.ini and starts over it with a fresh <dir>/state on a
  // free port; false with error set.
  bool Start(std::string_view seed, std::string& error, const Options& options = {});
  // The same over a seed file as it is.
  bool StartWithSeedFile(const std::string& seedFile, std::string& error, const Options& options = {});
  // Ends serving (and the child process); again or before Start does nothing.
  void Stop();

  std::uint16_t Port() const { return port_; }
  const std::string& Host() const { return host_; }
  const std::string& Dir() const { return dir_; }
  std::string SeedFile() const { return seedFile_; }
  std::string StateDir() const { return dir_ + "/state"; }
  std::string TlsCaFile() const;   // trust this to talk to it
  std::string OutboxFile() const;  // one line per SMS code: "<request_id> <code>"
  std::string AdminSecret() const;

  // The built-in defaults with the request system and the authentication host at this one
  // and its CA trusted.
  config::DeploymentConfig Deployment() const;
  // Writes a configuration file for the programs: the request system and the authentication
  // host at this one, its CA, the data folder and the machine's "ROOT" store.
  void WriteConfigFile(const std::string& path, const std::string& dataDir, const std::string& rootStore) const;

  // The SMS code last written to the outbox, for the request id when one is given; "" when
  // there is none.
  std::string LastSmsCode(const std::string& requestId = {}) const;
  // The certificate (DER) the test CA issues for a PKCS#10 request (DER), through
  // "/admin/issue"; none when it is refused.
  std::optional<Bytes> Issue(const Bytes& request) const;

 private:
  bool StartProgram(const Options& options, std::string& error);

  std::unique_ptr<TempDir> ownDir_;
  std::string dir_;
  std::string seedFile_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::unique_ptr<refsys::Server> server_;
  std::thread serving_;
  pid_t child_ = -1;
  int childOutput_ = -1;
};

// The inputs of a subscriber's request in the CryptoPro family: the generation's provider,
// the subject, client authentication and e-mail protection (what the benchmarks make).
keys::KeyRequestInputs SubscriberInputs(csp::GostGeneration generation, const request::AttributeList& subject,
                                        const csp::providerCatalogue& catalogue);

// A key pair in a new container of the software provider and its PKCS#10 request for the
// subject "2.5.4.3=<commonName>,2.5.4.6=RU" with client authentication.
keys::KeyRequestResult MakeKeyAndRequest(const csp::ProviderRegistry& registry, const csp::providerCatalogue& catalogue,
                                         const std::string& commonName, const std::u16string& containerPath,
                                         csp::GostGeneration generation = csp::kGost2012_256);

// An operator's certificate: the key made as MakeKeyAndRequest makes it, the certificate
// issued by the reference system's test CA and bound to the container by its key-provider
// information (CryptoPro type of the generation, the key-exchange key). nullptr when either
// step failed.
CertificatePtr IssueOperatorCertificate(const ReferenceSystem& system, const csp::ProviderRegistry& registry,
                                        const csp::providerCatalogue& catalogue,
                                        const std::string& commonName = "Оператор УЦ",
                                        const std::u16string& containerPath = u"\\\\.\\Reader A\\operator",
                                        csp::GostGeneration generation = csp::kGost2012_256);

}  // namespace orvane::test
