/*
 * Tests RequestSystem, which turns each server operation under /a/ into one HTTPS form exchange
 * and a typed result or a failure record. A fixture answers each path from a table over the shared
 * TLS test server, with 500 for any path not in it. Tests rewrite the table between calls to walk
 * one operation through its statuses and documents. The checks look at the form body the server
 * recorded, at result fields, and at the message FailureMessage builds. That message draws on an
 * operation's words, an error code's text, the server's text and a transport cause. A few tests
 * cover the plain helpers for error texts and version comparison.
 */
#include "net/request_system.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <thread>

#include "config/deployment_config.h"
#include "config/version.h"
#include "net/messages.h"
#include "operator/messages.h"
#include "support/fixed_proxy_resolver.h"
#include "support/messages.h"
#include "support/tls_test_server.h"
#include "text/text.h"
#include "wizard/request_messages.h"

using namespace orvane;
using namespace orvane::net;
using test::Connection;
using test::HttpResponse;
using test::RawRequest;
using test::Sentence;
using test::Sentence8;

namespace {

// Builds a get_subject reply. Unless a hash is given, hash_quoted is the lowercase hex SHA-1 of
// the subject, each OID in turn and "0" (the export field's text), 40 characters in all. A given
// hash replaces it, which is how a test makes the reply fail its check.
std::string SubjectDoc(const std::string& subject, const std::vector<std::string>& oids, const std::string& hash = "") {
  std::string digestInput = subject;
  std::string ekus;
  for (const auto& o : oids) {
    digestInput += o;
    ekus += "<oid>" + o + "</oid>";
  }
  digestInput += "0";
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char*>(digestInput.data()), digestInput.size(), d);
  std::string hex;
  for (unsigned char c : d) {
    static const char* k = "0123456789abcdef";
    // High nibble first, so byte 0xab prints as "ab".
    hex += k[c >> 4];
    hex += k[c & 15];
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><response><request_id>42</request_id><subject_quoted>" + subject +
         "</subject_quoted><eku>" + ekus + "</eku><export>0</export><hash_quoted>" + (hash.empty() ? hex : hash) +
         "</hash_quoted></response>";
}

// Answers each path from a table: status, body, extra headers.
struct Scripted {
  // The defaults give a 200 with an empty body and no extra headers.
  Scripted(int s = 200, std::string b = "", std::vector<std::pair<std::string, std::string>> h = {})
      : status(s), body(std::move(b)), headers(std::move(h)) {}
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class RequestSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler looks up the table on every request; tests change the table only between calls.
    server = tls.Serve([this](const RawRequest& r, Connection& c) {
      const auto it = replies.find(r.path);
      if (it == replies.end()) {
        // A path missing from the table gets a 500, so an unexpected endpoint shows up as a server
        // error.
        c.Send(HttpResponse(500, ""));
        return;
      }
      c.Send(HttpResponse(it->second.status, it->second.body, it->second.headers));
    });
    rs = std::make_unique<RequestSystem>("127.0.0.1", server->Port(), std::make_shared<test::FixedProxyResolver>(),
                                         tls.CaFile());
  }

  // The get-data operation's words, used to build the expected message of get_subject and
  // get_certificate failures.
  static constexpr const char16_t* kWords = wizard::kGetDataWords;
  // Calls back() on the recorded requests, so it must follow at least one exchange.
  RawRequest LastRequest() const { return server->Requests().back(); }

  test::TestTls tls;
  std::map<std::string, Scripted> replies;
  std::unique_ptr<test::RawServer> server;
  std::unique_ptr<RequestSystem> rs;
};

}  // namespace

