// The request-data, SMS-code and auto-enrolment dialogs on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "csp/messages.h"
#include "gui/auto_enroll_dlg.h"
#include "gui/carrier_pin_dialog.h"
#include "gui/control_ids.h"
#include "gui/dialog_units.h"
#include "gui/finish_dialogs.h"
#include "gui/messages.h"
#include "gui/pin_code_dlg.h"
#include "gui/qt_environment.h"
#include "gui/qt_ui.h"
#include "gui/request_properties_dlg.h"
#include "support/reference_system.h"
#include "support/scripted_ui.h"
#include "wizard/messages.h"

namespace ids = orvane::gui::ids;

using namespace orvane;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_dialogs_test"));

// Spins the event loop in slices of up to 5 ms until the condition holds or `ms` have passed. It
// returns a fresh evaluation, so a condition met just at the deadline still counts as success.
bool WaitFor(const std::function<bool()>& condition, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!condition() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return condition();
}

template <typename T>
T* Child(QWidget& parent, const char* id) {
  return parent.findChild<T*>(QString::fromLatin1(id));
}

// Both events go through sendEvent and are handled before the call returns, so the effect is
// visible on the next line. `text` is what a line edit would insert.
void Key(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

void Type(QWidget* target, const QString& text) {
  // Digits map to Key_0..Key_9 through digitValue; any other character is sent as Key_A but
  // carries its own text. For example, 'a' goes as Key_A with text "a", so an input filter still
  // sees the real character.
  for (const QChar c : text) Key(target, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c));
}

// Presses and releases the left button at a viewport point. The release reports no buttons held,
// since the button has just been let go.
void Click(QWidget* viewport, const QPoint& at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
}

// The subject holds four attributes: a quoted common name containing a comma and two units. The
// next test expects only three rows from them, the second unit not among them. cryptoStandart 2 is
// expected to show as "2012-512".
request::RequestPropertiesModel Model() {
  auto data = std::make_shared<request::remoteRequestData>();
  data->request_id = u"100500";
  data->ord = 3;
  data->template_ = u"Квалифицированная электронная подпись";
  data->subject_quoted = u"2.5.4.6=RU,2.5.4.3=\"Иванов, Иван\",2.5.4.11=A,2.5.4.11=B";
  data->eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2"};
  data->export_ = true;
  data->cryptoStandart = 2;
  request::RequestPropertiesModel model(data);
  model.carrierText = u"Рутокен ЭЦП 2.0 (0A0B0C0D)";
  model.providerText = u"КриптоПро";
  return model;
}

}  // namespace

TEST(RequestProperties, ShowsTheTextsAndTheSubjectRowsInLabelOrder) {
  auto model = Model();
  gui::RequestProperties dlg(model, nullptr);
  EXPECT_EQ(dlg.objectName(), QString::fromLatin1(ids::request_data::kDialog));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Данные запроса пользователя"));
  EXPECT_EQ(Child<QLabel>(dlg, ids::request_data::kNumber)->text(), QStringLiteral("100500 / 3"));
  EXPECT_EQ(Child<QLabel>(dlg, ids::request_data::kSignatureType)->text(),
            QStringLiteral("Квалифицированная электронная подпись"));
  EXPECT_EQ(Child<QLabel>(dlg, ids::request_data::kCarrier)->text(), QStringLiteral("Рутокен ЭЦП 2.0 (0A0B0C0D)"));
  EXPECT_EQ(Child<QLabel>(dlg, ids::request_data::kExport)->text(), QStringLiteral("РАЗРЕШЕН"));
  EXPECT_EQ(Child<QLabel>(dlg, ids::request_data::kProvider)->text(), QStringLiteral("КриптоПро"));
  EXPECT_EQ(Child<QLabel>(dlg, ids::request_data::kGost)->text(), QStringLiteral("2012-512"));
  // Every label is at least as wide as its size hint, so no text is cut off.
  for (const QLabel* label : dlg.findChildren<QLabel*>()) {
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
  }

  auto* table = Child<QTableWidget>(dlg, ids::request_data::kSubject);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Параметр"));
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Значение"));
  ASSERT_EQ(table->rowCount(), 3);
  const QStringList expected = {QStringLiteral("Общее имя"), QStringLiteral("Иванов, Иван"),  QStringLiteral("Страна"),
                                QStringLiteral("RU"),        QStringLiteral("Подразделение"), QStringLiteral("A")};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(table->item(row, 0)->text(), expected[row * 2]);
    EXPECT_EQ(table->item(row, 1)->text(), expected[row * 2 + 1]);
  }
  // Showing and processing events lets the layout set the column widths before they are measured.
  dlg.show();
  QApplication::processEvents();
  // The first column is fixed at 160 px and the second takes up the rest of the viewport.
  EXPECT_EQ(table->columnWidth(0), 160);
  EXPECT_EQ(table->columnWidth(0) + table->columnWidth(1), table->viewport()->width());
}

