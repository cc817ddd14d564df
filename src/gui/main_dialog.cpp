/*
 * The main wizard window: it shows a splash, builds the controls in dialog units, fills the
 * provider list, creates the hot keys, loads the operator settings and then starts reading the
 * smart-card readers. The reader list is shared with a background monitor and guarded by
 * readerLock_; the monitor's changes are queued to the UI thread. panel_ computes the device list,
 * the five panel lines and the button states, and ApplyPanel copies them into the widgets. Every
 * flow runs through Call, whose busy_ counter switches the controls and hot keys off until it is
 * back at zero.
 */
#include "gui/main_dialog.h"
#include "gui/control_ids.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "carriers/pkcs11_probe.h"
#include "config/version.h"
#include "gui/dialog_units.h"
#include "gui/qt_ui.h"
#include "net/request_system.h"
#include "text/text.h"

namespace orvane::gui {
namespace {

QColor ToQColor(const wizard::Rgb& c) {
  return QColor(c.r, c.g, c.b);
}

// The splash shown while the window initialises, centred on the primary screen.
std::unique_ptr<QWidget> ShowSplash() {
  // The splash has no parent and belongs to the returned pointer; the constructor closes it and
  // destroys it when that pointer goes out of scope.
  auto splash = std::make_unique<QWidget>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
  splash->setObjectName(QString::fromLatin1(ids::splash::kDialog));
  const DialogUnits du(splash->font());
  splash->resize(du.X(168), du.Y(53));
  auto* l1 = new QLabel(QStringLiteral("Производится запуск приложения."), splash.get());
  auto* l2 = new QLabel(QStringLiteral("Это может занять некоторое время..."), splash.get());
  l1->move(du.X(10), du.Y(14));
  l2->move(du.X(10), du.Y(30));
  // Each line as tall and wide as its text, the splash grown to hold them.
  l1->adjustSize();
  l2->adjustSize();
  // The splash only grows. For example, with a 252 px splash, a label ending at x 270 and X(10) at
  // 15 px, the width becomes 285.
  splash->resize(std::max(splash->width(), std::max(l1->geometry().right(), l2->geometry().right()) + du.X(10)),
                 std::max(splash->height(), l2->geometry().bottom() + du.Y(4)));
  if (QScreen* screen = QApplication::primaryScreen()) {
    splash->move(screen->availableGeometry().center() - splash->rect().center());
  }
  splash->show();
  splash->raise();
  // The event loop is not running during the window's constructor, so the splash is painted at
  // once; otherwise it could stay blank through the slow steps that follow.
  splash->repaint();
  return splash;
}

}  // namespace

COrvaneDlg::COrvaneDlg(Services services, QWidget* parent) : QDialog(parent), services_(std::move(services)) {
  setObjectName(QString::fromLatin1(ids::main_window::kDialog));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // The splash stays up through the layout and the operator settings and is closed before the
  // reader scan.
  const auto splash = ShowSplash();
  setWindowIcon(AppIcon());
  setWindowTitle(QStringLiteral("Orvane %1").arg(QString::fromLatin1(config::kProgramVersion)));
  // Every later step uses widgets made here (the provider and device lists and the operator
  // button), so the layout has to come first.
  LayoutControls();
  FillProviderList();
  CreateHotKeys();
  // The operator certificate and its rights, then the splash goes.
  LoadOperatorSettings();
  splash->close();
  // Agent mode is false whenever no rights were loaded.
  agentMode_ = operatorRights_ && operatorRights_->agentMode;
  UpdateOperatorButton();
  // This runs last because FillCarrierList uses blockOperatorCarrier_ and operatorKeyLocation_,
  // which LoadOperatorSettings has just set.
  StartReaders();
}

COrvaneDlg::~COrvaneDlg() {
  // The monitor's hooks read readers_ and queue calls to this window, so it is stopped before the
  // window goes away.
  if (monitor_) monitor_->Stop();
}

void COrvaneDlg::FillProviderList() {
  csp::FillProviderCombo(providers_, services_.catalogue);
  // Each item keeps its provider kind as item data, which SelectedProviderKind reads back.
  for (const auto& item : providers_.items) providerList_->addItem(ToQString(item.text), item.kind);
  providerList_->setCurrentIndex(providers_.selection);
}

void COrvaneDlg::CreateHotKeys() {
  settingsKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  diagnosticsKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
  // With auto-repeat off, holding the keys fires each action once.
  settingsKey_->setAutoRepeat(false);
  diagnosticsKey_->setAutoRepeat(false);
  connect(settingsKey_, &QShortcut::activated, this, &COrvaneDlg::OnOperatorCertificate);
  connect(diagnosticsKey_, &QShortcut::activated, this, [this] { Call(services_.onDiagnostics); });
  // Not Ctrl+K: the access-token field takes it for deleting to the end of the line.
  containersKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), this);
  containersKey_->setAutoRepeat(false);
  connect(containersKey_, &QShortcut::activated, this, &COrvaneDlg::OnCarrierContainers);
  // The carrier list's own menu offers the same window.
  // The key only shown in the menu (after the tab): one registered shortcut, no ambiguity.
  auto* containers = new QAction(QStringLiteral("Контейнеры носителя…\tCtrl+Shift+K"), carrierList_);
  carrierList_->addAction(containers);
  carrierList_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(containers, &QAction::triggered, this, &COrvaneDlg::OnCarrierContainers);
  // The keys start off; changeEvent and ApplyBusy switch them on only while the window is active
  // and idle.
  SetHotKeysEnabled(false);
}

