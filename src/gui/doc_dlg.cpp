#include "gui/doc_dlg.h"
#include "gui/control_ids.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

#include "gui/dialog_units.h"
#include "gui/finish_dialogs.h"
#include "gui/messages.h"
#include "gui/qt_ui.h"

namespace orvane::gui {
namespace {

// The button row and the form below it, in pixels.
constexpr int kButtonTop = 11;
constexpr int kViewTop = 50;
constexpr int kLeftMargin = 8;
constexpr int kButtonGap = 6;

// Distances of the buttons' left edges from the right edge of the window.
constexpr int kPrintFromRight = 140;
constexpr int kSignFromRightRequest = 360;
constexpr int kSignFromRightCertificate = 260;
constexpr int kWriteFromRight = 432;
constexpr int kSignNarrowing = 80;  // the sign button outside request mode

// The decoder for the file: its byte order mark, else the charset it declares, else
// windows-1251 (what the forms are written in).
QStringDecoder DecoderFor(const QByteArray& data) {
  if (const auto bom = QStringConverter::encodingForData(data)) return QStringDecoder(*bom);
  static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:-]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const auto m = charset.match(QString::fromLatin1(data.left(2048)));
  if (m.hasMatch()) {
    QStringDecoder declared(m.captured(1).toLatin1().constData());
    if (declared.isValid()) return declared;
  }
  return QStringDecoder("windows-1251");
}

QPushButton* Button(QWidget* parent, const QString& text, const QString& id) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(id);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

CDocDlg::CDocDlg(const QString& htmlPath, wizard::DocumentPreview& preview, QWidget* parent)
    : QDialog(parent), preview_(preview) {
  setObjectName(QString::fromLatin1(ids::document::kDialog));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  setWindowTitle(ToQString(preview_.Caption()));

  const auto buttons = preview_.Buttons();
  signButton_ = Button(this, ToQString(buttons.signCaption), QString::fromLatin1(ids::document::kSign));
  printButton_ = Button(this, QStringLiteral("Распечатать"), QString::fromLatin1(ids::document::kPrint));
  writeButton_ =
      Button(this, QStringLiteral("Записать на носитель"), QString::fromLatin1(ids::document::kWriteToCarrier));
  pdfButton_ = Button(this, QStringLiteral("Сохранить в PDF"), QStringLiteral("pdf"));
  connect(signButton_, &QPushButton::clicked, this, &CDocDlg::OnSign);
  connect(printButton_, &QPushButton::clicked, this, &CDocDlg::Print);
  connect(writeButton_, &QPushButton::clicked, this, &CDocDlg::OnWrite);
  connect(pdfButton_, &QPushButton::clicked, this, &CDocDlg::OnSavePdf);

  view_ = new QTextBrowser(this);
  view_->setObjectName(QString::fromLatin1(ids::document::kView));
  view_->setAccessibleName(windowTitle());  // the form, named by the window's caption
  view_->setOpenLinks(false);
  view_->setOpenExternalLinks(false);
  loaded_ = Load(htmlPath);

  if (preview_.PrintHotKey()) {
    printKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    printKey_->setAutoRepeat(false);
    printKey_->setEnabled(false);  // until the window is active
    connect(printKey_, &QShortcut::activated, this, [this] {
      if (printButton_->isEnabled()) Print();
    });
  }

  const DialogUnits du(font());
  const int pdfWidth = std::max(du.X(80), pdfButton_->sizeHint().width());
  setMinimumSize(kLeftMargin + pdfWidth + kButtonGap + kWriteFromRight, kViewTop + du.Y(40));
  // The template's size, within the screen's room (a scale of 2 on a small screen).
  resize(QSize(du.X(583), du.Y(350)).boundedTo(ScreenRoom(this)).expandedTo(minimumSize()));
  UpdateButtons();
  Relayout();
}

bool CDocDlg::Load(const QString& htmlPath) {
  QFile file(htmlPath);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  QStringDecoder decoder = DecoderFor(data);
  const QString html = decoder.decode(data);
  // Pictures and style sheets next to the form.
  const QFileInfo info(htmlPath);
  view_->setSearchPaths({info.absolutePath()});
  view_->document()->setBaseUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
  SetFormHtml(*view_->document(), html);
  view_->moveCursor(QTextCursor::Start);  // the form from its top
  return true;
}

void CDocDlg::Relayout() {
  const DialogUnits du(font());
  const int r = width();
  const int h = du.Y(16);
  const bool request = preview_.Mode() == wizard::PreviewMode::Request;
  // Each button keeps its template width unless that would run into its right neighbour.
  auto place = [&](QPushButton* button, int fromRight, int width, int rightLimit) {
    const int x = r - fromRight;
    button->setGeometry(x, kButtonTop, std::max(0, std::min(width, rightLimit - kButtonGap - x)), h);
  };
  place(printButton_, kPrintFromRight, du.X(80), r + kButtonGap - kLeftMargin);
  const int signFromRight = request ? kSignFromRightRequest : kSignFromRightCertificate;
  place(signButton_, signFromRight, du.X(120) - (request ? 0 : kSignNarrowing), printButton_->x());
  place(writeButton_, kWriteFromRight, du.X(101), signButton_->x());
  pdfButton_->setGeometry(kLeftMargin, kButtonTop, std::max(du.X(80), pdfButton_->sizeHint().width()), h);
  view_->setGeometry(0, kViewTop, r, std::max(0, height() - kViewTop));
}

void CDocDlg::UpdateButtons() {
  const auto b = preview_.Buttons();
  signButton_->setText(ToQString(b.signCaption));
  signButton_->setVisible(b.signVisible);
  signButton_->setEnabled(b.signEnabled);
  printButton_->setEnabled(b.printEnabled);
  pdfButton_->setEnabled(b.printEnabled);  // a PDF is a print: only of a confirmed form
  writeButton_->setVisible(b.writeVisible);
  writeButton_->setEnabled(b.writeEnabled);
}

void CDocDlg::OnSign() {
  const bool done = preview_.SignAndSend(this);
  UpdateButtons();
  if (done) accept();
}

void CDocDlg::OnWrite() {
  const bool done = preview_.Write();
  UpdateButtons();
  if (done) accept();
}

void CDocDlg::Print() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(windowTitle());
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) PrintForm(*view_->document(), printer);
  UpdateButtons();
}

