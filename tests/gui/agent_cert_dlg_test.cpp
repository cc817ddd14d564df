// The operator-certificate settings dialog and the certificate choice on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "gui/agent_cert_dlg.h"
#include "gui/control_ids.h"
#include "gui/qt_environment.h"
#include "gui/select_cert_dlg.h"
#include "support/fake_certificate.h"
#include "support/scripted_ui.h"
#include "support/tls_test_server.h"

namespace ids = orvane::gui::ids;

using namespace orvane;

namespace {

// Registers the Qt test environment when the binary starts, so the application object exists
// before any widget below is built. The variable exists only so that the registration runs during
// static initialisation.
[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_agent_cert_dlg_test"));

// Looks up a descendant widget of type T by the object name the dialog gives it from the ids
// constants. Qt returns null when nothing matches, and the tests dereference the result directly.
template <typename T>
T* Child(QWidget& parent, const char* id) {
  return parent.findChild<T*>(QString::fromLatin1(id));
}

// Holds the per-test doubles that the dialog receives through AgentCertServices. The checks field
// counts how often the dialog asks for a certificate to be verified.
struct Env {
  test::ScriptedUi ui;
  platform::MemorySettingsStore settings;
  int checks = 0;

  gui::AgentCertServices Services(platform::CertStoreOpener stores = {}) {
    gui::AgentCertServices s;
    s.ui = &ui;
    s.settings = &settings;
    s.stores = std::move(stores);
    // Each verification increments checks and returns a default result. The lambda captures this,
    // so the Env must outlive any dialog built from these services.
    s.verify = [this](QWidget*, const CertificatePtr&) {
      ++checks;
      return std::make_shared<op::verifyClientResult>();
    };
    return s;
  }
};

}  // namespace

// A model with a fake certificate and true enables View and Clear and checks both boxes. Apply
// stays disabled because nothing has changed yet.
TEST(AgentCertDlg, InitialState) {
  Env env;
  op::AgentCertModel model(test::FakeCertificate{}.Make(), true);
  gui::CAgentCertDlg dlg(model, env.Services());
  EXPECT_EQ(dlg.objectName(), ids::operator_settings::kDialog);
  EXPECT_EQ(dlg.windowTitle(), "Настройка сертификата оператора");
  EXPECT_EQ(Child<QLabel>(dlg, ids::operator_settings::kOwner)->text(), "Владелец: Иванов Иван Иванович");
  EXPECT_TRUE(Child<QPushButton>(dlg, ids::operator_settings::kView)->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(dlg, ids::operator_settings::kClear)->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(dlg, ids::operator_settings::kApply)->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(dlg, ids::operator_settings::kClose)->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(dlg, ids::operator_settings::kSelect)->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>(dlg, ids::operator_settings::kSaveSettings)->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(dlg, ids::operator_settings::kBlockCarrier)->isChecked());

  // With no certificate and false, View and Clear are disabled and the block-carrier box is
  // unchecked.
  op::AgentCertModel empty(nullptr, false);
  gui::CAgentCertDlg none(empty, env.Services());
  EXPECT_EQ(Child<QLabel>(none, ids::operator_settings::kOwner)->text(), "Сертификат не выбран");
  EXPECT_FALSE(Child<QPushButton>(none, ids::operator_settings::kView)->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(none, ids::operator_settings::kClear)->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>(none, ids::operator_settings::kBlockCarrier)->isChecked());
}

// Clearing marks the dialog as changed, so Apply becomes enabled. Applying then saves the empty
// choice without calling verify.
TEST(AgentCertDlg, ClearThenApplyStoresNoCertificate) {
  Env env;
  op::AgentCertModel model(test::FakeCertificate{}.Make(), true);
  gui::CAgentCertDlg dlg(model, env.Services());
  Child<QPushButton>(dlg, ids::operator_settings::kClear)->click();
  EXPECT_EQ(Child<QLabel>(dlg, ids::operator_settings::kOwner)->text(), "Сертификат не выбран");
  ASSERT_TRUE(Child<QPushButton>(dlg, ids::operator_settings::kApply)->isEnabled());
  Child<QPushButton>(dlg, ids::operator_settings::kApply)->click();
  EXPECT_EQ(env.checks, 0);
  EXPECT_TRUE(model.applied);
  EXPECT_FALSE(model.Current());
  // The cleared choice is stored as the one-byte vector {0} under agentCertificate, and no
  // blockCarrier number is written.
  EXPECT_EQ(env.settings.binaries["agentCertificate"], std::vector<std::uint8_t>{0});
  EXPECT_FALSE(env.settings.numbers.count("blockCarrier"));
  EXPECT_FALSE(Child<QPushButton>(dlg, ids::operator_settings::kApply)->isEnabled());
}

// Three certificates go into the file-based MY store. notOperator has client authentication as its
// only usage and must not appear in the choice list. second gets its own serial and common name.
TEST(AgentCertDlg, ChoiceListsOperatorCertificatesOnly) {
  test::TempDir dir;
  const auto stores = platform::FileStores(dir.Path() + "/ROOT", dir.Path() + "/MY");
  test::FakeCertificate first, second, notOperator;
  second.serial = 2;
  second.subject = {{"2.5.4.3", "Петров Пётр"}};
  notOperator.serial = 3;
  notOperator.usages = {test::kClientAuth};
  {
    const auto my = stores("MY", platform::StoreLocation::CurrentUser, false);
    ASSERT_TRUE(my);
    for (const auto* f : {&first, &notOperator, &second}) ASSERT_TRUE((*my)->Add(*f->Make()));
  }

  Env env;
  op::AgentCertModel model(nullptr, false);
  gui::CAgentCertDlg dlg(model, env.Services(stores));
  QStringList owners;
  // Clicking Select blocks in the choice dialog, so this zero-delay callback runs while that
  // dialog is open. It records every listed owner, picks Петров Пётр and presses OK. If the dialog
  // is not found, owners stays empty and the later check fails.
  QTimer::singleShot(0, [&] {
    auto* choose = dlg.findChild<gui::CSelectCertificateDlg*>();
    if (choose == nullptr) return;
    auto* list = choose->findChild<QTreeWidget*>(QString::fromLatin1(ids::select_certificate::kList));
    for (int i = 0; i < list->topLevelItemCount(); ++i) owners << list->topLevelItem(i)->text(0);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0) == "Петров Пётр") list->setCurrentItem(list->topLevelItem(i));
    }
    Child<QPushButton>(*choose, ids::kOk)->click();
  });
  Child<QPushButton>(dlg, ids::operator_settings::kSelect)->click();

  // Sorting makes the comparison independent of the list's display order.
  owners.sort();
  EXPECT_EQ(owners, QStringList({"Иванов Иван Иванович", "Петров Пётр"}));
  // The choice sits in Selected until Apply is pressed. It must carry second's DER and the key
  // provider info taken from the store.
  ASSERT_TRUE(model.Selected());
  EXPECT_EQ(model.Selected()->der, second.Der());
  EXPECT_TRUE(model.Selected()->keyProvInfo);
  EXPECT_EQ(Child<QLabel>(dlg, ids::operator_settings::kOwner)->text(), "Владелец: Петров Пётр");
  EXPECT_TRUE(Child<QPushButton>(dlg, ids::operator_settings::kApply)->isEnabled());
}