TEST(RequestErrors, TableAndVersionComparison) {
  // Codes map to fixed texts, while 0 and 13 have none and give an empty result.
  EXPECT_EQ(RequestErrorText(3), kErrorBadToken);
  EXPECT_EQ(RequestErrorText(10), kErrorNoValidity);
  EXPECT_FALSE(RequestErrorText(0));
  EXPECT_FALSE(RequestErrorText(13));
  // Only major and minor decide: 1.36.9999, 0.99 and 1.36 are accepted, while 1.37 and 2.0 are
  // refused.
  EXPECT_FALSE(VersionAccepted(config::kProgramVersion, "1.37"));
  EXPECT_TRUE(VersionAccepted(config::kProgramVersion, "1.36.9999"));
  EXPECT_TRUE(VersionAccepted(config::kProgramVersion, "0.99"));
  EXPECT_TRUE(VersionAccepted(config::kProgramVersion, "2"));  // no "." : server major taken as 0
  EXPECT_FALSE(VersionAccepted(config::kProgramVersion, "2.0"));
  EXPECT_TRUE(VersionAccepted(config::kProgramVersion, "1.36"));
}

TEST_F(RequestSystemTest, CheckVersionOutcomes) {
  replies["/a/get_version"] = {200, "<r><version>1.37.1</version></r>"};
  // A newer server version is received but not accepted.
  auto refused = rs->CheckVersion();
  EXPECT_TRUE(refused.received);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(LastRequest().method, "GET");

  replies["/a/get_version"] = {200, "<r><version>1.36.0</version></r>"};
  auto ok = rs->CheckVersion();
  EXPECT_TRUE(ok.accepted);
  // The version is handed back as the server wrote it.
  EXPECT_EQ(ok.version, u"1.36.0");

  // A newer version with blanks around it is still newer.
  for (const char* shape : {"<r><version> 1.37</version></r>", "<r><version>\n  1.37.0\n</version></r>"}) {
    SCOPED_TRACE(shape);
    replies["/a/get_version"] = {200, shape};
    const auto padded = rs->CheckVersion();
    EXPECT_TRUE(padded.received);
    EXPECT_FALSE(padded.accepted);
  }

  // A missing tag, a non-numeric value and a blank value all count as no version.
  for (const char* shape : {"<r><other/></r>", "<r><version>v1.36</version></r>", "<r><version>  </version></r>"}) {
    SCOPED_TRACE(shape);
    replies["/a/get_version"] = {200, shape};
    const auto none = rs->CheckVersion();
    EXPECT_FALSE(none.received);
    EXPECT_FALSE(none.accepted);
    EXPECT_EQ(none.cause, kVersionMissing);
  }
  replies["/a/get_version"] = {503, "<r><version>1.0</version></r>"};
  const auto unavailable = rs->CheckVersion();
  EXPECT_FALSE(unavailable.received);
  // A non-200 status also counts as no version; the cause ends with the status and a full stop.
  EXPECT_EQ(unavailable.cause, kVersionHttpStatus + std::u16string(u"503."));
}

TEST(RequestFailures, MessageOfAFailure) {
  const std::u16string words = u"Операция завершилась с ошибкой:\n%s";
  // A code alone fills %s in the words with that code's text.
  EXPECT_EQ(FailureMessage({kErrBadToken, u"", u""}, words), Sentence(words, kErrorBadToken));
  // The server's own text replaces the operation's words and the transport's cause.
  EXPECT_EQ(FailureMessage({kErrBadToken, u"Маркер устарел", u"Причина."}, words), u"Маркер устарел");
  EXPECT_EQ(FailureMessage({kErrServer, u"", u"Сервер не ответил."}, words),
            Sentence(words, kErrorServer, u"Сервер не ответил."));
  // kErrNone has no text, so %s becomes empty and the rest of the words stay.
  EXPECT_EQ(FailureMessage({kErrNone, u"", u""}, words), u"Операция завершилась с ошибкой:\n");
}