TEST(RequestProperties, ConfirmEndsWithOneEscapeWithZeroAndARowShowsItsValueInCells) {
  auto model = Model();
  gui::RequestProperties dlg(model, nullptr);
  auto* table = Child<QTableWidget>(dlg, ids::request_data::kSubject);
  QString shown;
  // The inner timer is queued before the click and fires inside the popup's own event loop opened
  // by that click. It records the popup's object name and closes it with 0. Clicking OK afterwards
  // must still end the request dialog with 1.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      auto* popup = qobject_cast<QDialog*>(QApplication::activePopupWidget());
      ASSERT_NE(popup, nullptr);
      shown = popup->objectName();
      popup->done(0);
    });
    Click(table->viewport(), table->visualItemRect(table->item(0, 1)).center());
    Child<QPushButton>(dlg, ids::kOk)->click();
  });
  EXPECT_EQ(dlg.exec(), 1);
  EXPECT_EQ(shown, QStringLiteral("130"));

  gui::RequestProperties cancelled(model, nullptr);
  // A single Escape sent to the dialog rejects it, and exec returns 0.
  QTimer::singleShot(0, [&] { Key(&cancelled, Qt::Key_Escape); });
  EXPECT_EQ(cancelled.exec(), 0);
}

// The list is one tab stop: Tab leaves it for the buttons, the arrow keys move in it.
TEST(RequestProperties, TheListIsOneTabStop) {
  auto model = Model();
  gui::RequestProperties dlg(model, nullptr);
  dlg.show();
  // Focus moves by Tab only in an active window, and the offscreen platform activates the window
  // through events, hence the wait.
  QApplication::setActiveWindow(&dlg);
  ASSERT_TRUE(WaitFor([&] { return dlg.isActiveWindow(); }));
  auto* table = Child<QTableWidget>(dlg, ids::request_data::kSubject);
  table->setFocus();
  table->setCurrentCell(0, 0);
  // Down changes the current row while focus stays on the table.
  Key(table, Qt::Key_Down);
  EXPECT_EQ(table->currentRow(), 1);
  EXPECT_EQ(QApplication::focusWidget(), table);
  // Tab goes from the table to OK and then to Cancel, and the next Tab wraps round to the table.
  Key(table, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(dlg, ids::kOk));
  Key(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(dlg, ids::kCancel));
  Key(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), table);
  EXPECT_EQ(table->currentRow(), 1) << "coming back, the list keeps its row";
}

// Long texts on the first line (the signature types, a token's model and serial): the dialog
// keeps its template size, and every text stays whole, clear of the others.
TEST(RequestProperties, LongTextsKeepTheTemplateSizeAndStayApart) {
  // The same layout checks run for both signature types; the second one is the longer text.
  for (const char16_t* type : {u"Квалифицированная электронная подпись", u"Неквалифицированная электронная подпись"}) {
    auto data = std::make_shared<request::remoteRequestData>();
    data->request_id = u"100500";
    data->ord = 1;
    data->template_ = type;
    data->cryptoStandart = 1;
    request::RequestPropertiesModel model(data);
    model.carrierText = u"RUTOKEN ECP 0001234567";
    model.providerText = u"КриптоПро CSP";
    gui::RequestProperties dlg(model, nullptr);
    dlg.show();
    QApplication::processEvents();
    // DialogUnits converts template units into pixels for the dialog font, so 455×286 units is the
    // template size.
    const gui::DialogUnits du(dlg.font());
    EXPECT_EQ(dlg.size(), QSize(du.X(455), du.Y(286)));
    const QRect table = Child<QTableWidget>(dlg, ids::request_data::kSubject)->geometry();
    // QRect::bottom() is inclusive, hence the +1, which puts the table's lower edge at 38+209
    // units.
    EXPECT_EQ(table.bottom() + 1, du.Y(38 + 209));
    const auto labels = dlg.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QLabel* label : labels) {
      const std::string text = label->text().toStdString();
      // A wrapping label needs enough height for its text at its width; any other label needs its
      // full hinted width.
      if (label->wordWrap()) {
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << text;
      } else {
        EXPECT_GE(label->width(), label->sizeHint().width()) << text;
      }
      EXPECT_TRUE(dlg.rect().contains(label->geometry())) << text;
      EXPECT_FALSE(label->geometry().intersects(table)) << text;
      for (const QLabel* other : labels) {
        if (other != label) {
          EXPECT_FALSE(label->geometry().intersects(other->geometry())) << text;
        }
      }
    }
    // The signature type ends well before the carrier's text starts.
    const QRect signature = Child<QLabel>(dlg, ids::request_data::kSignatureType)->geometry();
    const QRect carrier = Child<QLabel>(dlg, ids::request_data::kCarrier)->geometry();
    // The signature label, widened by a further 8 units, must still not touch the carrier text.
    EXPECT_FALSE(signature.adjusted(0, 0, du.X(8), 0).intersects(carrier));
  }
}

