/*
 * Provides the Qt side of the wizard's interface. It converts between std::u16string and QString,
 * shows message boxes whose title, icon and buttons follow the MessageKind, sets the wait cursor
 * and opens URLs. It also drives a diagnostics window that Begin creates, SetProgress moves and
 * End closes. ShowReport shows a separate modal box with the report text.
 */
#include "gui/qt_ui.h"
#include "gui/control_ids.h"

#include "text/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace orvane::gui {

QString ToQString(const std::u16string& s) {
  // UTF-16 code units are copied as they are, counted by size, so embedded nulls are kept.
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string FromQString(const QString& s) {
  // Reads QString's UTF-16 buffer directly as char16_t units; no recoding takes place.
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

bool QtWizardUi::Message(WindowHandle owner, MessageKind kind, const std::u16string& text) {
  auto* parent = static_cast<QWidget*>(owner);
  QMessageBox box(parent);
  // Messages may carry a server's words: plain text, never markup, controls made visible.
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQString(orvane::text::ShowableText(text)));
  switch (kind) {
    case MessageKind::Error:
      box.setWindowTitle(QStringLiteral("Ошибка"));
      box.setIcon(QMessageBox::Critical);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageKind::Info:
      box.setWindowTitle(QStringLiteral("Внимание"));
      box.setIcon(QMessageBox::Information);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageKind::Warning:
      box.setWindowTitle(QStringLiteral("Внимание"));
      box.setIcon(QMessageBox::Warning);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageKind::ErrorYesNo:
      box.setWindowTitle(QStringLiteral("Ошибка"));
      box.setIcon(QMessageBox::Critical);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MessageKind::YesNo:
      box.setWindowTitle(QStringLiteral("Внимание"));
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MessageKind::WarningYesNo:
      box.setWindowTitle(QStringLiteral("Внимание"));
      box.setIcon(QMessageBox::Warning);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  // Only the Yes/No kinds have these buttons; for the others box.button returns null and the
  // captions are skipped.
  if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText(QStringLiteral("Да"));
  if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(QStringLiteral("Нет"));
  const int answer = box.exec();
  // OK counts as true, so the single-button kinds report true once acknowledged; for the Yes/No
  // kinds only Yes returns true.
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

void QtWizardUi::BeginWait() {
  // Qt stacks override cursors, so every BeginWait needs its own EndWait.
  QApplication::setOverrideCursor(Qt::WaitCursor);
}
void QtWizardUi::EndWait() {
  QApplication::restoreOverrideCursor();
}

void QtWizardUi::OpenUrl(const std::u16string& url) {
  QDesktopServices::openUrl(QUrl(ToQString(url)));
}

void QtDiagnosticsUi::Begin(WindowHandle owner) {
  auto* parent = static_cast<QWidget*>(owner);
  auto* dialog = new QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setObjectName(QString::fromLatin1(ids::diagnostics::kDialog));
  // End's close() therefore also deletes the window and its children.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  auto* what = new QLabel(QStringLiteral("Производится диагностика системы."), dialog);
  layout->addWidget(what);
  layout->addWidget(new QLabel(QStringLiteral("Это может занять некоторое время..."), dialog));
  // Its title bar shows no caption; screen readers announce the window by its first line.
  dialog->setAccessibleName(what->text());
  auto* bar = new QProgressBar(dialog);
  bar->setObjectName(QString::fromLatin1(ids::diagnostics::kProgress));
  bar->setAccessibleName(what->text());
  // QProgressBar ignores a value outside 0 to 200, so SetProgress positions are meant to lie in
  // that range.
  bar->setRange(0, 200);
  bar->setValue(0);
  layout->addWidget(bar);
  dialog->adjustSize();
  // Centred on the owner's frame, or on the primary screen's free area when there is no owner.
  const QRect area = parent != nullptr ? parent->frameGeometry() : QApplication::primaryScreen()->availableGeometry();
  dialog->move(area.center() - dialog->rect().center());
  dialog->show();
  // repaint paints at once instead of queueing an update, so the window is drawn before Begin
  // returns.
  dialog->repaint();
  dialog_ = dialog;
  bar_ = bar;
}

void QtDiagnosticsUi::SetProgress(int position) {
  // Calls before Begin, after End or while the window is hidden do nothing.
  if (!bar_ || !dialog_ || !dialog_->isVisible()) return;
  bar_->setValue(position);
  bar_->repaint();
  dialog_->repaint();
}

void QtDiagnosticsUi::End() {
  if (dialog_) dialog_->close();
}

void QtDiagnosticsUi::ShowReport(WindowHandle owner, const std::u16string& text) {
  QMessageBox box(static_cast<QWidget*>(owner));
  box.setWindowTitle(QStringLiteral("Отчет"));
  box.setText(ToQString(text));
  box.setStandardButtons(QMessageBox::Ok);
  // Modal: returns after the user closes the box.
  box.exec();
}

}  // namespace orvane::gui
