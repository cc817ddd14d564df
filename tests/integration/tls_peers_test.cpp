// The transport against TLS peers we did not write (openssl s_server and nginx, each with the
// gost engine of its own configuration: support/tls_peers.h) and against the reference system
// serving GOST TLS: orvane-tool's version-check, get-subject and diagnostics report with no
// OPENSSL_CONF, the suite each negotiates, and the cause of each refused handshake.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "net/messages.h"
#include "refsys/tls_exchange.h"
#include "support/messages.h"
#include "support/reference_system.h"
#include "support/tls_peers.h"
#include "support/tls_test_server.h"

using namespace orvane;
using test::U8;

namespace {

// Seeds the reference system with one application: the token that get-subject and enroll pass, and
// request 4242, which the get-subject check looks for in the output. The same seed starts both the
// upstream system and the GOST-serving one.
constexpr char kSeed[] = R"(
[application.peer]
token = PEER-TOKEN-0001
request_id = 4242
subject = 2.5.4.3=Тест,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = yes
)";

// What a Russian CA's GOST-only endpoint offers.
constexpr char kGostSuites[] = "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC:GOST2012-MAGMA-MAGMAOMAC";

// Everything Tool needs to reach one peer: the port goes into both server sections of the
// generated configuration, and caFile goes in as its extra trust.
struct Endpoint {
  std::uint16_t port = 0;
  std::string caFile;            // what the client trusts
  // Each entry has the form NAME=value and is passed to env as one single-quoted word.
  std::vector<std::string> env;  // for the tool besides its configuration
};

struct ToolRun {
  // Stays -1 when popen fails or when the tool did not exit normally, so a check against 0 or 1
  // fails in that case.
  int status = -1;
  std::string out;  // standard output and error
};