struct SmsFixture {
  test::ScriptedUi ui;
  net::RequestSystem requestSystem{"127.0.0.1", 1};  // nothing listens there
};

TEST(PinCode, OnlySixDigitsCloseTheDialogWithThoseDigits) {
  SmsFixture f;
  gui::CPinCodeDlg dlg(f.requestSystem, u"T-1", f.ui, nullptr);
  dlg.show();
  auto* edit = Child<QLineEdit>(dlg, ids::sms_code::kCode);
  // The letter is refused by the edit, which leaves five digits.
  Type(edit, QStringLiteral("12a345"));
  EXPECT_EQ(edit->text(), QStringLiteral("12345"));
  // OK with five digits gives exactly one warning, keeps the dialog open and puts focus back in
  // the edit.
  Child<QPushButton>(dlg, ids::kOk)->click();
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(f.ui.messages[0].text, wizard::kSmsCodeWarning);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.focusWidget(), edit);

  // Only the "6" gets in: the edit stops at six digits, so "7" is dropped and the text reads
  // "123456".
  Type(edit, QStringLiteral("67"));
  EXPECT_EQ(edit->text(), QStringLiteral("123456"));
  Child<QPushButton>(dlg, ids::kOk)->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(edit->text().isEmpty());  // the code left the edit as the dialog closed
  std::u16string code;
  // TakeCode moves the code out. The second call returns empty because nothing was kept.
  dlg.TakeCode(code);
  EXPECT_EQ(code, u"123456");
  dlg.TakeCode(code);
  EXPECT_EQ(code, u"");  // handed on once, no copy kept
  // The valid code adds no message beyond the earlier warning.
  EXPECT_EQ(f.ui.messages.size(), 1u);
}

// SmsCode runs the dialog modally. Each timer is queued just before its call, fires inside that
// modal loop and acts on the active modal widget. Enter yields the typed code; Cancel yields
// nullopt.
TEST(PinCode, TheSourceAnswersWithTheCodeOrNone) {
  SmsFixture f;
  gui::QtSmsCodeSource source(f.requestSystem, f.ui);
  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<gui::CPinCodeDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    auto* edit = Child<QLineEdit>(*dlg, ids::sms_code::kCode);
    Type(edit, QStringLiteral("654321"));
    Key(edit, Qt::Key_Return);  // Enter is OK
  });
  EXPECT_EQ(source.SmsCode(nullptr, u"T-1", u"1"), std::optional<std::u16string>(u"654321"));
  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<gui::CPinCodeDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    Child<QPushButton>(*dlg, ids::kCancel)->click();
  });
  EXPECT_EQ(source.SmsCode(nullptr, u"T-1", u"1"), std::nullopt);
}

// A clock that moves a second at every reading while running, so that each tick of the
// dialog's timer counts one second down.
struct FastClock {
  // The state is held in shared pointers, so the lambda handed to the dialog and this struct see
  // the same values. The clock starts at 1000.
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1000);
  std::shared_ptr<bool> running = std::make_shared<bool>(false);
  std::shared_ptr<int> readings = std::make_shared<int>(0);
  wizard::SmsCodeCountdown::Clock Clock() const {
    return [now = now, running = running, readings = readings] {
      ++*readings;
      // Every call is counted in `readings`. Time advances by one per reading only while `running`
      // is set; otherwise the same value comes back.
      return *running ? ++*now : *now;
    };
  }
};

