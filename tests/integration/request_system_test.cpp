// The client's operations against the reference request system over TLS: the whole
// subscriber road with a key made by the software provider, and the failure paths.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <thread>

#include "app/messages.h"
#include "app/startup.h"
#include "crypto/ossl.h"
#include "csp/catalogue.h"
#include "csp/csp_test_env.h"
#include "keys/pkcs10.h"
#include "keys/signing.h"
#include "net/messages.h"
#include "net/request_system.h"
#include "operator/messages.h"
#include "operator/rights_check.h"
#include "refsys_messages.h"
#include "request/attribute_list.h"
#include "support/messages.h"
#include "support/reference_system.h"
#include "support/scripted_ui.h"
#include "support/tls_test_server.h"
#include "wizard/request_messages.h"

using namespace orvane;
using test::Sentence8;
using test::U8;

namespace {

// The reference system's seed. There are two operators that differ in agent mode and client
// permission, and applications that the tests reach by their token. The auto, delayed and refused
// sections set how the reference system answers certificate and auto-enrolment queries for their
// token. The faults lines name an operation and the failure the reference system gives for it, and
// the shape lines change how its documents are encoded and written.
constexpr char kSeed[] = R"(
[operator.main]
common_name = Оператор УЦ
agent_mode = 1
client_allowed = 0

[operator.client]
common_name = Клиент 2001
agent_mode = 0
client_allowed = 1

[application.auto]
token = TOKEN AUTO
request_id = 7001
subject = 2.5.4.3="Иванов Иван",2.5.4.6=RU,2.5.4.7=Москва
eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4
generation = gost2012-256
cert_period = 12 Months
auto_enroll = yes
auto_enroll_polls = 2

[application.later]
token = TOKEN-LATER
request_id = 7002
subject = 2.5.4.3=Петров Петр,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
generation = gost2012-512
auto_enroll = no

[application.delayed]
token = TOKEN-DELAYED
request_id = 7005
subject = 2.5.4.3=Смирнова Анна,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = no
issue_after = 1

[application.refused]
token = TOKEN-REFUSED
request_id = 7003
subject = 2.5.4.3=Сидоров,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = refuse

[application.faulty]
token = TOKEN-FAULTY
request_id = 7004
subject = 2.5.4.3=Неисправный
eku = 1.3.6.1.5.5.7.3.2
faults = get_subject:digest;get_pincode:500;get_certificate:malformed

[application.nooid]
token = TOKEN-NOOID
request_id = 7005
subject = 2.5.4.3=Без OID
eku = 1.3.6.1.5.5.7.3.2
faults = get_subject:nooid

[application.forbidden]
token = TOKEN-403
request_id = 7006
subject = 2.5.4.3=Запрет
eku = 1.3.6.1.5.5.7.3.2
faults = get_subject:403-empty;set_certificate:403-empty

[application.shaped]
token = TOKEN-SHAPED
request_id = 7007
subject = 2.5.4.3="Ёлкин Эдуард",2.5.4.6=RU,2.5.4.7=Санкт-Петербург
eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4
auto_enroll = yes
shape = windows-1251,namespaces,upper-case,indented

[application.cp1251]
token = TOKEN-CP1251
request_id = 7008
subject = 2.5.4.3="Ёлкин Эдуард",2.5.4.6=RU,2.5.4.7=Санкт-Петербург
eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4
shape = windows-1251
)";

