/*
 * Tests signing with a key held by the test provider against OpenSSL. SignMessage output is
 * base64-decoded and checked with the openssl cms command. SignHash output is checked directly
 * against the certificate's public key. Failure paths are driven by stripping key properties,
 * rewriting the signature algorithm, removing readers or feeding wrong PINs. Each test builds its
 * own ProviderEnvironment, and every MakeCertificate call within a test uses a distinct container
 * name.
 */
#include "keys/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "crypto/der.h"
#include "csp/csp_test_env.h"
#include "csp/gost_engine.h"
#include "support/pem.h"
#include "text/text.h"

using namespace orvane;
using namespace orvane::crypto;
using namespace orvane::keys;

namespace {

// A certificate with its key in a fresh container of the given type.
csp::CertificatePtr MakeCertificate(test::ProviderEnvironment& env, std::uint32_t type, const std::u16string& name) {
  const std::u16string path = u"\\\\.\\Reader A\\" + name;
  auto ctx = env.registry.AcquireContext(path, std::nullopt, type, csp::CRYPT_NEWKEYSET);
  // Returns null when the container cannot be created or the exchange key cannot be generated;
  // every caller asserts on the result.
  if (!ctx || !ctx->GenKey(csp::AT_KEYEXCHANGE, 0)) return nullptr;
  auto cert = std::make_shared<csp::CertificateContext>();
  cert->der = test::SelfSignedCertificate(*ctx, type);
  // The key provider info points back at the same container, provider type and key spec so the
  // signing functions can reopen it; flags start at 0, and SignHash is expected to change them.
  cert->keyProvInfo = csp::KeyProvInfo{path, std::u16string(), type, 0, csp::AT_KEYEXCHANGE};
  return cert;
}

bool VerifyWithPublicKey(const csp::CertificateContext& cert, const Bytes& hash, const Bytes& signature) {
  const unsigned char* p = cert.der.data();
  // d2i_X509 advances p past the parsed bytes; a parse failure makes the check report false
  // instead of throwing.
  ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
  if (!x) return false;
  // Verifies the raw signature over the hash with the certificate's public key, which needs the
  // engine loaded by EnsureEngine for these key types.
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(x.get()), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

}  // namespace

TEST(SignMessage, VerifiesWithOpenSslCmsForEveryGeneration) {
  test::ProviderEnvironment env;
  ASSERT_TRUE(csp::gost::EnsureEngine());
  const std::string data = "Заявка 1234: данные для подписи";
  // One certificate per provider type, each in its own container, so one run covers every
  // generation.
  const std::uint32_t types[] = {75, 80, 81};
  for (std::uint32_t type : types) {
    SCOPED_TRACE(type);
    auto cert = MakeCertificate(env, type, u"cms-" + text::FromUtf8(std::to_string(type)));
    ASSERT_TRUE(cert && !cert->der.empty());
    const auto b64 =
        SignMessage(cert.get(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), env.registry);
    ASSERT_TRUE(b64);
    const auto message = text::Base64Decode(std::string_view(*b64));
    ASSERT_TRUE(message);
    const std::string msgPath = env.WriteFile("msg-" + std::to_string(type) + ".p7", *message);
    const std::string pem = test::Pem(cert->der);
    // The certificate is written as PEM for the openssl command line, while the message stays DER.
    const std::string certPath = env.WriteFile("cert-" + std::to_string(type) + ".pem", Bytes(pem.begin(), pem.end()));
    const std::string outPath = env.dir + "/content-" + std::to_string(type);
    std::string out;
    // The self-signed certificate is both the signer certificate and the CA, and -certfile is
    // required because the message carries no certificates; -out writes the recovered content for
    // comparison.
    EXPECT_EQ(env.OpenSsl("cms -verify -inform DER -in " + msgPath + " -certfile " + certPath + " -CAfile " + certPath +
                              " -out " + outPath,
                          &out),
              0)
        << out;
    const auto content = test::ReadBinary(outPath);
    EXPECT_EQ(std::string(content.begin(), content.end()), data);
    // No certificates inside the message.
    std::string printed;
    ASSERT_EQ(env.OpenSsl("cms -cmsout -print -inform DER -in " + msgPath, &printed), 0);
    EXPECT_NE(printed.find("certificates:\n      <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << printed;
  }
  // Key generation asked once per container, signing once per certificate (the context is
  // kept with the certificate).
  EXPECT_EQ(env.pin->requests.size(), 6u);
}

TEST(SignMessage, NoKeyOrNoGostGenerationGivesNothing) {
  test::ProviderEnvironment env;
  const std::uint8_t data[] = {1, 2, 3};
  // A null certificate gives an empty result rather than an error value.
  EXPECT_FALSE(SignMessage(nullptr, data, 3, env.registry));
  auto cert = MakeCertificate(env, 80, u"no-prop");
  ASSERT_TRUE(cert);
  auto bare = std::make_shared<csp::CertificateContext>(*cert);
  // Without key provider info there is no container to open, so signing fails.
  bare->keyProvInfo.reset();
  EXPECT_FALSE(SignMessage(bare.get(), data, 3, env.registry));
  // The same bytes with an RSA signature algorithm: generation -1.
  auto rsa = std::make_shared<csp::CertificateContext>(*cert);
  const auto sigOid = *der::Oid("1.2.643.7.1.1.3.2");
  const auto rsaOid = *der::Oid("1.2.840.113549.1.1.11");
  // The test asserts the RSA encoding is one byte longer than the GOST one and that the GOST
  // identifier occurs in the certificate, before building the altered copy.
  ASSERT_EQ(sigOid.size(), rsaOid.size() - 1);
  auto it = std::search(rsa->der.begin(), rsa->der.end(), sigOid.begin(), sigOid.end());
  ASSERT_NE(it, rsa->der.end());
  EXPECT_EQ(CertificateGeneration(cert.get()), 1);
  // Rebuild the certificate with the RSA algorithm identifier.
  auto top = der::Children(*der::Read(cert->der));
  // Keeps the first and third top-level children, the to-be-signed part and the signature value,
  // and replaces the middle one, the outer signature algorithm, with a sequence holding only the
  // RSA identifier.
  rsa->der = der::Sequence({Bytes((*top)[0].whole.begin(), (*top)[0].whole.end()), der::Sequence({rsaOid}),
                            Bytes((*top)[2].whole.begin(), (*top)[2].whole.end())});
  EXPECT_EQ(CertificateGeneration(rsa.get()), -1);
  EXPECT_FALSE(SignMessage(rsa.get(), data, 3, env.registry));
  // Card removed: no context can be opened.
  env.presence->readers.clear();
  auto fresh = std::make_shared<csp::CertificateContext>(*cert);
  // Clearing readers alone is not enough, because a cached key context would still sign; resetting
  // it forces a reopen that must fail.
  fresh->keyContext.reset();
  EXPECT_FALSE(SignMessage(fresh.get(), data, 3, env.registry));
}

TEST(SignHash, ReversedSignatureVerifiesWithThePublicKey) {
  test::ProviderEnvironment env;
  ASSERT_TRUE(csp::gost::EnsureEngine());
  for (std::uint32_t type : {75u, 80u, 81u}) {
    SCOPED_TRACE(type);
    auto cert = MakeCertificate(env, type, u"hash-" + text::FromUtf8(std::to_string(type)));
    ASSERT_TRUE(cert);
    const GostGeneration gen = CertificateGeneration(cert.get());
    Bytes hash(HashLengthFor(gen));
    // Filler bytes 1, 8, 15, … so the hash is not all one value.
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto made = SignHash(cert.get(), hash, env.registry);
    ASSERT_TRUE(made) << made.Error();
    Bytes signature = *made;
    // Generation 2 signatures are 128 bytes and all others 64.
    EXPECT_EQ(signature.size(), gen == 2 ? 128u : 64u);
    EXPECT_FALSE(VerifyWithPublicKey(*cert, hash, signature)) << "provider byte order is reversed";
    std::reverse(signature.begin(), signature.end());
    EXPECT_TRUE(VerifyWithPublicKey(*cert, hash, signature));
    // After signing, the flags and the cached key context are set on the certificate, which is why
    // the first test counts one signing prompt per certificate.
    EXPECT_EQ(cert->keyProvInfo->flags, CERT_SET_KEY_CONTEXT_PROP_ID);
    EXPECT_TRUE(cert->keyContext);
  }
}

TEST(SignHash, RejectsMissingInputsAndWrongLengths) {
  test::ProviderEnvironment env;
  auto cert = MakeCertificate(env, 81, u"hash-bad");
  ASSERT_TRUE(cert);
  // Prompts from certificate creation are dropped so the later empty check counts only these
  // calls.
  env.pin->requests.clear();
  const Bytes hash(64, 0x11);
  auto error = [&](CertificateContext* certificate, std::span<const std::uint8_t> value) {
    const auto made = SignHash(certificate, value, env.registry);
    EXPECT_FALSE(made);
    // A success is reported as 0 after the failed expectation, so the caller sees 0 both for that
    // and for a failure whose code is 0.
    return made ? 0u : made.Error();
  };
  // A null certificate and an empty hash both give 0xFFFFFFFF rather than a provider code.
  EXPECT_EQ(error(nullptr, hash), 0xFFFFFFFFu);
  EXPECT_EQ(error(cert.get(), {}), 0xFFFFFFFFu);
  // A 2012-512 hash is 64 bytes: 32 is refused before anything is read.
  EXPECT_EQ(error(cert.get(), std::span(hash).first(32)), csp::NTE_BAD_LEN);
  // One byte short is refused the same way.
  EXPECT_EQ(error(cert.get(), std::span(hash).first(63)), csp::NTE_BAD_LEN);
  EXPECT_TRUE(env.pin->requests.empty());

  auto bare = std::make_shared<csp::CertificateContext>(*cert);
  bare->keyProvInfo.reset();
  // Missing key provider info fails with error code 0.
  EXPECT_EQ(error(bare.get(), hash), 0u);

  auto missing = std::make_shared<csp::CertificateContext>(*cert);
  missing->keyProvInfo->containerName = u"\\\\.\\Reader A\\nowhere";
  // A container name that does not exist yields the provider's bad keyset code.
  EXPECT_EQ(error(missing.get(), hash), csp::NTE_BAD_KEYSET);

  // Three wrong PINs: the provider's error reaches the caller.
  env.pin->answers = {std::string("x"), std::string("y"), std::string("z")};
  auto other = std::make_shared<csp::CertificateContext>(*cert);
  // Dropping the cached context makes the provider ask for the PIN again, and it is given the
  // three wrong answers.
  other->keyContext.reset();
  EXPECT_EQ(error(other.get(), hash), csp::SCARD_W_WRONG_CHV);
}

TEST(HashTables, ByGeneration) {
  // Each generation maps to a fixed hash OID and algorithm id; -1 has no OID, and its algorithm id
  // falls back to the one for generation 0.
  EXPECT_EQ(HashOidFor(0), "1.2.643.2.2.9");
  EXPECT_EQ(HashOidFor(1), "1.2.643.7.1.1.2.2");
  EXPECT_EQ(HashOidFor(2), "1.2.643.7.1.1.2.3");
  EXPECT_FALSE(HashOidFor(-1));
  EXPECT_EQ(HashAlgIdFor(0), 0x801Eu);
  EXPECT_EQ(HashAlgIdFor(1), 0x8021u);
  EXPECT_EQ(HashAlgIdFor(2), 0x8022u);
  EXPECT_EQ(HashAlgIdFor(-1), 0x801Eu);
}
