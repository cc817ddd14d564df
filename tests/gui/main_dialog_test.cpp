// The main window on the offscreen platform with carriers from the fake PC/SC stack.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fake_pcsc.h"
#include "gui/cell_control.h"
#include "gui/control_ids.h"
#include "gui/main_dialog.h"
#include "gui/qt_environment.h"
#include "gui/qt_ui.h"
#include "net/messages.h"
#include "support/scripted_ui.h"
#include "wizard/messages.h"

namespace ids = orvane::gui::ids;

using namespace orvane;
using gui::COrvaneDlg;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_test"));

std::shared_ptr<vtoken::VirtualCard> Rutoken(std::uint32_t freeMemory, std::uint32_t serial = 0x0A0B0C0D) {
  vtoken::CardOptions o;
  o.label = "Ivanov";
  o.serial = serial;
  o.freeMemory = freeMemory;
  return test::Card("rutoken-ecp", o);
}

// Looks up carrier panel line n by its object name, the shared prefix followed by the number, so 5
// names the state line. It reads the label's text at once and expects that label to exist.
QString LineText(COrvaneDlg& dlg, int n) {
  return dlg.findChild<QLabel*>(QString::fromLatin1(ids::main_window::kCarrierLinePrefix) + QString::number(n))->text();
}

// Processes events until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!condition() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The condition is checked once more after the loop, so a condition that became true during the
  // last event pass still counts. The function returns false only when the time ran out first.
  return condition();
}

// The dialog gets plain pointers to the fake PC/SC stack and the scripted UI. A Fixture must
// therefore outlive every dialog built from its Services().
struct Fixture {
  test::FakePcsc pcsc;
  test::ScriptedUi ui;
  COrvaneDlg::Services Services() {
    COrvaneDlg::Services s;
    s.ui = &ui;
    s.pcsc = &pcsc;
    // A 50 ms monitor period leaves WaitFor's default 3000 ms far above the time an insertion or
    // removal needs to reach the list.
    s.monitorPeriod = std::chrono::milliseconds(50);
    return s;
  }
};

}  // namespace

// With a reader but no card, the state line asks for a carrier and neither flow button is enabled.
// The operator button then offers to load a certificate, not to replace one.
TEST(MainDialog, CaptionAndEmptyCarrierPanel) {
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  COrvaneDlg dlg(f.Services());
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Orvane 1.36.1642"));
  EXPECT_EQ(LineText(dlg, 5), QString::fromUtf16(wizard::kInsertCarrier));
  EXPECT_FALSE(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest))->isEnabled());
  EXPECT_FALSE(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kGetCertificate))->isEnabled());
  EXPECT_EQ(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kOperatorCertificate))->text(),
            QStringLiteral("Загрузить сертификат"));
}

TEST(MainDialog, AStoppedSmartCardServiceIsNamedAtStart) {
  Fixture f;
  // Failing context establishment makes the service look stopped. The message is awaited only
  // after show(), with WaitFor processing events until it arrives.
  f.pcsc.SetEstablishFails(true);
  COrvaneDlg dlg(f.Services());
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return !f.ui.messages.empty(); }));
  EXPECT_EQ(f.ui.messages.front().text, wizard::kCarrierServiceDownText);
  EXPECT_FALSE(dlg.CarrierServiceRunning());
  // The service comes: the monitor fills the list, nothing more is said.
  f.pcsc.SetEstablishFails(false);
  f.pcsc.AddReader(u"Reader 0");
  // This is read directly after the fake stops failing and a reader appears, with no events
  // processed in between.
  EXPECT_TRUE(dlg.CarrierServiceRunning());
  QApplication::processEvents();
  // After the monitor has had its events, exactly one message is still recorded: recovering the
  // service adds nothing.
  EXPECT_EQ(f.ui.messages.size(), 1u);
}