void COrvaneDlg::LoadOperatorSettings() {
  // Without this hook the certificate, rights and key location keep their initial empty values.
  if (!services_.loadOperatorSettings) return;
  auto loaded = services_.loadOperatorSettings(*this);
  operatorCertificate_ = std::move(loaded.certificate);
  operatorRights_ = std::move(loaded.rights);
  // Any nonzero value counts as blocking.
  blockOperatorCarrier_ = loaded.blockCarrier != 0;
  if (operatorCertificate_ && services_.registry != nullptr) {
    operatorKeyLocation_ = csp::LocateCertificateKey(operatorCertificate_.get(), *services_.registry);
  }
}

void COrvaneDlg::StartReaders() {
  // Without a PC/SC service there is no reader list and no monitor, and the device list stays as
  // the layout left it.
  if (services_.pcsc == nullptr) return;
  carriers::CarrierServices cs;
  cs.pcsc = services_.pcsc;
  cs.pkcs11 = services_.pkcs11;
  cs.downloads = services_.driverDownloads;
  // readers_ must exist before the monitor starts, because the monitor reaches it through
  // hooks.list.
  readers_ = std::make_unique<carriers::SCardList>(cs);
  platform::ScopedPcscContext context(*services_.pcsc, platform::pcsc::kScopeUser);
  if (context) {
    readers_->Rebuild(context.get());
    context.Release();
    // Callers of FillCarrierList hold readerLock_, which is the lock the monitor is given.
    std::lock_guard lock(readerLock_);
    FillCarrierList(std::nullopt);
  } else {
    // Said once the window is up; the monitor fills the list when the service comes.
    sayServiceDown_ = platform::PcscServiceDown(context.Result());
  }
  // The access token field takes the focus only when a carrier ended up selected.
  if (panel_.carrier) accessTokenEdit_->setFocus();
  carriers::ReaderMonitor::Hooks hooks;
  hooks.lock = &readerLock_;
  hooks.list = [this] { return readers_.get(); };
  hooks.changed = [this](carriers::SCardChange change) {
    // Only queued here: the UI thread takes the change over when it gets to it.
    QMetaObject::invokeMethod(
        this, [this, change] { OnMonitorChange(change); }, Qt::QueuedConnection);
  };
  monitor_ = std::make_unique<carriers::ReaderMonitor>(hooks, services_.monitorPeriod);
  monitor_->Start();
}

