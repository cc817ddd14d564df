// The reference system's connections: where it listens, and clients that hold a connection
// without finishing a request (a normal client is still answered, and the server closes the
// slow ones at its deadlines).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "listen_address.h"
#include "support/reference_system.h"
#include "support/slow_tls_clients.h"
#include "support/tls_test_server.h"

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class Connections : public ::testing::Test {
 protected:
  bool Start(const std::string& host, std::string& error, refsys::ConnectionLimits limits = {}) {
    test::ReferenceSystem::Options o;
    o.host = host;
    o.connections = limits;
    return system.Start("[application.a]\ntoken = T1\nsubject = 2.5.4.3=A\neku = 1.2.3\n", error, o);
  }

  // A new connection's "/a/get_version" through libcurl (which checks the certificate's
  // address, IPv6 included): the milliseconds until its 200, or nothing when it failed (the
  // client gives up after 10 s).
  std::optional<double> NormalRequest(const std::string& host = "127.0.0.1") {
    struct CurlDel {
      void operator()(CURL* c) const { curl_easy_cleanup(c); }
    };
    struct ListDel {
      void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    const std::unique_ptr<CURL, CurlDel> curl(curl_easy_init());
    const std::unique_ptr<curl_slist, ListDel> headers(curl_slist_append(nullptr, "X-Mutual-Passthru: enable"));
    const std::string address = host.find(':') == std::string::npos ? host : "[" + host + "]";
    const std::string url = "https://" + address + ":" + std::to_string(system.Port()) + "/a/get_version";
    const std::string ca = system.TlsCaFile();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t n, void*) -> std::size_t { return size * n; });
    const auto start = Clock::now();
    long status = 0;
    if (curl_easy_perform(curl.get()) != CURLE_OK ||
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  test::TempDir dir;
  test::ReferenceSystem system;
};

}  // namespace

TEST_F(Connections, NormalClientAnsweredBesideSlowAndIdleOnes) {
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error)) << error;
  test::SlowClients::Plan plan;
  plan.trickling = 50;
  plan.silent = 25;
  plan.idle = 25;
  plan.byteInterval = 200ms;
  test::SlowClients slow(system.Port(), system.TlsCaFile(), plan);
  // Not asserted: a server that gives each connection a worker of a fixed few may never get to
  // some of them, and then the normal client below waits behind them too.
  slow.WaitEstablished(2s);
  const auto answered = NormalRequest();
  ASSERT_TRUE(answered) << "no answer";
  EXPECT_LT(*answered, 2000);
}

TEST_F(Connections, SlowAndSilentConnectionsClosedAtTheHeadDeadline) {
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error)) << error;
  test::SlowClients::Plan plan;
  plan.trickling = 1;  // one header byte every half second: never a pause long enough to time out
  plan.silent = 1;
  plan.byteInterval = 500ms;
  test::SlowClients slow(system.Port(), system.TlsCaFile(), plan);
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto c = slow.Snapshot();
        return c.trickling.closed == 1 && c.silent.closed == 1;
      },
      12s));
  // The head (TLS handshake included) has 5 s in all.
  const auto c = slow.Snapshot();
  for (const double lifetime : {c.trickling.lifetimesMs.at(0), c.silent.lifetimesMs.at(0)}) {
    EXPECT_GT(lifetime, 4500);
    EXPECT_LT(lifetime, 7500);
  }
}

TEST_F(Connections, SlowBodyClosedAtItsDeadline) {
  refsys::ConnectionLimits limits;
  limits.bodyDeadline = 1s;
  limits.bodyBytesPerSecond = 1000;  // the 2000 bytes announced add 2 s
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error, limits)) << error;
  test::SlowClients::Plan plan;
  plan.trickling = 1;
  plan.opening =
      "POST /a/get_subject HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mutual-Passthru: enable\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000\r\n\r\nmarker=";
  plan.trickle.clear();
  plan.byteInterval = 200ms;
  test::SlowClients slow(system.Port(), system.TlsCaFile(), plan);
  ASSERT_TRUE(WaitFor([&] { return slow.Snapshot().trickling.closed == 1; }, 10s));
  const double lifetime = slow.Snapshot().trickling.lifetimesMs.at(0);
  EXPECT_GT(lifetime, 2500);
  EXPECT_LT(lifetime, 4500);
}

TEST_F(Connections, IdleKeptAliveConnectionsGiveWayWhenBusy) {
  refsys::ConnectionLimits limits;
  limits.busyConnections = 8;
  limits.keepAliveIdle = 60s;
  limits.headerDeadline = 60s;
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error, limits)) << error;
  const auto port = system.Port();
  test::SlowClients::Plan idlePlan;
  idlePlan.idle = 4;
  test::SlowClients idle(port, system.TlsCaFile(), idlePlan);
  ASSERT_TRUE(idle.WaitEstablished(4s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(idle.Snapshot().idle.closed, 0) << "kept alive while the server is not busy";

  test::SlowClients::Plan silentPlan;
  silentPlan.silent = 6;  // ten connections open: busy
  test::SlowClients silent(port, system.TlsCaFile(), silentPlan);
  ASSERT_TRUE(silent.WaitEstablished(4s));
  // Busy from eight open connections on, the server closes idle ones until fewer than six are
  // open: whatever order the silent ones arrive in, at least three of the four idle ones go.
  EXPECT_TRUE(WaitFor([&] { return idle.Snapshot().idle.closed >= 3; }, 5s));
  EXPECT_EQ(silent.Snapshot().silent.closed, 0);
  EXPECT_TRUE(NormalRequest());
}

TEST(ListenAddress, HostAndPort) {
  const auto v4 = refsys::ParseListenAddress("127.0.0.1:8443");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host, "127.0.0.1");
  EXPECT_EQ(v4->port, 8443);
  for (const char* text : {"[::1]:0", "::1:0"}) {
    const auto v6 = refsys::ParseListenAddress(text);
    ASSERT_TRUE(v6) << text;
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 0);
  }
  for (const char* text : {"127.0.0.1", ":8443", "[]:1", "localhost:", "localhost:x", "localhost:65536"}) {
    EXPECT_FALSE(refsys::ParseListenAddress(text)) << text;
  }
}

TEST_F(Connections, RefusesAddressesBeyondLoopback) {
  // The addresses a host resolves to are checked (here numeric ones, which resolve without a
  // name service), and nothing is written for a refused one.
  test::ReferenceSystem refused(dir.Path() + "/refused");
  for (const char* host : {"0.0.0.0", "::"}) {
    SCOPED_TRACE(host);
    std::string error;
    test::ReferenceSystem::Options o;
    o.host = host;
    EXPECT_FALSE(refused.StartWithSeedFile(dir.Path() + "/none.ini", error, o));
    EXPECT_NE(error.find("--allow-remote"), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(refused.StateDir()));
}

TEST_F(Connections, ServesOnIpv6Loopback) {
  std::string error;
  ASSERT_TRUE(Start("::1", error)) << error;
  EXPECT_TRUE(NormalRequest("::1"));
}

TEST_F(Connections, ServesOnLocalhost) {
  std::string error;
  ASSERT_TRUE(Start("localhost", error)) << error;
  EXPECT_TRUE(NormalRequest("localhost"));
}