// A refusal's text is decoded from the character set its Content-Type declares.
TEST_F(RequestSystemTest, ARefusalsTextIsReadInItsDeclaredCharset) {
  const std::string cp1251 = "\xCC\xE0\xF0\xEA\xE5\xF0 \xF3\xF1\xF2\xE0\xF0\xE5\xEB";  // "Маркер устарел"
  // Each case pairs a Content-Type with body bytes in that charset, and every one must give the
  // same text.
  const struct {
    const char* contentType;
    std::string body;
  } cases[] = {
      {"text/plain; charset=windows-1251", cp1251},
      {"text/plain;charset=\"CP1251\"", cp1251},
      {"text/html; charset=Windows-1251; format=flowed", cp1251},
      {"text/plain; charset=utf-8", "Маркер устарел"},
      {"text/plain", "Маркер устарел"},
  };
  // The charset name matches whatever its case or quotes, other parameters are ignored, and a
  // missing charset means UTF-8.
  for (const auto& c : cases) {
    replies["/a/get_subject"] = {403, c.body, {{"Content-Type", c.contentType}}};
    // A null operator leaves the operator fields out, and the 403 makes the result an error.
    const auto r = rs->GetRequestData(u"t", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(text::ToUtf8(FailureMessage(r.Error(), kWords)), "Маркер устарел") << c.contentType;
  }
}

TEST_F(RequestSystemTest, GetSubjectSuccessAndForm) {
  replies["/a/get_subject"] = {200, SubjectDoc("2.5.4.3=Тест", {"1.3.6.1.5.5.7.3.2"})};
  // The operator's hash and auth token go into the form after the marker.
  OperatorIdentity op{"ABCDEF0123456789ABCDEF0123456789ABCDEF01", std::string("tok en"), nullptr};
  auto record = rs->GetRequestData(u"ab c", &op);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)->request_id, u"42");
  // The token's space is percent-encoded, never trimmed.
  EXPECT_EQ(LastRequest().body, "marker=ab%20c&hash=ABCDEF0123456789ABCDEF0123456789ABCDEF01&authtoken=tok%20en");
}

TEST_F(RequestSystemTest, GetSubjectFailures) {
  auto message = [this] {
    const auto r = rs->GetRequestData(u"t", nullptr);
    EXPECT_FALSE(r);
    return r ? std::string("<none>") : text::ToUtf8(FailureMessage(r.Error(), kWords));
  };
  // Returns the failure code, or 0 on success.
  auto code = [this] {
    const auto r = rs->GetRequestData(u"t", nullptr);
    return r ? 0 : r.Error().code;
  };
  replies["/a/get_subject"] = {403, "Маркер доступа устарел"};
  EXPECT_EQ(code(), 3);
  EXPECT_EQ(message(), "Маркер доступа устарел");  // exactly the body

  // A 403 with no body falls back to the bad-token text.
  replies["/a/get_subject"] = {403, ""};
  EXPECT_EQ(message(), Sentence8(kWords, kErrorBadToken));

  // A 38-character hash cannot match the 40-character SHA-1, which gives code 7.
  replies["/a/get_subject"] = {200, SubjectDoc("CN=x", {"1.2"}, std::string(38, 'a'))};
  EXPECT_EQ(code(), 7);
  EXPECT_EQ(message(), Sentence8(kWords, kErrorFileDamaged));

  // With no EKU OIDs the result is code 6, even though the hash matches.
  replies["/a/get_subject"] = {200, SubjectDoc("CN=x", {})};
  EXPECT_EQ(code(), 6);
  EXPECT_EQ(message(), Sentence8(kWords, kErrorNotInFile));

  // A cut-off document gives code 1.
  replies["/a/get_subject"] = {200, "<response><request_id>"};
  EXPECT_EQ(code(), 1);

  // A well-formed document far larger than any reply is refused unread: the transfer stops at
  // the size cap, and the message says so.
  replies["/a/get_subject"] = {200, SubjectDoc(std::string(5 << 20, 'a'), {"1.2"})};
  EXPECT_EQ(code(), 12);
  EXPECT_EQ(message(), Sentence8(kWords, kErrorServer, kReplyTooLarge + std::u16string(u"4096") + kReplyTooLargeEnd));

  replies["/a/get_subject"] = {500, std::string(100000, 'x')};
  EXPECT_EQ(code(), 12);
  EXPECT_LT(message().size(), 2100u);  // a huge body is cut for the message box
  // A body that is not UTF-8 is shown escaped, and the escapes are cut as well.
  replies["/a/get_subject"] = {500, std::string(1500, '\xFF')};
  const std::string escaped = message();
  EXPECT_LT(escaped.size(), 2100u);
  // The ellipsis marks where the text was cut.
  EXPECT_TRUE(escaped.ends_with("…")) << escaped.substr(0, 40);

  // After Stop nothing answers, so the message carries the cannot-connect cause after the
  // server-error text.
  server->Stop();
  EXPECT_EQ(code(), 12);  // no reply at all
  EXPECT_EQ(message(), Sentence8(kWords, kErrorServer, kCannotConnect));
}

