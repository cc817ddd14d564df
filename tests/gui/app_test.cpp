// COrvaneApp built as the program builds it: the deployment configuration from a file, the
// services from the composition root, a virtual carrier in the (fake) PC/SC stack holding the
// software container of an operator certificate stored in "MY" and named in the settings.
// Start-up must log the operator in at the reference request system and show "СЕРТИФИКАТ".
#include "gui/app.h"
#include "gui/control_ids.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "app/head_ca_roots.h"
#include "csp/catalogue.h"
#include "csp/csp_test_env.h"
#include "fake_pcsc.h"
#include "gui/main_dialog.h"
#include "gui/qt_environment.h"
#include "support/reference_system.h"
#include "support/tls_test_server.h"
#include "text/text.h"

namespace ids = orvane::gui::ids;

using namespace orvane;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_app_test"));

constexpr char kSeed[] = R"(
[application.a]
token = T-1
request_id = 1
subject = 2.5.4.3=Иванов,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2

[operator.main]
common_name = Оператор УЦ
agent_mode = 1
client_allowed = 0
)";

// The operator's key in a software container on the carrier in "Reader A" of the data folder,
// its certificate issued by the reference system's test CA.
CertificatePtr IssueOperatorCertificate(const std::string& dataDir, const test::ReferenceSystem& system) {
  auto presence = std::make_shared<test::FakePresence>();
  presence->readers = {u"Reader A"};
  csp::ProviderRegistry registry;
  csp::RegisterSoftwareProviders(registry, {dataDir, presence, std::make_shared<test::ScriptedPin>(), {}},
                                 csp::PinKdfCost::Cheap());
  csp::providerCatalogue catalogue;
  csp::EnumerateGostProviders(&catalogue, registry);
  return test::IssueOperatorCertificate(system, registry, catalogue);
}

}  // namespace

TEST(OrvaneApp, StoredOperatorCertificateLogsInThroughTheCompositionRoot) {
  test::TempDir dir;
  test::ReferenceSystem system;
  std::string error;
  ASSERT_TRUE(system.Start(kSeed, error)) << error;

  const std::string dataDir = dir.Path() + "/data";
  const std::string conf = dir.Path() + "/orvane.conf";
  system.WriteConfigFile(conf, dataDir, dir.Path() + "/ROOT");
  setenv("ORVANE_CONFIG", conf.c_str(), 1);

  // The machine's roots, the operator certificate in the user's "MY" store (which follows
  // data_dir) and its thumbprint in the settings.
  const auto stores = platform::FileStores(dir.Path() + "/ROOT", dataDir + "/stores/MY");
  ASSERT_TRUE(app::InstallRootCertificate(app::HeadCaRootA().base64, stores));
  ASSERT_TRUE(app::InstallRootCertificate(app::HeadCaRootB().base64, stores));
  const auto cert = IssueOperatorCertificate(dataDir, system);
  ASSERT_TRUE(cert);
  const auto my = stores("MY", platform::StoreLocation::CurrentUser, false);
  ASSERT_TRUE(my) << my.Error();
  const auto added = (*my)->Add(*cert);
  ASSERT_TRUE(added) << added.Error();
  auto settings = std::make_shared<platform::MemorySettingsStore>();
  const auto thumbprint = platform::ThumbprintOf(cert->der);
  settings->binaries["agentCertificate"] = std::vector<std::uint8_t>(thumbprint.begin(), thumbprint.end());

  // The carrier is a card in a reader of the PC/SC stack; presence comes from there.
  auto pcsc = std::make_shared<test::FakePcsc>();
  pcsc->AddReader(u"Reader A");
  pcsc->Insert(u"Reader A", vtoken::MakeCard("rutoken-ecp", {}));
  auto pin = std::make_shared<test::ScriptedPin>();

  bool sawWindow = false, certificateShown = false, agentMode = false;
  std::vector<QString> messages;
  QTimer watcher;
  watcher.setInterval(50);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        messages.push_back(box->text());
        box->done(QMessageBox::No);
        return;
      }
      if (auto* dlg = qobject_cast<gui::COrvaneDlg*>(w)) {
        sawWindow = true;
        auto* label = dlg->findChild<QWidget*>(QString::fromLatin1(ids::main_window::kCertificate));
        certificateShown = label != nullptr && label->isVisible();
        agentMode = dlg->AgentMode();
        dlg->reject();
        return;
      }
    }
  });
  watcher.start();
  gui::COrvaneApp app(gui::COrvaneApp::Overrides{pin, settings, pcsc, nullptr});
  EXPECT_FALSE(app.InitInstance());
  watcher.stop();
  unsetenv("ORVANE_CONFIG");
  system.Stop();

  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  EXPECT_TRUE(sawWindow);
  EXPECT_TRUE(certificateShown) << "the operator certificate is not in use";
  EXPECT_TRUE(agentMode);
  EXPECT_EQ(pin->requests.size(), 1u) << "one PIN entry serves the login";
}