// Each test gets its own reference system started from the seed, a client built for that run's
// deployment, a scripted user interface that collects the messages shown, and a software provider
// environment for keys.
class ReferenceSystem : public ::testing::Test {
 protected:
  // A failed start stops the test here. The client is created only after Deployment() is read, so
  // it points at this run's server.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(system.Start(kSeed, error)) << error;
    deployment = system.Deployment();
    rs = std::make_unique<net::RequestSystem>(deployment);
  }

  std::string LastSmsCode() { return system.LastSmsCode(); }
  std::string LastMessage() const { return ui.messages.empty() ? "<none>" : ui.messages.back().Utf8(); }

  // The operations as the flows use them: a failure is shown with the operation's words (the
  // message lands in ui), and the get-subject code is kept in lastError.
  template <typename T>
  bool Shown(const net::RequestResult<T>& result, const char16_t* words) {
    // Only failures touch ui. A successful call leaves the previous message in place, so
    // LastMessage describes the latest failure, not the latest call.
    if (!result) ui.ShowError(nullptr, net::FailureMessage(result.Error(), words));
    return result.Ok();
  }
  std::shared_ptr<request::remoteRequestData> GetRequestData(const std::u16string& accessToken,
                                                             const net::OperatorIdentity* op) {
    auto r = rs->GetRequestData(accessToken, op);
    // Updated on every call, with 0 for success, so a test can check the code right after a failed
    // get-subject.
    lastError = r ? 0 : r.Error().code;
    return Shown(r, wizard::kGetDataWords) ? *r : nullptr;
  }
  // Both fields are false for a failed submission; autoEnroll is meaningful only when ok is true.
  struct Submitted {
    bool ok = false;
    bool autoEnroll = false;
  };
  Submitted SubmitRequest(const std::optional<std::u16string>& code, const std::u16string& accessToken,
                          const net::PendingRequest* pending, const net::OperatorIdentity* op) {
    const auto r = rs->SubmitRequest(code, accessToken, pending, op);
    return Shown(r, wizard::kSubmitRequestWords) ? Submitted{true, r->autoEnroll} : Submitted{};
  }
  std::optional<net::CertificateReply> GetCertificate(const std::u16string& accessToken,
                                                      const net::OperatorIdentity* op) {
    auto r = rs->GetCertificate(accessToken, op);
    // Failures of the certificate query are worded with the same phrase as the get-data operation.
    return Shown(r, wizard::kGetDataWords) ? std::optional(*r) : std::nullopt;
  }
  bool RequestSmsCode(const std::u16string& accessToken) {
    return Shown(rs->RequestSmsCode(accessToken), wizard::kSmsCodeWords);
  }
  bool ConfirmCertificate(const std::u16string& accessToken, const std::u16string& code) {
    return Shown(rs->ConfirmCertificate(accessToken, code), wizard::kConfirmCertificateWords);
  }
  std::unique_ptr<net::DocumentHashReply> GetDocumentHash(const net::OperatorIdentity* op,
                                                          const std::u16string& accessToken) {
    // Dereferences the identity pointer, so this helper and SetDocumentSign need a non-null
    // operator.
    auto r = rs->GetDocumentHash(*op, accessToken);
    return Shown(r, wizard::kDocumentHashWords) ? std::make_unique<net::DocumentHashReply>(*r) : nullptr;
  }
  bool SetDocumentSign(const net::OperatorIdentity* op, const std::u16string& accessToken,
                       const net::DocumentHashReply* hash, const std::string& signature) {
    return Shown(rs->SetDocumentSign(*op, accessToken, *hash, signature), wizard::kDocumentSignWords);
  }

  // A key pair in a new container and the signed request for the application.
  std::shared_ptr<io::ASVariableBuffer> MakeRequest(const request::remoteRequestData& r, const std::u16string& name) {
    keys::KeyRequestInputs in = keys::InputsForApplication(r);
    in.containerPath = u"\\\\.\\Reader A\\" + name;
    in.providerName = csp::FindProviderName(static_cast<std::uint32_t>(csp::ProviderTypeFor(in.family, in.generation)),
                                            env.catalogue);
    const auto result = keys::CreateKeyAndRequest(in, env.catalogue, env.registry);
    if (!result) {
      ADD_FAILURE() << "no request, error " << std::hex << result.Error();
      return nullptr;
    }
    auto buffer = std::make_shared<io::ASVariableBuffer>();
    // Copies the request's bytes into a buffer that PendingRequest can share.
    buffer->Append(result->data(), static_cast<std::int64_t>(result->size()));
    return buffer;
  }

  // A temporary directory whose path is the base for a second reference system in the startup
  // test.
  test::TempDir state;
  test::ReferenceSystem system;
  test::ScriptedUi ui;
  std::unique_ptr<net::RequestSystem> rs;
  int lastError = 0;  // the code of the last get-subject
  config::DeploymentConfig deployment;
  // Holds the provider catalogue and registry used to make keys, issue operator certificates and
  // sign hashes.
  test::ProviderEnvironment env;
};

