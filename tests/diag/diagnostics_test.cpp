/*
 * Tests the connection diagnostics end to end without a network, apart from one loopback test. Env
 * builds a DiagnosticsEnvironment whose probe function hands out canned ProbeResults in order and
 * records every ProbeTarget it is asked for. Each test can therefore check both the report text
 * and which probes were made, in what order and over which route. RunDiagnostics is driven through
 * RecordingUi, which counts Begin and End, keeps each progress position, and converts each shown
 * report to UTF-8. BuildReport and ReportText are checked for Windows-1251 bytes, and ProbeHttp
 * against a real TLS server.
 */
#include "diag/diagnostics.h"

#include <gtest/gtest.h>

#include "config/deployment_config.h"
#include "diag/messages.h"
#include "support/fixed_proxy_resolver.h"
#include "support/tls_test_server.h"
#include "text/format.h"
#include "text/text.h"

using namespace orvane;
using diag::ProbeResult;
using diag::ProbeTarget;
using text::Format;

namespace {

// The user's proxy settings as given; discovery finds the WPAD proxy.
std::shared_ptr<test::FixedProxyResolver> Resolver(platform::UserProxySettings settings = {}) {
  // The discovered proxy is reported only when the settings call for discovery. With default
  // settings the run makes no direct probe, as the redirect test's probe count shows.
  auto resolver = std::make_shared<test::FixedProxyResolver>();
  resolver->settings = settings;
  resolver->discovered = "http://wpad-proxy:8080";
  return resolver;
}

// Keeps every call instead of drawing anything, so the tests can assert one Begin, one End, the
// progress sequence and exactly one report.
class RecordingUi : public diag::DiagnosticsUi {
 public:
  void Begin(WindowHandle) override { ++begun; }
  void SetProgress(int p) override { positions.push_back(p); }
  void End() override { ++ended; }
  void ShowReport(WindowHandle, const std::u16string& t) override { reports.push_back(text::ToUtf8(t)); }
  int begun = 0, ended = 0;
  std::vector<int> positions;
  std::vector<std::string> reports;
};

diag::DiagnosticsEnvironment Env(std::vector<ProbeResult> answers, std::vector<ProbeTarget>* seen) {
  diag::DiagnosticsEnvironment env;
  env.os = platform::OsVersionRecord{"Debian GNU/Linux 12 (bookworm)", "", 6, 1, 0, true};
  auto entry = std::make_shared<csp::cryptoProviderData>();
  entry->kind = csp::kKindCryptoPro;
  entry->major = 5;
  entry->build = 12000;
  env.catalogue.push_back(entry);
  env.requestHost = "lk.example";
  env.edocHost = "ed.example";
  env.publicServicesHost = "gu.example";
  env.makerHost = "www.example";
  env.resolver = Resolver(platform::UserProxySettings{true, std::nullopt, std::nullopt});
  // The answers are moved into a shared queue because the probe lambda is copied into env; every
  // copy must consume the same sequence.
  auto queue = std::make_shared<std::vector<ProbeResult>>(std::move(answers));
  // Each probe takes the front answer, so a test must supply at least as many answers as the run
  // makes probes.
  env.probe = [queue, seen](const ProbeTarget& t) {
    seen->push_back(t);
    ProbeResult r = queue->front();
    queue->erase(queue->begin());
    return r;
  };
  // Two addresses, which the report joins with ", " on the name-resolution line.
  env.resolve = [](const std::string&, std::uint16_t) {
    return std::optional<std::vector<std::string>>({"10.0.0.1:443", "10.0.0.2:443"});
  };
  return env;
}

// kOk carries a TLS description that the report copies verbatim onto the secure-connection line.
const ProbeResult kOk{true, true, 200, 0, 0, {}, "TLSv1.2, набор шифров GOST2012-KUZNYECHIK-KUZNYECHIKOMAC"};
// Connected, but the request fails with code 7 and no status, so the run moves on to its next
// probe.
const ProbeResult kRefused{true, false, 0, 0, 7, {}, {}};

}  // namespace

TEST(Diagnostics, TheBuiltInProviderIsNamedAsItselfNotAsAVendorsProduct) {
  std::vector<ProbeTarget> seen;
  RecordingUi ui;
  auto env = Env({kOk}, &seen);
  // The built-in provider is recognised by its product string: the report names it with the
  // built-in suffix and never uses the vendor name of its kind.
  auto own = std::make_shared<csp::cryptoProviderData>(*env.catalogue.front());
  own->product = u"Orvane 1.0.7";
  env.catalogue.front() = own;
  diag::RunDiagnostics(nullptr, env, ui);
  ASSERT_EQ(ui.reports.size(), 1u);
  EXPECT_NE(ui.reports[0].find("Криптопровайдер: Orvane 1.0.7 (встроенный криптопровайдер)\n"), std::string::npos);
  EXPECT_EQ(ui.reports[0].find("КриптоПро"), std::string::npos);
}

