// The token provider against the peer we did not write: Debian's unmodified OpenSC module
// (opensc-pkcs11.so) over the real pcscd + vpcd, driving the virtual Rutoken ECP initialised
// by OpenSC's own pkcs15-init. Keys on the card for every CryptoPro set, requests that
// openssl verifies, the private key never readable, wrong PINs to the card's block, the
// certificates written (a 2012 one as a data object that hides nothing) and read back,
// enumeration, the operator's hash signature, a card
// pulled mid-operation, and the generation OpenSC cannot do refused without a key elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "carriers/pkcs11_probe.h"
#include "pcscd_support.h"
#include "text/text.h"
#include "token/carrier_admin.h"
#include "token/carrier_providers.h"
#include "token/gost_keys.h"
#include "token/hidden_certificates.h"
#include "token/token_session.h"
#include "token_test_env.h"

namespace orvane::token {
namespace {

using namespace std::chrono_literals;
using namespace platform::cryptoki;
using csp::GetLastError;

// The reader the tests wait for, list as present and put into container paths of the form
// \\.\reader\name.
const std::u16string kReader = u"Virtual PCD 00 00";
constexpr std::uint16_t kPort = 35963;
// The PIN set when SetUp initialises the card and used for every login, and for the pkcs11-tool
// and pkcs15-init commands.
constexpr char kPin[] = "1234";
constexpr char kModule[] = "opensc-pkcs11.so";

// Looks for the module at its x86_64 multiarch path and for pkcs15-init on the PATH; if either is
// missing, SetUp skips the test instead of failing it.
bool OpenScInstalled() {
  return std::filesystem::exists("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so") &&
         std::system("command -v pkcs15-init >/dev/null 2>&1") == 0;
}

class OpenScToken : public TokenProviderTest {
 protected:
  void SetUp() override {
    if (!test::Installed()) GTEST_SKIP() << "pcscd or the vpcd driver is not installed (pcscd, vsmartcard-vpcd)";
    if (!OpenScInstalled()) GTEST_SKIP() << "OpenSC is not installed (opensc, opensc-pkcs11)";
    // With SIGPIPE ignored, a write to a pipe or socket whose other end has closed returns an
    // error instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    // An exclusive flock on this shared file serialises test processes that start and drive the
    // same pcscd and vpcd. The lock is held until TearDown closes the descriptor, and if open
    // fails the test runs without it.
    lock_ = open("/tmp/orvane-pcscd-vpcd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    ASSERT_EQ(test::RunScript("start"), 0);
    // Created only after the lock and the start script, with the label and serial the virtual card
    // reports.
    card_ = std::make_unique<test::VirtualToken>("rutoken-ecp", kPort,
                                                 std::vector<std::string>{"--label", "Peer", "--serial", "5550123"});
    ASSERT_TRUE(card_->started());
    ASSERT_TRUE(test::WaitForKnownCard(*card_, kReader)) << "the virtual card did not come up in the vpcd reader";
    // The script's output goes to init.log in the test's folder, so a failure can print it.
    const std::string init = std::string(ORVANE_SOURCE_DIR "/scripts/rutoken-ecp-init --reader '") +
                             text::ToUtf8(kReader) + "' --pin " + kPin + " --label Peer >" + env_.dir +
                             "/init.log 2>&1";
    bool initialised = false;
    // Up to 30 attempts 300 ms apart, about 9 s in all; the first success ends the loop.
    for (int attempt = 0; attempt < 30 && !initialised; ++attempt) {
      initialised = std::system(init.c_str()) == 0;
      if (!initialised) std::this_thread::sleep_for(300ms);
    }
    if (!initialised) {
      std::ifstream in(env_.dir + "/init.log");
      const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // FAIL returns from SetUp, so the presence list, the PIN and Start below are never set up
      // for a card that was not initialised.
      FAIL() << "pkcs15-init did not initialise the virtual card:\n" << log;
    }
    // The presence and PIN sources are filled before Start registers the module.
    env_.presence->readers = {kReader};
    env_.pin->fallback = kPin;
    Start();
  }
  void TearDown() override {
    TokenProviderTest::TearDown();
    card_.reset();
    if (lock_ >= 0) close(lock_);
  }

  // Registers only the OpenSC module; tests call it again to get a registry that keeps nothing of
  // an earlier run.
  void Start() { Register({}, {kModule}); }
  keys::KeyRequestResult MakeRequest(csp::GostGeneration generation, const std::u16string& name) {
    // Every request has the same subject, a Cyrillic common name and RU, so only the generation
    // and the container name vary.
    return TokenProviderTest::MakeRequest(generation, name, kReader, u"2.5.4.3=\"Абонент на карте\",2.5.4.6=RU");
  }
  // Empty while the reader has no card the provider can use, which the card-pull test polls for.
  std::optional<TokenSlot> Token() { return tokens_->Find(kReader); }

  std::unique_ptr<test::VirtualToken> card_;
  int lock_ = -1;
};

TEST_F(OpenScToken, RequestsAreSignedByKeysMadeOnTheCardThatNeverLeaveIt) {
  // Container names carry the generation's number, as the enumeration at the end expects.
  for (const auto generation : {csp::kGost2012_256, csp::kGost2001}) {
    const auto made = MakeRequest(generation, u"TVK-peer-" + text::FromUtf8(std::to_string(generation)));
    ASSERT_TRUE(made.Ok()) << "generation " << generation << std::hex << " error 0x" << made.Error();
    EXPECT_TRUE(RequestVerifies(*made)) << "generation " << generation;
  }
  EXPECT_TRUE(SoftwareStoreEmpty());

  // On the card: the private keys are there, their value is not to be had.
  const auto token = Token();
  ASSERT_TRUE(token);
  const auto opened = TokenSession::Open(*token, false);
  ASSERT_TRUE(opened) << std::hex << opened.Error();
  TokenSession& session = **opened;
  ASSERT_EQ(session.Login(std::string(kPin)), CKR_OK);
  const auto keys = session.Find({UlongAttribute(CKA_CLASS, CKO_PRIVATE_KEY)});
  ASSERT_TRUE(keys);
  // Exactly two private keys: one for each request above.
  ASSERT_EQ(keys->size(), 2u);
  for (const auto key : *keys) {
    const auto value = session.Attribute(key, CKA_VALUE);
    ASSERT_FALSE(value);
    // Either error means the value is withheld: the key is sensitive, or the module does not offer
    // that attribute.
    EXPECT_TRUE(value.Error() == CKR_ATTRIBUTE_SENSITIVE || value.Error() == CKR_ATTRIBUTE_TYPE_INVALID)
        << std::hex << "CKA_VALUE answered 0x" << value.Error();
  }
  // Nor are they enumerated twice or with other names.
  auto verify =
      registry_.AcquireContext(std::nullopt, std::nullopt, csp::kProvCryptoPro2012_256, csp::CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(verify);
  std::vector<std::string> names;
  Bytes name;
  // CRYPT_FIRST on the first call and 0 afterwards walks the list until GetProvParam returns
  // false.
  for (std::uint32_t f = csp::CRYPT_FIRST; verify->GetProvParam(csp::PP_ENUMCONTAINERS, name, f); f = 0)
    names.emplace_back(name.begin(), name.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TVK-peer-1", "TVK-peer-0"}));
}

TEST_F(OpenScToken, EveryCryptoProSetGivesAPublicKeyThatVerifiesTheCardsSignatures) {
  const auto token = Token();
  ASSERT_TRUE(token);
  const auto opened = TokenSession::Open(*token, true);
  ASSERT_TRUE(opened) << std::hex << opened.Error();
  TokenSession& session = **opened;
  ASSERT_EQ(session.Login(std::string(kPin)), CKR_OK);
  int n = 0;
  // Three parameter-set OIDs, each getting its own pair through a direct C_GenerateKeyPair call
  // rather than through a request.
  for (const char* set : {"1.2.643.2.2.35.1", "1.2.643.2.2.35.2", "1.2.643.2.2.35.3"}) {
    const Bytes params = *OidTlv(set);
    // A separate CKA_ID per set (42 01, 42 02, 42 03), so each pair is one public key and one
    // private key that share an id.
    const Bytes id = {0x42, static_cast<std::uint8_t>(++n)};
    const std::string label = std::string("set-") + set;
    const CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE type = CKK_GOSTR3410;
    const CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> publicTemplate = {
        UlongAttribute(CKA_CLASS, pub), UlongAttribute(CKA_KEY_TYPE, type),
        BoolAttribute(CKA_TOKEN, yes),  TextAttribute(CKA_LABEL, label),
        BytesAttribute(CKA_ID, id),     BytesAttribute(CKA_GOSTR3410_PARAMS, params)};
    std::vector<CK_ATTRIBUTE> privateTemplate = {UlongAttribute(CKA_CLASS, priv),
                                                 UlongAttribute(CKA_KEY_TYPE, type),
                                                 BoolAttribute(CKA_TOKEN, yes),
                                                 BoolAttribute(CKA_PRIVATE, yes),
                                                 TextAttribute(CKA_LABEL, label),
                                                 BytesAttribute(CKA_ID, id),
                                                 BytesAttribute(CKA_GOSTR3410_PARAMS, params)};
    // The mechanism has no parameter: the curve comes from CKA_GOSTR3410_PARAMS in both templates.
    CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(session.F().C_GenerateKeyPair(session.Handle(), &mechanism, publicTemplate.data(),
                                            static_cast<CK_ULONG>(publicTemplate.size()), privateTemplate.data(),
                                            static_cast<CK_ULONG>(privateTemplate.size()), &publicKey, &privateKey),
              CKR_OK)
        << set;
    const auto raw = session.Attribute(publicKey, CKA_VALUE);
    ASSERT_TRUE(raw) << set;
    // 66 bytes are the two-byte prefix 04 40 followed by 64 bytes of X and Y, which
    // PublicValueFrom turns into the bare value.
    EXPECT_EQ(raw->size(), 66u) << "OpenSC gives the public value as 04 40 X Y";
    const auto value = PublicValueFrom(*raw, Algorithm::Gost2012_256);
    ASSERT_TRUE(value) << set;
    // The key info is built under the 2012 256-bit algorithm with each set's OID, and the same
    // algorithm gives the digest below.
    const auto spki = BuildSpki(Algorithm::Gost2012_256, set, *value);
    ASSERT_TRUE(spki);
    const Bytes data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const auto digest = Digest(Algorithm::Gost2012_256, data);
    ASSERT_TRUE(digest);
    CK_MECHANISM sign{CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(session.F().C_SignInit(session.Handle(), &sign, privateKey), CKR_OK);
    // 64 bytes is the signature size for a 256-bit key, and length tells C_Sign how much room
    // there is.
    Bytes signature(64);
    CK_ULONG length = 64;
    Bytes input = *digest;
    // The digest is 32 bytes, which is the input length passed here.
    ASSERT_EQ(session.F().C_Sign(session.Handle(), input.data(), 32, signature.data(), &length), CKR_OK);
    // The module's layout is the X.509 one as it stands.
    EXPECT_EQ(X509Signature(*spki, *digest, signature), signature) << set;
  }
}

TEST_F(OpenScToken, TheGenerationOpenScCannotDoIsRefusedAndNoKeyIsMadeElsewhere) {
  // A 512-bit key is refused before any PIN is asked for, which the empty list of PIN requests
  // below checks.
  const auto made = MakeRequest(csp::kGost2012_512, u"TVK-512");
  EXPECT_FALSE(made.Ok());
  EXPECT_EQ(made.Error(), csp::SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_TRUE(SoftwareStoreEmpty());
  EXPECT_TRUE(env_.pin->requests.empty());
}

TEST_F(OpenScToken, WrongPinsAreCountedByTheCardUntilItBlocks) {
  // A wrong PIN in every round; each request's login uses up one of the card's tries.
  env_.pin->fallback = std::string("0000");
  std::vector<csp::PinRequest> seen;
  std::uint32_t last = 0;
  // At most six rounds, stopping at the first blocked answer; every earlier round must report a
  // wrong PIN.
  for (int round = 0; round < 6 && last != csp::SCARD_W_CHV_BLOCKED; ++round) {
    const auto made = MakeRequest(csp::kGost2012_256, u"TVK-wrong-" + text::FromUtf8(std::to_string(round)));
    ASSERT_FALSE(made.Ok());
    last = made.Error();
    EXPECT_TRUE(last == csp::SCARD_W_WRONG_CHV || last == csp::SCARD_W_CHV_BLOCKED) << std::hex << last;
  }
  EXPECT_EQ(last, csp::SCARD_W_CHV_BLOCKED);
  // Once blocked the right PIN does not help, and nothing was made anywhere.
  env_.pin->fallback = kPin;
  // The correct PIN after the block still fails with the blocked error.
  const auto made = MakeRequest(csp::kGost2012_256, u"TVK-after-block");
  EXPECT_FALSE(made.Ok());
  EXPECT_EQ(made.Error(), csp::SCARD_W_CHV_BLOCKED);
  EXPECT_TRUE(SoftwareStoreEmpty());
  bool warned = false;
  // At least one PIN request must carry a warning, which is how the card's count of remaining
  // tries reaches the user.
  for (const auto& request : env_.pin->requests) warned |= request.warning != csp::PinWarning::None;
  EXPECT_TRUE(warned) << "the card's counter never showed in a PIN request";
}

// What OpenSC's own tool lists of the card's objects.
std::string OpenScObjects(const std::string& dir) {
  // The listing goes to objects.txt and is read back; if pkcs11-tool fails the result is empty, so
  // both counts below come out as zero.
  const std::string out = dir + "/objects.txt";
  const std::string command = "pkcs11-tool --module /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so --login --pin " +
                              std::string(kPin) + " -O >" + out + " 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one character after each hit, so overlapping matches count: aa in aaa
  // gives 2.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(OpenScToken, CertificatesOfEveryKeyAreKeptWithoutHidingOthersAndHashesAreSigned) {
  // A 2001 certificate before and after a 2012 one: OpenSC would hide the later certificate
  // objects behind a 2012 certificate object, so that one is kept as a data object.
  const std::vector<csp::GostGeneration> generations = {csp::kGost2001, csp::kGost2012_256, csp::kGost2001};
  std::vector<Bytes> certificates;
  for (std::size_t i = 0; i < generations.size(); ++i) {
    const auto generation = generations[i];
    const auto name = u"TVK-cert-" + text::FromUtf8(std::to_string(i));
    ASSERT_TRUE(MakeRequest(generation, name).Ok());
    // The provider type follows the generation, so each container is opened by the provider for
    // its own algorithm.
    const std::uint32_t type = static_cast<std::uint32_t>(csp::ProviderTypeFor(csp::kKindCryptoPro, generation));
    // The full path \\.\reader\container points the provider at this reader.
    auto context = registry_.AcquireContext(u"\\\\.\\" + kReader + u"\\" + name, std::nullopt, type, 0);
    ASSERT_TRUE(context) << std::hex << GetLastError();
    const auto certificate = test::SelfSignedCertificate(*context, type);
    ASSERT_FALSE(certificate.empty());
    // Storing the certificate is where a 2012 one goes into a data object instead of a certificate
    // object.
    ASSERT_TRUE(context->SetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_CERTIFICATE, certificate))
        << "generation " << generation << std::hex << " error 0x" << GetLastError();
    certificates.push_back(certificate);

    // The operator's signature of a document hash, reversed as the platform's provider does.
    const auto hashAlg = generation == csp::kGost2001 ? csp::CALG_GR3411 : csp::CALG_GR3411_2012_256;
    // The hash is 32 bytes of 0x3C, and spki is filled with the exported public key info below.
    Bytes hash(32, 0x3C), signature, spki;
    ASSERT_TRUE(context->SignHash(csp::AT_KEYEXCHANGE, hashAlg, hash, signature)) << std::hex << GetLastError();
    ASSERT_TRUE(context->ExportPublicKeyInfo(csp::AT_KEYEXCHANGE, spki));
    // The signature is reversed before it is compared with the X.509 check.
    const Bytes x509(signature.rbegin(), signature.rend());
    EXPECT_EQ(X509Signature(spki, hash, x509), x509);
  }

  // OpenSC's own tool still lists both 2001 certificates and the data object.
  const std::string objects = OpenScObjects(env_.dir);
  // Two certificate objects for the 2001 keys, and one data object labelled orvane certificate for
  // the 2012 key.
  EXPECT_EQ(Occurrences(objects, "Certificate Object"), 2u) << objects;
  EXPECT_EQ(Occurrences(objects, "orvane certificate"), 1u) << objects;

  // A program started afresh (another registry, nothing of the first run) finds every
  // certificate on the card, the 2012 one included.
  Start();
  for (std::size_t i = 0; i < generations.size(); ++i) {
    const std::uint32_t type = static_cast<std::uint32_t>(csp::ProviderTypeFor(csp::kKindCryptoPro, generations[i]));
    auto again = registry_.AcquireContext(u"TVK-cert-" + text::FromUtf8(std::to_string(i)), std::nullopt, type, 0);
    ASSERT_TRUE(again);
    Bytes stored;
    ASSERT_TRUE(again->GetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_CERTIFICATE, stored)) << std::hex << GetLastError();
    EXPECT_EQ(stored, certificates[i]);
  }
}

TEST_F(OpenScToken, AFullCarrierSaysSoAndRemovingChosenContainersMakesRoom) {
  // Left-over pairs until the card takes no more (OpenSC runs out of key files).
  int made = 0;
  keys::KeyRequestResult last = MakeRequest(csp::kGost2012_256, u"TVK-fill-0");
  // The cap of 200 ends the loop even if the card never fills. made counts successes: if
  // TVK-fill-0 to TVK-fill-4 succeed and TVK-fill-5 fails, made is 5.
  while (last.Ok() && made < 200) {
    ++made;
    last = MakeRequest(csp::kGost2012_256, u"TVK-fill-" + text::FromUtf8(std::to_string(made)));
  }
  ASSERT_GT(made, 0);
  ASSERT_FALSE(last.Ok());
  // The failure must say the carrier is full, with no key put anywhere else.
  EXPECT_EQ(last.Error(), csp::kErrorCarrierFull) << std::hex << last.Error();
  EXPECT_TRUE(SoftwareStoreEmpty());

  // The user removes two containers of their choice; nothing else goes, and there is room.
  CarrierAdmin admin(tokens_, env_.pin, kReader);
  const auto listed = admin.List(nullptr);
  ASSERT_TRUE(listed) << std::hex << listed.Error();
  // Each successful request left one container, so the list holds exactly made of them.
  ASSERT_EQ(listed->size(), static_cast<std::size_t>(made));
  std::vector<TokenContainer> chosen;
  for (const auto& c : *listed) {
    // Only the two oldest containers are chosen; the rest must survive the removal.
    if (c.name == u"TVK-fill-0" || c.name == u"TVK-fill-1") chosen.push_back(c);
  }
  ASSERT_EQ(chosen.size(), 2u);
  const auto after = admin.Remove(chosen);
  ASSERT_TRUE(after) << std::hex << after.Error();
  // Only the chosen two are gone, and the request after them finds room.
  EXPECT_EQ(after->size(), static_cast<std::size_t>(made - 2));
  const auto again = MakeRequest(csp::kGost2012_256, u"TVK-after-cleanup");
  EXPECT_TRUE(again.Ok()) << std::hex << again.Error();
}

TEST_F(OpenScToken, ACardWithCertificatesOpenScHidesIsRecognisedAndRepairedWithItsTools) {
  // What an earlier program did: a 2012 certificate object written through OpenSC, then a
  // 2001 one; the module shows neither.
  const std::string dir = env_.dir;
  // Two self-signed certificates made with openssl, a 2012 one with id 12 and then a 2001 one with
  // id 01, written through pkcs11-tool.
  for (const auto& [name, algorithm] : {std::pair{"c12", "gost2012_256"}, std::pair{"c01", "gost2001"}}) {
    ASSERT_EQ(env_.OpenSsl("req -x509 -newkey " + std::string(algorithm) + " -pkeyopt paramset:A -nodes -keyout " +
                           dir + "/" + name + ".key -outform DER -out " + dir + "/" + name + ".der -subj /CN=" + name +
                           " -days 10"),
              0);
    const std::string write = "pkcs11-tool --module /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so --login --pin " +
                              std::string(kPin) + " --write-object " + dir + "/" + name + ".der --type cert --id " +
                              (name == std::string("c12") ? "12" : "01") + " --label " + name + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(write.c_str()), 0);
  }
  auto token = Token();
  ASSERT_TRUE(token);
  // Both certificates are reported, the 2012 one first, by label and id.
  auto hidden = HiddenCertificates(*token);
  ASSERT_TRUE(hidden);
  ASSERT_EQ(hidden->size(), 2u);
  EXPECT_EQ((*hidden)[0].label, "c12");
  EXPECT_EQ((*hidden)[1].id, "01");
  bool reported = false;
  // The survey of every module's slots must show the same two certificates for some slot.
  for (const auto& module : tokens_->Survey()) {
    for (const auto& slot : module.slotList) reported = reported || slot.hiddenCertificates.size() == 2;
  }
  EXPECT_TRUE(reported);

  // The repair docs/carriers.md gives: the 2012 certificate deleted with OpenSC's own tool.
  const std::string repair = "pkcs15-init --reader '" + text::ToUtf8(kReader) +
                             "' --delete-objects cert --id 12 --auth-id 02 --pin " + kPin + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(repair.c_str()), 0);
  // Registering again makes the check below see the card as it is after the repair.
  Start();
  token = Token();
  ASSERT_TRUE(token);
  hidden = HiddenCertificates(*token);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->empty());
}

TEST_F(OpenScToken, ACardPulledMidOperationEndsAsRemovedAndLeavesNoContainer) {
  // CRYPT_NEWKEYSET creates a container, so the key generation below is the first write to the
  // card.
  auto context = registry_.AcquireContext(u"\\\\.\\" + kReader + u"\\TVK-pulled", std::nullopt,
                                          csp::kProvCryptoPro2012_256, csp::CRYPT_NEWKEYSET);
  ASSERT_TRUE(context) << std::hex << GetLastError();
  Bytes info;
  ASSERT_TRUE(context->GetProvParam(csp::kPPAuthInfo, info));  // the PIN is checked by the card
  // The card is pulled after the PIN step and before generation, and the 1.5 s wait gives the
  // removal time to show.
  card_->Remove();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(context->GenKey(csp::AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), csp::SCARD_W_REMOVED_CARD);

  card_->Insert();
  bool back = false;
  // Polls up to 50 times, 200 ms apart (about 10 s), until the reader has a usable card again.
  for (int i = 0; i < 50 && !back; ++i) {
    std::this_thread::sleep_for(200ms);
    back = Token().has_value();
  }
  ASSERT_TRUE(back);
  // Nothing of the interrupted generation is on the card or anywhere else.
  EXPECT_FALSE(registry_.AcquireContext(u"TVK-pulled", std::nullopt, csp::kProvCryptoPro2012_256, 0));
  EXPECT_TRUE(SoftwareStoreEmpty());
}

}  // namespace
}  // namespace orvane::token
