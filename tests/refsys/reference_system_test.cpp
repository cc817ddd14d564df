// The reference request system's own parts: the seed reader and the GOST test CA.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "csp/catalogue.h"
#include "csp/csp_test_env.h"
#include "keys/pkcs10.h"
#include "refsys_messages.h"
#include "request/attribute_list.h"
#include "seed.h"
#include "support/reference_system.h"
#include "support/tls_test_server.h"
#include "test_ca.h"
#include "text/text.h"
#include "tls_exchange.h"

using namespace orvane;

// The seed is written as INI text: two subject lines for one application, eku given both as a
// comma list and on a second line, and a faults line of semicolon-separated name:mode entries with
// an optional body after a second colon. The second half reuses the same path for an application
// with no subject or eku and an unknown key, and expects exactly two errors.
TEST(Seed, ApplicationsOperatorsFaultsAndErrors) {
  test::TempDir dir;
  const std::string path = dir.Path() + "/seed.ini";
  // The std::ofstream is a temporary, so it flushes and closes at the end of this statement and
  // the whole file exists before LoadSeed reads it.
  std::ofstream(path) << "[application.a]\ntoken = T1\nsubject = 2.5.4.3=A\nsubject = 2.5.4.6=RU\n"
                         "eku = 1.2.3, 1.2.4\neku = 1.2.5\nexport = yes\nauto_enroll = refuse\n"
                         "faults = get_subject:403:Текст отказа; get_pincode:malformed\n"
                         "[operator.o]\ncommon_name = Оператор\nclient_allowed = 0\n";
  std::vector<std::string> errors;
  const auto seed = refsys::LoadSeed(path, errors);
  ASSERT_TRUE(seed);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(seed->applications.size(), 1u);
  const auto& a = seed->applications[0];
  // The two subject lines are joined in file order with a bare comma and no space.
  EXPECT_EQ(a.subject, "2.5.4.3=A,2.5.4.6=RU");
  // "1.2.3, 1.2.4" is split on the comma with the space trimmed, and the later eku line appends
  // 1.2.5, so order follows the file.
  EXPECT_EQ(a.eku, (std::vector<std::string>{"1.2.3", "1.2.4", "1.2.5"}));
  EXPECT_TRUE(a.exportable);
  EXPECT_EQ(a.autoEnroll, "refuse");
  // The text after the second colon, UTF-8 included, becomes the body. An entry with one colon,
  // such as get_pincode:malformed, carries only a mode.
  EXPECT_EQ(a.faults.at("get_subject").mode, "403");
  EXPECT_EQ(a.faults.at("get_subject").body, "Текст отказа");
  EXPECT_EQ(a.faults.at("get_pincode").mode, "malformed");
  ASSERT_EQ(seed->operators.size(), 1u);
  // "client_allowed = 0" must read as false.
  EXPECT_FALSE(seed->operators[0].clientAllowed);

  // An ofstream truncates by default, so this replaces the earlier seed instead of adding to it.
  std::ofstream(path) << "[application.b]\ntoken = T2\nbogus = 1\n";
  // The errors are cleared so the count below reflects only this load.
  errors.clear();
  EXPECT_FALSE(refsys::LoadSeed(path, errors));  // no subject, no eku
  EXPECT_EQ(errors.size(), 2u);
  // Only the return value is checked here. The errors from the missing file are not counted.
  EXPECT_FALSE(refsys::LoadSeed(dir.Path() + "/missing.ini", errors));
}

namespace {

// Returns the first commonName of the subject as UTF-8, or an empty string when there is no CN or
// the conversion fails. OPENSSL_free on a still-null pointer does nothing.
std::string RootCommonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the buffer and returns its length, or a negative value on
  // failure. An index of -1 skips the call entirely.
  const int n = i < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  std::string out = n < 0 ? "" : std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// Both signature AlgorithmIdentifiers of a certificate (the signed part's and the outer one)
// without parameters, and its signature valid under key.
void ExpectSignedWithoutParameters(X509* cert, EVP_PKEY* key) {
  const X509_ALGOR* outer = nullptr;
  // The signature bits are not wanted, so the first out-pointer is null.
  X509_get0_signature(nullptr, &outer, cert);
  // This checks both the outer signatureAlgorithm and the copy inside the signed TBSCertificate.
  for (const X509_ALGOR* a : {outer, X509_get0_tbs_sigalg(cert)}) {
    int type = 0;
    // Absent parameters give V_ASN1_UNDEF. An explicit ASN.1 NULL would give V_ASN1_NULL and fail
    // the check.
    X509_ALGOR_get0(nullptr, &type, nullptr, a);
    EXPECT_EQ(type, V_ASN1_UNDEF);
  }
  // X509_verify returns 1 only for a good signature, and 0 or a negative value otherwise.
  EXPECT_EQ(X509_verify(cert, key), 1);
}

}  // namespace

