/*
 * Two small fixed-size dialogs placed in dialog units, each ending through done() with its own
 * result code, which is what exec() returns to the caller. CFinishDlg follows a written
 * certificate and offers either installing it or finishing. CDocAlertDlg shows a caller-given
 * reason and asks whether to abort, with "keep going" as the default.
 */
#include "gui/finish_dialogs.h"
#include "gui/control_ids.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "gui/dialog_units.h"

namespace orvane::gui {
CFinishDlg::CFinishDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::fromLatin1(ids::finish::kDialog));
  setWindowTitle(QStringLiteral("Сертификат получен"));
  const DialogUnits du(font());
  setFixedSize(du.X(215), du.Y(119));
  DialogLabel(this, QStringLiteral("Бланк сертификата подписан и передан в систему заявок."), du, 7, 7);
  DialogLabel(this, QStringLiteral("Сертификат успешно записан в ключевой контейнер."), du, 7, 19);
  DialogLabel(this, QStringLiteral("Вы можете установить сертификат в хранилище."), du, 7, 31);
  auto* install =
      DialogButton(this, QStringLiteral("Установить сертификат"), ids::finish::kInstall, du.Rect(32, 51, 147, 22));
  auto* finish =
      DialogButton(this, QStringLiteral("Завершить процедуру"), ids::finish::kFinish, du.Rect(32, 84, 147, 22));
  // The buttons carry no default role; their clicks alone decide between kInstall and kFinish.
  connect(install, &QPushButton::clicked, this, [this] { done(kInstall); });
  connect(finish, &QPushButton::clicked, this, [this] { done(kFinish); });
  GrowToFitChildren(this, du.X(7));
}

void CFinishDlg::keyPressEvent(QKeyEvent* event) {
  // Neither button is the default: Enter does nothing; Escape ends with 2.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Accepting the event keeps it from QDialog, which would otherwise press a default or
    // auto-default button on Enter.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

CDocAlertDlg::CDocAlertDlg(const QString& reason, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::fromLatin1(ids::document_alert::kDialog));
  setWindowTitle(QStringLiteral("Внимание"));
  const DialogUnits du(font());
  setFixedSize(du.X(213), du.Y(71));
  // The reason label gets its own object name, separate from the fixed question below it, so it
  // can be found by that name.
  DialogLabel(this, reason, du, 7, 7)->setObjectName(QString::fromLatin1(ids::document_alert::kReason));
  DialogLabel(this, QStringLiteral("Вы действительно хотите прервать процедуру?"), du, 7, 20);
  auto* keep = DialogButton(this, QStringLiteral("Нет, продолжить"), ids::kCancel, du.Rect(7, 43, 84, 22));
  // Its rectangle sits one unit higher than the keep button's.
  auto* abort = DialogButton(this, QStringLiteral("Прервать"), ids::kOk, du.Rect(150, 42, 56, 22));
  keep->setDefault(true);  // Enter keeps the procedure going
  keep->setFocus();
  connect(keep, &QPushButton::clicked, this, [this] { done(kContinue); });
  // kAbort comes only from this button; Escape goes through QDialog's own reject.
  connect(abort, &QPushButton::clicked, this, [this] { done(kAbort); });
  GrowToFitChildren(this, du.X(7));
}

}  // namespace orvane::gui
