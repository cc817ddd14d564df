// The certificate viewer on the offscreen platform: both tabs, every field row, the value of
// the selected row, and the message for a certificate that cannot be read.
#include "gui/cert_viewer.h"
#include "gui/control_ids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <iterator>
#include <memory>

#include "gui/messages.h"
#include "gui/qt_environment.h"
#include "gui/qt_ui.h"

namespace ids = orvane::gui::ids;

using namespace orvane;
using gui::CCertificateViewer;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_test"));

CertificatePtr Root(const char* name) {
  std::ifstream in(std::string(ORVANE_TEST_DATA_DIR) + "/head-ca/" + name, std::ios::binary);
  auto certificate = std::make_shared<CertificateContext>();
  certificate->der.assign(std::istreambuf_iterator<char>(in), {});
  return certificate;
}

QString LabelText(const QWidget& dialog, const char* name) {
  const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// The viewer is built straight from a described certificate, so each row and label is compared
// with the same view object the dialog was given.
TEST(CertViewer, ShowsBothTabsAndEveryField) {
  const auto root = Root("rootB.cer");
  // DescribeCertificate parses the DER bytes into the view whose field list feeds the tree; the
  // ASSERT ends the test if the parse fails.
  const auto view = render::DescribeCertificate(root->der);
  ASSERT_TRUE(view);
  CCertificateViewer dialog(*view);
  // Shown first so that the final isVisible check measures what the close button did.
  dialog.show();
  EXPECT_EQ(dialog.objectName(), QString::fromLatin1(ids::certificate_viewer::kDialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Просмотр сертификата"));

  QTabWidget* tabs = dialog.Tabs();
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Общие"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Состав"));
  QStringList captions;
  // Only labels inside the first tab's widget are collected, so these captions must sit on the
  // "Общие" tab.
  for (const QLabel* label : tabs->widget(0)->findChildren<QLabel*>()) captions << label->text();
  EXPECT_TRUE(captions.contains(QStringLiteral("Кому выдан:")));
  EXPECT_TRUE(captions.contains(QStringLiteral("Кем выдан:")));
  EXPECT_TRUE(captions.contains(QStringLiteral("Отпечаток:")));
  EXPECT_EQ(LabelText(dialog, "owner"), QStringLiteral("Минкомсвязь России"));
  EXPECT_EQ(LabelText(dialog, "issuer"), QStringLiteral("Минкомсвязь России"));
  EXPECT_EQ(LabelText(dialog, "validity"),
            QStringLiteral("Действителен с 6 июля 2018 г. 12:18:06 UTC по 1 июля 2036 г. 12:18:06 UTC"));
  EXPECT_EQ(LabelText(dialog, "thumbprint"), QStringLiteral("4BC6DC14D97010C41A26E058AD851F81C842415A"));
  const auto* thumbprint = dialog.findChild<QLabel*>(QStringLiteral("thumbprint"));
  // The thumbprint label must allow selection with the mouse.
  EXPECT_TRUE(thumbprint->textInteractionFlags() & Qt::TextSelectableByMouse);

  QTreeWidget* fields = dialog.findChild<QTreeWidget*>(QString::fromLatin1(ids::certificate_viewer::kFields));
  // The child found by its object id and the Fields() accessor must be one and the same widget.
  ASSERT_EQ(fields, dialog.Fields());
  EXPECT_EQ(fields->headerItem()->text(0), QStringLiteral("Поле"));
  EXPECT_EQ(fields->headerItem()->text(1), QStringLiteral("Значение"));
  // There is one top-level row per view field, and the loop below checks that the rows follow the
  // view's order.
  ASSERT_EQ(static_cast<std::size_t>(fields->topLevelItemCount()), view->fields.size());
  for (int i = 0; i < fields->topLevelItemCount(); ++i) {
    EXPECT_EQ(fields->topLevelItem(i)->text(0), gui::ToQString(view->fields[static_cast<std::size_t>(i)].first));
  }
  // The value column of the last row repeats the thumbprint shown on the first tab.
  EXPECT_EQ(fields->topLevelItem(fields->topLevelItemCount() - 1)->text(1),
            QStringLiteral("4BC6DC14D97010C41A26E058AD851F81C842415A"));

  auto* value = dialog.findChild<QPlainTextEdit*>(QString::fromLatin1(ids::certificate_viewer::kFieldValue));
  ASSERT_EQ(value, dialog.FieldValue());
  EXPECT_TRUE(value->isReadOnly());
  // The second tab is made current before a row is selected, as a user would do.
  tabs->setCurrentIndex(1);
  // Index 6 is taken to be the subject row; the ASSERT on its name stops the test if the field
  // order ever moves it.
  const int subject = 6;
  ASSERT_EQ(fields->topLevelItem(subject)->text(0), QStringLiteral("Субъект"));
  // Making a row current puts that field's full value (the pair's second) into the read-only text
  // pane.
  fields->setCurrentItem(fields->topLevelItem(subject));
  EXPECT_EQ(value->toPlainText(), gui::ToQString(view->fields[subject].second));
  EXPECT_TRUE(value->toPlainText().endsWith(QStringLiteral("CN=Минкомсвязь России")));

  auto* close = dialog.findChild<QPushButton*>(QString::fromLatin1(ids::certificate_viewer::kClose));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
  // Clicking Закрыть must hide the dialog.
  close->click();
  EXPECT_FALSE(dialog.isVisible());
}

// ShowCertificate runs the viewer modally, so the zero-delay timer fires inside its event loop,
// reads the title and rejects the dialog. If no viewer is the active modal widget, the title stays
// empty and the expectation fails.
TEST(CertViewer, ShowCertificateRunsTheViewerWithTheCallersTitle) {
  QString title;
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<CCertificateViewer*>(QApplication::activeModalWidget())) {
      title = dialog->windowTitle();
      dialog->reject();
    }
  });
  gui::ShowCertificate(nullptr, Root("rootA.cer"), QStringLiteral("Сертификат оператора"));
  EXPECT_EQ(title, QStringLiteral("Сертификат оператора"));
}

TEST(CertViewer, UnreadableCertificateGivesAMessageAndNoViewer) {
  auto certificate = Root("rootA.cer");
  // Cutting the DER to half its length leaves bytes that cannot be parsed.
  certificate->der.resize(certificate->der.size() / 2);
  QString text;
  bool viewer = false;
  // The timer records whether the modal window is a viewer and copies a message box's text. It
  // then closes whatever modal is up so that ShowCertificate returns.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    viewer = qobject_cast<CCertificateViewer*>(modal) != nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
    if (modal != nullptr) modal->close();
  });
  gui::ShowCertificate(nullptr, certificate);
  EXPECT_FALSE(viewer);
  EXPECT_EQ(text, QString::fromUtf16(gui::kCertificateDataUnreadable));
}

}  // namespace