void COrvaneDlg::LayoutControls() {
  const DialogUnits du(font());
  resize(du.X(305), du.Y(242));
  // The window keeps the 305 by 242 dialog-unit size; it cannot be resized.
  setFixedSize(size());
  auto* info = new QGroupBox(QStringLiteral("Ключевая информация"), this);
  info->setGeometry(du.Rect(7, 7, 291, 71));
  carrierGroup_ = new QGroupBox(QStringLiteral("Ключевой носитель"), this);
  carrierGroup_->setObjectName(QString::fromLatin1(ids::main_window::kCarrierGroup));
  carrierGroup_->setGeometry(du.Rect(7, 84, 291, 132));
  LayoutAccessTokenAndButtons(du);
  LayoutProviderAndDeviceLists(du);
  // Tab goes through the controls in the template's order: the access token, the two flow buttons,
  // the provider and device lists, then "Загрузить сертификат" and "Распечатать сертификат".
  QWidget* const tabOrder[] = {accessTokenEdit_, createButton_,   getButton_,  providerList_,
                               carrierList_,     operatorButton_, printButton_};
  // Each pair is chained: seven widgets give six setTabOrder calls.
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  // The panel lines are placed below the device list, so they have to come after it.
  LayoutPanelLines();
  // This sets the first list contents and button states from the still-empty panel.
  ApplyPanel();
}

// Static texts keep their template position and take the width their text needs (the
// template's widths were made for another font).
QLabel* COrvaneDlg::AddStaticText(const DialogUnits& du, const QString& text, int x, int y) {
  auto* l = new QLabel(text, this);
  l->move(du.X(x), du.Y(y));
  l->adjustSize();
  return l;
}

// A button at its template place, as wide as its text needs, never the default, clicked into
// its handler.
QPushButton* COrvaneDlg::AddButton(const char* id, const QString& text, QRect rect, void (COrvaneDlg::*handler)()) {
  auto* b = new QPushButton(text, this);
  b->setObjectName(QString::fromLatin1(id));
  b->setGeometry(rect);
  // The button only grows. When its text needs more than the template width, it takes the size
  // hint's width and keeps the template height.
  if (b->sizeHint().width() > rect.width()) b->resize(b->sizeHint().width(), rect.height());
  // Together with keyPressEvent swallowing Enter, this keeps Enter from clicking whichever button
  // has the focus.
  b->setAutoDefault(false);
  b->setDefault(false);
  connect(b, &QPushButton::clicked, this, handler);
  return b;
}

void COrvaneDlg::LayoutAccessTokenAndButtons(const DialogUnits& du) {
  QLabel* accessTokenLabel = AddStaticText(du, QStringLiteral("Маркер доступа"), 20, 24);
  accessTokenEdit_ = new QLineEdit(this);
  accessTokenEdit_->setObjectName(QString::fromLatin1(ids::main_window::kAccessToken));
  accessTokenEdit_->setGeometry(du.Rect(84, 22, 55, 14));
  NameByLabel(accessTokenLabel, accessTokenEdit_);
  // When the label's right edge plus 6 px reaches past the edit's left edge, the edit moves right
  // to that point and keeps its width.
  if (accessTokenLabel->geometry().right() + 6 > accessTokenEdit_->x())
    accessTokenEdit_->move(accessTokenLabel->geometry().right() + 6, accessTokenEdit_->y());
  createButton_ = AddButton(ids::main_window::kCreateRequest, QStringLiteral("Создать запрос"),
                            du.Rect(20, 47, 120, 20), &COrvaneDlg::OnCreateRequest);
  getButton_ = AddButton(ids::main_window::kGetCertificate, QStringLiteral("Получить сертификат"),
                         du.Rect(162, 47, 120, 20), &COrvaneDlg::OnGetCertificate);
  // This position is replaced by UpdateOperatorButton, which places the button according to
  // whether a certificate is loaded.
  operatorButton_ = AddButton(ids::main_window::kOperatorCertificate, QStringLiteral("Загрузить сертификат"),
                              du.Rect(10, 220, 96, 14), &COrvaneDlg::OnOperatorCertificate);
  printButton_ = AddButton(ids::main_window::kPrintCertificate, QStringLiteral("Распечатать сертификат"),
                           du.Rect(162, 19, 120, 20), &COrvaneDlg::OnPrintCertificate);
}

