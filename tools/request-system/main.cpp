// orvane-request-system --listen HOST:PORT --state DIR --seed FILE [--version V] [--secret S]
//                       [--admin-secret S] [--tls standard|gost2012-256|gost2012-512]
//                       [--allow-remote]
// The reference request system for the demo and the integration tests. It listens on
// loopback only unless --allow-remote is given: it is a test peer with a test CA.
// HOST may be a name (every address it resolves to must be a loopback one) or a numeric
// address; an IPv6 address may be given in brackets ("[::1]:8443"). --tls gost2012-256 (or
// -512) serves GOST TLS only: a server certificate with a GOST key from the test CA, TLS 1.2
// with the GOST cipher suites; the default is ordinary TLS.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "listen_address.h"
#include "server.h"

namespace {

int Usage() {
  std::fputs(
      "Использование: orvane-request-system --listen АДРЕС:ПОРТ --state КАТАЛОГ --seed ФАЙЛ "
      "[--version ВЕРСИЯ] [--secret СЕКРЕТ] [--admin-secret СЕКРЕТ] "
      "[--tls standard|gost2012-256|gost2012-512] [--allow-remote]\n",
      stderr);
  return 2;
}

using orvane::refsys::ServerOptions;

// The options that take a value: the text kept as given, or read by the option's own rule
// (false when the value is not one).
struct ValueOption {
  const char* name;
  std::string ServerOptions::*text;
  bool (*read)(ServerOptions& options, const std::string& value);
};

const ValueOption kValueOptions[] = {
    {"--listen", nullptr,
     [](ServerOptions& o, const std::string& v) {
       const auto address = orvane::refsys::ParseListenAddress(v);
       if (address) {
         o.host = address->host;
         o.port = address->port;
       }
       return address.has_value();
     }},
    {"--state", &ServerOptions::stateDir, nullptr},
    {"--seed", &ServerOptions::seedFile, nullptr},
    {"--version", &ServerOptions::version, nullptr},
    {"--secret", &ServerOptions::clientSecret, nullptr},
    {"--admin-secret", &ServerOptions::adminSecret, nullptr},
    {"--tls", nullptr,
     [](ServerOptions& o, const std::string& v) {
       const auto mode = orvane::refsys::ParseTlsMode(v);
       if (mode) o.tls = *mode;
       return mode.has_value();
     }},
};

bool Apply(const ValueOption& option, ServerOptions& options, const std::string& value) {
  if (option.text == nullptr) return option.read(options, value);
  options.*option.text = value;
  return true;
}

// The command line's options; none when one is unknown, lacks its value or has a wrong one,
// or the state folder or the seed file is not named.
std::optional<ServerOptions> ReadOptions(int argc, char** argv) {
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--allow-remote") {
      options.allowRemote = true;
      continue;
    }
    const auto* option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                      [&](const ValueOption& o) { return arg == o.name; });
    if (option == std::end(kValueOptions) || i + 1 >= argc || !Apply(*option, options, argv[++i])) return std::nullopt;
  }
  if (options.stateDir.empty() || options.seedFile.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto read = ReadOptions(argc, argv);
  if (!read) return Usage();
  const ServerOptions& options = *read;
  // SIGINT and SIGTERM are taken by a thread of our own (sigwait) instead of a handler, so
  // stopping needs no state shared with a handler. Blocked before any thread starts: every
  // thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A descriptor for each of the connections it keeps open (a thousand): as many as allowed.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  orvane::refsys::Server server;
  std::string error;
  if (!server.Start(options, error)) {
    std::fprintf(stderr, "orvane-request-system: %s\n", error.c_str());
    return 1;
  }
  const std::string host = options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
  const bool gost = options.tls != orvane::refsys::TlsMode::kStandard;
  std::printf("listening https://%s:%d/ (%sTLS CA %s, SMS outbox %s)\n", host.c_str(), server.Port(),
              gost ? "GOST TLS only, " : "", server.TlsCaFile().c_str(), server.OutboxFile().c_str());
  if (options.adminSecret.empty()) std::printf("admin secret in %s/admin-secret\n", options.stateDir.c_str());
  std::fflush(stdout);

  std::atomic<bool> signalled = false;
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    signalled = true;
    server.Stop();
  });
  const bool served = server.Run();
  // Run ended without a signal (accepting failed): wake the stopper with one of ours.
  if (!signalled) ::kill(::getpid(), SIGTERM);
  stopper.join();
  if (!served) std::fprintf(stderr, "orvane-request-system: приём соединений прерван\n");
  return served ? 0 : 1;
}
