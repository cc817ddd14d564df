// Every dialog of the program on a 1280x1024 screen at the scale QT_SCALE_FACTOR gives (ctest runs
// this program at 1, 1.5 and 2): the dialog fits in the screen's room, every text of a label or a
// button is shown whole, and every control that takes the keyboard focus has a name for screen
// readers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringEncoder>
#include <QStyle>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "gui/agent_cert_dlg.h"
#include "gui/auto_enroll_dlg.h"
#include "gui/carrier_pin_dialog.h"
#include "gui/cell_control.h"
#include "gui/cert_viewer.h"
#include "gui/containers_dlg.h"
#include "gui/dialog_units.h"
#include "gui/doc_dlg.h"
#include "gui/finish_dialogs.h"
#include "gui/main_dialog.h"
#include "gui/pin_code_dlg.h"
#include "gui/request_properties_dlg.h"
#include "gui/select_cert_dlg.h"
#include "support/fake_certificate.h"
#include "support/scripted_ui.h"

using namespace orvane;

namespace {

// The offscreen platform with one 1280x1024 screen (its configuration file), frames included.
class ScreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Kept as a member so the directory and its screen.json stay on disk for as long as the
    // environment lives, since QTemporaryDir removes its directory when it is destroyed.
    config_ = std::make_unique<QTemporaryDir>();
    const QString path = config_->filePath(QStringLiteral("screen.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(R"({"windowFrameMargins": true, "screens": [{"name": "S", "x": 0, "y": 0, "width": 1280,
                   "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  // Destroys the application when the whole test program ends, so every widget built by the test
  // is gone before QApplication goes.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> config_;
  // QApplication keeps using argc and argv for its whole lifetime, so both live as members beside
  // it rather than as locals of SetUp.
  int argc_ = 1;
  // A writable array, because argv holds char* rather than const char*. The name has 19
  // characters, and with its terminating zero it fills all 20.
  char name_[20] = "gui_screen_fit_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialization, so gtest runs SetUp, and with it QApplication, before
// any test body creates a widget.
[[maybe_unused]] auto* const kScreen = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

// One dialog under test: the name is shown by SCOPED_TRACE on failures, and make builds a fresh
// widget only when the test calls it, after QApplication exists.
struct Dialog {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};

// The lambda builds the model once, on the first call; the function-local static keeps it alive to
// the end of the program, so dialogs holding the returned reference never outlive it.
request::RequestPropertiesModel& RequestModel() {
  static request::RequestPropertiesModel model = [] {
    auto data = std::make_shared<request::remoteRequestData>();
    data->request_id = u"100500";
    data->template_ = u"Квалифицированная электронная подпись";
    data->subject_quoted =
        u"2.5.4.3=\"Иванов Иван Иванович\",2.5.4.4=Иванов,2.5.4.42=Иван Иванович,2.5.4.6=RU,2.5.4.8=77 г. "
        u"Москва,2.5.4.7=Москва,1.2.643.100.3=12345678901,1.2.840.113549.1.9.1=ivanov@example.ru";
    data->eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2", u"1.3.6.1.5.5.7.3.4"};
    data->export_ = true;
    data->cryptoStandart = 2;
    request::RequestPropertiesModel m(data);
    m.carrierText = u"RUTOKEN ECP 0001234567";
    m.providerText = u"КриптоПро CSP";
    return m;
  }();
  return model;
}

// What the dialogs need, alive for the whole program.
struct World {
  test::ScriptedUi ui;
  net::RequestSystem requestSystem{"127.0.0.1", 1};
  test::ScriptedUi previewUi;
  QTemporaryDir dir;
  op::AgentCertModel agent{test::FakeCertificate{}.Make(), true};
};

World& TheWorld() {
  static World world;
  return world;
}

// A code source that never yields a code: every call returns no value, whatever the window and
// texts.
class NoSmsCode : public wizard::SmsCodeSource {
 public:
  std::optional<std::u16string> SmsCode(WindowHandle, const std::u16string&, const std::u16string&) override {
    return std::nullopt;
  }
};

// Writes the form as windows-1251 bytes into the world's temporary directory and rewrites it on
// each call. The path is returned even when the file could not be opened.
QString FormFile() {
  const QString path = TheWorld().dir.filePath(QStringLiteral("TVK-form.html"));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    QStringEncoder encoder("windows-1251");
    file.write(encoder.encode(QStringLiteral("<html><body><h1>Заявление на сертификат</h1></body></html>")));
  }
  return path;
}

// The registry, the SMS source and the preview are statics built on the first call, so repeated
// calls share them and they outlive the dialog returned here.
std::unique_ptr<QWidget> Preview() {
  static NoSmsCode sms;
  static csp::ProviderRegistry registry;
  static wizard::DocumentPreview preview({TheWorld().previewUi, TheWorld().requestSystem, registry, sms},
                                         std::make_shared<wizard::requestFormContext>());
  return std::make_unique<gui::CDocDlg>(FormFile(), preview);
}

std::unique_ptr<QWidget> CertificateViewer() {
  render::CertificateView view;
  view.owner = u"Иванов Иван Иванович";
  view.issuer = u"Тестовый удостоверяющий центр";
  view.validFrom = u"5 марта 2026 г. 09:30:00 UTC";
  view.validTo = u"5 марта 2027 г. 09:30:00 UTC";
  view.thumbprint = u"0123456789ABCDEF0123456789ABCDEF01234567";
  view.fields = {{u"Версия", u"V3"}, {u"Субъект", u"CN=Иванов Иван Иванович, C=RU"}};
  return std::make_unique<gui::CCertificateViewer>(view, QStringLiteral("Просмотр сертификата"));
}

// A table of factories rather than widgets, so nothing is constructed during static
// initialization; each dialog is built inside the test after the screen environment has started
// QApplication.
const Dialog kDialogs[] = {
    {"main window",
     [] {
       gui::COrvaneDlg::Services s;
       s.ui = &TheWorld().ui;
       s.caPhone = "8 800 000-00-00";
       return std::make_unique<gui::COrvaneDlg>(s);
     }},
    {"request data", [] { return std::make_unique<gui::RequestProperties>(RequestModel()); }},
    {"SMS code",
     [] { return std::make_unique<gui::CPinCodeDlg>(TheWorld().requestSystem, u"T-1", TheWorld().ui, nullptr); }},
    {"carrier PIN",
     [] {
       csp::PinRequest request;
       request.readerName = u"Virtual PCD 00 00";
       request.attempt = 2;
       request.warning = csp::PinWarning::LastTry;
       return std::make_unique<gui::CCarrierPinDialog>(request, QStringLiteral("RUTOKEN ECP 0001234567"));
     }},
    {"form preview", Preview},
    {"finish", [] { return std::make_unique<gui::CFinishDlg>(); }},
    {"abort question",
     [] { return std::make_unique<gui::CDocAlertDlg>(QStringLiteral("Бланк запроса не подписан.")); }},
    {"auto-enrolment", [] { return std::make_unique<gui::AutoEnrollProgressDlg>(); }},
    {"operator certificate",
     [] { return std::make_unique<gui::CAgentCertDlg>(TheWorld().agent, gui::AgentCertServices{}); }},
    {"certificate choice",
     [] {
       // An opener that fails for every store with code 0, whatever name, location and flag it is
       // given.
       const platform::CertStoreOpener none = [](const std::string&, platform::StoreLocation, bool) {
         return platform::OpenedStore(Failure(std::uint32_t{0}));
       };
       return std::make_unique<gui::CSelectCertificateDlg>(none);
     }},
    {"carrier containers",
     [] { return std::make_unique<gui::CContainersDlg>(gui::CContainersDlg::Services{}, u"Virtual PCD 00 00"); }},
    {"certificate viewer", CertificateViewer},
    {"value in cells", [] { return std::make_unique<gui::CCellControlWnd>(QStringLiteral("Иванов Иван Иванович")); }},
};

// Whether the widget shows its text whole: a label as large as its text needs (a wrapping label
// as tall as its width needs), a button wide enough for its text and the style's margins.
bool TextWhole(const QWidget& w) {
  if (const auto* label = qobject_cast<const QLabel*>(&w)) {
    if (label->text().isEmpty()) return true;
    // A wrapping label may be narrower than its one-line size hint, so only its height is checked:
    // the height needed at its present width must not exceed the height it got.
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
    const QSize needed = label->sizeHint();
    return needed.width() <= label->width() && needed.height() <= label->height();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
    // The text width plus the style's button margin. For a check box the indicator's width is
    // added too: for example, a text of 80 px, a margin of 6 and an indicator of 13 need 99 px, so
    // the check fails when the box is 98 px wide.
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    int needed = button->fontMetrics().horizontalAdvance(button->text()) + margin;
    if (qobject_cast<const QCheckBox*>(button) != nullptr)
      needed += button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button);
    return needed <= button->width();
  }
  // Widgets other than labels and buttons have no text checked and always pass.
  return true;
}

TEST(ScreenFit, EveryDialogFitsShowsItsTextsWholeAndNamesItsControls) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  // The scale the run was started with, read from the environment and taken as 1 when unset, so
  // the expected logical screen size can be derived from it.
  const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
  // Logical pixels shrink with the scale: at 1.5 the available width must be qRound(853.33) = 853,
  // and at 2 it must be 640. Any other width means the configured screen was not used, and the
  // fatal assertion stops the test.
  ASSERT_EQ(area.width(), qRound(1280 / scale)) << "the screen is not the 1280x1024 one";
  for (const Dialog& d : kDialogs) {
    SCOPED_TRACE(d.name);
    const auto dialog = d.make();
    // Shows the dialog and lets pending events run, so that layouts have set the final geometry
    // before anything is measured.
    dialog->show();
    QApplication::processEvents();
    // The window with its frame inside the screen.
    const QRect frame = dialog->frameGeometry();
    EXPECT_LE(frame.width(), area.width()) << "at scale " << scale;
    EXPECT_LE(frame.height(), area.height()) << "at scale " << scale;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      // Hidden widgets and widgets that are windows of their own are skipped, because their
      // geometry does not lie inside this dialog.
      if (!w->isVisibleTo(dialog.get()) || w->window() != dialog.get()) continue;
      const QString what = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
      // Inside the window, whole.
      const QRect inWindow(w->mapTo(dialog.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(dialog->rect().contains(inWindow)) << what.toStdString() << " runs out of the window";
      EXPECT_TRUE(TextWhole(*w)) << what.toStdString() << " cuts its text";
      // Only controls reachable with Tab need a name. A missing accessible interface ends the
      // whole test through the fatal assertion, not just this dialog.
      if (w->focusPolicy() & Qt::TabFocus) {
        const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(accessible, nullptr) << what.toStdString();
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << what.toStdString() << " has no name";
      }
    }
  }
}

}  // namespace