TEST_F(RequestSystemTest, SubmitRequestFormStatusesAndAutoEnroll) {
  const char16_t* const kSubmitWords = wizard::kSubmitRequestWords;
  // The fields are key type, key serial, container, DER buffer and token type, which the form
  // sends in that order.
  PendingRequest pending{u"RUTOKEN ECP", u"12345678", u"TVK-42-1", std::make_shared<ASVariableBuffer>(),
                         std::string("SCARD_TYPE_USER")};
  // Five DER bytes; their length shows up again in the signature below.
  pending.der->Append(std::string("\x30\x03\x02\x01\x05", 5));
  replies["/a/set_request"] = {200, "", {{"X-Autoenroll", "no"}}};
  auto r = rs->SubmitRequest(u"123456", u"tok", &pending, nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->autoEnroll);
  // The SMS code comes first, then the marker and the key fields, with the request's trailing '='
  // sent as %3D.
  EXPECT_EQ(LastRequest().body,
            "code=123456&marker=tok&key_type=RUTOKEN%20ECP&key_serial=12345678&container=TVK-42-1&request=MAMCAQU%3D"
            "&token_type=SCARD_TYPE_USER");

  // The autoenroll header is read whatever the case of its name or value.
  replies["/a/set_request"] = {200, "", {{"x-autoenroll", "Yes"}}};
  EXPECT_TRUE(rs->SubmitRequest(u"1", u"tok", &pending, nullptr)->autoEnroll);

  // A 404 reports the general server error, with no body to show.
  replies["/a/set_request"] = {404, ""};
  const auto missing = rs->SubmitRequest(u"1", u"tok", &pending, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(FailureMessage(missing.Error(), kSubmitWords), Sentence(kSubmitWords, kErrorServer));

  // With an operator the signature replaces the SMS code; no signature means nothing is sent.
  const auto sent = server->Requests().size();
  // This signer returns nothing.
  OperatorIdentity op{"AA", std::nullopt,
                      [](const std::vector<std::uint8_t>&) { return std::optional<std::string>(); }};
  const auto notSigned = rs->SubmitRequest(std::nullopt, u"tok", &pending, &op);
  ASSERT_FALSE(notSigned);
  EXPECT_EQ(FailureMessage(notSigned.Error(), kSubmitWords), Sentence(kSubmitWords, kErrorSignature));
  // A failed signature stops before any request goes out.
  EXPECT_EQ(server->Requests().size(), sent);
  // The signature is "SIG" plus the message length, so SIG5 shows the signer got a 5-byte message,
  // the same length as the DER.
  op.signMessage = [](const std::vector<std::uint8_t>& m) {
    return std::optional<std::string>("SIG" + std::to_string(m.size()));
  };
  op.authToken = "auth";
  replies["/a/set_request"] = {200, ""};
  EXPECT_TRUE(rs->SubmitRequest(std::nullopt, u"tok", &pending, &op));
  // With an operator no code field is sent; hash, signature and auth token follow the key fields.
  EXPECT_EQ(LastRequest().body,
            "marker=tok&key_type=RUTOKEN%20ECP&key_serial=12345678&container=TVK-42-1&request=MAMCAQU%3D"
            "&token_type=SCARD_TYPE_USER&hash=AA&request_signed=SIG5&authtoken=auth");
  // A null pending request fails.
  EXPECT_FALSE(rs->SubmitRequest(u"1", u"tok", nullptr, nullptr));
}

TEST_F(RequestSystemTest, SmsCodeConfirmationAndKillMarker) {
  // Unlike get_subject, a get_pincode refusal does not show its body: the message is the bad-token
  // text.
  replies["/a/get_pincode"] = {403, "Тело ответа не показывается"};
  const auto sms = rs->RequestSmsCode(u"tok");
  ASSERT_FALSE(sms);
  EXPECT_EQ(FailureMessage(sms.Error(), wizard::kSmsCodeWords), Sentence(wizard::kSmsCodeWords, kErrorBadToken));
  replies["/a/set_certificate"] = {403, ""};
  // On set_certificate a 403 means a wrong SMS code.
  const auto confirmed = rs->ConfirmCertificate(u"tok", u"000000");
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(FailureMessage(confirmed.Error(), wizard::kConfirmCertificateWords),
            Sentence(wizard::kConfirmCertificateWords, kErrorBadSmsCode));
  EXPECT_EQ(LastRequest().body, "marker=tok&code=000000");
  replies["/a/kill_marker"] = {200, ""};
  // KillMarker succeeds only on 200; a 404 with a body still gives false.
  EXPECT_TRUE(rs->KillMarker(u"tok"));
  replies["/a/kill_marker"] = {404, "gone"};
  EXPECT_FALSE(rs->KillMarker(u"tok"));
}

TEST_F(RequestSystemTest, CertificateReply) {
  // Tags match with their case: CERT succeeds here, and cert below does not.
  replies["/a/get_certificate"] = {200,
                                   "<r><CERT>MIIB</CERT><container>TVK-1</container><license>1</license>"
                                   "<signer_name>Иванов</signer_name></r>"};
  auto cert = rs->GetCertificate(u"tok", nullptr);
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->cert, "MIIB");
  // certLength is the length of the CERT text, 4 for "MIIB".
  EXPECT_EQ(cert->certLength, 4);
  EXPECT_EQ(cert->container, u"TVK-1");
  EXPECT_TRUE(cert->license);
  EXPECT_EQ(cert->signerName, u"Иванов");
  replies["/a/get_certificate"] = {200, "<r><cert>MIIB</cert></r>"};
  // Without the CERT tag the document counts as bad XML.
  auto incomplete = rs->GetCertificate(u"tok", nullptr);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(FailureMessage(incomplete.Error(), kWords), Sentence(kWords, kErrorBadXml));
  // A 404 means the certificate is not on the server.
  replies["/a/get_certificate"] = {404, ""};
  auto missing = rs->GetCertificate(u"tok", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(FailureMessage(missing.Error(), kWords), Sentence(kWords, kErrorNotOnServer));
}

TEST_F(RequestSystemTest, OperatorDocumentSigningAndCertVerify) {
  OperatorIdentity op{"THUMB", std::string("auth-1"), nullptr};
  EXPECT_FALSE(rs->GetDocumentHash(op, u""));  // missing input: no exchange
  EXPECT_TRUE(server->Requests().empty());
  replies["/a/get_document_hash"] = {200,
                                     "<r><b64Hash>AAEC</b64Hash><pdf_file_uuid>u-1</pdf_file_uuid>"
                                     "<token>t-1</token></r>"};
  auto hash = rs->GetDocumentHash(op, u"tok");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->b64Hash, "AAEC");
  // The form starts with the operator's hash and the marker, then a fixed document_type=cert and
  // the auth token as auth_uuid.
  EXPECT_EQ(LastRequest().body, "hash=THUMB&marker=tok&document_type=cert&auth_uuid=auth-1");
  replies["/a/get_document_hash"] = {200, "<r><b64Hash>"};
  const auto rejected = rs->GetDocumentHash(op, u"tok");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(FailureMessage(rejected.Error(), kWords), u"<r><b64Hash>");  // rejected document: its text is the message

  replies["/a/set_document_sign"] = {200, ""};
  // The signing form repeats the hash request's fields and adds the file identifier and token from
  // the hash reply, then the signature.
  EXPECT_TRUE(rs->SetDocumentSign(op, u"tok", *hash, "c2ln"));
  EXPECT_EQ(LastRequest().body,
            "hash=THUMB&marker=tok&document_type=cert&auth_uuid=auth-1&pdf_file_uuid=u-1&token=t-1&signature=c2ln");
  // A hash reply without the file's identifier is reported, not passed over in silence.
  const auto sent = server->Requests().size();
  DocumentHashReply noFile = *hash;
  noFile.pdfFileUuid.reset();
  const auto unsent = rs->SetDocumentSign(op, u"tok", noFile, "c2ln");
  ASSERT_FALSE(unsent);
  // The missing identifier is reported as bad XML, and no request is made.
  EXPECT_EQ(unsent.Error().code, kErrBadXml);
  EXPECT_EQ(server->Requests().size(), sent);

  replies["/a/cert_verify"] = {200, "<r><agentMode>1</agentMode><clientAllowed>TRUE</clientAllowed></r>"};
  // Both 1 and TRUE count as true, and an absent agentLicense is false.
  auto flags = rs->CertVerify("THUMB", std::string("login"));
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->agentMode);
  EXPECT_FALSE(flags->agentLicense);
  EXPECT_TRUE(flags->clientAllowed);
  EXPECT_EQ(LastRequest().body, "hash=THUMB&authtoken=login");
  replies["/a/cert_verify"] = {403, ""};
  // A 403 becomes access denied.
  const auto denied = rs->CertVerify("THUMB", std::nullopt);
  ASSERT_FALSE(denied);
  EXPECT_EQ(FailureMessage(denied.Error(), op::kCertificateCheckWords),
            Sentence(op::kCertificateCheckWords, kErrorAccessDenied));
}

