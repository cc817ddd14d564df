#include "gui/carrier_pin_dialog.h"
#include "gui/control_ids.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "csp/container_store.h"
#include "csp/messages.h"
#include "gui/dialog_units.h"
#include "gui/messages.h"
#include "gui/pin_text.h"
#include "gui/qt_ui.h"

namespace orvane::gui {

QString CCarrierPinDialog::PromptText(const csp::PinRequest& request, const QString& carrier) {
  QString text = request.newCarrier ? QStringLiteral("Задайте PIN-код нового ключевого носителя \"%1\":")
                                    : QStringLiteral("Введите PIN-код ключевого носителя \"%1\":");
  text = text.arg(carrier.isEmpty() ? ToQString(request.readerName) : carrier);
  if (request.attempt > 1) text += QString::fromUtf16(kWrongPinTry).arg(request.attempt);
  if (request.warning == csp::PinWarning::FewTriesLeft) text += QChar(u'\n') + ToQString(csp::kPinFewTriesLeft);
  if (request.warning == csp::PinWarning::LastTry) text += QChar(u'\n') + ToQString(csp::kPinLastTry);
  return text;
}

CCarrierPinDialog::CCarrierPinDialog(const csp::PinRequest& request, const QString& carrier, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QString::fromLatin1(ids::carrier_pin::kDialog));
  setWindowTitle(QStringLiteral("PIN-код ключевого носителя"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(PromptText(request, carrier), this);
  label->setObjectName(QString::fromLatin1(ids::carrier_pin::kText));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QString::fromLatin1(ids::carrier_pin::kPin));
  edit_->setEchoMode(QLineEdit::Password);
  NameByLabel(label, edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  // An empty PIN is no answer: OK waits for one, so no try is spent on it.
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  connect(edit_, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!edit_->text().isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(edit_);
  layout->addWidget(buttons);

  // Wide enough for the caption beside the window manager's buttons, and for the question's
  // first line (the carrier's name in it) up to a width that still suits a prompt.
  const DialogUnits du(font());
  QFont captionFont = font();
  captionFont.setBold(true);
  const int caption = QFontMetrics(captionFont).horizontalAdvance(windowTitle()) + du.X(100);
  const QMargins margins = layout->contentsMargins();
  const int question = label->fontMetrics().horizontalAdvance(label->text().section(QLatin1Char('\n'), 0, 0)) +
                       margins.left() + margins.right() + du.X(4);
  setMinimumWidth(std::max({du.X(200), caption, std::min(question, du.X(320)), layout->sizeHint().width()}));
  edit_->setFocus();
}

CCarrierPinDialog::~CCarrierPinDialog() {
  QString left = TakeSecret(*edit_);
  WipeText(left);
  csp::store::Wipe(pin_);
}

void CCarrierPinDialog::done(int result) {
  QString text = TakeSecret(*edit_);
  csp::store::Wipe(pin_);
  if (result == Accepted) {
    QByteArray utf8 = text.toUtf8();
    pin_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    WipeText(utf8);
  }
  WipeText(text);
  QDialog::done(result);
}

void CCarrierPinDialog::TakePin(std::string& pin) {
  pin.assign(pin_);
  csp::store::Wipe(pin_);
}

// One return of one object throughout, so that the answer is built where the caller keeps it
// and no moved-from copy of the PIN is left behind.
std::optional<std::string> QtPinPrompt::AskPin(WindowHandle owner, const csp::PinRequest& request) {
  std::optional<std::string> answer;
  auto ask = [&] {
    QString carrier;
    if (names_) {
      if (const auto name = names_(request.readerName)) carrier = ToQString(*name);
    }
    CCarrierPinDialog dialog(request, carrier, static_cast<QWidget*>(owner));
    // Asked in the middle of a carrier operation that shows the wait cursor: the dialog itself
    // waits for the user and shows the ordinary pointer.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    if (dialog.exec() == QDialog::Accepted) dialog.TakePin(answer.emplace());
    if (waiting) QApplication::restoreOverrideCursor();
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    ask();
  } else if (app != nullptr) {
    QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection);
  }
  return answer;
}

}  // namespace orvane::gui