// Decodes the base64 text to DER, parses the certificate and copies the issuer's common name into
// a 512-byte buffer. It returns an empty string when the base64 or the DER cannot be decoded.
std::string IssuerCommonName(const std::string& b64) {
  const auto der = text::Base64Decode(b64);
  if (!der) return {};
  const unsigned char* p = der->data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return {};
  char buf[512];
  X509_NAME_get_text_by_NID(X509_get_issuer_name(cert.get()), NID_commonName, buf, sizeof buf);
  return buf;
}

}  // namespace

TEST_F(ReferenceSystem, SubscriberRoadWithAutoEnrolment) {
  // The version check comes first, as in the client's startup path.
  ASSERT_TRUE(rs->CheckVersion().accepted);

  const auto record = GetRequestData(u"TOKEN AUTO", nullptr);
  ASSERT_TRUE(record) << LastMessage();
  EXPECT_EQ(lastError, 0);
  EXPECT_EQ(record->request_id, u"7001");
  ASSERT_TRUE(record->eku);
  EXPECT_EQ(record->eku->size(), 2u);

  auto der = MakeRequest(*record, u"TVK-7001-1");
  ASSERT_TRUE(der);
  net::PendingRequest pending{u"RUTOKEN ECP", u"0A1B2C3D", u"TVK-7001-1", der, std::string("SCARD_TYPE_USER")};

  // A wrong code is refused with the system's own text.
  ASSERT_TRUE(RequestSmsCode(u"TOKEN AUTO"));
  // A seven-character code cannot match the six-digit code the system sent, so the submission is
  // refused and the system's own text reaches ui.
  EXPECT_FALSE(SubmitRequest(u"000000x", u"TOKEN AUTO", &pending, nullptr).ok);
  EXPECT_EQ(LastMessage(), U8(net::kErrorBadSmsCode));

  // The code generated for the last SMS request; it must be six characters long before it is sent
  // back.
  const auto code = LastSmsCode();
  ASSERT_EQ(code.size(), 6u);
  const auto submitted = SubmitRequest(text::FromUtf8(code), u"TOKEN AUTO", &pending, nullptr);
  ASSERT_TRUE(submitted.ok) << LastMessage();
  EXPECT_TRUE(submitted.autoEnroll);

  // The seed makes this application need polling: the first query answers 404 and the second 200.
  EXPECT_EQ(rs->CheckAutoEnroll(u"TOKEN AUTO"), 404);
  EXPECT_EQ(rs->CheckAutoEnroll(u"TOKEN AUTO"), 200);

  const auto cert = GetCertificate(u"TOKEN AUTO", nullptr);
  ASSERT_TRUE(cert) << LastMessage();
  // The reply names the container the request was made in, so the client can pair the certificate
  // with its key.
  EXPECT_EQ(cert->container, u"TVK-7001-1");
  EXPECT_EQ(IssuerCommonName(cert->cert), "Тестовый УЦ Орвейн ГОСТ 2012-256");

  ASSERT_TRUE(RequestSmsCode(u"TOKEN AUTO"));
  EXPECT_TRUE(ConfirmCertificate(u"TOKEN AUTO", text::FromUtf8(LastSmsCode())));
  // After the confirmation and the marker call, the token can no longer be used: get-subject fails
  // with code 3 and the token-used text.
  EXPECT_TRUE(rs->KillMarker(u"TOKEN AUTO"));
  EXPECT_FALSE(GetRequestData(u"TOKEN AUTO", nullptr));
  EXPECT_EQ(lastError, 3);
  EXPECT_EQ(LastMessage(), refsys::kTokenUsed);
}