// The first Open on an empty folder creates the roots. The second Open must load them unchanged,
// and X509_cmp returning 0 on the 2012-256 root shows that.
TEST(TestCa, IssuesFromRequestsWithValidityAndExtensions) {
  test::ProviderEnvironment env;
  std::string error;
  auto ca = refsys::TestCa::Open(env.dir + "/ca", error);
  ASSERT_TRUE(ca) << error;
  // Opening again loads the same roots instead of making new ones.
  auto again = refsys::TestCa::Open(env.dir + "/ca", error);
  ASSERT_TRUE(again);
  EXPECT_EQ(X509_cmp(ca->Root(csp::gost::Algorithm::Gost2012_256), again->Root(csp::gost::Algorithm::Gost2012_256)), 0);

  keys::KeyRequestInputs in;
  in.generation = csp::kGost2012_512;
  in.subject = request::ParseAttributeList(std::u16string(u"2.5.4.3=Тест,2.5.4.6=RU"));
  in.eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2"};
  // This start is at +03:00, which is why the expected notBefore below is three hours earlier in
  // UTC.
  in.startDate = "2026-01-10 10:00:00+03:00";
  in.period = "2 Years";
  in.containerPath = u"\\\\.\\Reader A\\ca-test";
  in.providerName = csp::FindProviderName(81, env.catalogue);
  const auto req = keys::CreateKeyAndRequest(in, env.catalogue, env.registry);
  // The request error is printed in hex.
  ASSERT_TRUE(req.Ok()) << std::hex << req.Error();

  refsys::IssueOptions options{"http://127.0.0.1/crl", "http://127.0.0.1/ca.cer"};
  const auto der = ca->Issue(*req, options, error);
  ASSERT_TRUE(der) << error;
  const unsigned char* p = der->data();
  // d2i_X509 advances p past what it reads, so the copy p is used rather than der->data() itself.
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  ASSERT_TRUE(cert);
  EXPECT_TRUE(ca->IssuedByUs(cert.get()));
  // A 2012-512 request is signed under the 2012-512 root, so the signature must verify with that
  // root's public key.
  ExpectSignedWithoutParameters(cert.get(), X509_get0_pubkey(ca->Root(csp::gost::Algorithm::Gost2012_512)));
  // 2026-01-10 07:00:00 UTC, two years on.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), 1768028400), 0);
  // Worked: "2 Years" from 2026-01-10 spans no leap day, so notAfter is 730 × 86400 = 63,072,000
  // seconds after notBefore.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), 1768028400 + 730L * 86400), 0);
  // These OIDs are authority key identifier, CRL distribution points, authority information
  // access, 1.2.643.100.112 and extended key usage. The URLs in options feed the distribution
  // point and access entries.
  for (const char* oid : {"2.5.29.35", "2.5.29.31", "1.3.6.1.5.5.7.1.1", "1.2.643.100.112", "2.5.29.37"}) {
    // Passing 1 makes OBJ_txt2obj accept only dotted numbers. Each object is freed on the same
    // pass through the loop.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    EXPECT_GE(X509_get_ext_by_OBJ(cert.get(), obj, -1), 0) << oid;
    ASN1_OBJECT_free(obj);
  }

  // A request whose signature does not match is not issued.
  auto bad = *req;
  // A PKCS#10 request ends with its signature BIT STRING, so flipping one bit three bytes from the
  // end keeps the DER parseable. The refusal must then come from the signature check.
  bad[bad.size() - 3] ^= 1;
  EXPECT_FALSE(ca->Issue(bad, options, error));
  EXPECT_EQ(error, refsys::kRequestSignatureWrong);
  // This is a SEQUENCE announcing three content bytes but holding two. Only the refusal is
  // checked, not its error text.
  const refsys::Bytes junk{0x30, 0x03, 0x02, 0x01};
  EXPECT_FALSE(ca->Issue(junk, options, error));
}