// Runs the countdown to the end with the dialog's timer made fast.
void CountDown(gui::CPinCodeDlg& dlg, const FastClock& clock) {
  // With a 1 ms timer and a clock that moves a second per reading, the 120-second count runs out
  // well inside WaitFor's 3000 ms limit. The clock is stopped again so that later readings stay
  // put.
  auto* again = Child<QPushButton>(dlg, ids::sms_code::kRequestAgain);
  dlg.findChild<QTimer*>(QString::fromLatin1(ids::sms_code::kCountdownTimer))->setInterval(1);
  *clock.running = true;
  ASSERT_TRUE(WaitFor([&] { return again->isEnabled(); }));
  *clock.running = false;
}

TEST(PinCode, TheReRequestButtonCountsDownOnTheDialogsTimer) {
  SmsFixture f;
  FastClock clock;
  gui::CPinCodeDlg dlg(f.requestSystem, u"T-1", f.ui, nullptr, clock.Clock());
  auto* again = Child<QPushButton>(dlg, ids::sms_code::kRequestAgain);
  EXPECT_FALSE(again->isEnabled());
  // The button starts disabled with the full count of 120 in its text.
  EXPECT_EQ(again->text(), QStringLiteral("Запросить СМС-код повторно - 120"));
  dlg.findChild<QTimer*>(QString::fromLatin1(ids::sms_code::kCountdownTimer))->setInterval(1);
  // With the clock stopped, a single one-second step makes the next tick show 119.
  ++*clock.now;
  ASSERT_TRUE(WaitFor([&] { return again->text().endsWith(QStringLiteral(" - 119")); }));
  EXPECT_FALSE(again->isEnabled());
  CountDown(dlg, clock);
  EXPECT_EQ(again->text(), QStringLiteral("Запросить СМС-код повторно"));

  // Nothing listens on the port: the failure is reported and the button stays enabled.
  again->click();
  // The refused connection to port 1 produces exactly one error message.
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].kind, MessageKind::Error);
  EXPECT_TRUE(f.ui.messages[0].Utf8().starts_with("Запрос СМС-кода завершился с ошибкой"));
  EXPECT_TRUE(again->isEnabled());
}

// After the dialog is destroyed, its timer must not read the clock again.
TEST(PinCode, NothingReadsTheClockOnceTheDialogIsGone) {
  SmsFixture f;
  FastClock clock;
  auto dlg = std::make_unique<gui::CPinCodeDlg>(f.requestSystem, u"T-1", f.ui, nullptr, clock.Clock());
  dlg->show();
  *clock.running = true;
  // More than two readings show that the countdown timer is running before the dialog is
  // destroyed.
  ASSERT_TRUE(WaitFor([&] { return *clock.readings > 2; }));
  dlg.reset();
  const int readings = *clock.readings;
  // The always-false condition makes WaitFor process events for the whole 300 ms, which gives a
  // surviving timer time to fire.
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(*clock.readings, readings);
}

TEST(PinCode, ASuccessfulReRequestStartsTheCountAgain) {
  test::ReferenceSystem system;
  std::string error;
  // The reference server gets one application for token T-1. Its port and TLS CA file then
  // configure the request system.
  ASSERT_TRUE(
      system.Start("[application.a]\ntoken = T-1\nrequest_id = 1\nsubject = 2.5.4.3=Иванов,2.5.4.6=RU\n"
                   "eku = 1.3.6.1.5.5.7.3.2\n",
                   error))
      << error;

  test::ScriptedUi ui;
  net::RequestSystem requestSystem("127.0.0.1", system.Port(), nullptr, system.TlsCaFile());
  FastClock clock;
  gui::CPinCodeDlg dlg(requestSystem, u"T-1", ui, nullptr, clock.Clock());
  dlg.show();
  CountDown(dlg, clock);
  auto* again = Child<QPushButton>(dlg, ids::sms_code::kRequestAgain);
  again->click();
  // An empty message list means the re-request succeeded; otherwise the first message is printed.
  EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? std::string() : ui.messages[0].Utf8());
  EXPECT_FALSE(again->isEnabled());
  // After a success the count starts again at 120, and focus goes back to the code edit.
  EXPECT_EQ(again->text(), QStringLiteral("Запросить СМС-код повторно - 120"));
  EXPECT_EQ(dlg.focusWidget(), Child<QLineEdit>(dlg, ids::sms_code::kCode));
}