// The same documents in windows-1251, with namespace prefixes, upper-case names and
// indentation read as the plain ones do, the whole road through.
TEST_F(ReferenceSystem, DocumentsInOtherShapesReadTheSame) {
  const auto plain = GetRequestData(u"TOKEN AUTO", nullptr);
  const auto cp1251 = GetRequestData(u"TOKEN-CP1251", nullptr);
  const auto shaped = GetRequestData(u"TOKEN-SHAPED", nullptr);
  ASSERT_TRUE(plain && cp1251 && shaped) << LastMessage();
  EXPECT_EQ(shaped->request_id, u"7007");
  // The windows-1251 document must be decoded into the same subject string, with Cyrillic and
  // quotes kept.
  EXPECT_EQ(cp1251->subject_quoted, u"2.5.4.3=\"Ёлкин Эдуард\",2.5.4.6=RU,2.5.4.7=Санкт-Петербург");
  EXPECT_EQ(shaped->subject_quoted, cp1251->subject_quoted);
  ASSERT_TRUE(shaped->eku && plain->eku);
  EXPECT_EQ(*shaped->eku, *plain->eku);
  EXPECT_EQ(shaped->cryptoStandart, plain->cryptoStandart);
  EXPECT_EQ(shaped->nonqualified, plain->nonqualified);
  EXPECT_EQ(shaped->template_, plain->template_);
  EXPECT_EQ(shaped->cryptoProvider, plain->cryptoProvider);
  EXPECT_EQ(shaped->ord, plain->ord);

  auto der = MakeRequest(*shaped, u"TVK-7007");
  ASSERT_TRUE(der);
  net::PendingRequest pending{u"RUTOKEN ECP", u"0A1B2C3D", u"TVK-7007", der, std::string("SCARD_TYPE_USER")};
  ASSERT_TRUE(RequestSmsCode(u"TOKEN-SHAPED"));
  ASSERT_TRUE(SubmitRequest(text::FromUtf8(LastSmsCode()), u"TOKEN-SHAPED", &pending, nullptr).ok) << LastMessage();
  // The shaped application sets no poll count, so the first auto-enrolment query already answers
  // 200.
  EXPECT_EQ(rs->CheckAutoEnroll(u"TOKEN-SHAPED"), 200);
  const auto cert = GetCertificate(u"TOKEN-SHAPED", nullptr);
  ASSERT_TRUE(cert) << LastMessage();
  EXPECT_EQ(cert->container, u"TVK-7007");
  EXPECT_FALSE(cert->cert.empty());
}

TEST_F(ReferenceSystem, CertificateLaterAndRefusedAutoEnrolment) {
  // Not yet requested: no certificate.
  EXPECT_FALSE(GetCertificate(u"TOKEN-LATER", nullptr));
  EXPECT_EQ(LastMessage(), refsys::kCertificateNotIssuedYet);

  const auto later = GetRequestData(u"TOKEN-LATER", nullptr);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->cryptoStandart, 2);
  auto der = MakeRequest(*later, u"TVK-7002-1");
  ASSERT_TRUE(der);
  // No card type is given, unlike the pending request in the auto-enrolment test.
  net::PendingRequest pending{u"JaCarta LT", u"123", u"TVK-7002-1", der, std::nullopt};
  ASSERT_TRUE(RequestSmsCode(u"TOKEN-LATER"));
  const auto sent = SubmitRequest(text::FromUtf8(LastSmsCode()), u"TOKEN-LATER", &pending, nullptr);
  ASSERT_TRUE(sent.ok) << LastMessage();
  EXPECT_FALSE(sent.autoEnroll);
  const auto cert = GetCertificate(u"TOKEN-LATER", nullptr);
  ASSERT_TRUE(cert);
  EXPECT_EQ(IssuerCommonName(cert->cert), "Тестовый УЦ Орвейн ГОСТ 2012-512");

  // The application's data, a request made for it and sent with the SMS code.
  auto submit = [&](const std::u16string& accessToken, const std::u16string& container) {
    const auto data = GetRequestData(accessToken, nullptr);
    if (!data) return false;
    auto request = MakeRequest(*data, container);
    if (!request) return false;
    net::PendingRequest p{u"m", u"s", container, request, std::nullopt};
    return RequestSmsCode(accessToken) && SubmitRequest(text::FromUtf8(LastSmsCode()), accessToken, &p, nullptr).ok;
  };

  // Issued a while after the request arrives: not yet, then there.
  ASSERT_TRUE(submit(u"TOKEN-DELAYED", u"TVK-7005-1")) << LastMessage();
  EXPECT_FALSE(GetCertificate(u"TOKEN-DELAYED", nullptr));
  EXPECT_EQ(LastMessage(), refsys::kCertificateNotIssuedYet);
  // Waits 1100 ms, just over the seed's issue_after of 1 for the delayed application, so the
  // second query finds the certificate issued.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(GetCertificate(u"TOKEN-DELAYED", nullptr)) << LastMessage();

  ASSERT_TRUE(submit(u"TOKEN-REFUSED", u"TVK-7003-1")) << LastMessage();
  // The refused application answers the auto-enrolment query with 403.
  EXPECT_EQ(rs->CheckAutoEnroll(u"TOKEN-REFUSED"), 403);
}