TEST(MainDialog, PanelForEnoughAndTooLittleMemory) {
  // Each case gets its own fixture and dialog, so nothing carries over between 4096 bytes, which
  // passes, and 4095 bytes, which does not.
  for (const auto& [free, ok] : {std::pair{4096u, true}, std::pair{4095u, false}}) {
    Fixture f;
    f.pcsc.AddReader(u"Reader 0");
    // The card is inserted before the dialog exists, so the list must hold it right after
    // construction without any waiting.
    f.pcsc.Insert(u"Reader 0", Rutoken(free));
    COrvaneDlg dlg(f.Services());
    auto* list = dlg.findChild<QComboBox*>(QString::fromLatin1(ids::main_window::kCarriers));
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->itemText(0).startsWith(QStringLiteral("RUTOKEN ECP ")));
    EXPECT_EQ(LineText(dlg, 4), QStringLiteral("Доступная память: %1 байт").arg(free));
    EXPECT_EQ(LineText(dlg, 5), ok ? QStringLiteral("Состояние: ОК") : QString::fromUtf16(wizard::kNotEnoughMemory));
    // Creating a request depends on the free memory, while getting a certificate stays enabled in
    // both cases.
    EXPECT_EQ(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest))->isEnabled(), ok);
    EXPECT_TRUE(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kGetCertificate))->isEnabled());
    auto* line5 = dlg.findChild<gui::CStaticLabel*>(
        (QString::fromLatin1(ids::main_window::kCarrierLinePrefix) + QString::number(5)));
    // The state line has its own colour: grey 80,80,80 when it reads OK and dark red 160,0,0 when
    // memory is short.
    EXPECT_EQ(line5->Colour(), ok ? QColor(80, 80, 80) : QColor(160, 0, 0));
  }
}

TEST(MainDialog, PanelTextsReadOnADarkPaletteChosenWhileRunning) {
  // WCAG contrast of a text colour on a background.
  auto contrast = [](const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
      auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  // The starting palette is kept so that the end of the test can restore it and check that the
  // labels return to their grey.
  const QPalette light = QApplication::palette();
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.Insert(u"Reader 0", Rutoken(100));  // too little memory: the state line is red
  auto services = f.Services();
  services.caPhone = "8 800 000-00-00";
  COrvaneDlg dlg(services);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 48));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Button, QColor(60, 60, 64));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  // The palette changes after the dialog was built, so the labels must follow a change made while
  // the window is running.
  QApplication::setPalette(dark);
  QApplication::processEvents();
  const QString line = QString::fromLatin1(ids::main_window::kCarrierLinePrefix);
  for (const QString& name : {line + u'1', line + u'4', line + u'5', QString::fromLatin1(ids::main_window::kPhone)}) {
    SCOPED_TRACE(name.toStdString());
    const auto* label = dlg.findChild<gui::CStaticLabel*>(name);
    ASSERT_NE(label, nullptr);
    EXPECT_GE(contrast(label->Colour(), dark.color(QPalette::Window)), 4.5) << label->Colour().name().toStdString();
  }
  EXPECT_GT(dlg.findChild<gui::CStaticLabel*>(
                   (QString::fromLatin1(ids::main_window::kCarrierLinePrefix) + QString::number(5)))
                ->Colour()
                .red(),
            200)
      << "still red";
  // A screenshot is written only when the variable is set, into that directory under a fixed file
  // name.
  if (const char* dir = std::getenv("ORVANE_SCREENSHOTS")) {
    dlg.show();
    QApplication::processEvents();
    dlg.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-window-dark.png"));
  }
  QApplication::setPalette(light);
  QApplication::processEvents();
  // Going back to the light palette must bring back the exact grey checked in the memory test.
  EXPECT_EQ(dlg.findChild<gui::CStaticLabel*>(
                   (QString::fromLatin1(ids::main_window::kCarrierLinePrefix) + QString::number(1)))
                ->Colour(),
            QColor(80, 80, 80));
}

// The card goes into the second of two readers after the dialog exists, so the monitor has to
// watch every reader. The list changes only through processed events, so each change is awaited.
TEST(MainDialog, InsertionAndRemovalReachTheList) {
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.AddReader(u"Reader 1");
  COrvaneDlg dlg(f.Services());
  auto* list = dlg.findChild<QComboBox*>(QString::fromLatin1(ids::main_window::kCarriers));
  EXPECT_EQ(list->count(), 0);
  f.pcsc.Insert(u"Reader 1", Rutoken(30000));
  ASSERT_TRUE(WaitFor([&] { return list->count() == 1; }));
  EXPECT_EQ(LineText(dlg, 5), QStringLiteral("Состояние: ОК"));
  EXPECT_TRUE(dlg.Carrier());
  f.pcsc.Eject(u"Reader 1");
  ASSERT_TRUE(WaitFor([&] { return list->count() == 0; }));
  EXPECT_EQ(LineText(dlg, 5), QString::fromUtf16(wizard::kInsertCarrier));
  EXPECT_FALSE(dlg.Carrier());
}

