/*
 * Tests the software providers end to end over the temporary data folder of ProviderEnvironment.
 * They cover registration order and names, opening contexts by name or type, key generation for
 * all three generations, and containers on present and removed carriers. They also cover PIN entry
 * with its attempt counts and carrier-wide blocking, sealed storage and file permissions,
 * certificate storage, hashing and signing checks, and the error codes and detail texts for
 * storage faults. The presence and PIN doubles are changed mid-test to simulate pulling a carrier
 * or answering a prompt. Most checks read GetLastError right after the failing call, so no other
 * provider call may come between the two.
 */
#include "csp/software_provider.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "csp/container_store.h"
#include "csp/csp_test_env.h"
#include "csp/gost_engine.h"
#include "csp/messages.h"
#include "csp/storage_fault.h"
#include "support/tls_test_server.h"
#include "text/text.h"

using namespace orvane;
using namespace orvane::csp;
using orvane::test::ProviderEnvironment;

namespace {

// Uses a separate registry with an empty environment, which is enough for enumeration. Returns the
// name of the first provider of the given type, or nothing if no provider has that type.
std::optional<std::u16string> NameOf(std::uint32_t type) {
  ProviderRegistry registry;
  RegisterSoftwareProviders(registry, {});
  std::uint32_t t = 0;
  std::u16string name;
  for (std::uint32_t i = 0; registry.EnumProviders(i, t, name); ++i) {
    if (t == type) return name;
  }
  return std::nullopt;
}

std::unique_ptr<CryptContext> NewContainer(ProviderEnvironment& env, const std::u16string& path,
                                           std::uint32_t type = 80) {
  // CRYPT_NEWKEYSET only reserves the container; its file appears once a key is stored, which is
  // why StoredContainer generates one.
  return env.registry.AcquireContext(path, std::nullopt, type, CRYPT_NEWKEYSET);
}

// A new container with its key pair, so that its file exists.
std::unique_ptr<CryptContext> StoredContainer(ProviderEnvironment& env, const std::u16string& path,
                                              std::uint32_t type = 80) {
  auto ctx = NewContainer(env, path, type);
  // A failed GenKey yields null, so callers can assert on the returned pointer alone.
  if (ctx && !ctx->GenKey(AT_KEYEXCHANGE, 0)) return nullptr;
  return ctx;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string FileText(const std::string& path) {
  const auto bytes = test::ReadBinary(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ProviderRegistry, EnumeratesTheSoftwareProvidersInOrder) {
  ProviderRegistry registry;
  RegisterSoftwareProviders(registry, {});
  std::vector<std::uint32_t> types;
  std::uint32_t type = 0;
  std::u16string name;
  std::uint32_t i = 0;
  for (; registry.EnumProviders(i, type, name); ++i) {
    types.push_back(type);
    EXPECT_NE(text::ToUtf8(name).find("Orvane Software"), std::string::npos);
    EXPECT_NE(text::ToUtf8(name).find("for development and tests"), std::string::npos);
  }
  // Enumeration stops at the first index without a provider and sets kErrorNoMoreItems. Asking
  // again at that index fails the same way.
  EXPECT_EQ(types, (std::vector<std::uint32_t>{75, 80, 81, 2, 77, 78, 1}));
  EXPECT_FALSE(registry.EnumProviders(i, type, name));
  EXPECT_EQ(GetLastError(), kErrorNoMoreItems);
}

TEST(ProviderRegistry, OpensByNameOrTypeAndRejectsMismatches) {
  ProviderEnvironment env;
  ProviderRegistry registry;
  RegisterSoftwareProviders(registry, {});
  // With no container and no name, the type alone selects the provider; here it is the one
  // reporting kSoftwareCryptoProVersion.
  auto byType = registry.AcquireContext(std::nullopt, std::nullopt, 81, CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(byType);
  EXPECT_EQ(GetProvParamWord(*byType, PP_PROVTYPE), 81u);
  EXPECT_EQ(GetProvParamWord(*byType, PP_VERSION), kSoftwareCryptoProVersion);

  // The type 80 provider asked for by name as type 81 gives NTE_PROV_TYPE_NO_MATCH. An unknown
  // name, an unregistered type, and the contradictory VERIFYCONTEXT|NEWKEYSET each fail with their
  // own code.
  EXPECT_FALSE(registry.AcquireContext(std::nullopt, NameOf(80), 81, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NO_MATCH);
  EXPECT_FALSE(registry.AcquireContext(std::nullopt, u"No such provider", 80, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
  EXPECT_FALSE(registry.AcquireContext(std::nullopt, std::nullopt, 24, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  EXPECT_FALSE(registry.AcquireContext(u"x", std::nullopt, 80, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

TEST(SoftwareProvider, ReportsVersionBuildAndNames) {
  ProviderEnvironment env;
  auto cp = env.registry.AcquireContext(std::nullopt, std::nullopt, 80, CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(cp);
  Bytes build;
  ASSERT_TRUE(cp->GetProvParam(kPPBuildInfo, build));
  ASSERT_EQ(build.size(), 20u);
  // The build sits little-endian in the first two of 20 bytes, the same layout the catalogue tests
  // fake.
  EXPECT_EQ(build[0] | (build[1] << 8), static_cast<int>(kSoftwareBuild));
  EXPECT_EQ(text::Cp1251ToWide(*GetProvParamText(*cp, PP_NAME)), NameOf(80));

  auto vip = env.registry.AcquireContext(std::nullopt, std::nullopt, 77, CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(vip);
  // The type 77 provider has no build parameter at all.
  EXPECT_FALSE(vip->GetProvParam(kPPBuildInfo, build));
  EXPECT_EQ(GetProvParamWord(*vip, PP_VERSION), kSoftwareVipnetVersion);
  // No container on a verify context.
  EXPECT_FALSE(GetProvParamText(*vip, PP_CONTAINER));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(SoftwareProvider, GeneratesKeysOfAllThreeGenerationsWithStandardPublicKeys) {
  ProviderEnvironment env;
  // Each provider type paired with the encoded length of its SubjectPublicKeyInfo; types 81 and 78
  // give the longest encodings.
  const std::pair<std::uint32_t, std::size_t> cases[] = {{75, 101}, {80, 104}, {81, 173},
                                                         {2, 101},  {77, 104}, {78, 173}};
  int n = 0;
  for (const auto& [type, spkiSize] : cases) {
    SCOPED_TRACE(type);
    // Each case gets its own container name, because a stored name cannot be created again.
    const std::u16string path = u"\\\\.\\Reader A\\gen-" + text::FromUtf8(std::to_string(n++));
    auto ctx = NewContainer(env, path, type);
    ASSERT_TRUE(ctx) << std::hex << GetLastError();
    ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0)) << std::hex << GetLastError();
    Bytes spki;
    ASSERT_TRUE(ctx->ExportPublicKeyInfo(AT_KEYEXCHANGE, spki));
    EXPECT_EQ(spki.size(), spkiSize);
    // Parsing with d2i_PUBKEY needs the GOST engine loaded. A non-null key means OpenSSL accepts
    // the encoding.
    ASSERT_TRUE(gost::EnsureEngine());
    const unsigned char* p = spki.data();
    ossl::PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    EXPECT_TRUE(key);
  }
}

TEST(SoftwareProvider, NewKeysetRefusesAnExistingContainer) {
  ProviderEnvironment env;
  ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\twice"));
  EXPECT_FALSE(NewContainer(env, u"\\\\.\\Reader A\\twice"));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  // The same name on another carrier is another container.
  EXPECT_TRUE(StoredContainer(env, u"\\\\.\\Reader B\\twice"));

  // Two contexts creating one name at once: the second to store its key finds the first's file.
  auto one = NewContainer(env, u"\\\\.\\Reader A\\race");
  auto other = NewContainer(env, u"\\\\.\\Reader A\\race");
  ASSERT_TRUE(one && other);
  EXPECT_TRUE(one->GenKey(AT_KEYEXCHANGE, 0));
  // Both contexts were opened before any file existed, so CRYPT_NEWKEYSET let both through. The
  // clash only shows at the write.
  EXPECT_FALSE(other->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
}

TEST(SoftwareProvider, ContainersAreVisibleOnlyWhileTheirCarrierIsPresent) {
  ProviderEnvironment env;
  {
    auto ctx = NewContainer(env, u"\\\\.\\Reader A\\visible");
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  }
  // Reader C is not among the present readers, so not even a new container can be placed there.
  EXPECT_FALSE(NewContainer(env, u"\\\\.\\Reader C\\absent"));
  EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);

  auto open = env.registry.AcquireContext(u"\\\\.\\Reader A\\visible", std::nullopt, 80, 0);
  ASSERT_TRUE(open);
  // A container made under type 80 also opens under type 77, so the type used at creation does not
  // have to match.
  EXPECT_TRUE(env.registry.AcquireContext(u"visible", std::nullopt, 77, 0)) << "bare name finds it";

  env.presence->readers = {u"Reader B"};
  // With Reader A gone, a new open fails with NTE_BAD_KEYSET, while the context opened earlier
  // fails at its next use with SCARD_W_REMOVED_CARD.
  EXPECT_FALSE(env.registry.AcquireContext(u"\\\\.\\Reader A\\visible", std::nullopt, 80, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  Bytes spki;
  EXPECT_FALSE(open->ExportPublicKeyInfo(AT_KEYEXCHANGE, spki)) << "card removed under an open context";
  EXPECT_EQ(GetLastError(), SCARD_W_REMOVED_CARD);

  auto verify = env.registry.AcquireContext(std::nullopt, std::nullopt, 80, CRYPT_VERIFYCONTEXT);
  Bytes name;
  // Only containers on present readers are listed. The one stored container is on the removed
  // Reader A, so the very first call reports no more items.
  EXPECT_FALSE(verify->GetProvParam(PP_ENUMCONTAINERS, name, CRYPT_FIRST));
  EXPECT_EQ(GetLastError(), kErrorNoMoreItems);
}

TEST(SoftwareProvider, EnumeratesContainersAndReportsTheirNames) {
  ProviderEnvironment env;
  ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\one"));
  ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader B\\two"));
  auto ctx = env.registry.AcquireContext(std::nullopt, std::nullopt, 80, CRYPT_VERIFYCONTEXT);
  std::vector<std::string> names;
  Bytes data;
  // CRYPT_FIRST restarts the listing and 0 continues it. Names come back bare unless CRYPT_FQCN is
  // added, as the next call shows.
  for (std::uint32_t flags = CRYPT_FIRST; ctx->GetProvParam(PP_ENUMCONTAINERS, data, flags); flags = 0) {
    names.emplace_back(data.begin(), data.end());
  }
  EXPECT_EQ(GetLastError(), kErrorNoMoreItems);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(ctx->GetProvParam(PP_ENUMCONTAINERS, data, CRYPT_FIRST | CRYPT_FQCN));
  EXPECT_EQ(std::string(data.begin(), data.end()), "\\\\.\\Reader A\\one");

  // A bare name under yet another type (2) reaches the Reader B container made under type 80.
  auto two = env.registry.AcquireContext(u"two", std::nullopt, 2, 0);
  ASSERT_TRUE(two);
  EXPECT_EQ(GetProvParamText(*two, PP_CONTAINER), "two");
  EXPECT_EQ(GetProvParamText(*two, PP_SMARTCARD_READER), "Reader B");
  EXPECT_EQ(GetProvParamText(*two, PP_UNIQUE_CONTAINER), "\\\\.\\Reader B\\two");
}

TEST(SoftwareProvider, OnePinEntryServesTheOpenContext) {
  ProviderEnvironment env;
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\pin-once");
  ASSERT_TRUE(ctx);
  // kPPAuthenticate asks for the PIN now. GenKey and SignHash on the same context then ask nothing
  // more, so only one request is recorded.
  ASSERT_TRUE(ctx->SetProvParam(kPPAuthenticate, {}));
  ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  Bytes hash(32, 7), sig;
  ASSERT_TRUE(ctx->SignHash(AT_KEYEXCHANGE, CALG_GR3411_2012_256, hash, sig));
  EXPECT_EQ(env.pin->requests.size(), 1u);
  // newCarrier is set because Reader A had no carrier PIN yet; the first PIN given (the fallback
  // 1234) becomes it.
  EXPECT_TRUE(env.pin->requests[0].newCarrier);
  EXPECT_EQ(env.pin->requests[0].readerName, u"Reader A");
  EXPECT_EQ(env.pin->requests[0].containerName, u"pin-once");

  // A new context asks again, this time against the carrier's PIN.
  auto again = env.registry.AcquireContext(u"\\\\.\\Reader A\\pin-once", std::nullopt, 80, 0);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->SignHash(AT_KEYEXCHANGE, CALG_GR3411_2012_256, hash, sig));
  ASSERT_EQ(env.pin->requests.size(), 2u);
  // By now the carrier has a PIN, so this request checks it instead of setting it.
  EXPECT_FALSE(env.pin->requests[1].newCarrier);
}

TEST(SoftwareProvider, ThreeWrongPinsFailWithWrongChvAndLeaveNoContainer) {
  ProviderEnvironment env;
  {
    auto first = NewContainer(env, u"\\\\.\\Reader A\\first");
    ASSERT_TRUE(first && first->GenKey(AT_KEYEXCHANGE, 0));  // sets the carrier PIN 1234
  }
  // The first container set the carrier PIN to the fallback 1234. These three wrong answers use up
  // all of GenKey's tries within one call.
  env.pin->answers = {std::string("0000"), std::string("1111"), std::string("2222")};
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\second");
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  // One request came from the first container and three from here; the last of them carries
  // attempt 3.
  EXPECT_EQ(env.pin->requests.size(), 4u);
  EXPECT_EQ(env.pin->requests.back().attempt, 3);
  EXPECT_FALSE(env.store->ContainerExists(u"Reader A", u"second")) << "written only once the PIN is right";
  EXPECT_FALSE(ctx->HasUserKey(AT_KEYEXCHANGE));

  // The next right PIN works on the same context.
  EXPECT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_TRUE(env.store->ContainerExists(u"Reader A", u"second"));
}

TEST(SoftwareProvider, AnEmptyPinIsNoWrongTry) {
  ProviderEnvironment env;
  { ASSERT_TRUE(NewContainer(env, u"\\\\.\\Reader A\\a")->GenKey(AT_KEYEXCHANGE, 0)); }
  env.pin->requests.clear();
  // The empty answer leads to a second prompt, and the right PIN on that prompt succeeds.
  env.pin->answers = {std::string(), std::string("1234")};
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\b");
  EXPECT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  ASSERT_EQ(env.pin->requests.size(), 2u);
  EXPECT_EQ(env.pin->requests[1].attempt, 1) << "announced as a wrong PIN";
  EXPECT_EQ(env.store->LoadWrongPins(u"Reader A", 10), 0);
  // Nothing but empty answers ends as a cancelled entry, not as a wrong PIN.
  env.pin->answers = {std::string(), std::string(), std::string()};
  auto other = NewContainer(env, u"\\\\.\\Reader A\\c");
  EXPECT_FALSE(other->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), SCARD_W_CANCELLED_BY_USER);
}

TEST(SoftwareProvider, AuthenticateParameterAsksOncePerCall) {
  ProviderEnvironment env;
  { ASSERT_TRUE(NewContainer(env, u"\\\\.\\Reader A\\a")->GenKey(AT_KEYEXCHANGE, 0)); }
  env.pin->answers = {std::string("bad")};
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\b");
  // One wrong answer fails this call at once. The next call gets the fallback PIN, and its request
  // shows attempt 2, counting on from the failed call.
  EXPECT_FALSE(ctx->SetProvParam(kPPAuthenticate, {}));
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  EXPECT_TRUE(ctx->SetProvParam(kPPAuthenticate, {}));
  EXPECT_EQ(env.pin->requests.back().attempt, 2);
}

TEST(SoftwareProvider, CancelledPinAndSilentContextsFail) {
  ProviderEnvironment env;
  // A null answer stands for a cancelled prompt.
  env.pin->answers = {std::nullopt};
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\cancel");
  EXPECT_FALSE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), SCARD_W_CANCELLED_BY_USER);
  auto silent =
      env.registry.AcquireContext(u"\\\\.\\Reader A\\silent", std::nullopt, 80, CRYPT_NEWKEYSET | CRYPT_SILENT);
  ASSERT_TRUE(silent);
  // CRYPT_SILENT forbids prompting, so a key that needs a PIN cannot be made.
  EXPECT_FALSE(silent->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);
}

TEST(SoftwareProvider, PrivateKeysAreSealedAtRestAndFilesArePrivate) {
  ProviderEnvironment env;
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\sealed");
  // CRYPT_EXPORTABLE is what lets ExportPrivateKey return the PKCS#8 bytes that are searched for
  // below.
  ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, CRYPT_EXPORTABLE));
  Bytes pkcs8;
  ASSERT_TRUE(ctx->ExportPrivateKey(AT_KEYEXCHANGE, pkcs8));
  const std::string file = env.store->ContainerFile(u"Reader A", u"sealed");
  const std::string content = FileText(file);
  // Neither the PKCS#8 bytes nor their Base64 appear in the file; nor does the PIN.
  EXPECT_EQ(content.find(std::string(pkcs8.begin(), pkcs8.end())), std::string::npos);
  EXPECT_EQ(content.find(text::Base64Encode(pkcs8)), std::string::npos);
  EXPECT_EQ(FileText(env.store->CarrierDir(u"Reader A") + "/carrier.pin").find("1234"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Container files are owner read-write only (0600), and the carrier folder is owner-only (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env.store->CarrierDir(u"Reader A").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary files are left beside the container.
  for (const auto& e : std::filesystem::directory_iterator(env.store->CarrierDir(u"Reader A"))) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST(SoftwareProvider, ExportableFlagIsRecordedAndEnforced) {
  ProviderEnvironment env;
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\locked");
  ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  Bytes out;
  EXPECT_FALSE(ctx->ExportPrivateKey(AT_KEYEXCHANGE, out));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
  ASSERT_TRUE(ctx->GetKeyParam(AT_KEYEXCHANGE, KP_PERMISSIONS, out));
  // KP_PERMISSIONS reports the recorded flag: the CRYPT_EXPORT bit is clear for a key generated
  // without CRYPT_EXPORTABLE.
  EXPECT_EQ(out[0] & CRYPT_EXPORT, 0);

  // Flipping the flag in the file does not make the key exportable: the key no longer opens.
  const std::string file = env.store->ContainerFile(u"Reader A", u"locked");
  std::string content = FileText(file);
  const auto pos = content.find("key-exportable 0");
  ASSERT_NE(pos, std::string::npos);
  // "key-exportable" is 14 characters long, so the space is at pos+14 and the digit at pos+15.
  content[pos + 15] = '1';
  std::ofstream(file, std::ios::binary) << content;
  auto reopened = env.registry.AcquireContext(u"\\\\.\\Reader A\\locked", std::nullopt, 80, 0);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->ExportPrivateKey(AT_KEYEXCHANGE, out));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(SoftwareProvider, AKeyIsNeverOverwritten) {
  ProviderEnvironment env;
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\once");
  ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_FALSE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  // A second GenKey fails with NTE_EXISTS. With unknown flag bits it fails with NTE_BAD_FLAGS
  // instead, so the flags are checked before the existing key.
  EXPECT_FALSE(ctx->GenKey(AT_KEYEXCHANGE, 0x12340000));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

TEST(SoftwareProvider, StoresTheCertificateOfItsOwnKeyOnly) {
  ProviderEnvironment env;
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\cert");
  ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  const auto cert = test::SelfSignedCertificate(*ctx, 80);
  ASSERT_FALSE(cert.empty());
  Bytes out;
  // Nothing is stored until SetKeyParam, so the first read of the certificate fails.
  EXPECT_FALSE(ctx->GetKeyParam(AT_KEYEXCHANGE, KP_CERTIFICATE, out));
  ASSERT_TRUE(ctx->SetKeyParam(AT_KEYEXCHANGE, KP_CERTIFICATE, cert));

  auto other = NewContainer(env, u"\\\\.\\Reader A\\other");
  ASSERT_TRUE(other->GenKey(AT_KEYEXCHANGE, 0));
  // The certificate carries ctx's public key, not other's, so it is refused with NTE_BAD_DATA.
  // Bytes that are not a certificate are refused as well.
  EXPECT_FALSE(other->SetKeyParam(AT_KEYEXCHANGE, KP_CERTIFICATE, cert));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  EXPECT_FALSE(other->SetKeyParam(AT_KEYEXCHANGE, KP_CERTIFICATE, Bytes{0x30, 0x03, 1, 2, 3}));

  auto reopened = env.registry.AcquireContext(u"cert", std::nullopt, 80, 0);
  ASSERT_TRUE(reopened->GetKeyParam(AT_KEYEXCHANGE, KP_CERTIFICATE, out));
  EXPECT_EQ(out, cert);

  // The carrier taken out while the PIN for the write is asked: nothing is written.
  auto writer = env.registry.AcquireContext(u"\\\\.\\Reader A\\other", std::nullopt, 80, 0);
  ASSERT_TRUE(writer);
  const std::string before = FileText(env.store->ContainerFile(u"Reader A", u"other"));
  // Reader A is removed while the prompt is open. The write must stop even though a PIN is then
  // answered, and the file stays byte for byte the same.
  env.pin->whileAsking = [&] { env.presence->readers = {u"Reader B"}; };
  EXPECT_FALSE(writer->SetKeyParam(AT_KEYEXCHANGE, KP_CERTIFICATE, test::SelfSignedCertificate(*other, 80)));
  EXPECT_EQ(GetLastError(), SCARD_W_REMOVED_CARD);
  EXPECT_EQ(FileText(env.store->ContainerFile(u"Reader A", u"other")), before);
}

TEST(SoftwareProvider, SignHashChecksAlgorithmAndLength) {
  ProviderEnvironment env;
  auto ctx = NewContainer(env, u"\\\\.\\Reader A\\sig", 81);
  ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
  Bytes sig;
  // The type 81 key takes a 64-byte hash under CALG_GR3411_2012_512. That algorithm with 32 bytes
  // gives NTE_BAD_HASH, the 256 algorithm gives NTE_BAD_ALGID, and a valid call yields a 128-byte
  // signature.
  EXPECT_FALSE(ctx->SignHash(AT_KEYEXCHANGE, CALG_GR3411_2012_512, Bytes(32, 1), sig));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
  EXPECT_FALSE(ctx->SignHash(AT_KEYEXCHANGE, CALG_GR3411_2012_256, Bytes(32, 1), sig));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  ASSERT_TRUE(ctx->SignHash(AT_KEYEXCHANGE, CALG_GR3411_2012_512, Bytes(64, 1), sig));
  EXPECT_EQ(sig.size(), 128u);
  // The signature OID meant for type 80 does not suit this type 81 key, so certificate signing is
  // refused with NTE_BAD_ALGID.
  EXPECT_FALSE(ctx->SignCertificate(AT_KEYEXCHANGE, Bytes{1, 2, 3}, "1.2.643.7.1.1.3.2", sig));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

TEST(SoftwareProvider, HashesAndRandomBytes) {
  ProviderEnvironment env;
  // A PROV_RSA_FULL context without a container serves random bytes; two 256-byte draws that
  // differ show the output is not fixed. Naming a container for this provider fails.
  auto random = env.registry.AcquireContext(std::nullopt, std::nullopt, PROV_RSA_FULL, 0);
  ASSERT_TRUE(random);
  std::array<std::uint8_t, 256> a{}, b{};
  ASSERT_TRUE(random->GenRandom(a));
  ASSERT_TRUE(random->GenRandom(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(env.registry.AcquireContext(u"x", std::nullopt, PROV_RSA_FULL, 0));

  auto ctx = env.registry.AcquireContext(std::nullopt, std::nullopt, 80, CRYPT_VERIFYCONTEXT);
  Bytes hash;
  const std::string msg = "012345678901234567890123456789012345678901234567890123456789012";
  ASSERT_TRUE(ctx->HashData(CALG_GR3411_2012_256, Bytes(msg.begin(), msg.end()), hash));
  // GOST R 34.11-2012 example 1 (256-bit), digest as OpenSSL prints it.
  std::string hex;
  for (auto c : hash) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  EXPECT_EQ(hex, "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500");
  // An algorithm id the provider does not hash is refused with NTE_BAD_ALGID.
  EXPECT_FALSE(ctx->HashData(0x8003, Bytes{1}, hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

TEST(SoftwareProvider, ABareNameGoesOnTheSelectedCarrier) {
  ProviderEnvironment env;  // "Reader A" and "Reader B" present
  for (const std::uint32_t type : {80u, 77u}) {
    const std::u16string name = u"bare-" + text::FromUtf8(std::to_string(type));
    env.presence->selected.reset();
    // With two readers present and none selected, a bare name has no carrier to go to. Selecting
    // Reader B then places the container there and only there.
    EXPECT_FALSE(env.registry.AcquireContext(name, std::nullopt, type, CRYPT_NEWKEYSET)) << "two carriers, none chosen";
    EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);
    env.presence->selected = u"Reader B";
    auto ctx = env.registry.AcquireContext(name, std::nullopt, type, CRYPT_NEWKEYSET);
    ASSERT_TRUE(ctx) << std::hex << GetLastError();
    ASSERT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));
    EXPECT_TRUE(env.store->ContainerExists(u"Reader B", name));
    EXPECT_FALSE(env.store->ContainerExists(u"Reader A", name));
  }
  // A selected reader that is not present is refused too.
  env.presence->selected = u"Reader C";  // selected, but its card is gone
  EXPECT_FALSE(env.registry.AcquireContext(u"bare-gone", std::nullopt, 80, CRYPT_NEWKEYSET));
}

TEST(SoftwareProvider, AContainerThatCannotBeStoredSaysWhyNotTheRandomSource) {
  ProviderEnvironment env;
  // The name is 4 + 250 + 7 characters long. The store rejects it, and LastErrorDetail names the
  // length as the cause.
  const std::u16string longName = u"TVK-" + std::u16string(250, u'7') + u"-Иванов";
  EXPECT_FALSE(NewContainer(env, u"\\\\.\\Reader A\\" + longName));
  EXPECT_EQ(GetLastError(), kErrorStorage) << "a name too long for the carrier's storage";
  EXPECT_NE(text::ToUtf8(LastErrorDetail()).find(kStorageNameTooLong), std::string::npos);
}

// Storage that cannot take or give the carrier's files is told as such, with the folder or
// file and the cause, never as the random source's failure; and a container whose key is not
// stored is not left on the carrier.
TEST(SoftwareProvider, StorageFailuresSayWhereAndWhyAndLeaveNoKeylessContainer) {
  // The path of the Reader A carrier record under the data folder; the space in the reader name
  // appears as %20.
  const std::string carrierPin = "/containers/Reader%20A/carrier.pin";
  const struct {
    const char* what;
    std::function<void(ProviderEnvironment&)> setUp;
    std::uint32_t error;
    std::string words;  // in LastErrorDetail()
  } cases[] = {
      {"data folder is a file", [](ProviderEnvironment& env) { WriteText(env.DataDir(), "x"); }, kErrorStorage,
       kStorageFileInPlace},
      {"carrier record is junk",
       [&](ProviderEnvironment& env) {
         ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\first"));
         WriteText(env.DataDir() + carrierPin, "junk\n");
       },
       kErrorStorage, std::string("carrier.pin» ") + kCarrierRecordDamaged + kCarrierRecordAdvice},
      {"carrier record asks for absurd scrypt",
       [&](ProviderEnvironment& env) {
         ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\first"));
         std::string text = FileText(env.DataDir() + carrierPin);
         const auto at = text.find("pin-scrypt-n ");
         ASSERT_NE(at, std::string::npos);
         // Replaces the whole pin-scrypt-n line, up to its newline, with a cost of 4294967295.
         text.replace(at, text.find('\n', at) - at, "pin-scrypt-n 4294967295");
         WriteText(env.DataDir() + carrierPin, text);
       },
       kErrorStorage, std::string("carrier.pin» ") + kCarrierRecordDamaged + kCarrierRecordAdvice},
      {"carrier record is a FIFO",
       [&](ProviderEnvironment& env) {
         ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\first"));
         std::filesystem::remove(env.DataDir() + carrierPin);
         // A FIFO in place of the record is reported as kCarrierRecordNotRegular.
         ASSERT_EQ(::mkfifo((env.DataDir() + carrierPin).c_str(), 0600), 0);
       },
       kErrorStorage, std::string("carrier.pin» ") + kCarrierRecordNotRegular + kCarrierRecordAdvice},
      {"carrier taken out while its PIN was asked",
       [](ProviderEnvironment& env) { env.pin->whileAsking = [&env] { env.presence->readers = {u"Reader B"}; }; },
       SCARD_W_REMOVED_CARD, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh environment, so the damage from one case cannot reach the next.
    ProviderEnvironment env;
    c.setUp(env);
    auto ctx = NewContainer(env, u"\\\\.\\Reader A\\second");
    const bool made = ctx && ctx->GenKey(AT_KEYEXCHANGE, 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
    EXPECT_NE(text::ToUtf8(LastErrorDetail()).find(c.words), std::string::npos) << text::ToUtf8(LastErrorDetail());
    EXPECT_FALSE(env.store->ContainerExists(u"Reader A", u"second")) << "no container without its key";
  }

  // Refused writes: the folder's owner tells another user's folder from a read-only one.
  test::TempDir dir;
  // own is a folder of the current user. foreign is handed to another uid, so that EACCES below is
  // explained as another user's folder.
  const std::string own = dir.Path() + "/own", foreign = dir.Path() + "/foreign";
  std::filesystem::create_directories(own + "/containers");
  std::filesystem::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), ::geteuid() + 1, ::getegid()), 0);
  // StorageFaultText maps errno to text. For EACCES it names the nearest existing folder
  // (own/containers, or foreign, whose containers folder does not exist) and tells a read-only
  // folder from another user's. ENOSPC and EROFS get their own texts.
  const std::pair<std::u16string, std::string> words[] = {
      {software::StorageFaultText(own + "/containers/R", EACCES), "«" + own + "/containers»" + kStorageReadOnlyFolder},
      {software::StorageFaultText(foreign + "/containers/R", EACCES), "«" + foreign + "»" + kStorageForeignFolder},
      {software::StorageFaultText(own + "/containers/R", ENOSPC), kStorageDiskFull},
      {software::StorageFaultText(own + "/containers/R", EROFS), kStorageReadOnlyDisk},
  };
  for (const auto& [text, expected] : words)
    EXPECT_NE(text::ToUtf8(text).find(expected), std::string::npos) << text::ToUtf8(text);
}

TEST(SoftwareProvider, TenWrongPinsInARowBlockTheCarrierAcrossRuns) {
  ProviderEnvironment env;
  { ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\key")); }  // carrier PIN 1234
  // Every prompt without a scripted answer now gives 0000, which is wrong for this carrier.
  env.pin->fallback = std::string("0000");
  // Three contexts (as three runs) whose wrong PINs are refused.
  const auto wrongPinsInThreeContexts = [&] {
    for (int i = 0; i < 3; ++i) {
      auto ctx = env.registry.AcquireContext(u"key", std::nullopt, 80, 0);
      ASSERT_TRUE(ctx);
      Bytes info;
      // kPPAuthInfo asks for the PIN here. Each call spends three wrong tries, so three contexts
      // spend nine.
      EXPECT_FALSE(ctx->GetProvParam(kPPAuthInfo, info, 0));
      EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
    }
  };
  // Nine wrong PINs, spread over several contexts (as over several runs), then the right one
  // clears the count.
  ASSERT_NO_FATAL_FAILURE(wrongPinsInThreeContexts());
  env.pin->answers = {std::string("1234")};
  {
    auto ctx = env.registry.AcquireContext(u"key", std::nullopt, 80, 0);
    // The right PIN after nine wrong ones succeeds and resets the count.
    ASSERT_TRUE(ctx && ctx->SetProvParam(kPPAuthenticate, {}));
  }
  // Ten in a row block it: the tenth answers "blocked", and later contexts are refused
  // without asking, even for the right PIN.
  ASSERT_NO_FATAL_FAILURE(wrongPinsInThreeContexts());
  auto tenth = env.registry.AcquireContext(u"key", std::nullopt, 80, 0);
  ASSERT_TRUE(tenth);
  // After nine more wrong tries, the first wrong try of this call is the tenth in a row, so the
  // call fails with SCARD_W_CHV_BLOCKED.
  EXPECT_FALSE(tenth->SetProvParam(kPPAuthenticate, {}));
  EXPECT_EQ(GetLastError(), SCARD_W_CHV_BLOCKED);
  env.pin->answers = {std::string("1234")};
  const auto asked = env.pin->requests.size();
  auto later = env.registry.AcquireContext(u"key", std::nullopt, 80, 0);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->SetProvParam(kPPAuthenticate, {}));
  EXPECT_EQ(GetLastError(), SCARD_W_CHV_BLOCKED);
  EXPECT_EQ(env.pin->requests.size(), asked) << "a blocked carrier does not ask";
  // The block belongs to the carrier, so a fresh container on Reader A cannot authenticate either.
  EXPECT_FALSE(NewContainer(env, u"\\\\.\\Reader A\\more") &&
               NewContainer(env, u"\\\\.\\Reader A\\more")->SetProvParam(kPPAuthenticate, {}));
  // Another carrier is not affected.
  EXPECT_TRUE(StoredContainer(env, u"\\\\.\\Reader B\\key"));
}

TEST(SoftwareProvider, NewCarriersUseScryptAndOldPbkdf2CarriersStillOpen) {
  ProviderEnvironment env;
  { ASSERT_TRUE(StoredContainer(env, u"\\\\.\\Reader A\\new")); }
  const auto made = env.store->LoadCarrier(u"Reader A");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->kdf, store::PinKdf::Scrypt);
  // ProviderEnvironment registers with PinKdfCost::Cheap(), so the stored N is the cheap one and
  // not the standard cost.
  EXPECT_EQ(made->scryptN, PinKdfCost::Cheap().n);
  const std::string record = FileText(env.store->CarrierDir(u"Reader A") + "/carrier.pin");
  EXPECT_NE(record.find("pin-kdf scrypt\n"), std::string::npos) << record;
  EXPECT_EQ(PinKdfCost().n * 128 * PinKdfCost().r, 64u << 20) << "the standard cost takes 64 MiB per guess";

  // A carrier record of the first format: PBKDF2 with its iteration count.
  store::CarrierRecord old;
  old.kdf = store::PinKdf::Pbkdf2;
  old.pinSalt = Bytes(16, 0x5A);
  old.iterations = 1000;
  // DeriveMaster, with the old record's salt and 1000 iterations, gives the 32-byte master whose
  // Verifier goes into the handwritten record.
  const Bytes master = store::DeriveMaster("4321", old);
  ASSERT_EQ(master.size(), 32u);
  const std::string dir = env.store->CarrierDir(u"Reader B");
  std::filesystem::create_directories(dir);
  // A first-format record has no pin-kdf line, only the salt, the iteration count and the
  // verifier.
  WriteText(dir + "/carrier.pin", "orvane-carrier 1\npin-salt " + text::Base64Encode(old.pinSalt.data(), 16) +
                                      "\npin-iterations 1000\npin-verifier " +
                                      text::Base64Encode(store::Verifier(master).data(), 32) + "\n");
  // 1234 is wrong for this carrier and 4321 is right. A failed kPPAuthenticate asks only once, so
  // each answer serves exactly one call.
  env.pin->answers = {std::string("1234"), std::string("4321")};
  auto ctx = NewContainer(env, u"\\\\.\\Reader B\\old");
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->SetProvParam(kPPAuthenticate, {})) << "the old carrier keeps its own PIN";
  EXPECT_TRUE(ctx->SetProvParam(kPPAuthenticate, {}));
  EXPECT_TRUE(ctx->GenKey(AT_KEYEXCHANGE, 0));

  // A record asking for an absurd scrypt cost is refused, not derived.
  WriteText(dir + "/carrier.pin", "orvane-carrier 2\npin-salt " + text::Base64Encode(old.pinSalt.data(), 16) +
                                      "\npin-kdf scrypt\npin-scrypt-n 1073741824\npin-scrypt-r 8\n"
                                      "pin-scrypt-p 1\npin-verifier " +
                                      text::Base64Encode(store::Verifier(master).data(), 32) + "\n");
  // N = 1073741824 (2^30) is refused already when the record is loaded.
  EXPECT_FALSE(env.store->LoadCarrier(u"Reader B"));
}