class TlsPeersTest : public ::testing::Test {
 protected:
  // The upstream system is started for every case because the s_server and nginx peers forward
  // each request to it; without it they could only answer 502.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(upstream.Start(kSeed, error)) << error;
  }

  // A peer that could not be started: a failure where the peers are required (CI), else the
  // case is left out with a word on standard error.
  static bool Missing(const std::string& error) {
    // An empty error means the peer started, and the caller goes on with it.
    if (error.empty()) return false;
    // Only the presence of the variable counts, not its value. Either way the case is skipped; the
    // variable only decides whether that is also a recorded failure.
    if (std::getenv("ORVANE_REQUIRE_TLS_PEERS") != nullptr) {
      ADD_FAILURE() << error;
    } else {
      std::fprintf(stderr, "case left out: %s\n", error.c_str());
    }
    return true;
  }

  // Uses EXPECT rather than ASSERT, so a failed certificate build is recorded while the caller,
  // seeing nullopt, skips only that case and the loop goes on.
  std::optional<test::PeerFiles> Certificates(const std::string& name, const std::string& keyKind,
                                              const std::string& caKeyKind = {}) {
    std::string error;
    auto files = test::MakePeerCertificates(openssl, name, keyKind, &error, caKeyKind);
    EXPECT_TRUE(files) << error;
    return files;
  }

  // orvane-tool with a configuration for the endpoint, without OPENSSL_CONF.
  ToolRun Tool(const Endpoint& at, const std::string& args) {
    // The configuration is named after the port. Each call rewrites the file, so it always matches
    // the endpoint given.
    const std::string config = dir.Path() + "/orvane-" + std::to_string(at.port) + ".conf";
    // The request system and the authentication server both point at the same peer, its CA file is
    // the extra trust, and the data folder and root store sit inside the temporary directory.
    std::ofstream(config) << "[request_system]\nhost = 127.0.0.1\nport = " << at.port
                          << "\n[auth]\nhost = 127.0.0.1\nport = " << at.port
                          << "\n[tls]\nextra_ca_file = " << at.caFile << "\n[paths]\ndata_dir = " << dir.Path()
                          << "/data\nroot_store = " << dir.Path() << "/ROOT\n";
    // env -u removes OPENSSL_CONF from the child's environment, so the tool must load its GOST
    // support without a system OpenSSL configuration.
    std::string env = "env -u OPENSSL_CONF ORVANE_CONFIG='" + config + "'";
    for (const auto& e : at.env) env += " '" + e + "'";
    ToolRun run;
    // ORVANE_BINARY_DIR is a string literal joined at compile time. 2>&1 sends standard error into
    // the same pipe, so out holds both streams.
    FILE* pipe = ::popen((env + " " ORVANE_BINARY_DIR "/src/orvane-tool " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Reads until fread returns 0, at end of output or on error, and appends only the bytes
    // actually read.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status; only a normal exit yields the tool's own exit code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // An s_server peer answering every request as the reference system does (the request is
  // handed on to it over ordinary TLS).
  std::unique_ptr<test::SServerPeer> SServer(const test::PeerFiles& files, const std::vector<std::string>& tlsArgs) {
    // The port and CA file are copied into the handler by value, so the handler does not reach
    // back into the fixture when the peer calls it later.
    const std::uint16_t port = upstream.Port();
    const std::string ca = upstream.TlsCaFile();
    return std::make_unique<test::SServerPeer>(openssl, files, tlsArgs, [port, ca](const std::string& request) {
      // A new TLS connection to the upstream system is opened for every forwarded request. A
      // failed send skips the receive, and either failure is answered with an empty 502 response.
      test::TlsExchange exchange(port, ca);
      const auto reply = exchange.Send(request) ? exchange.Receive() : std::nullopt;
      return reply ? reply->head + reply->body : test::HttpResponse(502, "");
    });
  }

  // Builds an nginx peer in its own subfolder named by name. It serves all the given certificates,
  // is limited to the ciphers string, and passes requests on to the upstream system over TLS.
  std::unique_ptr<test::NginxPeer> Nginx(const std::string& name, std::vector<test::PeerFiles> certificates,
                                         const std::string& ciphers) {
    test::NginxPeer::Options o;
    o.certificates = std::move(certificates);
    o.ciphers = ciphers;
    o.upstreamPort = upstream.Port();
    o.upstreamCaFile = upstream.TlsCaFile();
    return std::make_unique<test::NginxPeer>(openssl, dir.Path() + "/" + name, o);
  }

  // Declaration order matters: openssl is built from dir.Path(), so dir must be constructed first.
  // The peers are declared last, so they are destroyed before upstream and dir.
  test::TempDir dir;
  test::OpensslTool openssl{dir.Path()};
  test::ReferenceSystem upstream;
  // The peers of the case being run, stopped at its end.
  std::unique_ptr<test::SServerPeer> sServer;
  std::unique_ptr<test::NginxPeer> nginx;
  // Only the reference-system cases set this; the enrolment step reads its SMS outbox.
  std::unique_ptr<test::ReferenceSystem> gostSystem;
};

}  // namespace

// With no OPENSSL_CONF, the tool reaches GOST-only servers of three makers, gets the
// application from them, and the diagnostics report names the suite; a server offering both
// kinds gets a standard suite. Over the reference system's GOST TLS the whole road runs too:
// key, request, SMS code, auto-enrolment, certificate.
TEST_F(TlsPeersTest, GostOnlyAndMixedServersAreReachedWithTheirSuite) {
  // The expected line for the s_server 2012-256, nginx 2012-512 and both reference-system cases.
  const std::string kuznyechik = "TLSv1.2, набор шифров GOST2012-KUZNYECHIK-KUZNYECHIKOMAC";
  // Starts a second reference system from its own program, in GOST TLS mode and in its own folder.
  // A failed start is recorded through EXPECT, but the endpoint is still returned, so the tool
  // runs against it fail as well.
  const auto referenceSystem = [this](refsys::TlsMode mode) {
    gostSystem = std::make_unique<test::ReferenceSystem>(dir.Path() + "/gost-system");
    test::ReferenceSystem::Options options;
    options.program = ORVANE_BINARY_DIR "/tools/request-system/orvane-request-system";
    options.tls = mode;
    std::string error;
    EXPECT_TRUE(gostSystem->Start(kSeed, error, options)) << error;
    return Endpoint{gostSystem->Port(), gostSystem->TlsCaFile(), {}};
  };
  // road marks the case that also runs the whole enrolment; only the first reference-system case
  // sets it.
  struct Case {
    const char* peer;
    // start returns nullopt when certificates or a peer could not be made, and the loop then skips
    // the case.
    std::function<std::optional<Endpoint>()> start;
    std::string suite;
    bool road = false;
  };
  const Case cases[] = {
      {"openssl s_server, GOST 2012-256, GOST suites only",
       [&]() -> std::optional<Endpoint> {
         const auto files = Certificates("sserver", "gost2012_256");
         if (!files) return std::nullopt;
         // The peer is held in the fixture member, so it keeps serving until the reset at the end
         // of the loop body.
         sServer = SServer(*files, {"-tls1_2", "-cipher", kGostSuites});
         if (Missing(sServer->Error())) return std::nullopt;
         return Endpoint{sServer->Port(), files->caFile, {}};
       },
       kuznyechik},
      {"openssl s_server, a GOST 2001 key under a 2012-256 CA, the 2001 suite only",
       [&]() -> std::optional<Endpoint> {
         // The third argument is the CA's key kind, so the leaf key is GOST 2001 while the issuing
         // CA uses 2012-256.
         const auto files = Certificates("sserver2001", "gost2001", "gost2012_256");
         if (!files) return std::nullopt;
         sServer = SServer(*files, {"-tls1_2", "-cipher", "GOST2001-GOST89-GOST89"});
         if (Missing(sServer->Error())) return std::nullopt;
         return Endpoint{sServer->Port(), files->caFile, {}};
       },
       "TLSv1.2, набор шифров GOST2001-GOST89-GOST89"},
      {"nginx, GOST 2012-512, GOST suites only",
       [&]() -> std::optional<Endpoint> {
         const auto files = Certificates("nginx", "gost2012_512");
         if (!files) return std::nullopt;
         nginx = Nginx("nginx-gost", {*files}, kGostSuites);
         if (Missing(nginx->Error())) return std::nullopt;
         return Endpoint{nginx->Port(), files->caFile, {}};
       },
       kuznyechik},
      {"nginx, a GOST and an EC certificate, GOST suites listed first",
       [&]() -> std::optional<Endpoint> {
         const auto gost = Certificates("mixed-gost", "gost2012_256");
         const auto ec = Certificates("mixed-ec", "ec");
         if (!gost || !ec) return std::nullopt;
         // The peer serves both certificates. Even with the GOST suites listed first, the tool is
         // expected to end up on ECDHE-ECDSA-AES256-GCM-SHA384.
         nginx = Nginx("nginx-mixed", {*gost, *ec},
                       std::string(kGostSuites) + ":ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256");
         if (Missing(nginx->Error())) return std::nullopt;
         const std::string both = dir.Path() + "/mixed-both-ca.pem";
         // The tool must accept whichever chain it is shown, so its trust file is the two CA files
         // concatenated.
         std::ofstream(both) << std::ifstream(gost->caFile).rdbuf() << std::ifstream(ec->caFile).rdbuf();
         return Endpoint{nginx->Port(), both, {}};
       },
       "TLSv1.2, набор шифров ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"reference system --tls gost2012-256", [&] { return referenceSystem(refsys::TlsMode::kGost2012_256); },
       kuznyechik, true},
      {"reference system --tls gost2012-512", [&] { return referenceSystem(refsys::TlsMode::kGost2012_512); },
       kuznyechik},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    const auto at = c.start();
    // A skipped case has already been reported, either by Missing or by the EXPECT in
    // Certificates.
    if (!at) continue;
    // Each run writes a fresh configuration for this endpoint, then the exit code and one known
    // line of the output are checked.
    const ToolRun version = Tool(*at, "version-check");
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_NE(version.out.find("accepted: yes"), std::string::npos) << version.out;
    const ToolRun subject = Tool(*at, "get-subject --token PEER-TOKEN-0001");
    EXPECT_EQ(subject.status, 0) << subject.out;
    EXPECT_NE(subject.out.find("request_id: 4242"), std::string::npos) << subject.out;
    const ToolRun report = Tool(*at, "diag");
    // The trailing newline makes the match exact: a suite whose name merely starts with the
    // expected one would not pass.
    EXPECT_NE(report.out.find("Защищённое соединение: " + c.suite + "\n"), std::string::npos) << report.out;
    if (c.road) {
      // Enrolment reads the SMS code from the GOST system's outbox file, polling every second, and
      // writes the certificate into the temporary folder.
      const ToolRun road = Tool(*at,
                                "enroll --token PEER-TOKEN-0001 --reader 'GOST road carrier' --pin 1234 "
                                "--sms-outbox " +
                                    gostSystem->OutboxFile() + " --poll-seconds 1 --out " + dir.Path() + "/road.cer");
      EXPECT_EQ(road.status, 0) << road.out;
      EXPECT_NE(road.out.find("Сертификат установлен в хранилище"), std::string::npos) << road.out;
    }
    // Resetting all three stops this case's peer before the next case starts; resetting an empty
    // pointer does nothing.
    sServer.reset();
    nginx.reset();
    gostSystem.reset();
  }
}

// A refused handshake is worded by its cause, never as a certificate problem it is not.
TEST_F(TlsPeersTest, RefusedHandshakesNameTheirCause) {
  // stranger has its own CA, so trusting only trusted's CA file leaves its chain untrusted.
  // signed2001 has a 2012-256 key under a CA of key kind gost2001.
  const auto trusted = Certificates("trusted", "gost2012_256");
  const auto stranger = Certificates("stranger", "gost2012_256");
  const auto ec = Certificates("old", "ec");
  const auto signed2001 = Certificates("signed2001", "gost2012_256", "gost2001");
  // Every case uses one of these sets, so a missing one ends the test.
  ASSERT_TRUE(trusted && stranger && ec && signed2001);
  // An empty folder; pointing OPENSSL_ENGINES at it leaves the tool no engine to load.
  const std::string noEngines = dir.Path() + "/no-engines";
  std::filesystem::create_directories(noEngines);
  struct Case {
    const char* peer;
    test::PeerFiles files;
    std::vector<std::string> tlsArgs;
    std::string trust;
    std::vector<std::string> env;
    std::string cause;
  };
  // Each case pairs an s_server setup with the trust and environment given to the tool and the
  // message expected in its output. @SECLEVEL in a cipher string sets OpenSSL's security level for
  // the s_server peer, and it is lowered where the case offers a weaker chain, protocol or suite.
  const Case cases[] = {
      {"GOST server whose certificate chains to an untrusted GOST CA",
       *stranger,
       {"-tls1_2", "-cipher", kGostSuites},
       trusted->caFile,
       {},
       U8(net::kServerCertificateUntrusted)},
      {"GOST server whose CA signs with GOST R 34.10-2001 (hash GOST R 34.11-94)",
       *signed2001,
       {"-tls1_2", "-cipher", std::string(kGostSuites) + "@SECLEVEL=1"},
       signed2001->caFile,
       {},
       U8(net::kServerCertificateWeak)},
      {"server with TLS 1.0 only",
       *ec,
       {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"},
       ec->caFile,
       {},
       U8(net::kTlsOldProtocol)},
      {"server with a suite the program does not offer",
       *ec,
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-NULL-SHA@SECLEVEL=0"},
       ec->caFile,
       {},
       U8(net::kTlsNoCommonCipher)},
      {"GOST-only server, the gost engine not installed",
       *trusted,
       {"-tls1_2", "-cipher", kGostSuites},
       trusted->caFile,
       {"OPENSSL_ENGINES=" + noEngines},
       U8(net::kTlsNoGostEngine)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    // Assigning a new peer replaces any peer left over from a case skipped by Missing.
    sServer = SServer(c.files, c.tlsArgs);
    if (Missing(sServer->Error())) continue;
    // The endpoint combines the peer's port with the case's own trust and environment, which need
    // not be the CA behind the peer's chain.
    const ToolRun version = Tool({sServer->Port(), c.trust, c.env}, "version-check");
    // A refused handshake must end with exit status 1, and the cause text, converted by U8 to
    // match the UTF-8 output, must appear in that output.
    EXPECT_EQ(version.status, 1) << version.out;
    EXPECT_NE(version.out.find(c.cause), std::string::npos) << version.out;
    sServer.reset();
  }
}