TEST(CarrierPin, TheCardsCounterWarningsReachTheText) {
  csp::PinRequest request;
  request.readerName = u"Virtual PCD 00 00";
  // PromptText is static. A first attempt without a warning carries neither counter text.
  const QString first = gui::CCarrierPinDialog::PromptText(request);
  EXPECT_FALSE(first.contains(gui::ToQString(csp::kPinFewTriesLeft)) ||
               first.contains(gui::ToQString(csp::kPinLastTry)));
  request.attempt = 2;
  request.warning = csp::PinWarning::FewTriesLeft;
  const QString few = gui::CCarrierPinDialog::PromptText(request);
  // The wrong-PIN sentence has its placeholder filled with the attempt number, 2 here.
  EXPECT_TRUE(few.contains(QString::fromUtf16(gui::kWrongPinTry).arg(2)));
  EXPECT_TRUE(few.contains(gui::ToQString(csp::kPinFewTriesLeft)));
  request.warning = csp::PinWarning::LastTry;
  EXPECT_TRUE(gui::CCarrierPinDialog::PromptText(request).contains(gui::ToQString(csp::kPinLastTry)));
}

// An empty PIN is no answer: OK stays off until something is typed, and Enter does nothing.
TEST(CarrierPin, AnEmptyPinCannotBeGiven) {
  csp::PinRequest request;
  request.readerName = u"Virtual PCD 00 00";
  gui::CCarrierPinDialog dlg(request);
  dlg.show();
  auto* ok = dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  auto* edit = Child<QLineEdit>(dlg, ids::carrier_pin::kPin);
  EXPECT_FALSE(ok->isEnabled());
  // Enter on an empty edit leaves the dialog open.
  Key(edit, Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  Type(edit, QStringLiteral("1234"));
  EXPECT_TRUE(ok->isEnabled());
  // Clearing the edit turns OK off again.
  edit->clear();
  EXPECT_FALSE(ok->isEnabled());
  Type(edit, QStringLiteral("1234"));
  Key(edit, Qt::Key_Return);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  std::string pin;
  dlg.TakePin(pin);
  EXPECT_EQ(pin, "1234");
}

// The PIN leaves the edit as the dialog closes, accepted or cancelled, and is handed on once.
TEST(CarrierPin, TheEditIsEmptyOnceTheDialogCloses) {
  csp::PinRequest request;
  request.readerName = u"Virtual PCD 00 00";
  // The timer types inside exec and then either presses Enter or clicks Cancel.
  for (const bool accept : {true, false}) {
    gui::CCarrierPinDialog dlg(request);
    auto* edit = Child<QLineEdit>(dlg, ids::carrier_pin::kPin);
    QTimer::singleShot(0, [&] {
      Type(edit, QStringLiteral("1234"));
      if (accept) {
        Key(edit, Qt::Key_Return);
      } else {
        dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
      }
    });
    EXPECT_EQ(dlg.exec(), accept ? QDialog::Accepted : QDialog::Rejected);
    // The edit is empty whichever way the dialog closed.
    EXPECT_TRUE(edit->text().isEmpty()) << accept;
    std::string pin;
    dlg.TakePin(pin);
    // A cancelled dialog hands over an empty PIN.
    EXPECT_EQ(pin, accept ? "1234" : "");
    dlg.TakePin(pin);
    EXPECT_EQ(pin, "");
  }
}

// The window is wide enough for its caption beside a title bar's buttons (about 32 pixels
// each for close, maximise and minimise).
TEST(CarrierPin, TheCaptionFitsTheWindow) {
  csp::PinRequest request;
  request.readerName = u"Virtual PCD 00 00";
  gui::CCarrierPinDialog dlg(request);
  dlg.show();
  QApplication::processEvents();
  QFont caption = dlg.font();
  caption.setBold(true);
  // The width must cover the bold title's advance plus 3 × 32 = 96 px for the title-bar buttons.
  EXPECT_GE(dlg.width(), QFontMetrics(caption).horizontalAdvance(dlg.windowTitle()) + 3 * 32);
}

// The prompt names the carrier by its model and serial when the main window knows them, else
// by its reader.
TEST(CarrierPin, ThePromptNamesTheCarrier) {
  csp::PinRequest request;
  request.readerName = u"Virtual PCD 00 00";
  gui::QtPinPrompt prompt;
  QString shown;
  // Each call queues a timer that copies the prompt label's text and rejects the dialog, then
  // calls AskPin modally. A rejected prompt gives a false answer.
  auto answer = [&] {
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      shown = dialog->findChild<QLabel*>(QString::fromLatin1(ids::carrier_pin::kText))->text();
      dialog->reject();
    });
    return prompt.AskPin(nullptr, request);
  };
  EXPECT_FALSE(answer());
  EXPECT_EQ(shown, QStringLiteral("Введите PIN-код ключевого носителя \"Virtual PCD 00 00\":"));
  // The lookup returns a name only for the first reader; nullopt makes the prompt fall back to the
  // reader name, as the third call shows.
  prompt.SetCarrierNames([](const std::u16string& reader) -> std::optional<std::u16string> {
    if (reader == u"Virtual PCD 00 00") return u"RUTOKEN ECP 0001234567";
    return std::nullopt;
  });
  EXPECT_FALSE(answer());
  EXPECT_EQ(shown, QStringLiteral("Введите PIN-код ключевого носителя \"RUTOKEN ECP 0001234567\":"));
  request.readerName = u"Virtual PCD 00 01";
  EXPECT_FALSE(answer());
  EXPECT_EQ(shown, QStringLiteral("Введите PIN-код ключевого носителя \"Virtual PCD 00 01\":"));
}