void COrvaneDlg::LayoutProviderAndDeviceLists(const DialogUnits& du) {
  QLabel* providerLabel = AddStaticText(du, QStringLiteral("Криптопровайдер"), 19, 98);
  providerList_ = new QComboBox(this);
  providerList_->setObjectName(QString::fromLatin1(ids::main_window::kProviders));
  NameByLabel(providerLabel, providerList_);
  providerList_->setGeometry(du.Rect(19, 110, 268, 12));
  QLabel* carrierLabel = AddStaticText(du, QStringLiteral("Устройство"), 19, 133);
  carrierList_ = new QComboBox(this);
  carrierList_->setObjectName(QString::fromLatin1(ids::main_window::kCarriers));
  NameByLabel(carrierLabel, carrierList_);
  carrierList_->setGeometry(du.Rect(68, 131, 128, 12));
  connect(carrierList_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // ApplyPanel sets filling_ while it changes the list itself, so its own index changes do not
    // come back into ShowCarrier.
    if (filling_) return;
    std::lock_guard lock(readerLock_);
    ShowCarrier(index);
  });
}

void COrvaneDlg::LayoutPanelLines() {
  // The panel lines, 20 pixels apart inside the carrier group, below the device list.
  const QRect g = carrierGroup_->geometry();
  // The first line sits 84 px below the group's top edge or 8 px below the device list, whichever
  // is lower. For example, with a top edge of 126 and a list bottom of 215, max(210, 223) puts the
  // lines at 223, 243, 263, 283 and 303.
  const int firstLine = std::max(g.top() + 84, carrierList_->geometry().bottom() + 8);
  for (int i = 0; i < 5; ++i) {
    auto* line = new CStaticLabel(this);
    line->setObjectName(QString::fromLatin1(ids::main_window::kCarrierLinePrefix) + QString::number(i + 1));
    line->SetFont(14, 600);
    line->move(g.left() + 14, firstLine + 20 * i);
    carrierLines_[i] = line;
  }
  phoneLabel_ = new CStaticLabel(this);
  phoneLabel_->setObjectName(QString::fromLatin1(ids::main_window::kPhone));
  phoneLabel_->SetFont(16, 700);
  phoneLabel_->SetText(QStringLiteral("тел. УЦ ") + QString::fromStdString(services_.caPhone));
  phoneLabel_->SetAddress(QString::fromStdString(services_.caWebSite));
  // The label is moved after SetText because its width, which right-aligns it 16 px from the edge,
  // depends on the text.
  phoneLabel_->move(width() - 16 - phoneLabel_->width(), height() - 26);
  certificateLabel_ = new CStaticLabel(this);
  certificateLabel_->setObjectName(QString::fromLatin1(ids::main_window::kCertificate));
  certificateLabel_->SetFont(14, 600);
  certificateLabel_->SetColour(ToQColor(wizard::kCertificateGreen));
  certificateLabel_->SetText(QStringLiteral("СЕРТИФИКАТ"));
  // The click runs through Call, so the window counts as busy while the certificate is shown.
  certificateLabel_->SetClick([this] { Call(services_.onShowOperatorCertificate); });
  certificateLabel_->move(16, height() - 26);
  // The label stays hidden until UpdateOperatorButton finds an operator certificate.
  certificateLabel_->hide();
}

void COrvaneDlg::FillCarrierList(const std::optional<std::u16string>& preferredReader) {
  // items is null when there is no reader list or the list has no items yet.
  const auto* items = readers_ && readers_->Items() ? &*readers_->Items() : nullptr;
  panel_.FillCarrierList(items, preferredReader, blockOperatorCarrier_, operatorKeyLocation_);
  carrierNames_.clear();
  if (items != nullptr) {
    for (const auto& item : *items) {
      // Only carriers with a serial number get a name, so CarrierName returns nullopt for the
      // others.
      if (item && item->carrier && item->carrier->serial) carrierNames_[item->reader] = item->carrier->display;
    }
  }
  ApplyPanel();
}

std::optional<std::u16string> COrvaneDlg::CarrierName(const std::u16string& reader) const {
  const auto it = carrierNames_.find(reader);
  if (it == carrierNames_.end()) return std::nullopt;
  return it->second;
}

void COrvaneDlg::ShowCarrier(int position) {
  const auto* items = readers_ && readers_->Items() ? &*readers_->Items() : nullptr;
  // The selection is stored before ShowCarrier so that ApplyPanel selects the same row again.
  panel_.selection = position;
  panel_.ShowCarrier(items, position);
  ApplyPanel();
}