// The PIN prompt asks the window for a reader's carrier: its model and serial as listed, also
// for a carrier the list leaves out.
TEST(MainDialog, NamesTheCarrierInAReader) {
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.AddReader(u"Reader 1");
  f.pcsc.Insert(u"Reader 0", Rutoken(30000));
  COrvaneDlg dlg(f.Services());
  auto* list = dlg.findChild<QComboBox*>(QString::fromLatin1(ids::main_window::kCarriers));
  ASSERT_EQ(list->count(), 1);
  // The result is optional. For a listed carrier it holds the same text as the list entry.
  const auto name = dlg.CarrierName(u"Reader 0");
  ASSERT_TRUE(name);
  EXPECT_EQ(QString::fromStdU16String(*name), list->itemText(0));
  EXPECT_FALSE(dlg.CarrierName(u"Reader 1")) << "no card there";
  f.pcsc.Eject(u"Reader 0");
  ASSERT_TRUE(WaitFor([&] { return list->count() == 0; }));
  // Once the ejection has reached the list, the reader that held the card also yields no name.
  EXPECT_FALSE(dlg.CarrierName(u"Reader 0"));
}

TEST(MainDialog, EnterDoesNothingEscapeCloses) {
  Fixture f;
  int created = 0;
  auto services = f.Services();
  services.onCreateRequest = [&](COrvaneDlg&) { ++created; };
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.Insert(u"Reader 0", Rutoken(30000));
  COrvaneDlg dlg(services);
  dlg.show();
  auto* edit = dlg.findChild<QLineEdit*>(QString::fromLatin1(ids::main_window::kAccessToken));
  edit->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Return is sent while the token field has focus. It must neither accept the dialog nor start a
  // flow; only the button click below calls onCreateRequest.
  QApplication::sendEvent(&dlg, &enter);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(created, 0);
  dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest))->click();
  EXPECT_EQ(created, 1);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape hides the dialog with a Rejected result, and nothing else closes it in this test.
  QApplication::sendEvent(&dlg, &escape);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(QtWizardUi, MessageBoxesCarryTheirCaptions) {
  gui::QtWizardUi ui;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // AskYesNo blocks in the message box's own event loop. This zero-delay timer fires inside that
  // loop, reads the caption and icon, then clicks No, so the call returns false. ASSERT_NE here
  // only leaves the lambda.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    box->button(QMessageBox::No)->click();
  });
  EXPECT_FALSE(ui.AskYesNo(nullptr, u"Продолжить?"));
  EXPECT_EQ(title, QStringLiteral("Внимание"));
  EXPECT_EQ(icon, QMessageBox::Question);
  // ShowError is handled the same way, except that the box is closed with Ok.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  ui.ShowError(nullptr, net::kErrorServer);
  EXPECT_EQ(title, QStringLiteral("Ошибка"));
  EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(MainDialog, OperatorCertificateFromTheSettings) {
  auto AgentRights = [] {
    auto r = std::make_shared<op::verifyClientResult>();
    r->agentMode = true;
    return r;
  };
  Fixture f;
  auto services = f.Services();
  int loads = 0;
  // The settings loader runs once, during construction. The certificate and agent rights it
  // returns are applied before the first checks.
  services.loadOperatorSettings = [&](COrvaneDlg&) {
    ++loads;
    op::OperatorSettings s;
    s.certificate = std::make_shared<csp::CertificateContext>();
    s.rights = std::make_shared<op::verifyClientResult>();
    s.rights->agentMode = true;
    return s;
  };
  COrvaneDlg dlg(services);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(dlg.AgentMode());
  EXPECT_EQ(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kOperatorCertificate))->text(),
            QStringLiteral("Заменить сертификат"));
  EXPECT_FALSE(dlg.findChild<QLabel*>(QString::fromLatin1(ids::main_window::kCertificate))->isHidden());
  // Rights and agent mode go with the certificate: a rights result without one counts for
  // nothing.
  dlg.SetOperatorCertificate(nullptr, AgentRights(), false);
  // Passing a null certificate clears both the agent mode and the stored rights, even though the
  // rights passed in have agent mode set.
  EXPECT_FALSE(dlg.AgentMode());
  EXPECT_FALSE(dlg.OperatorRights());
  EXPECT_EQ(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kOperatorCertificate))->text(),
            QStringLiteral("Загрузить сертификат"));
  EXPECT_TRUE(dlg.findChild<QLabel*>(QString::fromLatin1(ids::main_window::kCertificate))->isHidden());
  auto clientRights = AgentRights();
  clientRights->agentMode = false;
  // With a certificate present, the rights are stored as given, and AgentMode follows their
  // agentMode flag, which is false here.
  dlg.SetOperatorCertificate(std::make_shared<csp::CertificateContext>(), clientRights, false);
  EXPECT_FALSE(dlg.AgentMode());
  // The stored rights are the very object passed in, compared by pointer.
  EXPECT_EQ(dlg.OperatorRights(), clientRights);
}

