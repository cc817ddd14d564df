/*
 * Tests for the head CA roots. They check that each embedded root decodes to its recorded
 * thumbprint and matches the test data, how EnsureHeadCaRoots behaves against stores in different
 * states, and that InstallRootCertificate refuses bad input. Each RecordingStore works on a State
 * owned by the test. Every store the opener hands out therefore writes into the same vectors,
 * which the test reads after the call.
 */
#include "app/head_ca_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/messages.h"
#include "support/scripted_ui.h"
#include "text/text.h"

using namespace orvane;
using platform::CertStore;
using platform::Sha1;

namespace {

// A store that records additions and can refuse them.
class RecordingStore : public CertStore {
 public:
  // The State lives in the test and outlives every store made from it; a RecordingStore only holds
  // a reference to it.
  struct State {
    std::vector<Sha1> present;
    std::vector<Sha1> added;
    std::uint32_t refuse = 0;  // error of Add, 0 to accept
  };
  explicit RecordingStore(State& s) : s_(s) {}
  bool Contains(const Sha1& t) override {
    return std::find(s_.present.begin(), s_.present.end(), t) != s_.present.end();
  }
  CertificatePtr Find(const Sha1&) override { return nullptr; }
  std::vector<CertificatePtr> List() override { return {}; }
  // A nonzero refuse fails the add and records nothing. Otherwise the thumbprint goes into both
  // added and present, so a later Contains on the same State finds it.
  Result<Done, std::uint32_t> Add(const CertificateContext& c) override {
    if (s_.refuse != 0) return Failure(s_.refuse);
    s_.added.push_back(platform::ThumbprintOf(c.der));
    s_.present.push_back(s_.added.back());
    return Done{};
  }

 private:
  State& s_;
};

// The state is captured by reference, so it must outlive every call to the opener. Each open also
// asserts that the requested store is "ROOT". A nonzero openError fails the open before any store
// exists.
platform::CertStoreOpener Opener(RecordingStore::State& state, std::uint32_t openError = 0) {
  return [&state, openError](const std::string& name, platform::StoreLocation, bool) -> platform::OpenedStore {
    EXPECT_EQ(name, "ROOT");
    if (openError != 0) return Failure(openError);
    return std::unique_ptr<CertStore>(std::make_unique<RecordingStore>(state));
  };
}

// A missing file reads as an empty string, which then fails the comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(HeadCaRoots, EmbeddedCertificatesAreThePublishedOnes) {
  for (const auto* root : {&app::HeadCaRootA(), &app::HeadCaRootB()}) {
    const auto der = text::Base64Decode(std::string(root->base64));
    ASSERT_TRUE(der);
    EXPECT_EQ(platform::ThumbprintOf(*der), root->thumbprint);
  }
  EXPECT_EQ(app::HeadCaRootA().base64.size(), 1748u);
  EXPECT_EQ(app::HeadCaRootB().base64.size(), 1740u);
  EXPECT_EQ(std::string(app::HeadCaRootA().base64), ReadText(std::string(ORVANE_TEST_DATA_DIR) + "/head-ca/rootA.b64"));
  EXPECT_EQ(platform::HexThumbprint(app::HeadCaRootB().thumbprint), "4BC6DC14D97010C41A26E058AD851F81C842415A");
}

TEST(HeadCaRoots, PresentMissingDeclinedDenied) {
  test::ScriptedUi ui;
  RecordingStore::State both{{app::HeadCaRootA().thumbprint, app::HeadCaRootB().thumbprint}, {}, 0};
  EXPECT_TRUE(app::EnsureHeadCaRoots(ui, Opener(both)));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(both.added.empty());

  // Only B is added: the root already present is never added again.
  RecordingStore::State onlyA{{app::HeadCaRootA().thumbprint}, {}, 0};
  EXPECT_TRUE(app::EnsureHeadCaRoots(ui, Opener(onlyA)));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].kind, MessageKind::YesNo);
  EXPECT_EQ(ui.messages[0].text, app::kInstallRootsQuestion);
  EXPECT_EQ(onlyA.added, std::vector<Sha1>{app::HeadCaRootB().thumbprint});

  RecordingStore::State none;
  EXPECT_TRUE(app::EnsureHeadCaRoots(ui, Opener(none)));
  EXPECT_EQ(none.added, (std::vector<Sha1>{app::HeadCaRootA().thumbprint, app::HeadCaRootB().thumbprint}));

  // The ui is shared across cases, so its messages are cleared wherever a case counts them from
  // zero.
  ui.messages.clear();
  ui.answers = {false};
  RecordingStore::State declined;
  EXPECT_FALSE(app::EnsureHeadCaRoots(ui, Opener(declined)));
  EXPECT_EQ(ui.messages.size(), 1u);  // the question only
  EXPECT_TRUE(declined.added.empty());

  ui.messages.clear();
  // With access denied, the question is message 0 and the error is message 1. The error text is
  // joined from two parts.
  RecordingStore::State denied{{}, {}, platform::kErrorAccessDenied};
  EXPECT_FALSE(app::EnsureHeadCaRoots(ui, Opener(denied)));
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].kind, MessageKind::Error);
  EXPECT_EQ(ui.messages[1].text, app::kStartupRefused + std::u16string(app::kAdministratorRightsNeeded));

  // The store cannot be opened at all: both count as missing; the failure is not access denied.
  ui.messages.clear();
  RecordingStore::State unopenable;
  EXPECT_FALSE(app::EnsureHeadCaRoots(ui, Opener(unopenable, platform::kErrorWriteFault)));
  EXPECT_EQ(ui.messages.back().text, app::kStartupRefused + std::u16string(app::kRootNotInstalled));
}

TEST(HeadCaRoots, InstallRejectsWhatIsNotACertificate) {
  RecordingStore::State s;
  // Both inputs are refused and nothing reaches the store.
  EXPECT_FALSE(app::InstallRootCertificate("", Opener(s)));
  EXPECT_FALSE(app::InstallRootCertificate("bm90IGEgY2VydGlmaWNhdGU=", Opener(s)));
  EXPECT_TRUE(s.added.empty());
  // The PEM body is split after 64 characters, so installation must accept a body broken across
  // lines.
  const std::string pem = "-----BEGIN CERTIFICATE-----\n" + std::string(app::HeadCaRootB().base64.substr(0, 64)) +
                          "\n" + std::string(app::HeadCaRootB().base64.substr(64)) + "\n-----END CERTIFICATE-----\n";
  EXPECT_TRUE(app::InstallRootCertificate(pem, Opener(s)));
  EXPECT_EQ(s.added, std::vector<Sha1>{app::HeadCaRootB().thumbprint});
}