void COrvaneDlg::ApplyPanel() {
  filling_ = true;
  QStringList texts;
  for (const auto& t : panel_.items) texts << ToQString(t);
  QStringList current;
  for (int i = 0; i < carrierList_->count(); ++i) current << carrierList_->itemText(i);
  // The items are rebuilt only when their texts differ, so an unchanged list keeps its state.
  if (current != texts) {
    carrierList_->clear();
    carrierList_->addItems(texts);
  }
  carrierList_->setCurrentIndex(panel_.selection);
  filling_ = false;
  QStringList lines;
  for (int i = 0; i < 5; ++i) {
    const wizard::Rgb colour = panel_.lines[static_cast<std::size_t>(i)].colour;
    // The panel's grey is passed on as an invalid QColor rather than as its RGB value.
    carrierLines_[i]->SetColour(colour == wizard::kPanelGrey ? QColor() : ToQColor(colour));
    carrierLines_[i]->SetText(ToQString(panel_.lines[static_cast<std::size_t>(i)].text));
    if (!carrierLines_[i]->text().isEmpty()) lines << carrierLines_[i]->text();
  }
  // The panel describes the selected device: a screen reader says it with the device list.
  carrierList_->setAccessibleDescription(lines.join(QLatin1Char('\n')));
  if (services_.carrierSelection) {
    // The reader of the selected carrier is passed to the selection service, or nullopt when there
    // is none.
    services_.carrierSelection->Set(panel_.carrier ? panel_.carrier->reader : std::nullopt);
  }
  // Both flow buttons need the window to be idle and the panel to allow them.
  createButton_->setEnabled(busy_ == 0 && panel_.createEnabled);
  getButton_->setEnabled(busy_ == 0 && panel_.getEnabled);
}

void COrvaneDlg::Call(const std::function<void(COrvaneDlg&)>& hook) {
  if (!hook) return;
  // busy_ is a counter, so nested calls stack. A hook that runs another Call goes 1, 2, 1, 0, and
  // the controls come back only at 0.
  ++busy_;
  ApplyBusy();
  hook(*this);
  --busy_;
  ApplyBusy();
}

void COrvaneDlg::ApplyBusy() {
  const bool idle = busy_ == 0;
  for (QWidget* w : std::initializer_list<QWidget*>{accessTokenEdit_, operatorButton_, printButton_, providerList_,
                                                    carrierList_, certificateLabel_}) {
    w->setEnabled(idle);
  }
  createButton_->setEnabled(idle && panel_.createEnabled);
  getButton_->setEnabled(idle && panel_.getEnabled);
  SetHotKeysEnabled(idle && isActiveWindow());
  // exchange clears the request, so the focus is given only once per request.
  if (idle && std::exchange(focusAccessTokenWhenIdle_, false)) accessTokenEdit_->setFocus();
}

void COrvaneDlg::OnMonitorChange(carriers::SCardChange change) {
  {
    std::lock_guard lock(readerLock_);
    // The lock covers only the list refill; the driver offers that follow are shown without
    // holding it.
    FillCarrierList(change.reader);
  }
  if (services_.ui != nullptr) {
    for (const auto type : change.driverOffers) {
      carriers::OfferDriverDownload(type, *services_.ui, services_.driverDownloads);
    }
  }
}

void COrvaneDlg::UpdateOperatorButton() {
  const QRect g = carrierGroup_->geometry();
  const QSize size = operatorButton_->size();
  if (operatorCertificate_) {
    certificateLabel_->show();
    operatorButton_->setText(QStringLiteral("Заменить сертификат"));
    // With a certificate, the button moves 100 px to the right of its no-certificate place,
    // leaving room for the certificate label at the left.
    operatorButton_->move(g.left() + 102, g.bottom() - 16);
  } else {
    certificateLabel_->hide();
    operatorButton_->setText(QStringLiteral("Загрузить сертификат"));
    operatorButton_->move(g.left() + 2, g.bottom() - 16);
  }
  // The button keeps the size it had before its text changed.
  operatorButton_->resize(size);
}

