/*
 * Checks which certificates count as operator certificates, how a certificate's owner and validity
 * are shown, and how AgentCertModel turns a selection into an applied certificate. Apply passes
 * the candidate to a rights-check callback and, on success, may write to a settings store. Rights
 * stands in for that callback and counts its calls, and MemorySettingsStore exposes what was
 * written, so each test shows whether a check ran and what reached storage.
 */
#include "operator/agent_settings.h"

#include <gtest/gtest.h>

#include "crypto/gost.h"
#include "support/fake_certificate.h"
#include "text/text.h"

using namespace orvane;

namespace {

std::string Utf8(const std::u16string& s) {
  return text::ToUtf8(s);
}

// Fake rights check: each call raises checks, it refuses with null when grant is false or the
// certificate is null, and otherwise grants agent mode.
struct Rights {
  int checks = 0;
  bool grant = true;
  op::RightsCheck Check() {
    // The lambda captures this, so the Rights object must outlive every check made from it.
    return [this](const CertificatePtr& c) -> std::shared_ptr<op::verifyClientResult> {
      ++checks;
      if (!grant || !c) return nullptr;
      auto r = std::make_shared<op::verifyClientResult>();
      r->agentMode = true;
      return r;
    };
  }
};

// The certificate's SHA-1 thumbprint as bytes, the form Apply writes under "agentCertificate" for
// a saved certificate.
std::vector<std::uint8_t> Sha1Of(const CertificatePtr& c) {
  const auto t = *crypto::CertificateSha1(c.get());
  return {t.begin(), t.end()};
}

}  // namespace

TEST(AgentSettings, OperatorCertificates) {
  test::FakeCertificate f;
  EXPECT_TRUE(op::IsOperatorCertificate(*f.Make()));

  // Each variant copies the accepted default and changes one field, so each refusal comes from
  // that field alone.
  auto clientOnly = f;
  clientOnly.usages = {test::kClientAuth, "1.3.6.1.5.5.7.3.1"};
  EXPECT_FALSE(op::IsOperatorCertificate(*clientOnly.Make()));

  auto gost2001 = f;
  gost2001.signatureOid = test::kGost2001Signature;
  EXPECT_FALSE(op::IsOperatorCertificate(*gost2001.Make()));

  auto noKey = f;
  noKey.withKey = false;
  EXPECT_FALSE(op::IsOperatorCertificate(*noKey.Make()));

  auto noUsage = f;
  noUsage.usages.clear();
  EXPECT_FALSE(op::IsOperatorCertificate(*noUsage.Make()));
}

TEST(AgentSettings, OwnerAndValidityLines) {
  EXPECT_EQ(Utf8(op::OwnerLine(nullptr)), "Сертификат не выбран");
  EXPECT_EQ(Utf8(op::ValidityLine(nullptr)), "");

  test::FakeCertificate f;
  f.subject = {{"2.5.4.4", "Иванов"},
               {"2.5.4.42", "Иван Иванович"},
               {"2.5.4.3", "Иванов Иван Иванович"},
               {"2.5.4.10", "ООО Лютик"},
               {"2.5.4.10", "ООО Ромашка"}};
  const auto full = f.Make();
  EXPECT_EQ(Utf8(op::OwnerLine(full.get())), "Владелец: Иванов Иван Иванович, ООО Ромашка");
  EXPECT_EQ(Utf8(op::ValidityLine(full.get())),
            "Действителен с 5 марта 2024 г. 09:30:00 UTC по 31 декабря 2025 г. 23:59:59 UTC");

  f.subject = {{"2.5.4.42", "Пётр"}, {"2.5.4.3", "Пётр Петров"}, {"2.5.4.10", "ООО Ромашка"}};
  EXPECT_EQ(Utf8(op::OwnerLine(f.Make().get())), "Владелец: Пётр Петров, ООО Ромашка");
  f.subject = {{"2.5.4.3", "Пётр Петров"}};
  EXPECT_EQ(Utf8(op::OwnerLine(f.Make().get())), "Владелец: Пётр Петров");

  const auto row = op::CertificateListRow(*full);
  EXPECT_EQ(Utf8(row.owner), "Иванов Иван Иванович");
  EXPECT_EQ(Utf8(row.issuer), "Тестовый УЦ");
  EXPECT_EQ(Utf8(row.notBefore), "05.03.2024");
  EXPECT_EQ(Utf8(row.notAfter), "31.12.2025");
}