TEST_F(ReferenceSystem, DamagedRequestIsRefused) {
  const auto r = GetRequestData(u"TOKEN-LATER", nullptr);
  ASSERT_TRUE(r);
  auto der = MakeRequest(*r, u"TVK-7002-2");
  ASSERT_TRUE(der);
  // Flipping four bits of one byte (0x00 becomes 0x55, for example) keeps the DER length intact
  // while the signature no longer verifies.
  auto bytes = *der->ReadAll();
  bytes[bytes.size() - 5] ^= 0x55;  // inside the signature
  auto damaged = std::make_shared<io::ASVariableBuffer>();
  damaged->Append(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  net::PendingRequest pending{u"m", u"s", u"TVK-7002-2", damaged, std::nullopt};
  ASSERT_TRUE(RequestSmsCode(u"TOKEN-LATER"));
  EXPECT_FALSE(SubmitRequest(text::FromUtf8(LastSmsCode()), u"TOKEN-LATER", &pending, nullptr).ok);
  EXPECT_EQ(LastMessage(), refsys::kRequestSignatureWrong);
}

// Each failure leaves its message in ui, so every check reads the message of the call just before
// it.
TEST_F(ReferenceSystem, FailurePaths) {
  EXPECT_FALSE(GetRequestData(u"NO-SUCH", nullptr));
  EXPECT_EQ(lastError, 3);
  EXPECT_EQ(LastMessage(), refsys::kTokenNotFound);

  EXPECT_FALSE(GetRequestData(u"TOKEN-403", nullptr));
  EXPECT_EQ(LastMessage(), Sentence8(wizard::kGetDataWords, net::kErrorBadToken));

  // The seed's digest fault on get_subject gives code 7 and the file-damaged text.
  EXPECT_FALSE(GetRequestData(u"TOKEN-FAULTY", nullptr));
  EXPECT_EQ(lastError, 7);
  EXPECT_EQ(LastMessage(), Sentence8(wizard::kGetDataWords, net::kErrorFileDamaged));

  EXPECT_FALSE(GetRequestData(u"TOKEN-NOOID", nullptr));
  EXPECT_EQ(lastError, 6);

  // The same application's get_pincode fault answers 500, which is shown as a server error.
  EXPECT_FALSE(RequestSmsCode(u"TOKEN-FAULTY"));
  EXPECT_EQ(LastMessage(), Sentence8(wizard::kSmsCodeWords, net::kErrorServer));

  EXPECT_FALSE(ConfirmCertificate(u"TOKEN-403", u"123456"));
  EXPECT_EQ(LastMessage(), Sentence8(wizard::kConfirmCertificateWords, net::kErrorBadSmsCode));

  // The version check can be made to fail as a whole.
  {
    // An admin client that talks to the reference system directly. Faults are only set when the
    // right admin secret is sent; a missing or wrong secret gets 403.
    net::HttpClient admin(nullptr, system.TlsCaFile());
    admin.Connect(u"127.0.0.1", system.Port());
    net::FormFields form;
    net::AddField(form, "op", "get_version");
    net::AddField(form, "mode", "malformed");
    EXPECT_EQ(admin.PostForm(u"/admin/fault", &form).status, 403) << "no admin secret";
    net::AddField(form, "secret", "wrong-" + system.AdminSecret());
    EXPECT_EQ(admin.PostForm(u"/admin/fault", &form).status, 403) << "a wrong admin secret";
    // AddField appends, so the form is cleared; otherwise the wrong secret would be sent as well
    // as the right one.
    form.clear();
    net::AddField(form, "op", "get_version");
    net::AddField(form, "mode", "malformed");
    net::AddField(form, "secret", system.AdminSecret());
    ASSERT_EQ(admin.PostForm(u"/admin/fault", &form).status, 200);
  }
  // With get_version faulted as malformed, the check reports that no usable answer was received.
  EXPECT_FALSE(rs->CheckVersion().received);

  // Once the server has stopped, the connection itself fails: the message ends with the
  // cannot-connect words and the auto-enrolment query returns -1.
  system.Stop();
  EXPECT_FALSE(GetRequestData(u"TOKEN-LATER", nullptr));
  EXPECT_EQ(LastMessage(), Sentence8(wizard::kGetDataWords, net::kErrorServer, net::kCannotConnect));
  EXPECT_EQ(rs->CheckAutoEnroll(u"TOKEN-LATER"), -1);
}

namespace {

// An operator certificate from the test CA whose key lives in the software provider.
csp::CertificatePtr OperatorCertificate(test::ProviderEnvironment& env, const test::ReferenceSystem& system,
                                        const std::string& commonName, csp::GostGeneration generation,
                                        const std::u16string& container) {
  return test::IssueOperatorCertificate(system, env.registry, env.catalogue, commonName,
                                        u"\\\\.\\Reader A\\" + container, generation);
}

}  // namespace

TEST_F(ReferenceSystem, OperatorLoginRightsAndSignatures) {
  auto cert = OperatorCertificate(env, system, "Оператор УЦ Тестовый", csp::kGost2012_256, u"op-1");
  ASSERT_TRUE(cert);
  // The year comes from a function so that the GOST 2001 cut-off can be moved later in this test;
  // login hosts and port are pointed at this run's server.
  op::RightsCheckPeers peers{rs.get(), &env.registry, net::LoginPeerFrom(deployment), [] { return 2025; }};
  peers.login.authHost = "127.0.0.1";
  peers.login.authPort = system.Port();
  peers.login.requestHost = "127.0.0.1";

  // Not in the seed's operators: no rights.
  auto none = op::VerifyOperator(ui, nullptr, cert, peers);
  EXPECT_FALSE(none);
  EXPECT_EQ(LastMessage(), U8(op::kNoRights));

  // The seed's operator: logs in, gets agent mode and works with its signature.
  auto opCert = OperatorCertificate(env, system, "Оператор УЦ", csp::kGost2012_256, u"op-2");
  ASSERT_TRUE(opCert);
  auto rights = op::VerifyOperator(ui, nullptr, opCert, peers);
  ASSERT_TRUE(rights) << LastMessage();
  EXPECT_TRUE(rights->agentMode);
  EXPECT_FALSE(rights->clientAllowed);
  ASSERT_TRUE(rights->authToken);
  const auto identity = op::OperatorIdentityFor(opCert, *rights, env.registry);
  ASSERT_TRUE(identity);

  // With an operator identity, get-subject and the later calls are made on the operator's behalf.
  const auto record = GetRequestData(u"TOKEN-LATER", &*identity);
  ASSERT_TRUE(record) << LastMessage();
  auto der = MakeRequest(*record, u"TVK-7002-9");
  ASSERT_TRUE(der);
  net::PendingRequest pending{u"m", u"s", u"TVK-7002-9", der, std::nullopt};
  // No SMS code: the operator's PKCS#7 signature of the request stands in for it.
  ASSERT_TRUE(SubmitRequest(std::nullopt, u"TOKEN-LATER", &pending, &*identity).ok) << LastMessage();
  ASSERT_TRUE(GetCertificate(u"TOKEN-LATER", &*identity));
  const auto hash = GetDocumentHash(&*identity, u"TOKEN-LATER");
  ASSERT_TRUE(hash) << LastMessage();
  const auto hashBytes = text::Base64Decode(*hash->b64Hash);
  ASSERT_TRUE(hashBytes);
  const auto made = keys::SignHash(opCert.get(), *hashBytes, env.registry);
  ASSERT_TRUE(made) << made.Error();
  Bytes signature = *made;
  EXPECT_TRUE(SetDocumentSign(&*identity, u"TOKEN-LATER", hash.get(), text::Base64Encode(signature))) << LastMessage();
  std::reverse(signature.begin(), signature.end());  // the X.509 byte order is not what the server checks
  EXPECT_FALSE(SetDocumentSign(&*identity, u"TOKEN-LATER", hash.get(), text::Base64Encode(signature)));
  EXPECT_EQ(LastMessage(), refsys::kDocumentSignatureWrong);

  // A forged authentication token of an operator is refused.
  net::OperatorIdentity forged = *identity;
  // Replacing the authentication token is enough for the system to refuse the operator's request.
  forged.authToken = "0000";
  EXPECT_FALSE(GetRequestData(u"TOKEN-LATER", &forged));
  EXPECT_EQ(LastMessage(), refsys::kOperatorTokenInvalid);

  // GOST 2001 certificates are refused from 2020 on, before any exchange.
  auto old = OperatorCertificate(env, system, "Клиент 2001", csp::kGost2001, u"op-3");
  ASSERT_TRUE(old);
  EXPECT_FALSE(op::VerifyOperator(ui, nullptr, old, peers));
  EXPECT_EQ(LastMessage(), U8(op::kGost2001Forbidden));
  // With the year set to 2019, the same GOST 2001 certificate passes verification and gets the
  // seed's client permission.
  peers.year = [] { return 2019; };
  auto client = op::VerifyOperator(ui, nullptr, old, peers);
  ASSERT_TRUE(client) << LastMessage();
  EXPECT_TRUE(client->clientAllowed);

  // A wrong client secret ends the login at its first step.
  peers.login.clientSecret = "00000000-0000-0000-0000-000000000000";
  EXPECT_FALSE(op::VerifyOperator(ui, nullptr, opCert, peers));
  EXPECT_EQ(LastMessage(), U8(op::kAuthenticationFailed));
  const auto login = net::Login(peers.login, opCert->der, nullptr);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.Error(), 1);
}