// Each of the three root algorithms must have a root with a Cyrillic common name, no Latin
// letters, and a self-signature without parameters.
TEST(TestCa, RootsNamedInCyrillicAndSignedWithoutParameters) {
  test::ProviderEnvironment env;
  std::string error;
  auto ca = refsys::TestCa::Open(env.dir + "/ca", error);
  ASSERT_TRUE(ca) << error;
  for (auto a :
       {csp::gost::Algorithm::Gost2001, csp::gost::Algorithm::Gost2012_256, csp::gost::Algorithm::Gost2012_512}) {
    X509* root = ca->Root(a);
    ASSERT_NE(root, nullptr);
    const std::string cn = RootCommonName(root);
    EXPECT_TRUE(cn.starts_with("Тестовый УЦ")) << cn;
    // The certificate form calls an issuer with a Latin letter in its name non-qualified.
    EXPECT_EQ(cn.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos) << cn;
    // Roots are self-signed, so each is verified with its own public key.
    ExpectSignedWithoutParameters(root, X509_get0_pubkey(root));
  }

  // A root kept from an earlier version (a Latin name, NULL parameters) is made anew.
  X509* current = ca->Root(csp::gost::Algorithm::Gost2012_256);
  // A copy of the current root gets a Latin CN and is re-signed with the stored key. It is written
  // over the stored PEM to plant an outdated root that the next Open must replace.
  ossl::X509Ptr old(X509_dup(current));
  X509_NAME* name = X509_get_subject_name(old.get());
  // X509_NAME_delete_entry hands the removed entry to the caller, so it is freed here.
  X509_NAME_ENTRY_free(X509_NAME_delete_entry(name, X509_NAME_get_index_by_NID(name, NID_commonName, -1)));
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
  // The file name pairs with ca-2012-256.pem below. The key is read back from the CA folder so the
  // planted root carries a real signature.
  std::ifstream keyFile(env.dir + "/ca/ca-2012-256.key");
  const std::string keyPem((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
  ossl::BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  ossl::PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(key);
  ASSERT_GT(X509_sign(old.get(), key.get(), csp::gost::DigestFor(csp::gost::Algorithm::Gost2012_256)), 0);
  {
    ossl::BioPtr out(BIO_new_file((env.dir + "/ca/ca-2012-256.pem").c_str(), "w"));
    ASSERT_EQ(PEM_write_bio_X509(out.get(), old.get()), 1);
  }
  auto reopened = refsys::TestCa::Open(env.dir + "/ca", error);
  ASSERT_TRUE(reopened) << error;
  X509* renewed = reopened->Root(csp::gost::Algorithm::Gost2012_256);
  // The renewed root takes the current Cyrillic name again rather than the planted Latin one.
  EXPECT_EQ(RootCommonName(renewed), RootCommonName(current));
  // A nonzero X509_cmp shows the reopened CA did not keep the planted copy.
  EXPECT_NE(X509_cmp(renewed, old.get()), 0);
  ExpectSignedWithoutParameters(renewed, X509_get0_pubkey(renewed));
}

// The digest is signed raw with EVP_PKEY_sign, and the signature bytes are then reversed. Only the
// reversed form must pass VerifyReversedHashSignature, and the unreversed one must fail.
TEST(TestCa, ReversedHashSignatures) {
  test::ProviderEnvironment env;
  // The engine is required to succeed before any GOST key is generated.
  ASSERT_TRUE(csp::gost::EnsureEngine());
  auto key = csp::gost::GenerateKey(csp::gost::Algorithm::Gost2012_256);
  ASSERT_TRUE(key);
  const refsys::Bytes data{1, 2, 3};
  const auto hash = refsys::GostDigest(key.get(), data);
  ASSERT_TRUE(hash);
  // A 2012-256 digest is 32 bytes.
  EXPECT_EQ(hash->size(), 32u);
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  std::size_t len = 0;
  // The first call, with null output, only reports the signature length for sizing the buffer.
  EVP_PKEY_sign(ctx.get(), nullptr, &len, hash->data(), hash->size());
  refsys::Bytes sig(len);
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, hash->data(), hash->size()), 1);
  refsys::Bytes reversed(sig.rbegin(), sig.rend());
  EXPECT_TRUE(refsys::VerifyReversedHashSignature(key.get(), *hash, reversed));
  EXPECT_FALSE(refsys::VerifyReversedHashSignature(key.get(), *hash, sig));
}

namespace {

// The reference system started in process over a small seed, and a plain HTTPS client that
// sends exactly what a test tells it to.
class StrictPeer : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so each test gets its own system. Application
  // a has a request_id that climbs out of folders, silent has a nobody403 fault, and broken has a
  // drop fault on get_subject.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(system.Start(
        "[application.a]\ntoken = T1\nrequest_id = ../../escape\nsubject = 2.5.4.3=A\neku = 1.2.3\n"
        "[application.silent]\ntoken = T2\nsubject = 2.5.4.3=B\neku = 1.2.3\nfaults = get_subject:nobody403\n"
        "[application.broken]\ntoken = T3\nsubject = 2.5.4.3=C\neku = 1.2.3\nfaults = get_subject:drop\n",
        error))
        << error;
  }
  // Each call opens a new TLS connection and writes a raw HTTP/1.1 POST with an exact
  // Content-Length. A blank line separates the head from the body. Receive returns no reply when
  // the server closes early or five seconds pass.
  std::optional<test::TlsExchange::Reply> Post(const std::string& path, const std::string& body, bool passthru = true) {
    test::TlsExchange tls(system.Port(), system.TlsCaFile());
    std::string head = "POST " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n";
    // Without this header the server answers 400, as the first test checks.
    if (passthru) head += "X-Mutual-Passthru: enable\r\n";
    tls.Send(head + "\r\n" + body);
    return tls.Receive();
  }

  test::ReferenceSystem system;
};

}  // namespace