TEST(CellControl, SquareCellsWithSharedBordersAndAnExactPopup) {
  gui::CCellControlWnd popup(QStringLiteral("1234567890"));
  auto* cells = popup.findChild<gui::CCellControl*>(QString::fromLatin1(ids::cell_popup::kCells));
  ASSERT_NE(cells, nullptr);
  // Every cell is an s by s square. For ten characters the widget is 10*s wide and one cell high,
  // and the popup is exactly that size.
  const int s = cells->CellSize();
  EXPECT_GT(s, 6);
  EXPECT_EQ(cells->size(), QSize(10 * s, s));
  EXPECT_EQ(popup.size(), cells->size());
  EXPECT_EQ(cells->CellRect(0).left(), 0);
  EXPECT_EQ(cells->CellRect(1).left(), s - 1);  // the border between 0 and 1 is shared
  EXPECT_EQ(cells->CellRect(0).right(), s - 1);
  // The last cell ends on the widget's last pixel column, 10*s-1. For s = 20 that is column 199.
  EXPECT_EQ(cells->CellRect(9).right(), 10 * s - 1);
  // A click on the cells ends the popup with 0.
  QTimer::singleShot(0, [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(cells, &press);
  });
  EXPECT_EQ(popup.exec(), 0);

  // An empty text gives exec() nothing to show, so it returns 0 without waiting for input.
  gui::CCellControlWnd empty{QString()};
  EXPECT_EQ(empty.exec(), 0);  // nothing to show: ends at once
}

TEST(CellControl, EveryGlyphsInkLiesInsideItsCell) {
  // Digits plus Cyrillic letters whose strokes reach below the baseline, which are the first to be
  // cut off by the lower border.
  const QString text = QStringLiteral("0123456789Щур");
  gui::CCellControlWnd popup(text);
  auto* cells = popup.findChild<gui::CCellControl*>(QString::fromLatin1(ids::cell_popup::kCells));
  ASSERT_NE(cells, nullptr);
  const int s = cells->CellSize();
  const QFontMetrics fm(cells->font());
  for (const QChar c : text) {
    // Drawn from the top of the cell plus 3 pixels: the baseline is at 3 + ascent.
    const QRect ink = fm.tightBoundingRect(QString(c)).translated(0, 3 + fm.ascent());
    // The ink must keep clear of the border rows, row 0 at the top and row s-1 at the bottom, and
    // so lie within rows 1 to s-2.
    EXPECT_GE(ink.top(), 1) << QString(c).toStdString();
    EXPECT_LE(ink.bottom(), s - 2) << QString(c).toStdString() << " is cut off at the cell's lower border";
  }
}

TEST(MainDialog, HotKeysOnlyWhileTheWindowIsActive) {
  Fixture f;
  auto services = f.Services();
  int diagnostics = 0;
  services.onDiagnostics = [&](COrvaneDlg&) { ++diagnostics; };
  COrvaneDlg dlg(services);
  auto keys = dlg.findChildren<QShortcut*>();
  ASSERT_EQ(keys.size(), 3);  // Ctrl+S, Ctrl+I, Ctrl+Shift+K (the carrier's containers)
  dlg.show();
  // Each shortcut is enabled only while the dialog is the active window, so activation is forced
  // and then awaited.
  QApplication::setActiveWindow(&dlg);
  ASSERT_TRUE(WaitFor([&] { return dlg.isActiveWindow(); }));
  for (auto* k : keys) EXPECT_TRUE(k->isEnabled()) << k->key().toString().toStdString();
  for (auto* k : keys) {
    if (k->key() == QKeySequence(Qt::CTRL | Qt::Key_I)) emit k->activated();
  }
  EXPECT_EQ(diagnostics, 1);
  // A child dialog of a flow takes the activation: the keys are free meanwhile.
  QDialog child(&dlg);
  child.show();
  QApplication::setActiveWindow(&child);
  ASSERT_TRUE(WaitFor([&] { return child.isActiveWindow(); }));
  // With the child dialog active, every shortcut is disabled, so the flow's own window receives
  // those key presses.
  for (auto* k : keys) EXPECT_FALSE(k->isEnabled()) << k->key().toString().toStdString();
  child.close();
  QApplication::setActiveWindow(&dlg);
  ASSERT_TRUE(WaitFor([&] { return dlg.isActiveWindow(); }));
  // After the child closes and the dialog is active again, only the first shortcut is checked for
  // being enabled again.
  EXPECT_TRUE(keys[0]->isEnabled());
}

