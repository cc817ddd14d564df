// The token provider against a module that behaves like a GOST token vendor's (the test
// double of tests/token/p11vendor): 2012-512 keys, the sign-with-Streebog mechanisms, the
// refusal of hash parameters, PIN counters, PIN pads, a certificate the module accepts and
// does not show, a card pulled mid-operation, and carriers the module does not serve.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/text.h"
#include "token/carrier_providers.h"
#include "token/gost_keys.h"
#include "token_test_env.h"

namespace orvane::token {
namespace {

using csp::GetLastError;

constexpr const char* kPin = "12345678";

class VendorToken : public TokenProviderTest {
 protected:
  void SetUp() override {
    state_ = env_.dir + "/p11";
    std::filesystem::create_directories(state_);
    ::setenv("ORVANE_TEST_P11_VENDOR", state_.c_str(), 1);
    ::setenv("ORVANE_TEST_P11_VENDOR_LOG", (state_ + "/log").c_str(), 1);
  }
  void TearDown() override {
    TokenProviderTest::TearDown();
    ::unsetenv("ORVANE_TEST_P11_VENDOR");
    ::unsetenv("ORVANE_TEST_P11_VENDOR_LOG");
  }

  // Writes the module's configuration (a token in "Reader A" unless the lines name another
  // slot) and registers the providers over a fresh module load.
  void Start(const std::string& lines = {}) {
    std::ofstream(state_ + "/config") << lines << (lines.find("slot=") == std::string::npos ? "slot=Reader A\n" : "")
                                      << "serial=0A0B0C0D\nlabel=Vendor token\n";
    Register(ORVANE_TEST_P11_VENDOR_DIR, {"librtpkcs11ecp.so"});
  }

