// PKCS#11 modules run in their host process: a vendor-like module that crashes, aborts, exits
// or hangs in any of the calls a request makes ends the request with a message naming the
// module, puts no key anywhere else, and the program goes on; the carrier's containers are
// listed (half-made pairs too) and only the chosen ones removed; a module registered with
// p11-kit is found.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "carriers/identify.h"
#include "carriers/pkcs11_probe.h"
#include "platform/messages.h"
#include "platform/pkcs11_remote.h"
#include "text/text.h"
#include "token/carrier_admin.h"
#include "token/token_session.h"
#include "token_test_env.h"

namespace orvane::token {
namespace {

using namespace platform::cryptoki;
using namespace std::chrono_literals;

constexpr const char* kPin = "12345678";
constexpr const char* kModule = "librtpkcs11ecp.so";

// The words of a module fault's sentence that follow the module's name, up to the first
// number, bracket or full stop: " не ответил за ", " аварийно завершился".
std::string FaultWords(const char* sentence) {
  std::string words(sentence);
  words.erase(0, words.find("%s") + 2);
  return words.substr(0, words.find_first_of("%(."));
}

class ModuleHost : public TokenProviderTest {
 protected:
  void SetUp() override {
    state_ = env_.dir + "/p11";
    std::filesystem::create_directories(state_);
    ::setenv("ORVANE_TEST_P11_VENDOR", state_.c_str(), 1);
    std::ofstream(state_ + "/config") << "slot=Reader A\nserial=0A0B0C0D\nlabel=Vendor token\n";
    env_.pin->fallback = kPin;
  }
  void TearDown() override {
    TokenProviderTest::TearDown();
    ::unsetenv("ORVANE_TEST_P11_VENDOR");
    ::unsetenv("ORVANE_TEST_P11_MISBEHAVE");
  }
  void Start() {
    platform::Pkcs11HostOptions options;
    options.queryDeadline = 1s;
    options.workDeadline = 2s;
    Register(ORVANE_TEST_P11_VENDOR_DIR, {kModule}, options);
  }
  keys::KeyRequestResult MakeRequest(const std::u16string& name = u"TVK-test") {
    return TokenProviderTest::MakeRequest(csp::kGost2012_256, name, u"Reader A");
  }

  std::string state_;
};

struct Misbehaviour {
  const char* entry;
  const char* how;
};

class ModuleMisbehaviour : public ModuleHost, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(ModuleMisbehaviour, EndsTheRequestWithTheModulesNameAndTheProgramGoesOn) {
  const auto [entry, how] = GetParam();
  ::setenv("ORVANE_TEST_P11_MISBEHAVE", (std::string(entry) + ":" + how).c_str(), 1);
  Start();
  const auto made = MakeRequest();
  ASSERT_FALSE(made.Ok());
  EXPECT_EQ(made.Error(), csp::kErrorModuleFailed) << std::hex << made.Error();
  const std::string detail = text::ToUtf8(csp::LastErrorDetail());
  EXPECT_NE(detail.find(kModule), std::string::npos) << detail;
  const bool hung = std::string(how) == "hang";
  EXPECT_NE(detail.find(FaultWords(hung ? platform::kModuleTimedOut : platform::kModuleCrashed)), std::string::npos)
      << detail;
  // Nothing of the key went anywhere else instead.
  EXPECT_TRUE(SoftwareStoreEmpty());