// A well-formed marker gives 200 and one without the passthru header gives 400. Then each loose
// body is refused with 400: a plus sign, a raw non-ASCII byte pair, a cut percent escape and a
// space.
TEST_F(StrictPeer, RefusesWhatTheClientNeverSends) {
  auto plain = Post("/a/get_subject", "marker=T1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  auto noPassthru = Post("/a/get_subject", "marker=T1", false);
  ASSERT_TRUE(noPassthru);
  EXPECT_EQ(noPassthru->status, 400);
  for (const std::string body : {"marker=T+1", "marker=T\xD0\x96", "marker=T%2", "marker=T 1"}) {
    SCOPED_TRACE(body);
    auto loose = Post("/a/get_subject", body);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->status, 400);
  }
  // Refused as soon as the head announces it, before any of the body is sent.
  test::TlsExchange huge(system.Port(), system.TlsCaFile());
  // The head announces 5,242,880 bytes (5 MiB) but none follow. The server must answer 413 from
  // the head alone.
  huge.Send(
      "POST /a/get_subject HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mutual-Passthru: enable\r\n"
      "Content-Length: 5242880\r\n\r\n");
  const auto refused = huge.Receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  // ClosedByServer is true only if the server also sends nothing after the 413 reply.
  EXPECT_TRUE(huge.ClosedByServer());
}

TEST_F(StrictPeer, FaultModesAndFilesInsideTheStateFolder) {
  // The nobody403 mode answers 403 with an empty body.
  auto silent = Post("/a/get_subject", "marker=T2");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->status, 403);
  EXPECT_TRUE(silent->body.empty());
  auto broken = Post("/a/get_subject", "marker=T3");
  // Receive gives nothing if the connection ends before the announced length arrives, so both no
  // reply and a short one are accepted.
  EXPECT_TRUE(!broken || broken->body.size() < 1000) << "the reply breaks off";

  // A request number that climbs out of the folder stays inside it as a file name.
  auto sent = Post("/a/set_request", "marker=T1&code=&request=MAA%3D");
  ASSERT_TRUE(sent);
  EXPECT_FALSE(std::filesystem::exists(system.Dir() + "/escape.p10"));
  EXPECT_FALSE(std::filesystem::exists(system.StateDir() + "/escape.p10"));
  // No file anywhere under the system folder may carry "escape" in its name.
  for (const auto& e : std::filesystem::recursive_directory_iterator(system.Dir())) {
    EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
  }
}

TEST_F(StrictPeer, StateFilesWithCodesAndSecretsReadableByTheirOwnerOnly) {
  // This get_subject also puts an SMS code into the outbox, so the outbox file exists for the mode
  // check.
  ASSERT_TRUE(Post("/a/get_subject", "marker=T1"));  // an SMS code goes to the outbox
  struct stat st {};
  for (const std::string& file : {system.OutboxFile(), system.StateDir() + "/admin-secret"}) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // Masking with 0777 drops the file-type bits, so exactly owner read and write must remain.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  for (const std::string& folder : {system.StateDir(), system.StateDir() + "/ca", system.StateDir() + "/tls"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

// An operator certificate issued through the admin path must carry the same four extensions as the
// request path, minus extended key usage. Its outer algorithm must also have no parameters.
TEST(ReferenceSystemIssue, AdminRoadIssuesTheSameExtensionsAsTheRequestRoad) {
  test::ProviderEnvironment env;
  test::ReferenceSystem system;
  std::string error;
  ASSERT_TRUE(system.Start("[application.a]\ntoken = T1\nsubject = 2.5.4.3=A\neku = 1.2.3\n", error)) << error;
  const auto cert = test::IssueOperatorCertificate(system, env.registry, env.catalogue);
  ASSERT_TRUE(cert);
  const unsigned char* p = cert->der.data();
  ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(cert->der.size())));
  ASSERT_TRUE(x);
  for (const char* oid : {"2.5.29.35", "2.5.29.31", "1.3.6.1.5.5.7.1.1", "1.2.643.100.112"}) {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    EXPECT_GE(X509_get_ext_by_OBJ(x.get(), obj, -1), 0) << oid;
    ASN1_OBJECT_free(obj);
  }
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(nullptr, &outer, x.get());
  int type = 0;
  X509_ALGOR_get0(nullptr, &type, nullptr, outer);
  EXPECT_EQ(type, V_ASN1_UNDEF);
}