  std::string Log() const {
    std::ifstream in(state_ + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  keys::KeyRequestResult MakeRequest(csp::GostGeneration generation, const std::u16string& name = u"TVK-test",
                                     const std::u16string& reader = u"Reader A") {
    return TokenProviderTest::MakeRequest(generation, name, reader);
  }
  std::unique_ptr<csp::CryptContext> Open(std::uint32_t type, const std::u16string& container,
                                          std::uint32_t flags = 0) {
    return registry_.AcquireContext(container, std::nullopt, type, flags);
  }
  std::string state_;
};

TEST_F(VendorToken, KeysOfEveryGenerationAreMadeOnTheCardAndSignVerifiableRequests) {
  Start();
  env_.pin->fallback = kPin;
  for (const auto generation : {csp::kGost2012_512, csp::kGost2012_256, csp::kGost2001}) {
    const auto name = u"TVK-gen-" + text::FromUtf8(std::to_string(generation));
    const auto made = MakeRequest(generation, name);
    ASSERT_TRUE(made.Ok()) << "generation " << generation << std::hex << " error 0x" << made.Error();
    EXPECT_TRUE(RequestVerifies(*made)) << "generation " << generation;
  }
  const std::string log = Log();
  // 512: the vendor key-pair mechanism and the signature with Streebog-512 over the data.
  EXPECT_EQ(Count(log, "mechanism=0xd4321005 params=1.2.643.7.1.2.1.2.1 hash=1.2.643.7.1.1.2.3 public="), 1) << log;
  EXPECT_EQ(Count(log, "mechanism=0xd4321009 data="), 1) << log;
  EXPECT_GE(Count(log, "C_Sign session="), 3);
  // The key is the card's alone: nothing went to the software store.
  EXPECT_TRUE(SoftwareStoreEmpty());
  // Every session opened was closed again.
  EXPECT_EQ(Count(log, "C_OpenSession "), Count(log, "C_CloseSession "));
}

TEST_F(VendorToken, WithoutSignWithStreebogTheHashIsComputedHereAndSignedRaw) {
  Start("mechanisms=1200,1201,D4321005,D4321006\npublic_value=66\n");
  env_.pin->fallback = kPin;
  const auto made256 = MakeRequest(csp::kGost2012_256, u"TVK-raw-256");
  ASSERT_TRUE(made256.Ok()) << std::hex << made256.Error();
  EXPECT_TRUE(RequestVerifies(*made256));
  const auto made512 = MakeRequest(csp::kGost2012_512, u"TVK-raw-512");
  ASSERT_TRUE(made512.Ok()) << std::hex << made512.Error();
  EXPECT_TRUE(RequestVerifies(*made512));
  const std::string log = Log();
  EXPECT_NE(log.find("mechanism=0x1201 data=32"), std::string::npos) << log;
  EXPECT_NE(log.find("mechanism=0xd4321006 data=64"), std::string::npos) << log;
}

TEST_F(VendorToken, RefusedHashParametersAreLeftOutOnceAndTheKeyIsStillMade) {
  Start("refuse_hash_params=1\n");
  env_.pin->fallback = kPin;
  const auto made = MakeRequest(csp::kGost2012_256);
  ASSERT_TRUE(made.Ok()) << std::hex << made.Error();
  EXPECT_TRUE(RequestVerifies(*made));
  const std::string log = Log();
  EXPECT_EQ(Count(log, "params=1.2.643.2.2.35.1 hash=1.2.643.7.1.1.2.2 rv=0x13"), 1) << log;
  EXPECT_EQ(Count(log, "params=1.2.643.2.2.35.1 hash=- public="), 1) << log;
}

TEST_F(VendorToken, AGenerationTheModuleCannotDoIsRefusedWithoutAKeyAnywhere) {
  Start("mechanisms=1200,1201\n");
  env_.pin->fallback = kPin;
  const auto made = MakeRequest(csp::kGost2012_512);
  EXPECT_FALSE(made.Ok());
  EXPECT_EQ(made.Error(), csp::SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_TRUE(SoftwareStoreEmpty());
  EXPECT_EQ(Count(Log(), "C_GenerateKeyPair"), 0);
  EXPECT_TRUE(env_.pin->requests.empty());  // refused before any PIN was asked
}

TEST_F(VendorToken, WrongPinsWarnFromTheCardsCounterAndEndInTheBlock) {
  Start("max_tries=3\n");
  env_.pin->answers = {std::string("1111"), std::string("2222"), std::string("3333")};
  const auto made = MakeRequest(csp::kGost2012_256);
  EXPECT_FALSE(made.Ok());
  EXPECT_EQ(made.Error(), csp::SCARD_W_CHV_BLOCKED);
  ASSERT_EQ(env_.pin->requests.size(), 3u);
  EXPECT_EQ(env_.pin->requests[0].warning, csp::PinWarning::None);
  EXPECT_EQ(env_.pin->requests[1].warning, csp::PinWarning::FewTriesLeft);
  EXPECT_EQ(env_.pin->requests[2].warning, csp::PinWarning::LastTry);
  EXPECT_EQ(env_.pin->requests[1].attempt, 2);

  // The block holds for the next run, which asks nothing.
  Start("max_tries=3\n");
  env_.pin->requests.clear();
  env_.pin->fallback = kPin;
  EXPECT_FALSE(MakeRequest(csp::kGost2012_256, u"TVK-after").Ok());
  EXPECT_TRUE(env_.pin->requests.empty());
  EXPECT_TRUE(SoftwareStoreEmpty());
}

TEST_F(VendorToken, TheRightPinAfterAWrongOneServesTheWholeContext) {
  Start();
  env_.pin->answers = {std::string("0000"), std::string(kPin)};
  env_.pin->fallback = std::nullopt;
  const auto made = MakeRequest(csp::kGost2012_256);
  ASSERT_TRUE(made.Ok()) << std::hex << made.Error();
  EXPECT_EQ(env_.pin->requests.size(), 2u);
  // One login per entry: the session the right PIN was verified in served the generation and
  // the signature, and the PIN was not sent again.
  EXPECT_EQ(Count(Log(), "C_Login session="), 2);
}

TEST_F(VendorToken, EntriesOneAtATimeCountOnAndACancelAfterAWrongPinIsTheWrongPin) {
  Start();
  auto context = Open(csp::kProvCryptoPro2012_256, u"\\\\.\\Reader A\\TVK-one", csp::CRYPT_NEWKEYSET);
  ASSERT_TRUE(context);
  env_.pin->answers = {std::string("1111"), std::nullopt};
  EXPECT_FALSE(context->SetProvParam(csp::kPPAuthenticate, {}));
  EXPECT_EQ(GetLastError(), csp::SCARD_W_WRONG_CHV);
  EXPECT_FALSE(context->SetProvParam(csp::kPPAuthenticate, {}));
  EXPECT_EQ(GetLastError(), csp::SCARD_W_WRONG_CHV);  // cancelled, but after a wrong PIN
  ASSERT_EQ(env_.pin->requests.size(), 2u);
  EXPECT_EQ(env_.pin->requests[1].attempt, 2);  // a prompt told once sees the second entry as such
  env_.pin->answers = {std::string(kPin)};
  EXPECT_TRUE(context->SetProvParam(csp::kPPAuthenticate, {}));
  EXPECT_TRUE(context->GenKey(csp::AT_KEYEXCHANGE, 0));
  // Forms name the carrier and its module as what holds the key.
  Bytes place;
  ASSERT_TRUE(context->GetProvParam(csp::kPPKeyPlace, place, 0));
  const std::string placeText(place.begin(), place.end());
  EXPECT_TRUE(placeText.starts_with("ключевой носитель ")) << placeText;
  EXPECT_NE(placeText.find(", модуль PKCS#11 "), std::string::npos) << placeText;

  auto fresh = Open(csp::kProvCryptoPro2012_256, u"\\\\.\\Reader A\\TVK-two", csp::CRYPT_NEWKEYSET);
  ASSERT_TRUE(fresh);
  env_.pin->answers = {std::nullopt};
  EXPECT_FALSE(fresh->SetProvParam(csp::kPPAuthenticate, {}));
  EXPECT_EQ(GetLastError(), csp::SCARD_W_CANCELLED_BY_USER);
}

TEST_F(VendorToken, APinPadAsksNothingOnScreenAndItsCancelEndsTheRequest) {
  Start("protected_path=1\n");
  env_.pin->fallback = std::nullopt;
  const auto made = MakeRequest(csp::kGost2012_256);
  ASSERT_TRUE(made.Ok()) << std::hex << made.Error();
  EXPECT_TRUE(env_.pin->requests.empty());
  EXPECT_NE(Log().find("pin=null"), std::string::npos);

  Start("protected_path=1\npinpad=cancel\n");
  const auto cancelled = MakeRequest(csp::kGost2012_256, u"TVK-cancel");
  EXPECT_FALSE(cancelled.Ok());
  EXPECT_EQ(cancelled.Error(), csp::SCARD_W_CANCELLED_BY_USER);
}

TEST_F(VendorToken, ACardPulledDuringGenerationEndsAsRemovedWithNothingLeft) {
  // C_Login (PIN check, in the session the generation then uses), then the generation pulls it.
  Start("remove_after=2\n");
  env_.pin->fallback = kPin;
  const auto made = MakeRequest(csp::kGost2012_256);
  EXPECT_FALSE(made.Ok());
  EXPECT_EQ(made.Error(), csp::SCARD_W_REMOVED_CARD);
  EXPECT_TRUE(SoftwareStoreEmpty());
  const std::string log = Log();
  EXPECT_EQ(Count(log, "C_OpenSession "), Count(log, "C_CloseSession "));
  Start();
  auto verify = Open(csp::kProvCryptoPro2012_256, u"", csp::CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(verify);
  Bytes name;
  EXPECT_FALSE(verify->GetProvParam(csp::PP_ENUMCONTAINERS, name, csp::CRYPT_FIRST));
}

TEST_F(VendorToken, ContainersAreFoundAgainSignHashAndKeepTheirCertificate) {
  Start();
  env_.pin->fallback = kPin;
  ASSERT_TRUE(MakeRequest(csp::kGost2012_256, u"TVK-Again").Ok());

  // A new run: enumerated (fully qualified), opened by a bare name in another letter case.
  Start();
  auto verify = Open(csp::kProvCryptoPro2012_256, u"", csp::CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(verify);
  Bytes name;
  ASSERT_TRUE(verify->GetProvParam(csp::PP_ENUMCONTAINERS, name, csp::CRYPT_FIRST | csp::CRYPT_FQCN));
  EXPECT_EQ(std::string(name.begin(), name.end()), "\\\\.\\Reader A\\TVK-Again");
  auto context = Open(csp::kProvCryptoPro2012_256, u"tvk-again");
  ASSERT_TRUE(context) << std::hex << GetLastError();
  EXPECT_EQ(csp::GetProvParamText(*context, csp::PP_UNIQUE_CONTAINER), "\\\\.\\Reader A\\TVK-Again");
  Bytes permissions;
  ASSERT_TRUE(context->GetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_PERMISSIONS, permissions));
  EXPECT_EQ(permissions[0] & csp::CRYPT_EXPORT, 0);
  Bytes pkcs8;
  EXPECT_FALSE(context->ExportPrivateKey(csp::AT_KEYEXCHANGE, pkcs8));
  EXPECT_EQ(GetLastError(), csp::NTE_BAD_KEY_STATE);

  // A hash signature comes reversed (the platform's order) and verifies once turned back.
  Bytes hash(32, 0x5A), signature, spki;
  ASSERT_TRUE(context->SignHash(csp::AT_KEYEXCHANGE, csp::CALG_GR3411_2012_256, hash, signature));
  ASSERT_TRUE(context->ExportPublicKeyInfo(csp::AT_KEYEXCHANGE, spki));
  Bytes x509(signature.rbegin(), signature.rend());
  EXPECT_EQ(X509Signature(spki, hash, x509), x509);
  EXPECT_FALSE(context->SignHash(csp::AT_KEYEXCHANGE, csp::CALG_GR3411_2012_256, Bytes(31, 1), signature));
  EXPECT_EQ(GetLastError(), csp::NTE_BAD_HASH);

  // The certificate of the key is written, read back and found by a later context.
  const auto certificate = test::SelfSignedCertificate(*context, csp::kProvCryptoPro2012_256);
  ASSERT_FALSE(certificate.empty());
  ASSERT_TRUE(context->SetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_CERTIFICATE, certificate))
      << std::hex << GetLastError();
  auto again = Open(csp::kProvCryptoPro2012_256, u"\\\\.\\Reader A\\TVK-Again");
  ASSERT_TRUE(again);
  Bytes stored;
  ASSERT_TRUE(again->GetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_CERTIFICATE, stored));
  EXPECT_EQ(stored, certificate);
  EXPECT_EQ(env_.pin->requests.size(), 2u);  // one per context that needed the key
}

TEST_F(VendorToken, ACertificateTheModuleDoesNotShowAgainIsNotTakenForWritten) {
  Start("hide_certificates=1\n");
  env_.pin->fallback = kPin;
  ASSERT_TRUE(MakeRequest(csp::kGost2012_256, u"TVK-hidden").Ok());
  auto context = Open(csp::kProvCryptoPro2012_256, u"TVK-hidden");
  ASSERT_TRUE(context);
  const auto certificate = test::SelfSignedCertificate(*context, csp::kProvCryptoPro2012_256);
  ASSERT_FALSE(certificate.empty());
  EXPECT_FALSE(context->SetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_CERTIFICATE, certificate));
  EXPECT_EQ(GetLastError(), csp::SCARD_E_CERTIFICATE_UNAVAILABLE);
  EXPECT_NE(Log().find("C_CreateObject session="), std::string::npos);
}

TEST_F(VendorToken, CarriersWithoutTheModulesTokenKeepTheSoftwareStore) {
  Start();
  env_.pin->fallback = "1234";
  // "Reader B" has no slot in the module: its container is a software one.
  const auto made = MakeRequest(csp::kGost2012_256, u"TVK-soft", u"Reader B");
  ASSERT_TRUE(made.Ok()) << std::hex << made.Error();
  EXPECT_FALSE(SoftwareStoreEmpty());
  EXPECT_EQ(Count(Log(), "C_GenerateKeyPair"), 0);
  // An existing container is never overwritten, on the token either.
  env_.pin->fallback = kPin;
  ASSERT_TRUE(MakeRequest(csp::kGost2012_256, u"TVK-once").Ok());
  EXPECT_FALSE(Open(csp::kProvCryptoPro2012_256, u"\\\\.\\Reader A\\TVK-ONCE", csp::CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), csp::NTE_EXISTS);
}

}  // namespace
}  // namespace orvane::token