TEST(Diagnostics, WorkingConnectionStopsAfterTheFirstProbe) {
  std::vector<ProbeTarget> seen;
  RecordingUi ui;
  diag::RunDiagnostics(nullptr, Env({kOk}, &seen), ui);
  ASSERT_EQ(ui.reports.size(), 1u);
  EXPECT_EQ(ui.reports[0],
            "Версия ОС: Debian GNU/Linux 12 (bookworm)  (6.1.0 64-bit)\n"
            "Криптопровайдер: КриптоПро CSP 5.0.12000\n"
            "Сервер ЛК: lk.example:443\n" +
                std::string(diag::kNameResolution) + "10.0.0.1:443, 10.0.0.2:443\n" +
                "HTTP прокси сервер: http://wpad-proxy:8080\n"
                "\nПроверка соединения с ЛК Talvik:\n" +
                Format(diag::kProbeConnectLine, diag::kProbeOk, 0) +
                Format(diag::kProbeRequestLine, diag::kProbeOk, 0, 200) +
                "Защищённое соединение: TLSv1.2, набор шифров GOST2012-KUZNYECHIK-KUZNYECHIKOMAC\n" +
                diag::kRequestSystemReached);
  // The first probe succeeded, so the run stops there. That single probe went through the proxy
  // with passthru set, and progress got only as far as 40.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/a/get_version");
  EXPECT_TRUE(seen[0].passthru);
  EXPECT_FALSE(seen[0].direct);
  EXPECT_EQ(ui.positions, (std::vector<int>{20, 40}));
  EXPECT_EQ(ui.begun, 1);
  EXPECT_EQ(ui.ended, 1);
}

TEST(Diagnostics, ProxyAndAnAllFailingChain) {
  std::vector<ProbeTarget> seen;
  // Five answers for five probes. The second connects directly and fails to connect with 87, the
  // third has no passthru, and the last goes to port 80 without TLS.
  auto env = Env({kRefused, ProbeResult{false, false, 0, 87, 0, {}, {}}, kRefused,
                  ProbeResult{true, true, 503, 0, 0, {}, {}}, ProbeResult{true, true, 404, 0, 0, {}, {}}},
                 &seen);
  env.resolver = Resolver(platform::UserProxySettings{false, "proxy.corp:3128", std::nullopt});
  // An empty optional means resolution failed; the report then prints the failed marker in place
  // of addresses.
  env.resolve = [](const std::string&, std::uint16_t) { return std::optional<std::vector<std::string>>(); };
  RecordingUi ui;
  diag::RunDiagnostics(nullptr, env, ui);
  ASSERT_EQ(ui.reports.size(), 1u);
  const std::string& r = ui.reports[0];
  EXPECT_NE(r.find(diag::kNameResolution + std::string(diag::kProbeFailed) + "\n"), std::string::npos);
  EXPECT_NE(r.find("HTTP прокси сервер: proxy.corp:3128\n"), std::string::npos);
  EXPECT_NE(r.find("\nПроверка прямого соединения с ЛК:\n" + Format(diag::kProbeConnectLine, diag::kProbeFailed, 87) +
                   Format(diag::kProbeRequestLine, diag::kProbeFailed, 0, 0)),
            std::string::npos);
  EXPECT_NE(r.find(diag::kPublicServicesFailed), std::string::npos);
  EXPECT_TRUE(r.ends_with(diag::kMakerFailed));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[1].direct);
  EXPECT_FALSE(seen[2].passthru);
  EXPECT_FALSE(seen[4].secure);
  EXPECT_EQ(seen[4].port, 80);
  // A run that exhausts every probe carries progress to 120.
  EXPECT_EQ(ui.positions.back(), 120);
}

TEST(Diagnostics, PublicServicesRedirectCountsAndReportIsWindows1251) {
  std::vector<ProbeTarget> seen;
  // Two refusals and then a 302: the redirect alone makes the public-services check count as
  // reached.
  auto env = Env({kRefused, kRefused, ProbeResult{true, true, 302, 0, 0, {}, {}}}, &seen);
  // Without OS and provider entries the report starts directly with the server line.
  env.os.reset();
  env.catalogue.clear();
  env.resolver = Resolver();
  auto report = diag::BuildReport(env, nullptr);
  const std::string bytes = *report->ReadAllText();
  EXPECT_EQ(bytes.rfind("\xD1\xE5\xF0\xE2\xE5\xF0 \xCB\xCA: ", 0), 0u);  // "Сервер ЛК: " in 1251, no OS line
  EXPECT_NE(bytes.find(*text::WideToCp1251(text::FromUtf8(diag::kProbeOk))), std::string::npos);
  const std::string text = text::ToUtf8(diag::ReportText(*report));
  EXPECT_TRUE(text.ends_with(diag::kPublicServicesReached));  // no line break after the last message
  EXPECT_EQ(seen.size(), 3u);                                 // no proxy: no direct probe
}

TEST(Diagnostics, ProbeOverLoopback) {
  const test::TestTls tls;
  const auto server =
      tls.Serve([](const test::RawRequest&, test::Connection& c) { c.Send(test::HttpResponse(200, "1")); });
  const auto direct = Resolver();
  const auto ok =
      diag::ProbeHttp({"127.0.0.1", server->Port(), "/a/get_version", true, true, true}, direct, tls.CaFile());
  EXPECT_TRUE(ok.connected);
  EXPECT_TRUE(ok.requestDone);
  EXPECT_EQ(ok.statusCode, 200);
  // An ordinary TLS server: a standard suite, named with the version.
  EXPECT_EQ(ok.tls.rfind("TLSv1.3, набор шифров TLS_", 0), 0u) << ok.tls;
  // The same server without passthru: its request arrives with no X-Mutual-Passthru header, as
  // reqs[1] shows.
  const auto plain = diag::ProbeHttp({"127.0.0.1", server->Port(), "/", true, false, true}, direct, tls.CaFile());
  EXPECT_EQ(plain.statusCode, 200);
  const auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("X-Mutual-Passthru"), "enable");
  EXPECT_EQ(reqs[1].Header("X-Mutual-Passthru"), "");
  server->Stop();
  // After Stop the probe still reports connected, but the request fails with a nonzero error and
  // no completed request.
  const auto down = diag::ProbeHttp({"127.0.0.1", server->Port(), "/", true, false, true}, direct);
  EXPECT_TRUE(down.connected);
  EXPECT_FALSE(down.requestDone);
  EXPECT_NE(down.requestError, 0u);
}