QString CDocDlg::ProposedPdfPath() const {
  // The form's own title as the name; characters a file name cannot hold become spaces.
  QString name = view_->document()->metaInformation(QTextDocument::DocumentTitle).simplified();
  if (name.isEmpty()) name = windowTitle();
  static const QRegularExpression unfit(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
  name = name.replace(unfit, QStringLiteral(" ")).simplified();
  if (name.isEmpty()) name = QStringLiteral("Бланк");
  // The documents folder when there is one (the platform names it even when it does not
  // exist, and the file dialog would then take its last part for the file name), else home.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return QDir(folder).filePath(name + QStringLiteral(".pdf"));
}

void CDocDlg::OnSavePdf() {
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить в PDF"), ProposedPdfPath(),
                                              QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".pdf");
  SaveAsPdf(path);
  UpdateButtons();
}

bool CDocDlg::SaveAsPdf(const QString& path) {
  // Written to a temporary file beside the target and renamed over it only once the PDF is
  // complete, so a failure leaves no partial file and an existing one untouched.
  bool written = false;
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    {
      QPdfWriter writer(&file);
      writer.setPageSize(QPageSize(QPageSize::A4));
      writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
      writer.setTitle(windowTitle());
      writer.setCreator(QStringLiteral("Orvane"));
      PrintForm(*view_->document(), writer);
    }
    if (file.flush() && file.size() > 0 && file.error() == QFileDevice::NoError) {
      written = file.commit();
    } else {
      file.cancelWriting();
    }
  }
  if (written) {
    const QFileInfo result(path);
    written = result.exists() && result.size() > 0;
  }
  if (!written) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"),
                    QString::fromUtf16(kPdfNotSaved).arg(QDir::toNativeSeparators(path)), QMessageBox::Ok, this);
    box.exec();
  }
  return written;
}

void CDocDlg::reject() {
  if (const auto reason = preview_.AbortReason()) {
    CDocAlertDlg alert(ToQString(*reason), this);
    if (alert.exec() != CDocAlertDlg::kAbort) return;  // the form stays open
  }
  QDialog::reject();
}

void CDocDlg::keyPressEvent(QKeyEvent* event) {
  // No button is the default: Enter does nothing.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDocDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Relayout();
}

void CDocDlg::changeEvent(QEvent* event) {
  // The print hot key belongs to this window only while it is the active one.
  if (event->type() == QEvent::ActivationChange && printKey_ != nullptr) printKey_->setEnabled(isActiveWindow());
  QDialog::changeEvent(event);
}

bool RunDocumentPreview(QWidget* owner, const std::u16string& htmlPath, wizard::DocumentPreview& preview) {
  CDocDlg dialog(ToQString(htmlPath), preview, owner);
  QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    // The template size, within nine tenths of the screen, centred on it.
    const QRect area = screen->availableGeometry();
    const QSize size = dialog.size().boundedTo(area.size() * 0.9).expandedTo(dialog.minimumSize());
    dialog.resize(size);
    dialog.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace orvane::gui
