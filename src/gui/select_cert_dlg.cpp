/*
 * Lists the certificates that op::OperatorCertificates finds in the given stores, one per row, and
 * returns the one the user confirms. Each row stores its index into certificates_. Highlighted
 * maps the current row back through that index, and UpdateOk enables OK only while that gives a
 * certificate. The dialog widens by whatever the columns need beyond the list's viewport. Choose
 * runs it modally and gives null on cancel.
 */
#include "gui/select_cert_dlg.h"
#include "gui/control_ids.h"

#include <algorithm>

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/dialog_units.h"
#include "operator/agent_settings.h"

namespace orvane::gui {
namespace {

QString Q(const std::u16string& s) {
  return QString::fromStdU16String(s);
}

}  // namespace

CSelectCertificateDlg::CSelectCertificateDlg(const platform::CertStoreOpener& stores, QWidget* parent)
    : QDialog(parent), certificates_(op::OperatorCertificates(stores)) {
  setObjectName(QString::fromLatin1(ids::select_certificate::kDialog));
  setWindowTitle(QStringLiteral("Выберите сертификат"));
  const DialogUnits du(font());
  setFixedSize(du.X(300), du.Y(160));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QString::fromLatin1(ids::select_certificate::kList));
  list_->setAccessibleName(windowTitle());
  list_->setGeometry(du.Rect(7, 7, 286, 124));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHeaderLabels(
      {QStringLiteral("Владелец"), QStringLiteral("Издатель"), QStringLiteral("Действителен с"), QStringLiteral("по")});
  list_->setColumnWidth(0, du.X(90));
  list_->setColumnWidth(1, du.X(80));
  list_->setColumnWidth(2, du.X(60));
  for (std::size_t i = 0; i < certificates_.size(); ++i) {
    const auto row = op::CertificateListRow(*certificates_[i]);
    auto* item = new QTreeWidgetItem(list_, {Q(row.owner), Q(row.issuer), Q(row.notBefore), Q(row.notAfter)});
    // Highlighted reads this position back to find the row's certificate in certificates_.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
  }
  // The first row is preselected, so OK starts enabled. With no certificates there is no current
  // item and OK stays disabled.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  // Every column as wide as its texts; the list, the dialog and its buttons follow.
  int wanted = 2 * list_->frameWidth();
  for (int column = 0; column < list_->columnCount(); ++column) {
    list_->resizeColumnToContents(column);
    wanted += list_->columnWidth(column);
  }
  // Example: columns plus frames needing 520 px in a 480 px viewport give extra = 40. The dialog
  // and list then grow by 40 and both buttons shift right by 40. When the columns fit, extra is 0
  // and nothing moves.
  const int extra = std::max(0, wanted - list_->viewport()->width());

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QString::fromLatin1(ids::kOk));
  ok_->setGeometry(du.Rect(183, 139, 52, 14));
  ok_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  cancel->setObjectName(QString::fromLatin1(ids::kCancel));
  cancel->setGeometry(du.Rect(241, 139, 52, 14));
  cancel->setAutoDefault(false);

  if (extra > 0) {
    setFixedSize(width() + extra, height());
    list_->resize(list_->width() + extra, list_->height());
    ok_->move(ok_->x() + extra, ok_->y());
    cancel->move(cancel->x() + extra, cancel->y());
  }

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateOk(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
  UpdateOk();
  GrowToFitChildren(this, du.X(7));
}

CertificatePtr CSelectCertificateDlg::Highlighted() const {
  const QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return nullptr;
  const auto index = item->data(0, Qt::UserRole).toULongLong();
  // A stored index outside certificates_ yields null rather than an element.
  return index < certificates_.size() ? certificates_[index] : nullptr;
}

CertificatePtr CSelectCertificateDlg::Choose() {
  // Any end other than accept, such as Escape or the close box, returns null.
  return exec() == QDialog::Accepted ? Highlighted() : nullptr;
}

void CSelectCertificateDlg::UpdateOk() {
  ok_->setEnabled(Highlighted() != nullptr);
}

}  // namespace orvane::gui
