// The seven-step login against a scripted authentication host: the replies' shapes it must
// read, and what a hostile host must not get out of it.
#include "net/auth_login.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fixed_proxy_resolver.h"
#include "support/tls_test_server.h"

using namespace orvane;
using namespace orvane::net;

namespace {

// Fixture serving TLS replies by path from the replies map; tests replace entries before calling
// Run.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = tls.Serve([this](const test::RawRequest& r, test::Connection& c) {
      // Any certificate path collapses to one key, so the reply is found whatever request id the
      // client uses.
      const std::string path = r.path.starts_with("/login/certificate/") ? "/login/certificate/" : r.path;
      const auto it = replies.find(path);
      // Paths without a reply get 404.
      if (it == replies.end()) {
        c.Send(test::HttpResponse(404, ""));
        return;
      }
      c.Send(test::HttpResponse(200, it->second.first, it->second.second));
    });
    peer = LoginPeer{"127.0.0.1", static_cast<std::uint16_t>(server->Port()),   "127.0.0.1",
                     "secret",    std::make_shared<test::FixedProxyResolver>(), tls.CaFile()};
    // The defaults let a full login succeed; the request id is the last segment of this URL.
    replies["/login/request"] = {"https://auth/login/certificate/req-1", {}};
    // The correlation id is percent-encoded in the cookie and is expected decoded in the result.
    replies["/login/certificate/"] = {"<html/>", {{"Set-Cookie", "Session=1; CorrelationId=c%20d; Path=/"}}};
    replies["/login/ComputeHashForSignature"] = {"AQID", {}};
    replies["/login/VerifySignature"] = {"ok", {}};
    replies["/login/Users"] = {R"([{"name":"x","id":"user-7"}])", {}};
    replies["/login/Authorize"] = {"https://lk/?auth_token=tok-42", {}};
  }
  LoginResult Run() {
    // Fixed certificate bytes and a signer that always returns {9, 9}, so only the server replies
    // decide the outcome.
    return Login(peer, {0x30, 0x00}, [](const std::vector<std::uint8_t>&) {
      return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9, 9});
    });
  }

  test::TestTls tls;
  std::unique_ptr<test::RawServer> server;
  LoginPeer peer;
  std::map<std::string, std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> replies;
};

}  // namespace

TEST_F(LoginTest, TheSevenStepsAndWhatEachReads) {
  const auto ctx = Run();
  ASSERT_TRUE(ctx) << ctx.Error();
  EXPECT_EQ(ctx->requestId, "req-1");
  EXPECT_EQ(ctx->correlationId, "c d");  // percent-decoded
  EXPECT_EQ(ctx->userId, "user-7");
  EXPECT_EQ(ctx->authToken, "tok-42");
  const auto reqs = server->Requests();
  // Six requests reach the server for the seven steps.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[1].path, "/login/certificate/req-1");
  // Only the decoded CorrelationId is sent back as the cookie.
  EXPECT_EQ(reqs[2].Header("Cookie"), "CorrelationId=c d");
}

TEST_F(LoginTest, ARequestIdWithALineBreakOrOddCharactersStaysOnePathSegment) {
  replies["/login/request"] = {"https://auth/login/certificate/req 1/x?\r\n", {}};
  const auto ctx = Run();
  // The id is what follows the last "/": "x?" once trimmed, encoded in the path.
  ASSERT_TRUE(ctx) << ctx.Error();
  EXPECT_EQ(ctx->requestId, "x?");
  // "?" is percent-encoded so it cannot start a query string.
  EXPECT_EQ(server->Requests()[1].path, "/login/certificate/x%3F");

  replies["/login/request"] = {"https://auth/login/certificate/ \r\n", {}};
  const auto blank = Run();
  ASSERT_FALSE(blank);
  // A segment that is blank once trimmed fails at step 1.
  EXPECT_EQ(blank.Error(), 1);
}

TEST_F(LoginTest, ACookieThatWouldInjectHeadersEndsTheLogin) {
  // The encoded CR LF would split the header line once decoded.
  replies["/login/certificate/"] = {"<html/>", {{"Set-Cookie", "CorrelationId=a%0D%0AX-Evil:%201; Path=/"}}};
  const auto ctx = Run();
  ASSERT_FALSE(ctx);
  // The error value is the step number, here 3.
  EXPECT_EQ(ctx.Error(), 3);
  for (const auto& r : server->Requests()) {
    EXPECT_EQ(r.Header("X-Evil"), "") << r.path;
    EXPECT_NE(r.path, "/login/ComputeHashForSignature") << "nothing is sent with such a header";
  }
}

TEST_F(LoginTest, RepliesWithoutWhatTheStepNeeds) {
  const std::pair<std::string, std::string> broken[] = {
      {"/login/request", "no slash"},
      {"/login/Users", R"({"name":"x"})"},
      {"/login/Authorize", "https://lk/?auth_token="},
  };
  // The step number expected for each broken reply, in the same order.
  const int steps[] = {1, 6, 7};
  for (std::size_t i = 0; i < std::size(broken); ++i) {
    SCOPED_TRACE(broken[i].first);
    // The default reply is saved and restored so each case breaks exactly one step.
    const auto saved = replies[broken[i].first];
    replies[broken[i].first] = {broken[i].second, {}};
    const auto ctx = Run();
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.Error(), steps[i]);
    replies[broken[i].first] = saved;
  }
  // With no Set-Cookie header at all, the login fails at step 2.
  replies["/login/certificate/"] = {"<html/>", {}};  // no cookie at all
  const auto ctx = Run();
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.Error(), 2);
}
