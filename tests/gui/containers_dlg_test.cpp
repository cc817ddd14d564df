// The carrier's containers window over the vendor-like test module: it lists what the card
// holds and removes exactly the ticked containers, and only after the user said yes to a
// question that names them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>

#include "gui/containers_dlg.h"
#include "gui/control_ids.h"
#include "gui/qt_environment.h"
#include "support/scripted_ui.h"
#include "token/token_test_env.h"

namespace ids = orvane::gui::ids;

namespace orvane::gui {
namespace {

[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_containers_dlg_test"));

class ContainersWindow : public token::TokenProviderTest {
 protected:
  void SetUp() override {
    const std::string state = env_.dir + "/p11";
    std::filesystem::create_directories(state);
    ::setenv("ORVANE_TEST_P11_VENDOR", state.c_str(), 1);
    std::ofstream(state + "/config") << "slot=Reader A\nserial=0A0B0C0D\nlabel=Vendor token\n";
    env_.pin->fallback = "12345678";
    Register(ORVANE_TEST_P11_VENDOR_DIR, {"librtpkcs11ecp.so"});
    ASSERT_TRUE(MakeRequest(csp::kGost2012_256, u"TVK-000042-001-261201-0930-1-2-A", u"Reader A").Ok());
    ASSERT_TRUE(MakeRequest(csp::kGost2012_256, u"TVK-left-over", u"Reader A").Ok());
  }
  void TearDown() override {
    TokenProviderTest::TearDown();
    ::unsetenv("ORVANE_TEST_P11_VENDOR");
  }
  std::vector<QString> Names(QTableWidget* table) const {
    std::vector<QString> names;
    for (int i = 0; i < table->rowCount(); ++i) names.push_back(table->item(i, 0)->text());
    return names;
  }

  test::ScriptedUi ui_;
};

TEST_F(ContainersWindow, RemovesOnlyTheTickedContainersAfterAYesToTheirNames) {
  CContainersDlg dlg({&ui_, tokens_, env_.pin, nullptr}, u"Reader A");
  ASSERT_TRUE(dlg.Load());
  auto* table = dlg.findChild<QTableWidget*>(QString::fromLatin1(ids::containers::kTable));
  auto* remove = dlg.findChild<QPushButton*>(QString::fromLatin1(ids::containers::kRemove));
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_FALSE(remove->isEnabled());
  const auto names = Names(table);
  const int leftOver = names[0] == QStringLiteral("TVK-left-over") ? 0 : 1;
  // The application number and date of a name this program made.
  EXPECT_EQ(table->item(1 - leftOver, 1)->text(), QStringLiteral("42"));
  EXPECT_EQ(table->item(1 - leftOver, 2)->text(), QStringLiteral("01.12.2026 09:30"));

  dlg.Tick(leftOver, true);
  EXPECT_TRUE(remove->isEnabled());
  ui_.answers = {false};
  dlg.RemoveTicked();
  ASSERT_FALSE(ui_.messages.empty());
  const std::string question = ui_.messages.back().Utf8();
  EXPECT_NE(question.find("TVK-left-over"), std::string::npos) << question;
  EXPECT_EQ(question.find("TVK-000042"), std::string::npos) << question;
  EXPECT_EQ(table->rowCount(), 2);  // "No": nothing removed

  ui_.answers = {true};
  dlg.RemoveTicked();
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("TVK-000042-001-261201-0930-1-2-A"));
  // What the card holds agrees.
  token::CarrierAdmin admin(tokens_, env_.pin, u"Reader A");
  const auto listed = admin.List(nullptr);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, u"TVK-000042-001-261201-0930-1-2-A");

  // For the docs: the window as the user sees it.
  const std::string shots = std::string(ORVANE_BINARY_DIR) + "/artefacts";
  std::filesystem::create_directories(shots);
  dlg.show();
  dlg.grab().save(QString::fromStdString(shots + "/containers-window.png"));
}

}  // namespace
}  // namespace orvane::gui
