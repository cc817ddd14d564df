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
#include "tls_exchange.h"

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

TEST_F(Connections, BeyondTheLimitTheConnectionIdleLongestGivesWay) {
  refsys::ConnectionLimits limits;
  limits.maxConnections = 8;
  limits.keepAliveIdle = 60s;
  limits.headerDeadline = 60s;
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error, limits)) << error;
  const auto port = system.Port();
  test::SlowClients::Plan idlePlan;
  idlePlan.idle = 4;
  test::SlowClients idle(port, system.TlsCaFile(), idlePlan);
  ASSERT_TRUE(idle.WaitEstablished(4s));
  test::SlowClients::Plan tricklingPlan;
  tricklingPlan.trickling = 2;  // reading a request: give way only after every idle one
  tricklingPlan.byteInterval = 100ms;
  test::SlowClients trickling(port, system.TlsCaFile(), tricklingPlan);
  ASSERT_TRUE(trickling.WaitEstablished(4s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(idle.Snapshot().idle.closed, 0) << "kept alive while below the limit";

  // Four more, silent: ten would be open, so the two kept alive longest give way (the silent
  // ones are idle too, but newer).
  test::SlowClients::Plan silentPlan;
  silentPlan.silent = 4;
  test::SlowClients silent(port, system.TlsCaFile(), silentPlan);
  ASSERT_TRUE(silent.WaitEstablished(4s));
  EXPECT_TRUE(WaitFor([&] { return idle.Snapshot().idle.closed == 2; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(idle.Snapshot().idle.closed, 2);
  EXPECT_EQ(silent.Snapshot().silent.closed, 0);
  EXPECT_EQ(trickling.Snapshot().trickling.closed, 0);
  // A normal client is served, in place of another idle one.
  EXPECT_TRUE(NormalRequest());
  EXPECT_TRUE(WaitFor([&] { return idle.Snapshot().idle.closed == 3; }, 5s));
  EXPECT_EQ(trickling.Snapshot().trickling.closed, 0);
}

TEST_F(Connections, SilentConnectionsDoNotCountAmongThoseWithARequest) {
  refsys::ConnectionLimits limits;
  limits.maxActiveConnections = 4;
  limits.keepAliveIdle = 60s;
  limits.headerDeadline = 60s;
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error, limits)) << error;
  test::SlowClients::Plan idlePlan;
  idlePlan.idle = 4;
  test::SlowClients idle(system.Port(), system.TlsCaFile(), idlePlan);
  ASSERT_TRUE(idle.WaitEstablished(4s));
  test::SlowClients::Plan silentPlan;
  silentPlan.silent = 20;
  test::SlowClients silent(system.Port(), system.TlsCaFile(), silentPlan);
  ASSERT_TRUE(silent.WaitEstablished(4s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(idle.Snapshot().idle.closed, 0);
  // A fifth connection with a request: the kept-alive one idle longest gives way for it.
  EXPECT_TRUE(NormalRequest());
  EXPECT_TRUE(WaitFor([&] { return idle.Snapshot().idle.closed == 1; }, 5s));
  EXPECT_EQ(silent.Snapshot().silent.closed, 0);
}

namespace {

constexpr const char* kPassthru = "Host: 127.0.0.1\r\nX-Mutual-Passthru: enable\r\n";

std::string VersionRequest(const std::string& extraHeaders = "") {
  return std::string("GET /a/get_version HTTP/1.1\r\n") + kPassthru + extraHeaders + "\r\n";
}

}  // namespace

TEST_F(Connections, SmugglingShapesRefusedAndClosed) {
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error)) << error;
  // Each hides a second request behind a body whose end the two framings place differently.
  const std::string hidden = VersionRequest();
  const std::string shapes[] = {
      "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
      "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
      "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde",
      "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcde",
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape);
    test::TlsExchange tls(system.Port(), system.TlsCaFile());
    ASSERT_TRUE(tls.Connected());
    tls.Send(std::string("POST /admin/fault HTTP/1.1\r\n") + kPassthru + shape + hidden);
    const auto reply = tls.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(tls.ClosedByServer()) << "the hidden request was answered";
  }
}

TEST_F(Connections, RequestHeadLimitedInSizeAndFieldCount) {
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error)) << error;
  std::string fields98;  // with Host and X-Mutual-Passthru: 100 fields, the most allowed
  for (int i = 0; i < 98; ++i) fields98 += "X-Field-" + std::to_string(i) + ": 1\r\n";
  const std::string big(60 * 1024, 'a');
  const std::pair<std::string, int> cases[] = {
      {VersionRequest(fields98), 200},
      {VersionRequest(fields98 + "X-One-More: 1\r\n"), 431},
      {VersionRequest("X-Big: " + big + "\r\n"), 200},
      {VersionRequest("X-Big: " + big + big + "\r\n"), 431},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(status);
    test::TlsExchange tls(system.Port(), system.TlsCaFile());
    tls.Send(request);
    const auto reply = tls.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status);
    if (status != 200) {
      EXPECT_TRUE(tls.ClosedByServer());
    }
  }
  // A flood of header lines that never ends is refused once past the limit, not read on.
  test::TlsExchange flood(system.Port(), system.TlsCaFile());
  flood.Send(std::string("GET /a/get_version HTTP/1.1\r\n") + kPassthru);
  for (int i = 0; i < 2000 && flood.Send("X-Flood: " + std::string(100, 'f') + "\r\n"); ++i) {
  }
  const auto refused = flood.Receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
}

