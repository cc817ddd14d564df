/*
 * Drives HttpClient against a local TLS test server that records each raw request, so the tests
 * check both what goes on the wire and what the client reports back. Each test serves a handler
 * and connects a client that trusts the test CA. It then makes one or more exchanges and reads the
 * server's recorded requests, or the client's reply, reply headers and last failure. Proxy choice
 * comes from a shared FixedProxyResolver, whose settings a test changes before making the next
 * client. A failed exchange shows as status -1 with no body, and LastFailure, FailureCause and
 * FailureReport say what went wrong.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "net/messages.h"
#include "support/fixed_proxy_resolver.h"
#include "support/tls_test_server.h"
#include "text/text.h"

using namespace orvane;
using namespace orvane::net;
using test::Connection;
using test::HttpResponse;
using test::RawRequest;
using test::RawServer;

namespace {

// The proxy rules are tested with a resolver of fixed answers, without the desktop.
class HttpClientTest : public ::testing::Test {
 protected:
  // The returned server lives only as long as its pointer; NoServerAtAll relies on that to get a
  // port whose server is gone.
  std::unique_ptr<RawServer> Serve(RawServer::Handler h) { return tls.Serve(std::move(h)); }

  // Trusts the test CA as an extra CA file and connects to 127.0.0.1. A failed Connect is recorded
  // as a test failure, but the client is still returned.
  std::unique_ptr<HttpClient> Client(std::uint16_t port) {
    auto c = std::make_unique<HttpClient>(resolver);
    c->SetExtraCaFile(tls.CaFile());
    EXPECT_TRUE(c->Connect(u"127.0.0.1", port));
    return c;
  }

  static std::string Body(const HttpReply& r) { return r.body ? r.body->ReadAllText().value_or("?") : "<none>"; }

  // Owns the test CA and server certificates that both Serve and Client rely on.
  test::TestTls tls;
  // Shared with every client the fixture makes; a test sets its settings or discovered proxy
  // before creating the client that should see them.
  std::shared_ptr<test::FixedProxyResolver> resolver = std::make_shared<test::FixedProxyResolver>();
};

// The handler captures status, body and headers by value, so it stays valid after this returns and
// answers every request the same way.
RawServer::Handler Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> h = {}) {
  return [=](const RawRequest&, Connection& c) { c.Send(HttpResponse(status, body, h)); };
}

}  // namespace

TEST_F(HttpClientTest, FormEncodingAndHeaderOrder) {
  auto server = Serve(Reply(200, "ok"));
  auto client = Client(server->Port());
  // A caller header goes out right after Host and before the client's own headers, as the name
  // check below requires.
  client->AddRequestHeader("Cookie", "CorrelationId=abc");
  FormFields form;
  AddField(form, "marker", "a b&c=d\xD0\x96");  // space, ampersand, equals, Cyrillic letter
  AddField(form, "skipped", std::nullopt);
  AddField(form, std::nullopt, "orphan");
  AddField(form, "plain", "Az09-_.~");
  const HttpReply reply = client->PostForm(u"/a/set_request", &form);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Body(reply), "ok");

  const auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RawRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/a/set_request");
  // Spaces become %20, not +, and &, = and each UTF-8 byte become uppercase %XX. The field with no
  // value and the one with no name are both dropped, and letters, digits and -_.~ pass unchanged.
  EXPECT_EQ(r.body, "marker=a%20b%26c%3Dd%D0%96&plain=Az09-_.~");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  // Exactly these headers, the caller's first; no Accept, Expect or User-Agent of libcurl's.
  std::vector<std::string> names;
  // The recorded headers keep their wire order, which the next check compares as a whole.
  for (const auto& [n, v] : r.headers) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cookie", "X-Mutual-Passthru", "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.Header("X-Mutual-Passthru"), "enable");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Cookie"), "CorrelationId=abc");
}

TEST_F(HttpClientTest, EmptyAndAbsentFormsSendContentLengthZero) {
  auto server = Serve(Reply(200, ""));
  // The same exchange runs once with a null form pointer and once with an empty form.
  for (const bool absent : {true, false}) {
    auto client = Client(server->Port());
    FormFields empty;
    const HttpReply reply = client->PostForm(u"/a/kill_marker", absent ? nullptr : &empty);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, nullptr);  // not a single byte read
  }
  // Both requests must carry an explicit zero length and no body.
  for (const auto& r : server->Requests()) {
    EXPECT_EQ(r.Header("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
  }
  FormFields middleAbsent;
  AddField(middleAbsent, "a", "1");
  AddField(middleAbsent, "b", std::nullopt);
  AddField(middleAbsent, "c", "3");
  // An absent value leaves no stray '&', whether the gap is in the middle or at the start.
  EXPECT_EQ(EncodeForm(&middleAbsent), "a=1&c=3");
  FormFields firstAbsent;
  AddField(firstAbsent, "a", std::nullopt);
  AddField(firstAbsent, "c", "3");
  EXPECT_EQ(EncodeForm(&firstAbsent), "c=3");
}

TEST_F(HttpClientTest, GetReadsTheBodyOnlyOn200) {
  auto server = Serve([](const RawRequest& r, Connection& c) {
    if (r.path == "/a/get_version") {
      c.Send(HttpResponse(200, "<version>1.36.1642</version>"));
    } else {
      c.Send(HttpResponse(404, "not here"));
    }
  });
  // Each Get uses a fresh client, so the two exchanges are recorded in order as reqs[0] and
  // reqs[1].
  auto ok = Client(server->Port())->Get(u"/a/get_version");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Body(ok), "<version>1.36.1642</version>");
  auto missing = Client(server->Port())->Get(u"/a/nothing");
  EXPECT_EQ(missing.status, 404);
  // On GET a non-200 reply's body is not read, unlike PostForm in the next test.
  EXPECT_EQ(missing.body, nullptr);
  const auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].Header("X-Mutual-Passthru"), "enable");
  // Header gives an empty string for a header that was not sent: a GET carries no Content-Type.
  EXPECT_EQ(reqs[0].Header("Content-Type"), "");
}

TEST_F(HttpClientTest, PostReadsTheBodyForEveryStatus) {
  // A POST keeps the body even on 403, so the server's own refusal text reaches the caller.
  const std::string denied = text::ToUtf8(kErrorAccessDenied);
  auto server = Serve(Reply(403, denied));
  auto reply = Client(server->Port())->PostForm(u"/a/get_subject", nullptr);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(Body(reply), denied);
}

TEST_F(HttpClientTest, ReplyHeaders) {
  auto server = Serve([](const RawRequest& r, Connection& c) {
    if (r.path == "/both") {
      // Header names differ in case on purpose: Set-Cookie and X-Autoenroll are matched whatever
      // their case.
      c.Send(HttpResponse(200, "",
                          {{"Set-Cookie", "Session=1; CorrelationId=c0rr%3D1; Path=/"},
                           {"x-autoenroll", "YES"},
                           {"X-Spaced", "   padded value  "}}));
    } else if (r.path == "/only") {
      c.Send(HttpResponse(200, "", {{"set-cookie", "CorrelationId=c0rr%3D1"}, {"X-Autoenroll", "no"}}));
    } else if (r.path == "/cut") {
      c.Send(HttpResponse(200, "", {{"Set-Cookie", "a=1"}, {"Set-Cookie", "xCorrelationId"}}));
    } else {
      c.Send(HttpResponse(200, "", {{"Set-Cookie", "Other=2"}}));
    }
  });
  auto client = Client(server->Port());
  EXPECT_EQ(client->Get(u"/both").status, 200);
  // The cookie value is taken as sent, up to the ';', with %3D left encoded.
  EXPECT_EQ(client->FindCorrelationCookie(), u"c0rr%3D1");
  // "YES" counts as set here, while "no" in /only does not.
  EXPECT_TRUE(client->HasAutoEnrollHeader());
  bool found = false;
  for (const auto& h : client->ResponseHeaders()) {
    EXPECT_FALSE(text::ToUtf8(h->name).starts_with("HTTP/"));  // the status line is not recorded
    if (h->name == u"X-Spaced") {
      found = true;
      // Leading and trailing spaces of a value are trimmed.
      EXPECT_EQ(h->value, u"padded value");
    }
  }
  EXPECT_TRUE(found);
  client->CloseRequest();

  auto only = Client(server->Port());
  only->Get(u"/only");
  EXPECT_EQ(only->FindCorrelationCookie(), u"c0rr%3D1");
  EXPECT_FALSE(only->HasAutoEnrollHeader());

  auto cut = Client(server->Port());
  cut->Get(u"/cut");
  EXPECT_EQ(cut->FindCorrelationCookie(), std::nullopt);  // the value ends before "="

  auto none = Client(server->Port());
  none->Get(u"/none");
  EXPECT_EQ(none->FindCorrelationCookie(), std::nullopt);
}

TEST(HeaderParsing, SplitAtFirstColonAndTrim) {
  HeaderList headers;
  // The status line and the blank line that ends the headers add nothing; only the Location line
  // becomes an entry.
  ParseHeaderLine(headers, "HTTP/1.1 200 OK\r\n");
  // Only the first colon splits, so the colons in the URL stay in the value; name and value are
  // both trimmed.
  ParseHeaderLine(headers, "  Location :  https://x:8443/a \r\n");
  ParseHeaderLine(headers, "\r\n");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0]->name, u"Location");
  EXPECT_EQ(headers[0]->value, u"https://x:8443/a");
}

TEST_F(HttpClientTest, LargeReplySpillsIntoTheFile) {
  // 5 MiB plus 17 bytes of a repeating a-z pattern, so any lost or misplaced piece changes the
  // content check.
  std::string big(5 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto server = Serve(Reply(200, big));
  auto client = Client(server->Port());
  // 8 << 20 is 8 MiB, above the reply size, so the body is accepted; the next checks show it went
  // to a spill file and reads back whole.
  client->SetReplyLimit(8 << 20);
  auto reply = client->Get(u"/a/get_certificate");
  ASSERT_EQ(reply.status, 200);
  ASSERT_NE(reply.body, nullptr);
  EXPECT_TRUE(reply.body->HasSpillFile());
  EXPECT_EQ(reply.body->Length(), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(reply.body->ReadAllText(), big);
}

TEST_F(HttpClientTest, ServerThatStopsSendingTimesOut) {
  auto server = Serve([](const RawRequest& r, Connection& c) {
    if (r.path == "/silent") {
      c.Pause(std::chrono::seconds(10));
      return;
    }
    // Headers and part of the body, then nothing.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    c.Pause(std::chrono::seconds(10));
  });
  // /silent sends nothing, while /stalls sends headers and 7 of the 100 promised bytes; both must
  // end at the 300 ms receive timeout.
  for (const auto* path : {u"/silent", u"/stalls"}) {
    auto client = Client(server->Port());
    client->SetReceiveTimeout(std::chrono::milliseconds(300));
    const auto reply = client->PostForm(path, nullptr);
    EXPECT_EQ(reply.status, -1);
    EXPECT_EQ(reply.body, nullptr);  // a cut-off reply is not handed on
    // LastErrorText carries libcurl's own wording for the timeout.
    EXPECT_EQ(client->LastErrorText(), "Timeout was reached");
  }
}

// A reply that never ends (endless chunks), trickles (a byte at a time) or keeps coming just
// fast enough: each exchange ends by its own limit, nothing past the cap is kept, and the
// cause is named.
TEST_F(HttpClientTest, EndlessAndTricklingRepliesStopAtTheirLimits) {
  // Counts body bytes the server managed to hand to the socket, to bound how far past the cap the
  // transfer ran.
  std::atomic<std::int64_t> sent{0};
  auto server = Serve([&](const RawRequest& r, Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const bool endless = r.path == "/endless";
    // /endless sends 64 KiB chunks with no pause; /trickle sends 1 byte and /steady 200 bytes,
    // each every 100 ms.
    const std::string piece = endless ? std::string(64 * 1024, 'x') : std::string(r.path == "/trickle" ? 1 : 200, 'y');
    char size[32];
    // The chunk size line is in hex, as chunked encoding requires: 10000 for 65536 bytes, 1 for 1
    // byte, c8 for 200.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (int i = 0; i < 100000; ++i) {
      // A failed Send means the client closed the connection, which ends the handler.
      if (!c.Send(size + piece + "\r\n")) return;  // the client went away
      sent += static_cast<std::int64_t>(piece.size());
      if (!endless) c.Pause(std::chrono::milliseconds(100));
    }
  });
  struct Case {
    const char16_t* path;
    FailureKind kind;
  };
  for (const Case& k : {Case{u"/endless", FailureKind::kTooLarge}, Case{u"/trickle", FailureKind::kTooSlow},
                        Case{u"/steady", FailureKind::kTimeout}}) {
    sent = 0;
    auto client = Client(server->Port());
    // 1 << 20 is the 1 MiB cap, which /endless reaches in 16 chunks.
    client->SetReplyLimit(1 << 20);
    // Under 64 bytes a second for 1.5 s counts as too slow. /trickle, at 10 bytes a second, trips
    // it; /steady does not, and runs on into the 4 s deadline.
    client->SetLowSpeedLimit(64, std::chrono::milliseconds(1500));  // /steady sends 2000 bytes a second
    client->SetDeadline(std::chrono::seconds(4));
    const auto began = std::chrono::steady_clock::now();
    const auto reply = client->Get(k.path);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(reply.status, -1);
    EXPECT_EQ(reply.body, nullptr);
    EXPECT_EQ(client->LastFailure().kind, k.kind) << text::ToUtf8(k.path);
    // Each case must end by its own limit, long before the 100000 chunks the server would send.
    EXPECT_LT(took, std::chrono::seconds(6)) << text::ToUtf8(k.path);
    if (k.kind == FailureKind::kTooLarge) {
      // Stopped at the cap: what the server got out is the cap plus what the socket buffers hold.
      EXPECT_LT(sent.load(), 12 << 20);
      // The cause gives the cap in units of 1024 bytes, so 1 << 20 shows as 1024.
      EXPECT_NE(FailureCause(client->LastFailure()).find(kReplyTooLarge + std::u16string(u"1024") + kReplyTooLargeEnd),
                std::u16string::npos);
    }
    if (k.kind == FailureKind::kTimeout) {
      // The cause names the deadline in whole seconds.
      EXPECT_EQ(FailureCause(client->LastFailure()), kNoReplyWithin + std::u16string(u"4") + kSecondsUnit);
    }
  }
}

TEST_F(HttpClientTest, UntrustedServerCertificateGivesNoReply) {
  test::TempDir other;
  // Certificates from a second, unrelated CA that the client was never told to trust.
  const auto foreign = test::MakeTestCertificates(other.Path(), "foreign");
  RawServer server(Reply(200, "secret"), foreign.certFile, foreign.keyFile);
  auto client = Client(server.Port());  // trusts only our own test CA
  const auto reply = client->Get(u"/");
  EXPECT_EQ(reply.status, -1);
  EXPECT_EQ(reply.body, nullptr);
  // The handshake fails, so the failure is classed as TLS.
  EXPECT_EQ(client->LastFailure().kind, FailureKind::kTls);
  // Without the extra CA file the system store alone does not trust it either.
  HttpClient plain(resolver);
  // An empty path leaves only the system store to check the server against.
  plain.SetExtraCaFile("");
  plain.Connect(u"127.0.0.1", server.Port());
  EXPECT_EQ(plain.Get(u"/").status, -1);
  // The cause is named, and the diagnostics get OpenSSL's words for it.
  EXPECT_EQ(FailureCause(plain.LastFailure()), kServerCertificateUntrusted);
  EXPECT_NE(FailureReport(plain.LastFailure()).find("unable to get local issuer certificate"), std::string::npos)
      << FailureReport(plain.LastFailure());
}

TEST_F(HttpClientTest, AHostNamedInTheCommonNameAloneIsRefused) {
  test::TempDir other;
  // The false flag makes a certificate that names the host only in its common name, as the checks
  // below show.
  const auto cnOnly = test::MakeTestCertificates(other.Path(), "cn-only", false);
  RawServer server(Reply(200, "secret"), cnOnly.certFile, cnOnly.keyFile);
  HttpClient client(resolver, cnOnly.caFile);  // the CA is trusted: only the name is at issue
  // Connect succeeds; the name is refused during the request's handshake, so the server records no
  // request.
  ASSERT_TRUE(client.Connect(u"localhost", server.Port()));
  const auto reply = client.Get(u"/");
  EXPECT_EQ(reply.status, -1);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(FailureCause(client.LastFailure()), kServerCertificateOtherName);

  // The same CA with the name in subjectAltName is accepted under that name.
  const auto withSan = test::MakeTestCertificates(other.Path(), "san", true);
  RawServer good(Reply(200, "fine"), withSan.certFile, withSan.keyFile);
  HttpClient trusted(resolver, withSan.caFile);
  ASSERT_TRUE(trusted.Connect(u"localhost", good.Port()));
  EXPECT_EQ(trusted.Get(u"/").status, 200);
}

TEST_F(HttpClientTest, NoServerAtAll) {
  std::uint16_t port;
  {
    // The server is destroyed at the end of this block, leaving a port whose server is gone.
    RawServer gone(Reply(200, ""));
    port = gone.Port();
  }
  auto client = Client(port);
  const auto reply = client->PostForm(u"/a/get_subject", nullptr);
  EXPECT_EQ(reply.status, -1);
  EXPECT_EQ(reply.body, nullptr);
  HttpClient unconnected(resolver);
  // An empty host is refused at Connect, and a Get on that client then gives -1.
  EXPECT_FALSE(unconnected.Connect(u"", 443));
  EXPECT_EQ(unconnected.Get(u"/").status, -1);
}

TEST_F(HttpClientTest, NamedProxyWithBypassList) {
  // A "proxy" that refuses every CONNECT: a request through it fails.
  RawServer proxy([](const RawRequest&, Connection& c) { c.Send(HttpResponse(403, "")); });
  auto server = Serve(Reply(200, "direct"));
  // The fields are autoDetect, the named proxy and the bypass list.
  resolver->settings = platform::UserProxySettings{false, "127.0.0.1:" + std::to_string(proxy.Port()), std::nullopt};
  auto through = Client(server->Port());
  EXPECT_EQ(through->Proxy(), text::FromUtf8("127.0.0.1:" + std::to_string(proxy.Port())));
  EXPECT_FALSE(through->AutoDetect());
  EXPECT_EQ(through->Get(u"/").status, -1);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The client asks the proxy for a tunnel with CONNECT naming the target host and port, and the
  // 403 ends it.
  EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.Requests()[0].path, "127.0.0.1:" + std::to_string(server->Port()));

  // A bypass entry matching the target host sends the next client straight to the server, so the
  // proxy count stays at one.
  resolver->settings->bypass = "127.0.0.1";
  auto bypassed = Client(server->Port());
  EXPECT_EQ(Body(bypassed->Get(u"/")), "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);

  // The diagnostics' direct probe ignores the proxy.
  resolver->settings->bypass.reset();
  auto direct = Client(server->Port());
  // SetDirect skips the named proxy even with no bypass entry.
  direct->SetDirect(true);
  EXPECT_EQ(direct->Get(u"/").status, 200);
}

TEST_F(HttpClientTest, AutoDetectionPerRequestAndOffAfterFailure) {
  RawServer proxy([](const RawRequest&, Connection& c) { c.Send(HttpResponse(403, "")); });
  auto server = Serve(Reply(200, "ok"));
  resolver->settings = platform::UserProxySettings{true, std::nullopt, std::nullopt};

  // Discovery returns a proxy URL, so the request goes through that proxy and fails at its 403.
  resolver->discovered = "http://127.0.0.1:" + std::to_string(proxy.Port());
  auto viaDiscovery = Client(server->Port());
  EXPECT_EQ(viaDiscovery->Get(u"/a/get_version").status, -1);
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_TRUE(viaDiscovery->AutoDetect());

  resolver->discovered.reset();  // discovery fails
  // Reset so the count below covers this client alone.
  resolver->discoverCalls = 0;
  auto failing = Client(server->Port());
  EXPECT_EQ(failing->Get(u"/").status, 200);
  EXPECT_FALSE(failing->AutoDetect());
  // After the failed discovery, autodetection is off and no proxy is returned, even when asked
  // again.
  EXPECT_EQ(failing->ProxyForUrl(u"127.0.0.1", u"/"), std::nullopt);
  EXPECT_EQ(resolver->discoverCalls, 1);  // not tried again by this client

  resolver->settings.reset();  // settings unreadable: the platform default, no discovery
  auto fallback = Client(server->Port());
  EXPECT_FALSE(fallback->AutoDetect());
  EXPECT_EQ(fallback->Get(u"/").status, 200);
}

TEST(SystemProxyResolver, EnvironmentProxyIsTheNamedProxy) {
  // setenv and unsetenv are POSIX calls. Both variables are removed before any assertion, so a
  // failure cannot leave them set for later tests.
  setenv("https_proxy", "http://proxy.example:3128", 1);
  setenv("no_proxy", "localhost,.internal", 1);
  auto settings = platform::SystemProxyResolver()->ReadUserSettings();
  unsetenv("https_proxy");
  unsetenv("no_proxy");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->autoDetect);
  EXPECT_EQ(settings->proxy, "http://proxy.example:3128");
  EXPECT_EQ(settings->bypass, "localhost,.internal");
  // With the variables gone, the resolver reports autodetection and no named proxy.
  auto plain = platform::SystemProxyResolver()->ReadUserSettings();
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->autoDetect);
  EXPECT_FALSE(plain->proxy);
}
