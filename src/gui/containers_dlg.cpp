/*
 * Lists the key containers on the carrier in one reader and removes the ones the user ticks. Load
 * asks admin_ for the listing, which prompts for the PIN, and Fill rebuilds the table from it,
 * keeping the list in listed_. Ticked and RemoveTicked map table row i back to listed_[i],
 * stopping at whichever of the two is shorter. RemoveTicked confirms by name, removes, and refills
 * from the list the removal returns, or re-lists after a failure. RunContainersDialog shows the
 * dialog only when the first listing succeeds.
 */
#include "gui/containers_dlg.h"
#include "gui/control_ids.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/dialog_units.h"
#include "gui/qt_ui.h"
#include "wizard/carrier_containers.h"
#include "wizard/messages.h"

namespace orvane::gui {

CContainersDlg::CContainersDlg(Services services, std::u16string reader, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      reader_(std::move(reader)),
      admin_(services_.tokens, services_.pinPrompt, reader_) {
  setWindowTitle(QStringLiteral("Контейнеры носителя"));
  setObjectName(QString::fromLatin1(ids::containers::kDialog));
  auto* layout = new QVBoxLayout(this);
  caption_ = new QLabel(this);
  caption_->setWordWrap(true);
  layout->addWidget(caption_);
  table_ = new QTableWidget(0, 5, this);
  table_->setObjectName(QString::fromLatin1(ids::containers::kTable));
  table_->setAccessibleName(windowTitle());  // the caption above it changes with the carrier
  table_->setHorizontalHeaderLabels({QStringLiteral("Контейнер"), QStringLiteral("Заявка"), QStringLiteral("Создан"),
                                     QStringLiteral("Ключи"), QStringLiteral("Сертификат")});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  // Nothing is selectable: the tick boxes in the first column are the only choice the user makes.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table_);
  auto* buttons = new QHBoxLayout;
  remove_ = new QPushButton(QStringLiteral("Удалить отмеченные…"), this);
  remove_->setObjectName(QString::fromLatin1(ids::containers::kRemove));
  auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
  close->setObjectName(QString::fromLatin1(ids::containers::kClose));
  buttons->addStretch();
  buttons->addWidget(remove_);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(remove_, &QPushButton::clicked, this, &CContainersDlg::RemoveTicked);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // A tick-box change fires itemChanged, so the remove button is enabled exactly while at least
  // one row is ticked.
  connect(table_, &QTableWidget::itemChanged, this, [this] { remove_->setEnabled(!Ticked().empty()); });
  resize(QSize(780, 360).boundedTo(ScreenRoom(this)));
}

bool CContainersDlg::Load() {
  // No wait cursor: the listing asks the carrier's PIN first.
  auto listed = admin_.List(this);
  if (!listed) {
    services_.ui->ShowError(this, wizard::ContainersErrorText(listed.Error()));
    return false;
  }
  Fill(*listed);
  return true;
}

void CContainersDlg::Fill(const std::vector<token::TokenContainer>& containers) {
  listed_ = containers;
  // Without a store opener, and when opening the personal store fails, the rows are built with a
  // null store.
  const auto personal = services_.stores ? services_.stores("MY", platform::StoreLocation::CurrentUser, true)
                                         : platform::OpenedStore(Failure(std::uint32_t{0}));
  const auto rows = wizard::ContainerRows(containers, personal ? personal->get() : nullptr);
  const std::u16string carrier = u"Носитель \"" + admin_.Label() + u"\" в считывателе \"" + reader_ + u"\"";
  // The caption names the carrier by its label and reader. It says there are no containers when
  // the rows are empty, and otherwise asks the user to tick rows.
  caption_->setText(ToQString(rows.empty() ? carrier + u": ключевых контейнеров нет."
                                           : carrier + u". Отметьте контейнеры, которые нужно удалить; без вашего "
                                                       u"выбора ничего не удаляется."));
  // Signals stay blocked until Fill returns, so creating items and setting their unchecked state
  // does not fire itemChanged; the button state is set explicitly below instead.
  const QSignalBlocker block(table_);
  table_->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    auto* name = new QTableWidgetItem(ToQString(row.name.empty() ? wizard::kUnnamedContainer : row.name));
    // Checkable and enabled only, so the name can be ticked but neither selected nor edited.
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    name->setCheckState(Qt::Unchecked);
    table_->setItem(i, 0, name);
    table_->setItem(i, 1, new QTableWidgetItem(ToQString(row.application)));
    table_->setItem(i, 2, new QTableWidgetItem(ToQString(row.made)));
    table_->setItem(i, 3, new QTableWidgetItem(ToQString(row.StateText())));
    table_->setItem(i, 4, new QTableWidgetItem(ToQString(row.CertificateText())));
  }
  remove_->setEnabled(false);
}

std::vector<std::u16string> CContainersDlg::Ticked() const {
  std::vector<std::u16string> names;
  for (int i = 0; i < table_->rowCount() && i < static_cast<int>(listed_.size()); ++i) {
    if (table_->item(i, 0)->checkState() == Qt::Checked) names.push_back(listed_[static_cast<std::size_t>(i)].name);
  }
  return names;
}

void CContainersDlg::Tick(int row, bool ticked) {
  // Rows outside the table are ignored. Unlike in Fill, this check-state change emits itemChanged,
  // so the remove button follows.
  if (row >= 0 && row < table_->rowCount()) table_->item(row, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void CContainersDlg::RemoveTicked() {
  // Whole container records are collected, because Remove takes them; the names are only for the
  // confirmation text.
  std::vector<token::TokenContainer> chosen;
  for (int i = 0; i < table_->rowCount() && i < static_cast<int>(listed_.size()); ++i) {
    if (table_->item(i, 0)->checkState() == Qt::Checked) chosen.push_back(listed_[static_cast<std::size_t>(i)]);
  }
  if (chosen.empty()) return;
  std::vector<std::u16string> names;
  for (const auto& c : chosen) names.push_back(c.name);
  // Answering no leaves the carrier and the ticks unchanged.
  if (!services_.ui->AskYesNo(this, wizard::RemovalQuestion(names))) return;
  // The wait cursor lasts until the method returns, covering the removal and any re-listing.
  WaitCursor wait(*services_.ui);
  auto after = admin_.Remove(chosen);
  if (!after) {
    services_.ui->ShowError(this, wizard::ContainersErrorText(after.Error()));
    // What is on the carrier now, also after a removal that stopped half-way.
    if (auto listed = admin_.List(this)) Fill(*listed);
    return;
  }
  Fill(*after);
}

void RunContainersDialog(CContainersDlg::Services services, const std::u16string& reader, QWidget* owner) {
  CContainersDlg dialog(std::move(services), reader, owner);
  // When Load fails it has already shown its message, so the dialog is not opened at all.
  if (dialog.Load()) dialog.exec();
}

}  // namespace orvane::gui