TEST(AgentSettings, RefusedRightsChangeNothing) {
  const auto current = test::FakeCertificate{}.Make();
  test::FakeCertificate other;
  other.serial = 2;
  op::AgentCertModel model(current, true);
  EXPECT_TRUE(model.ViewEnabled());
  EXPECT_FALSE(model.ApplyEnabled());

  // A certificate that differs only in serial number is enough to count as a new choice.
  model.Select(other.Make());
  EXPECT_TRUE(model.ApplyEnabled());
  Rights rights;
  rights.grant = false;
  platform::MemorySettingsStore settings;
  // Refusal is all-or-nothing: the current certificate stays, the change stays pending and nothing
  // is written.
  EXPECT_FALSE(model.Apply(rights.Check(), settings));
  EXPECT_EQ(rights.checks, 1);
  EXPECT_EQ(model.Current(), current);
  EXPECT_TRUE(model.modified);
  EXPECT_FALSE(model.applied);
  EXPECT_TRUE(settings.binaries.empty());
  EXPECT_TRUE(settings.numbers.empty());
}

TEST(AgentSettings, CancelledChoiceLeavesNoSelectionUnmodified) {
  op::AgentCertModel model(test::FakeCertificate{}.Make(), false);
  // Select(nullptr) empties the selection even though a current certificate was given, yet does
  // not mark the model modified.
  model.Select(nullptr);
  EXPECT_FALSE(model.Selected());
  EXPECT_FALSE(model.modified);
  EXPECT_FALSE(model.ViewEnabled());
  EXPECT_FALSE(model.ClearEnabled());
  EXPECT_TRUE(model.SelectEnabled());
}

TEST(AgentSettings, ClearedCertificateIsStoredAsOneZeroByte) {
  op::AgentCertModel model(test::FakeCertificate{}.Make(), true);
  model.saveSettings = false;  // clearing is written regardless
  model.Clear();
  EXPECT_TRUE(model.ApplyEnabled());
  Rights rights;
  platform::MemorySettingsStore settings;
  settings.numbers["blockCarrier"] = 7;
  // Clearing succeeds without a rights check and drops both the certificate and its rights.
  EXPECT_TRUE(model.Apply(rights.Check(), settings));
  EXPECT_EQ(rights.checks, 0);
  EXPECT_FALSE(model.Current());
  EXPECT_FALSE(model.Rights());
  EXPECT_TRUE(model.applied);
  EXPECT_FALSE(model.modified);
  EXPECT_EQ(settings.binaries["agentCertificate"], std::vector<std::uint8_t>{0});
  EXPECT_EQ(settings.numbers["blockCarrier"], 7u);

  // Read back at the next start: no operator certificate.
  auto none = op::LoadOperatorSettings(
      settings,
      [](const std::string&, platform::StoreLocation, bool) -> platform::OpenedStore {
        // Every store lookup fails, so the stored zero byte must itself read as no certificate.
        return Failure(platform::kErrorNotFound);
      },
      rights.Check());
  EXPECT_FALSE(none.certificate);
}

TEST(AgentSettings, UncheckedSaveWritesNothing) {
  op::AgentCertModel model(nullptr, false);
  model.Select(test::FakeCertificate{}.Make());
  model.saveSettings = false;
  Rights rights;
  platform::MemorySettingsStore settings;
  // Unlike clearing, a new choice with saveSettings off takes effect but writes nothing.
  EXPECT_TRUE(model.Apply(rights.Check(), settings));
  EXPECT_EQ(model.Current(), model.Selected());
  ASSERT_TRUE(model.Rights());
  EXPECT_TRUE(settings.binaries.empty());
  EXPECT_TRUE(settings.numbers.empty());
}

TEST(AgentSettings, BlockChangeRepeatsTheCheckAndSaves) {
  const auto current = test::FakeCertificate{}.Make();
  op::AgentCertModel model(current, false);
  Rights rights;
  platform::MemorySettingsStore settings;
  // Nothing differs from the current state, so Apply returns false before any check runs.
  EXPECT_FALSE(model.Apply(rights.Check(), settings));  // nothing changed
  EXPECT_EQ(rights.checks, 0);

  model.ToggleBlock(true);
  // Toggling the block flag re-runs the check for the unchanged certificate and saves its
  // thumbprint with blockCarrier 1.
  EXPECT_TRUE(model.Apply(rights.Check(), settings));
  EXPECT_EQ(rights.checks, 1);
  EXPECT_EQ(settings.binaries["agentCertificate"], Sha1Of(current));
  EXPECT_EQ(settings.numbers["blockCarrier"], 1u);

  // Settings that cannot be opened: the change still takes effect.
  platform::MemorySettingsStore closed;
  // The store cannot be opened, yet Apply succeeds and the model keeps the new flag.
  closed.available = false;
  model.ToggleBlock(false);
  EXPECT_TRUE(model.Apply(rights.Check(), closed));
  EXPECT_EQ(rights.checks, 2);
  EXPECT_FALSE(model.blockCarrier);
  EXPECT_TRUE(model.applied);
  EXPECT_TRUE(closed.binaries.empty());
}