  // The module well again: the program, still running, makes the request with it.
  ::unsetenv("ORVANE_TEST_P11_MISBEHAVE");
  Start();
  const auto again = MakeRequest(u"TVK-again");
  EXPECT_TRUE(again.Ok()) << std::hex << again.Error();
}

std::vector<Misbehaviour> EveryMisbehaviour() {
  std::vector<Misbehaviour> all;
  for (const char* entry :
       {"C_Initialize", "C_GetSlotList", "C_GetTokenInfo", "C_Login", "C_GenerateKeyPair", "C_Sign"})
    for (const char* how : {"crash", "abort", "exit", "hang"}) all.push_back({entry, how});
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryCallOfARequest, ModuleMisbehaviour, ::testing::ValuesIn(EveryMisbehaviour()),
                         [](const ::testing::TestParamInfo<Misbehaviour>& info) {
                           return std::string(info.param.entry + 2) + "_" + info.param.how;
                         });

TEST_F(ModuleHost, ContainersAreListedHalfMadeOnesIncludedAndOnlyTheChosenOnesRemoved) {
  Start();
  ASSERT_TRUE(MakeRequest(u"TVK-kept").Ok());
  ASSERT_TRUE(MakeRequest(u"TVK-half").Ok());
  // A pair whose public half was lost (a card pulled while the key was made).
  {
    const auto token = tokens_->Find(u"Reader A");
    ASSERT_TRUE(token);
    auto session = TokenSession::OpenLoggedIn(*token, true, std::string(kPin));
    ASSERT_TRUE(session);
    const std::string label = "TVK-half";
    const auto half = (*session)->Find({UlongAttribute(CKA_CLASS, CKO_PUBLIC_KEY), TextAttribute(CKA_LABEL, label)});
    ASSERT_TRUE(half && half->size() == 1u);
    ASSERT_EQ((*session)->F().C_DestroyObject((*session)->Handle(), half->front()), CKR_OK);
  }

  CarrierAdmin admin(tokens_, env_.pin, u"Reader A");
  const auto listed = admin.List(nullptr);
  ASSERT_TRUE(listed) << std::hex << listed.Error();
  ASSERT_EQ(listed->size(), 2u);
  const auto& half = (*listed)[0].name == u"TVK-half" ? (*listed)[0] : (*listed)[1];
  const auto& kept = (*listed)[0].name == u"TVK-kept" ? (*listed)[0] : (*listed)[1];
  EXPECT_TRUE(half.HalfMade());
  EXPECT_TRUE(half.hasPrivateKey);
  EXPECT_FALSE(kept.HalfMade());

  const auto after = admin.Remove({half});
  ASSERT_TRUE(after) << std::hex << after.Error();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().name, u"TVK-kept");
  EXPECT_TRUE(after->front().hasPrivateKey && after->front().hasPublicKey);
  // The container left is whole: it still signs.
  auto context = registry_.AcquireContext(u"TVK-kept", std::nullopt, csp::kProvCryptoPro2012_256, 0);
  ASSERT_TRUE(context);
  Bytes hash(32, 0x11), signature;
  EXPECT_TRUE(context->SignHash(csp::AT_KEYEXCHANGE, csp::CALG_GR3411_2012_256, hash, signature));
}

// A host program that runs the real one with `home` as the user's home: as root, in a user
// namespace as another user (p11-kit reads a root user's registrations not at all).
std::string HostWithHome(const std::string& home) {
  const std::string host = platform::Pkcs11HostPath();
  const std::string wrapper = home + "/host";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << (getuid() == 0 ? "exec unshare --user --map-user=1000 --map-group=1000 " : "exec ")
                         << "env HOME=" << home << " " << host << " \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  return wrapper;
}

TEST(RegisteredModules, AModuleRegisteredWithP11KitIsFoundAndAskedFirst) {
  // p11-kit reads a user's registrations only for a user other than root: as root the host
  // runs in a user namespace as another user.
  const std::string dir = ::testing::TempDir() + "p11kit-" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/.config/pkcs11/modules");
  std::ofstream(dir + "/.config/pkcs11/modules/test-vendor.module")
      << "module: " << ORVANE_TEST_P11_VENDOR_DIR << "/libjcPKCS11-2.so\n";
  platform::Pkcs11HostOptions options;
  ASSERT_FALSE(platform::Pkcs11HostPath().empty());
  options.hostPath = HostWithHome(dir);
  if (getuid() == 0 && std::system("unshare --user --map-user=1000 true 2>/dev/null") != 0)
    GTEST_SKIP() << "no user namespaces here";

  const auto registered = platform::RegisteredPkcs11Modules(options);
  const auto it = std::find_if(registered.begin(), registered.end(),
                               [](const platform::RegisteredModule& m) { return m.name == "test-vendor"; });
  ASSERT_NE(it, registered.end());
  EXPECT_EQ(it->file, std::string(ORVANE_TEST_P11_VENDOR_DIR) + "/libjcPKCS11-2.so");

  // Asked before the vendors' table, which then leaves out the file it registers.
  const auto modules = MachineModules(options, {"libjcPKCS11-2.so", "librtpkcs11ecp.so"})();
  ASSERT_FALSE(modules.empty());
  const auto vendor = std::find_if(modules.begin(), modules.end(),
                                   [](const ModuleEntry& m) { return m.origin == "p11-kit: test-vendor"; });
  ASSERT_NE(vendor, modules.end());
  const auto table = std::find_if(modules.begin(), modules.end(),
                                  [](const ModuleEntry& m) { return m.origin == "таблица производителей"; });
  EXPECT_LT(vendor, table);
  EXPECT_EQ(std::count_if(modules.begin(), modules.end(),
                          [](const ModuleEntry& m) { return m.file.ends_with("libjcPKCS11-2.so"); }),
            1);

  // A vendor's module registered under a file name of its own identifies that vendor's
  // carriers by what it says it is; as another maker's module it identifies none.
  const std::string state = dir + "/p11";
  std::filesystem::create_directories(state);
  std::ofstream(state + "/config") << "slot=Reader R\nserial=0a1b2c3d\nlabel=Registered\n";
  ::setenv("ORVANE_TEST_P11_VENDOR", state.c_str(), 1);
  const platform::Pkcs11ModuleLoader loader(std::string(), options);
  EXPECT_FALSE(carriers::ProbeRegisteredPkcs11(loader, u"Reader R", CarrierType::RutokenEcp).moduleUsable);
  ::setenv("ORVANE_TEST_P11_VENDOR_MAKER", "Aktiv Co.", 1);
  const platform::Pkcs11ModuleLoader vendorLoader(std::string(), options);
  const auto probe = carriers::ProbeRegisteredPkcs11(vendorLoader, u"Reader R", CarrierType::RutokenEcp);
  ::unsetenv("ORVANE_TEST_P11_VENDOR_MAKER");
  ::unsetenv("ORVANE_TEST_P11_VENDOR");
  ASSERT_TRUE(probe.moduleUsable);
  ASSERT_TRUE(probe.carrier);
  EXPECT_EQ(probe.carrier->label, u"Registered");
  EXPECT_EQ(probe.carrier->serial, u"0169552957");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::token
