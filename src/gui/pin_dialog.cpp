/*
 * CPinDialog builds its prompt from a PinRequest, covering a new or an existing carrier, the
 * attempt number and the warning about remaining tries, and shows it above a password-echo edit.
 * QtPinPrompt::AskPin runs the dialog on the application's thread. A call from another thread
 * blocks until the user answers. It returns the PIN as a std::string, or none on cancel or when no
 * application object exists.
 */
#include "gui/pin_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "gui/qt_ui.h"

namespace orvane::gui {

QString CPinDialog::PromptText(const csp::PinRequest& request) {
  QString text = request.newCarrier ? QStringLiteral("Задайте PIN-код нового ключевого носителя \"%1\":")
                                    : QStringLiteral("Введите PIN-код ключевого носителя \"%1\":");
  text = text.arg(ToQString(request.readerName));
  // The first attempt adds nothing; for attempt 3 the line ends with "Попытка 3."
  if (request.attempt > 1) text += QStringLiteral("\nНеверный PIN-код. Попытка %1.").arg(request.attempt);
  if (request.warning == csp::PinWarning::FewTriesLeft)
    text += QStringLiteral("\nВнимание: осталось мало попыток ввода PIN-кода.");
  if (request.warning == csp::PinWarning::LastTry)
    text +=
        QStringLiteral("\nВнимание: осталась последняя попытка. После неверного PIN-кода носитель будет заблокирован.");
  return text;
}

CPinDialog::CPinDialog(const csp::PinRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("pinDialog"));
  setWindowTitle(QStringLiteral("PIN-код ключевого носителя"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(PromptText(request), this);
  label->setObjectName(QStringLiteral("pinText"));
  label->setWordWrap(true);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("pinEdit"));
  edit_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  edit_->setFocus();
}

QString CPinDialog::Pin() const {
  return edit_->text();
}

std::optional<std::string> QtPinPrompt::AskPin(WindowHandle owner, const csp::PinRequest& request) {
  std::optional<std::string> answer;
  auto ask = [&] {
    CPinDialog dialog(request, static_cast<QWidget*>(owner));
    // toStdString converts the PIN to UTF-8.
    if (dialog.exec() == QDialog::Accepted) answer = dialog.Pin().toStdString();
  };
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object no dialog can be shown, and the result is the same as a cancel.
  if (app == nullptr) return std::nullopt;
  if (QThread::currentThread() == app->thread()) {
    ask();
  } else {
    // BlockingQueuedConnection makes this thread wait until ask has run on the application's
    // thread, so answer, captured by reference, is still alive and already set when it is
    // returned. Calling it from the application's thread itself would deadlock, which is why that
    // case runs ask directly.
    QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection);
  }
  return answer;
}

}  // namespace orvane::gui