TEST_F(Connections, BodyRefusedAsSoonAsItPassesTheLimitWhateverItsFraming) {
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error)) << error;
  const std::string head = std::string("POST /a/get_subject HTTP/1.1\r\n") + kPassthru +
                           "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  // Chunked up to just within 4 MiB with an end: answered.
  {
    test::TlsExchange tls(system.Port(), system.TlsCaFile());
    tls.Send(head + "Transfer-Encoding: chunked\r\n\r\n8\r\nmarker=T\r\n2\r\n1&\r\n");
    for (int i = 0; i < 63; ++i) tls.Send(chunk);
    tls.Send("0\r\n\r\n");
    const auto reply = tls.Receive();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->status, 413);
    EXPECT_NE(reply->status, 400);
  }
  // Chunked past 4 MiB and never ending: refused without waiting for an end.
  {
    test::TlsExchange tls(system.Port(), system.TlsCaFile());
    tls.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 66; ++i) tls.Send(chunk);
    const auto reply = tls.Receive(3s);
    ASSERT_TRUE(reply) << "the body was not refused while it came";
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(tls.ClosedByServer());
  }
  // One chunk announcing more than the limit: refused at its size line.
  {
    test::TlsExchange tls(system.Port(), system.TlsCaFile());
    tls.Send(head + "Transfer-Encoding: chunked\r\n\r\n500000\r\naaaa");
    const auto reply = tls.Receive(3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
  }
}

TEST_F(Connections, BodiesOfAllConnectionsTogetherAreBounded) {
  refsys::ConnectionLimits limits;
  limits.bodyBytesInFlight = 1 << 20;
  std::string error;
  ASSERT_TRUE(Start("127.0.0.1", error, limits)) << error;
  const std::string head = std::string("POST /a/get_subject HTTP/1.1\r\n") + kPassthru +
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 800000\r\n\r\n";
  // The first holds 600 000 bytes of its body, unfinished; the second would pass the budget.
  test::TlsExchange first(system.Port(), system.TlsCaFile());
  first.Send(head + "marker=" + std::string(600000, 'a'));
  std::this_thread::sleep_for(300ms);
  test::TlsExchange second(system.Port(), system.TlsCaFile());
  second.Send(head + "marker=" + std::string(600000, 'a'));
  const auto busy = second.Receive(3s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  // Once the first is done its bytes are given back.
  first.Send(std::string(800000 - 600007, 'a'));
  ASSERT_TRUE(first.Receive());
  test::TlsExchange third(system.Port(), system.TlsCaFile());
  third.Send(head + "marker=" + std::string(800000 - 7, 'a'));
  const auto served = third.Receive();
  ASSERT_TRUE(served);
  EXPECT_NE(served->status, 503);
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
