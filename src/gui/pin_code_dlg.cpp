/*
 * CPinCodeDlg lays out its controls in dialog units, checks the typed code on OK and moves it from
 * the edit into code_, from which TakeCode hands it out and wipes it. A 100 ms timer advances
 * countdown_, and ShowCountdown copies its caption and enabled state onto the re-request button,
 * which RequestAgain uses to ask the request system for a new code. QtSmsCodeSource::SmsCode runs
 * the dialog modally on its own stack and takes the code only when it was accepted. The edit's
 * text is wiped when the dialog closes and again when it is destroyed.
 */
#include "gui/pin_code_dlg.h"
#include "gui/control_ids.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "gui/dialog_units.h"
#include "gui/pin_text.h"
#include "gui/qt_ui.h"
#include "wizard/request_messages.h"

namespace orvane::gui {
CPinCodeDlg::CPinCodeDlg(net::RequestSystem& requestSystem, std::u16string accessToken, WizardUi& ui, QWidget* parent,
                         wizard::SmsCodeCountdown::Clock clock)
    : QDialog(parent),
      requestSystem_(requestSystem),
      accessToken_(std::move(accessToken)),
      ui_(ui),
      countdown_(std::move(clock)) {
  setObjectName(QString::fromLatin1(ids::sms_code::kDialog));
  setWindowTitle(QStringLiteral("Запрос СМС-кода"));
  const DialogUnits du(font());
  setFixedSize(du.X(226), du.Y(118));

  DialogLabel(this, QStringLiteral("На указанный в заявке номер телефона выслано сообщение."), du, 7, 7);
  QLabel* prompt = DialogLabel(this, QStringLiteral("Введите полученный СМС-код для продолжения."), du, 7, 19);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QString::fromLatin1(ids::sms_code::kCode));
  NameByLabel(prompt, edit_);
  edit_->setGeometry(du.Rect(7, 32, 40, 14));
  edit_->setMaxLength(6);
  // The validator accepts zero to six digits so partial input can be typed; whether the code is
  // complete is checked only in Confirm.
  edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), edit_));
  DialogLabel(this, QStringLiteral("В случае необходимости запросите СМС-код повторно."), du, 7, 53);
  auto* ok = DialogButton(this, QStringLiteral("OK"), ids::kOk, du.Rect(17, 71, 80, 16));
  auto* cancel = DialogButton(this, QStringLiteral("Отмена"), ids::kCancel, du.Rect(128, 71, 80, 16));
  again_ = DialogButton(this, QString(), ids::sms_code::kRequestAgain, du.Rect(17, 94, 191, 16));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CPinCodeDlg::Confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(again_, &QPushButton::clicked, this, &CPinCodeDlg::RequestAgain);
  // Called before the timer starts, so the re-request button created with empty text gets its
  // caption and enabled state at once.
  ShowCountdown();

  // The countdown advances only from this timer: it dies with the dialog.
  timer_ = new QTimer(this);
  timer_->setObjectName(QString::fromLatin1(ids::sms_code::kCountdownTimer));
  // ShowCountdown runs only when countdown_.Tick() reports a change, so this interval sets how
  // soon the caption follows the countdown, not how often it is redrawn.
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, &CPinCodeDlg::Tick);
  timer_->start();
  GrowToFitChildren(this, du.X(7));
  edit_->setFocus();
}

CPinCodeDlg::~CPinCodeDlg() {
  // After done has emptied the edit this wipes an empty string; code_ is wiped here too when
  // TakeCode was never called.
  QString left = TakeSecret(*edit_);
  WipeText(left);
  WipeText(code_);
}

void CPinCodeDlg::done(int result) {
  // Runs for accept and reject alike, so typed text does not stay in the hidden edit until the
  // dialog is destroyed.
  QString left = TakeSecret(*edit_);
  WipeText(left);
  QDialog::done(result);
}

void CPinCodeDlg::TakeCode(std::u16string& code) {
  // The code units are copied straight from code_'s buffer into the caller's string, with no
  // intermediate QString, and then wiped, so a second call yields an empty string.
  const std::u16string_view taken = Utf16View(code_);
  code.assign(taken.begin(), taken.end());
  WipeText(code_);
}

void CPinCodeDlg::Confirm() {
  // An incomplete code leaves the dialog open, with a warning and focus back in the edit.
  if (!wizard::IsCompleteSmsCode(Utf16View(edit_->text()))) {
    ui_.ShowWarning(static_cast<QWidget*>(this), wizard::kSmsCodeWarning);
    edit_->setFocus();
    return;
  }
  // Any earlier value is overwritten before code_ takes the new buffer, so it is not simply
  // released.
  WipeText(code_);
  code_ = TakeSecret(*edit_);
  accept();
}

void CPinCodeDlg::RequestAgain() {
  // Ignored until the countdown enables the button.
  if (!countdown_.ButtonEnabled()) return;
  const auto sent = Waiting(ui_, [&] { return requestSystem_.RequestSmsCode(accessToken_); });
  if (!sent) {
    // The button stays enabled for another try.
    wizard::ShowRequestFailure(ui_, static_cast<QWidget*>(this), sent.Error(), wizard::kSmsCodeWords);
    return;
  }
  // Restarted only after a successful send, and shown at once rather than on the next tick.
  countdown_.Restart();
  ShowCountdown();
  edit_->setFocus();
}

void CPinCodeDlg::Tick() {
  if (countdown_.Tick()) ShowCountdown();
}

void CPinCodeDlg::ShowCountdown() {
  again_->setText(ToQString(countdown_.ButtonCaption()));
  again_->setEnabled(countdown_.ButtonEnabled());
}

std::optional<std::u16string> QtSmsCodeSource::SmsCode(WindowHandle owner, const std::u16string& accessToken,
                                                       const std::u16string& /*requestId*/) {
  // One return of one object, so that no moved-from copy of the code is left behind.
  std::optional<std::u16string> code;
  CPinCodeDlg dialog(requestSystem_, accessToken, ui_, static_cast<QWidget*>(owner));
  // emplace creates the string inside the optional, and TakeCode assigns the code into it in
  // place.
  if (dialog.exec() == QDialog::Accepted) dialog.TakeCode(code.emplace());
  return code;
}

}  // namespace orvane::gui