TEST(MainDialog, AFlowAskingForTheTokenLeavesTheFocusInItsField) {
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.Insert(u"Reader 0", Rutoken(30000));
  auto services = f.Services();
  services.onCreateRequest = [](COrvaneDlg& dlg) { dlg.FocusAccessTokenEdit(); };  // "Введите маркер доступа"
  COrvaneDlg dlg(services);
  dlg.show();
  QApplication::setActiveWindow(&dlg);
  ASSERT_TRUE(WaitFor([&] { return dlg.isActiveWindow(); }));
  auto* create = dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest));
  // Focus starts on the button, so the check below shows that the flow moved it to the token
  // field.
  create->setFocus();
  create->click();
  EXPECT_TRUE(dlg.findChild<QLineEdit*>(QString::fromLatin1(ids::main_window::kAccessToken))->hasFocus());
}

TEST(MainDialog, TabFollowsTheTemplatesOrder) {
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.Insert(u"Reader 0", Rutoken(30000));
  COrvaneDlg dlg(f.Services());
  dlg.show();
  QApplication::setActiveWindow(&dlg);
  ASSERT_TRUE(WaitFor([&] { return dlg.isActiveWindow(); }));
  dlg.findChild<QLineEdit*>(QString::fromLatin1(ids::main_window::kAccessToken))->setFocus();
  QStringList visited;
  // Seven Tab presses, each sent to whichever widget currently holds focus, starting from the
  // token field.
  for (int i = 0; i < 7; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    visited << focus->objectName();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &tab);
  }
  // These are the object names visited, in order. The seventh press brings focus back to the token
  // field.
  EXPECT_EQ(visited.join(QLatin1Char(' ')).toStdString(), "1006 1007 1008 1009 1010 1015 1024");
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(ids::main_window::kAccessToken))
      << "and round again";
}

TEST(MainDialog, ARunningFlowCannotBeEnteredAgainNorItsWindowClosed) {
  Fixture f;
  f.pcsc.AddReader(u"Reader 0");
  f.pcsc.Insert(u"Reader 0", Rutoken(30000));
  auto services = f.Services();
  int created = 0, fetched = 0;
  bool checked = false;
  services.onGetCertificate = [&](COrvaneDlg&) { ++fetched; };
  services.onCreateRequest = [&](COrvaneDlg& dlg) {
    ++created;
    // Events go on while a flow waits (progress windows, network): what the user reaches
    // meanwhile must do nothing.
    auto* create = dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest));
    auto* get = dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kGetCertificate));
    // While a flow runs, both flow buttons, the token field and the carrier list are disabled. The
    // clicks that follow must not start a second flow.
    EXPECT_FALSE(create->isEnabled());
    EXPECT_FALSE(get->isEnabled());
    EXPECT_FALSE(dlg.findChild<QLineEdit*>(QString::fromLatin1(ids::main_window::kAccessToken))->isEnabled());
    EXPECT_FALSE(dlg.findChild<QComboBox*>(QString::fromLatin1(ids::main_window::kCarriers))->isEnabled());
    create->click();
    get->click();
    // A reader change during the flow does not give the buttons back.
    f.pcsc.Insert(u"Reader 1", Rutoken(30000, 5));
    // A condition that is never true makes this process events for 200 ms. That is several 50 ms
    // monitor periods, enough for the new card in reader 1 to be picked up.
    WaitFor([] { return false; }, 200);
    EXPECT_FALSE(create->isEnabled());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &escape);
    dlg.close();
    // Neither Escape nor close() hides the window while a flow is running.
    EXPECT_TRUE(dlg.isVisible());
    // The flow itself may go on into the other one (auto-enrolment fetches the certificate).
    dlg.OnGetCertificate();
    checked = true;
  };
  f.pcsc.AddReader(u"Reader 1");
  COrvaneDlg dlg(services);
  dlg.show();
  // The click runs the whole flow synchronously. Afterwards the buttons and the token field are
  // enabled again and the window is still shown.
  dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest))->click();
  EXPECT_TRUE(checked);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(fetched, 1);
  EXPECT_TRUE(dlg.findChild<QPushButton*>(QString::fromLatin1(ids::main_window::kCreateRequest))->isEnabled());
  EXPECT_TRUE(dlg.findChild<QLineEdit*>(QString::fromLatin1(ids::main_window::kAccessToken))->isEnabled());
  EXPECT_TRUE(dlg.isVisible());
}