void COrvaneDlg::SetOperatorCertificate(csp::CertificatePtr certificate, std::shared_ptr<op::verifyClientResult> rights,
                                        bool blockCarrier) {
  operatorCertificate_ = std::move(certificate);
  // Rights are dropped whenever no certificate is set.
  operatorRights_ = operatorCertificate_ ? std::move(rights) : nullptr;
  agentMode_ = operatorRights_ && operatorRights_->agentMode;
  blockOperatorCarrier_ = blockCarrier;
  // The key location is reset to nullopt when there is no certificate or no registry.
  operatorKeyLocation_ = operatorCertificate_ && services_.registry != nullptr
                             ? csp::LocateCertificateKey(operatorCertificate_.get(), *services_.registry)
                             : std::nullopt;
  UpdateOperatorButton();
  // The operator's carrier is hidden or shown at once; the selection stays where it was.
  std::lock_guard lock(readerLock_);
  FillCarrierList(panel_.carrier ? panel_.carrier->reader : std::nullopt);
}

std::u16string COrvaneDlg::AccessToken() const {
  return FromQString(accessTokenEdit_->text());
}

csp::ProviderKind COrvaneDlg::SelectedProviderKind() const {
  const QVariant data = providerList_->currentData();
  return data.isValid() ? data.toInt() : csp::kKindCryptoPro;
}

std::shared_ptr<const carriers::tokenInfo> COrvaneDlg::RefreshCarrier(const std::u16string& reader) {
  std::lock_guard lock(readerLock_);
  // Only this reader's entry is refreshed. The result is whatever carrier the panel then shows,
  // which may be empty.
  if (readers_) readers_->RefreshReader(reader);
  FillCarrierList(reader);
  return panel_.carrier;
}

void COrvaneDlg::FocusAccessTokenEdit() {
  // While a flow runs the field is off and cannot take the focus: it gets it when the flow ends.
  if (busy_ > 0) {
    focusAccessTokenWhenIdle_ = true;
    return;
  }
  accessTokenEdit_->setFocus();
}

wizard::WizardState& COrvaneDlg::FlowState() {
  // Each call overwrites the shared state with the controls' current values and returns it by
  // reference.
  flowState_.accessToken = AccessToken();
  flowState_.family = SelectedProviderKind();
  flowState_.carrier = Carrier();
  flowState_.operatorCertificate = operatorCertificate_;
  flowState_.operatorRights = operatorRights_;
  flowState_.agentMode = agentMode_;
  return flowState_;
}

bool COrvaneDlg::CarrierServiceRunning() const {
  // This also counts as running when there is no PC/SC service object at all.
  return services_.pcsc == nullptr || platform::PcscServiceRunning(*services_.pcsc);
}

std::shared_ptr<const carriers::tokenInfo> COrvaneDlg::Carrier() {
  std::lock_guard lock(readerLock_);
  // The shared pointer is copied under the lock, so the caller keeps the carrier even if the list
  // is refilled.
  return panel_.carrier;
}

void COrvaneDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!std::exchange(sayServiceDown_, false) || services_.ui == nullptr) return;
  // The zero timer shows the warning after the window is on screen. The service is checked again
  // there, because it may have started in the meantime.
  QTimer::singleShot(0, this, [this] {
    if (!CarrierServiceRunning()) services_.ui->ShowWarning(this, wizard::kCarrierServiceDownText);
  });
}

void COrvaneDlg::keyPressEvent(QKeyEvent* event) {
  // Enter does nothing; Escape closes the window (the dialog's default) unless a flow runs.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      (event->key() == Qt::Key_Escape && busy_ > 0)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void COrvaneDlg::closeEvent(QCloseEvent* event) {
  if (busy_ > 0) {
    // While a flow runs, the close box is ignored.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void COrvaneDlg::changeEvent(QEvent* event) {
  // The hot keys belong to this window only while it is the active one (and no flow runs).
  if (event->type() == QEvent::ActivationChange) SetHotKeysEnabled(busy_ == 0 && isActiveWindow());
  QDialog::changeEvent(event);
}

void COrvaneDlg::SetHotKeysEnabled(bool enabled) {
  settingsKey_->setEnabled(enabled);
  diagnosticsKey_->setEnabled(enabled);
  containersKey_->setEnabled(enabled);
}

void COrvaneDlg::OnCarrierContainers() {
  const auto carrier = Carrier();
  if (!services_.onCarrierContainers || !carrier || !carrier->reader) return;
  // The reader is copied before Call, so the hook gets that reader even if the selection changes
  // while it runs.
  const std::u16string reader = *carrier->reader;
  Call([reader, hook = services_.onCarrierContainers](COrvaneDlg& dlg) { hook(dlg, reader); });
}

}  // namespace orvane::gui
