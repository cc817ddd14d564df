/*
 * Builds the operator-certificate settings window at fixed dialog-unit positions and keeps its
 * controls in step with op::AgentCertModel. Each button calls into the model and then Refresh
 * re-reads the owner, the validity and every button's enabled state from it. The carrier-block box
 * goes through ToggleBlock and a Refresh, while the save box writes the model's field directly.
 * Apply wraps the injected rights check and settings store, so the model is given neither a null
 * check nor a null store.
 */
#include "gui/agent_cert_dlg.h"
#include "gui/control_ids.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "gui/dialog_units.h"
#include "gui/select_cert_dlg.h"

namespace orvane::gui {
namespace {

// Word wrap with top-left alignment lets a long owner or validity text run onto a second line
// inside its box.
QLabel* Static(QWidget* parent, const char* id, const QRect& r) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(id));
  label->setGeometry(r);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QCheckBox* Check(QWidget* parent, const QString& text, const char* id, const QRect& r, bool checked) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::fromLatin1(id));
  box->setGeometry(r);
  box->setChecked(checked);
  return box;
}

}  // namespace

CAgentCertDlg::CAgentCertDlg(op::AgentCertModel& model, AgentCertServices services, QWidget* parent)
    : QDialog(parent), model_(model), services_(std::move(services)) {
  setObjectName(QString::fromLatin1(ids::operator_settings::kDialog));
  setWindowTitle(QStringLiteral("Настройка сертификата оператора"));
  const DialogUnits du(font());
  setFixedSize(du.X(266), du.Y(123));

  owner_ = Static(this, ids::operator_settings::kOwner, du.Rect(7, 7, 252, 18));
  validity_ = Static(this, ids::operator_settings::kValidity, du.Rect(7, 27, 252, 18));
  select_ = DialogButton(this, QStringLiteral("Выбрать"), ids::operator_settings::kSelect, du.Rect(7, 51, 56, 14));
  view_ = DialogButton(this, QStringLiteral("Просмотр"), ids::operator_settings::kView, du.Rect(67, 51, 56, 14));
  clear_ = DialogButton(this, QStringLiteral("Очистить"), ids::operator_settings::kClear, du.Rect(127, 51, 56, 14));
  // Both boxes take their initial state from the model before the toggled handlers below are
  // connected, so construction writes nothing back.
  save_ = Check(this, QStringLiteral("Сохранять настройки"), ids::operator_settings::kSaveSettings,
                du.Rect(7, 73, 160, 10), model_.saveSettings);
  block_ = Check(this, QStringLiteral("Блокировать носитель"), ids::operator_settings::kBlockCarrier,
                 du.Rect(7, 86, 160, 10), model_.blockCarrier);
  apply_ = DialogButton(this, QStringLiteral("Применить"), ids::operator_settings::kApply, du.Rect(143, 102, 56, 14));
  close_ = DialogButton(this, QStringLiteral("Закрыть"), ids::operator_settings::kClose, du.Rect(203, 102, 56, 14));

  connect(select_, &QPushButton::clicked, this, [this] { OnSelect(); });
  connect(view_, &QPushButton::clicked, this, [this] { OnView(); });
  connect(clear_, &QPushButton::clicked, this, [this] { OnClear(); });
  connect(apply_, &QPushButton::clicked, this, [this] { OnApply(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  connect(save_, &QCheckBox::toggled, this, [this](bool on) { model_.saveSettings = on; });
  connect(block_, &QCheckBox::toggled, this, [this](bool on) {
    model_.ToggleBlock(on);
    Refresh();
  });
  // The labels and enabled states are filled in before the window is fitted to its children.
  Refresh();
  GrowToFitChildren(this, du.X(7));
}

void CAgentCertDlg::OnSelect() {
  CSelectCertificateDlg choose(services_.stores, this);
  model_.Select(choose.Choose());
  Refresh();
}

void CAgentCertDlg::OnView() {
  // Viewing needs both a selected certificate and a viewer service; otherwise the click does
  // nothing.
  if (model_.Selected() && services_.view) services_.view(this, model_.Selected());
}

void CAgentCertDlg::OnClear() {
  model_.Clear();
  Refresh();
}

void CAgentCertDlg::OnApply() {
  // With no verify service the check yields nullptr, which the services' contract treats as
  // refused rights.
  const op::RightsCheck verify = [this](const CertificatePtr& certificate) {
    return services_.verify ? services_.verify(this, certificate) : nullptr;
  };
  // Without a settings store, a memory store marked unavailable is passed instead, so the choice
  // is applied without being saved.
  platform::MemorySettingsStore unavailable;
  unavailable.available = false;
  model_.Apply(verify, services_.settings ? *services_.settings : unavailable);
  Refresh();
}

void CAgentCertDlg::Refresh() {
  owner_->setText(QString::fromStdU16String(op::OwnerLine(model_.Selected().get())));
  validity_->setText(QString::fromStdU16String(op::ValidityLine(model_.Selected().get())));
  view_->setEnabled(model_.ViewEnabled());
  clear_->setEnabled(model_.ClearEnabled());
  apply_->setEnabled(model_.ApplyEnabled());
  close_->setEnabled(model_.CloseEnabled());
  select_->setEnabled(model_.SelectEnabled());
  // Blocks toggled while syncing the box from the model; otherwise it would call ToggleBlock and
  // Refresh again from inside Refresh.
  const QSignalBlocker quiet(block_);
  block_->setChecked(model_.blockCarrier);
}

}  // namespace orvane::gui