TEST(AutoEnrollProgress, AdvanceMovesTheBarAndWrapsAtTheEnd) {
  auto window = gui::OpenAutoEnrollProgress(nullptr);
  auto* dlg = dynamic_cast<gui::AutoEnrollProgressDlg*>(window.get());
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->objectName(), QString::fromLatin1(ids::auto_enroll::kDialog));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->windowFlags().testFlag(Qt::FramelessWindowHint));
  auto* bar = Child<QProgressBar>(*dlg, ids::auto_enroll::kProgress);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 0);
  // Advance adds one to the bar's value, and from 100 the next Advance wraps it to 0.
  window->Advance();
  EXPECT_EQ(bar->value(), 1);
  bar->setValue(100);
  window->Advance();
  EXPECT_EQ(bar->value(), 0);

  QElapsedTimer t;
  t.start();
  // Pump must block for at least 50 of the requested 60 ms.
  window->Pump(std::chrono::milliseconds(60));
  EXPECT_GE(t.elapsed(), 50);

  // Esc closes it and ends the wait; so does the window manager's close.
  EXPECT_FALSE(window->Closed());
  // Escape both marks the window closed and hides it.
  Key(dlg, Qt::Key_Escape);
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(dlg->isVisible());
  auto second = gui::OpenAutoEnrollProgress(nullptr);
  // A plain QWidget::close, as the window manager would send, also sets Closed.
  dynamic_cast<QWidget*>(second.get())->close();
  EXPECT_TRUE(second->Closed());
}

TEST(FinishDialog, EnterDoesNothingEscapeCancelsTheButtonsAnswer) {
  // The action runs inside exec. If the dialog is still visible afterwards, done(99) ends it, so a
  // result of 99 means the action did not close it.
  auto run = [](const std::function<void(gui::CFinishDlg&)>& act) {
    gui::CFinishDlg dlg;
    QTimer::singleShot(0, [&] {
      act(dlg);
      if (dlg.isVisible()) dlg.done(99);  // still open: the action did not end it
    });
    return dlg.exec();
  };
  auto key = [](QWidget& w, int k) {
    // Only a press is sent, with no release.
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
  };
  // Enter leaves the dialog open (99), Escape gives kCancel, and each button returns its own code.
  EXPECT_EQ(run([&](gui::CFinishDlg& d) { key(d, Qt::Key_Return); }), 99);
  EXPECT_EQ(run([&](gui::CFinishDlg& d) { key(d, Qt::Key_Escape); }), gui::CFinishDlg::kCancel);
  EXPECT_EQ(
      run([](gui::CFinishDlg& d) { d.findChild<QPushButton*>(QString::fromLatin1(ids::finish::kInstall))->click(); }),
      gui::CFinishDlg::kInstall);
  EXPECT_EQ(
      run([](gui::CFinishDlg& d) { d.findChild<QPushButton*>(QString::fromLatin1(ids::finish::kFinish))->click(); }),
      gui::CFinishDlg::kFinish);
}