TEST_F(ReferenceSystem, StartupOutcomesAgainstTheRequestSystem) {
  // Clears the messages and loads the scripted answers on every run, so each run's checks see only
  // its own messages. The counters and the list of opened URLs are passed by reference and add up
  // across runs.
  auto run = [&](net::RequestSystem& system, std::deque<bool> answers, int& windows, int& diagnostics,
                 std::vector<std::u16string>& opened) {
    ui.messages.clear();
    ui.answers = std::move(answers);
    csp::providerCatalogue catalogue;
    app::StartupSteps steps;
    steps.catalogue = &catalogue;
    steps.fillCatalogue = [&] { return csp::EnumerateGostProviders(&catalogue, env.registry); };
    steps.checkVersion = [&system] { return system.CheckVersion(); };
    steps.ensureRoots = [] { return true; };  // the roots' own tests cover the store
    steps.runMainWindow = [&] { ++windows; };
    steps.runDiagnostics = [&] { ++diagnostics; };
    steps.openUrl = [&](const std::u16string& u) { opened.push_back(u); };
    return app::RunStartup(ui, steps);
  };
  int windows = 0, diagnostics = 0;
  std::vector<std::u16string> opened;
  // A current server and no answers needed: the main window runs once and nothing is shown.
  EXPECT_EQ(run(*rs, {}, windows, diagnostics, opened), app::StartupOutcome::MainWindow);
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(ui.messages.empty());

  // A request system whose current version is newer: refused, then the download site.
  test::ReferenceSystem newer(state.Path() + "/newer");
  test::ReferenceSystem::Options newerVersion;
  newerVersion.version = "1.37.0";
  std::string error;
  ASSERT_TRUE(newer.StartWithSeedFile(system.SeedFile(), error, newerVersion)) << error;
  net::RequestSystem outdated("127.0.0.1", newer.Port(), nullptr, newer.TlsCaFile());
  EXPECT_EQ(run(outdated, {}, windows, diagnostics, opened), app::StartupOutcome::DownloadOpened);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, app::kOutdatedProgramMessage);
  ASSERT_EQ(opened.size(), 1u);
  // The main window counter stays at 1, because the outdated path opens the download page instead.
  EXPECT_EQ(windows, 1);
  // The outdated client now points at a stopped server; the scripted answer false declines the
  // diagnostics, so diagnostics never runs.
  newer.Stop();

  // Nobody answers: the diagnostics question, once.
  EXPECT_EQ(run(outdated, {false}, windows, diagnostics, opened), app::StartupOutcome::DiagnosticsOffered);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, app::kRequestSystemUnreachable);
  EXPECT_EQ(diagnostics, 0);
}