TEST_F(RequestSystemTest, AutoEnrollCheckStatuses) {
  replies["/a/check-autoenroll"] = {404, "wait"};
  // CheckAutoEnroll returns the HTTP status itself rather than a failure record.
  EXPECT_EQ(rs->CheckAutoEnroll(u"tok"), 404);
  replies["/a/check-autoenroll"] = {200, ""};
  EXPECT_EQ(rs->CheckAutoEnroll(u"tok"), 200);
  // No marker gives 403.
  EXPECT_EQ(rs->CheckAutoEnroll(std::nullopt), 403);
  RequestSystem unconnected("", 1, std::make_shared<test::FixedProxyResolver>());
  // A RequestSystem with an empty host gives 404.
  EXPECT_EQ(unconnected.CheckAutoEnroll(u"tok"), 404);
  server->Stop();
  // A stopped server gives -1.
  EXPECT_EQ(rs->CheckAutoEnroll(u"tok"), -1);
}

TEST_F(RequestSystemTest, AutoEnrollCheckFromWorkerThreads) {
  replies["/a/check-autoenroll"] = {200, ""};
  int a = 0, b = 0;
  // Two calls run at once on the same RequestSystem, and each must still get its own 200.
  std::thread t1([&] { a = rs->CheckAutoEnroll(u"tok"); });
  std::thread t2([&] { b = rs->CheckAutoEnroll(u"tok"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 200);
}
