/*
 * Shows a parsed certificate in a modal dialog with two tabs: a general page of selectable owner,
 * issuer, validity and thumbprint texts, and a field list whose selected value appears whole in a
 * read-only pane below it. ShowCertificate parses the certificate's DER through
 * render::DescribeCertificate and opens the viewer only when that yields a view; otherwise it
 * shows an error box. In the field tab, each row keeps its full value in item data, and the list's
 * current-item signal copies that value into the pane.
 */
#include "gui/cert_viewer.h"
#include "gui/control_ids.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/dialog_units.h"
#include "gui/messages.h"
#include "gui/qt_ui.h"

namespace orvane::gui {

namespace {

QLabel* SelectableText(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // Plain text, so characters in certificate names that look like markup are shown as they are and
  // not interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// The list shows a value on one line; the field below shows it whole.
QString OneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

}  // namespace

CCertificateViewer::CCertificateViewer(const render::CertificateView& view, const QString& title, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QString::fromLatin1(ids::certificate_viewer::kDialog));
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setAccessibleName(title);  // the pages are named by their tabs
  tabs_->addTab(GeneralTab(view), QStringLiteral("Общие"));
  tabs_->addTab(FieldsTab(view), QStringLiteral("Состав"));
  layout->addWidget(tabs_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
  close->setObjectName(QString::fromLatin1(ids::certificate_viewer::kClose));
  close->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // The preferred 560x520 shrinks to the room the screen leaves, so the dialog never opens larger
  // than the screen.
  resize(QSize(560, 520).boundedTo(ScreenRoom(this)));
}

QWidget* CCertificateViewer::GeneralTab(const render::CertificateView& view) {
  auto* page = new QWidget(this);
  page->setObjectName(QString::fromLatin1(ids::certificate_viewer::kGeneral));
  auto* form = new QFormLayout(page);
  form->addRow(QStringLiteral("Кому выдан:"), SelectableText(ToQString(view.owner), QStringLiteral("owner"), page));
  form->addRow(QStringLiteral("Кем выдан:"), SelectableText(ToQString(view.issuer), QStringLiteral("issuer"), page));
  // A single widget with no label spans both columns of the form, so the validity sentence carries
  // its own wording.
  form->addRow(
      SelectableText(QStringLiteral("Действителен с %1 по %2").arg(ToQString(view.validFrom), ToQString(view.validTo)),
                     QStringLiteral("validity"), page));
  form->addRow(QStringLiteral("Отпечаток:"),
               SelectableText(ToQString(view.thumbprint), QStringLiteral("thumbprint"), page));
  return page;
}

QWidget* CCertificateViewer::FieldsTab(const render::CertificateView& view) {
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QString::fromLatin1(ids::certificate_viewer::kComposition));
  fields_ = new QTreeWidget(splitter);
  fields_->setObjectName(QString::fromLatin1(ids::certificate_viewer::kFields));
  fields_->setAccessibleName(QStringLiteral("Состав"));  // its tab's title
  fields_->setColumnCount(2);
  fields_->setHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
  fields_->setRootIsDecorated(false);
  fields_->setUniformRowHeights(true);
  fields_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Each entry of view.fields is a name and value pair, and rows appear in the order of that list.
  for (const auto& [name, value] : view.fields) {
    const QString whole = ToQString(value);
    auto* item = new QTreeWidgetItem(fields_, {ToQString(name), OneLine(whole)});
    // The untouched value goes into column 1's user data, since the visible text has had its line
    // breaks flattened; ShowSelectedValue reads it back from there.
    item->setData(1, Qt::UserRole, whole);
    item->setToolTip(0, ToQString(name));
  }
  fields_->header()->resizeSection(0, 200);

  fieldValue_ = new QPlainTextEdit(splitter);
  fieldValue_->setObjectName(QString::fromLatin1(ids::certificate_viewer::kFieldValue));
  fieldValue_->setAccessibleName(QStringLiteral("Значение"));  // the list's column it shows whole
  fieldValue_->setReadOnly(true);
  // On resizing, the list grows three times as fast as the value pane.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);

  // The connection is made only after fieldValue_ exists and before the first row is made current,
  // so selecting that row fires the signal and fills the pane at once. With no fields, the pane
  // stays empty.
  connect(fields_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedValue(); });
  if (fields_->topLevelItemCount() > 0) fields_->setCurrentItem(fields_->topLevelItem(0));
  return splitter;
}

void CCertificateViewer::ShowSelectedValue() {
  const QTreeWidgetItem* item = fields_->currentItem();
  // With no current item the pane is cleared instead of keeping a stale value.
  fieldValue_->setPlainText(item != nullptr ? item->data(1, Qt::UserRole).toString() : QString());
}

void ShowCertificate(QWidget* parent, const CertificatePtr& certificate, const QString& title) {
  // A null certificate skips parsing altogether and takes the same error path as DER that cannot
  // be described.
  const auto view = certificate ? render::DescribeCertificate(certificate->der) : std::nullopt;
  if (!view) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), QString::fromUtf16(kCertificateDataUnreadable),
                    QMessageBox::Ok, parent);
    box.exec();
    return;
  }
  CCertificateViewer viewer(*view, title, parent);
  viewer.exec();
}

}  // namespace orvane::gui
