// COrvaneDlg: the main wizard window. Access-token edit, provider and carrier lists,
// the carrier panel, the phone and certificate labels and the flow buttons. The reader
// monitor runs while the window exists; its changes arrive through queued calls. The panel's
// state lives in wizard::CarrierPanel; this class copies it into the widgets.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/pcsc_presence.h"
#include "carriers/monitor.h"
#include "carriers/scard_list.h"
#include "csp/catalogue.h"
#include "gui/static_label.h"
#include "operator/operator_settings.h"
#include "types/certificate.h"
#include "wizard/carrier_panel.h"
#include "wizard/create_request.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRect;
class QShortcut;

namespace orvane::gui {

struct DialogUnits;

class COrvaneDlg : public QDialog {
  Q_OBJECT
 public:
  struct Services {
    WizardUi* ui = nullptr;
    platform::PcscApi* pcsc = nullptr;  // null: no PC/SC service
    const platform::Pkcs11ModuleLoader* pkcs11 = nullptr;
    const csp::providerCatalogue* catalogue = nullptr;  // the provider list; null: empty
    const csp::ProviderRegistry* registry = nullptr;    // finds the operator key; null: none
    carriers::DriverDownloads driverDownloads;
    // Told the selected carrier's reader on every change (the provider puts new containers
    // named without a reader there).
    std::shared_ptr<app::CarrierSelection> carrierSelection;
    std::string caPhone;  // the phone label and its link
    std::string caWebSite;
    std::chrono::milliseconds monitorPeriod{1000};
    // The flows and the support functions behind the buttons and hot keys.
    std::function<void(COrvaneDlg&)> onCreateRequest;
    std::function<void(COrvaneDlg&)> onGetCertificate;
    std::function<void(COrvaneDlg&)> onOperatorCertificate;
    std::function<void(COrvaneDlg&)> onPrintCertificate;
    std::function<void(COrvaneDlg&)> onDiagnostics;
    std::function<void(COrvaneDlg&)> onShowOperatorCertificate;  // a click on "СЕРТИФИКАТ"
    // The selected carrier's containers (Ctrl+Shift+K, the carrier list's menu).
    std::function<void(COrvaneDlg&, const std::u16string& reader)> onCarrierContainers;
    // Loads the operator certificate and its rights from the settings (owner: the window).
    std::function<op::OperatorSettings(COrvaneDlg&)> loadOperatorSettings;
  };

  explicit COrvaneDlg(Services services, QWidget* parent = nullptr);
  ~COrvaneDlg() override;

  // The flow entry points behind the buttons (and Ctrl+S for the operator certificate).
  void OnCreateRequest() { Call(services_.onCreateRequest); }
  void OnGetCertificate() { Call(services_.onGetCertificate); }
  void OnOperatorCertificate() { Call(services_.onOperatorCertificate); }
  void OnPrintCertificate() { Call(services_.onPrintCertificate); }

  // Rebuilds the device list from the readers (the caller holds the reader lock).
  void FillCarrierList(const std::optional<std::u16string>& preferredReader);
  void ShowCarrier(int position);
  void UpdateOperatorButton();

  std::u16string AccessToken() const;
  csp::ProviderKind SelectedProviderKind() const;
  // The selected carrier (an own copy), taken under the reader lock.
  std::shared_ptr<const carriers::tokenInfo> Carrier();
  // Re-reads the reader (after key generation its free memory changed), refills the list
  // with it preferred and returns the carrier selected now.
  std::shared_ptr<const carriers::tokenInfo> RefreshCarrier(const std::u16string& reader);
  void FocusAccessTokenEdit();
  // Whether the smart-card service can be reached (true without a PC/SC stack to ask).
  bool CarrierServiceRunning() const;
  // The model and serial of the carrier in a reader as the device list writes them ("RUTOKEN
  // ECP 0001234567"), also for a carrier the list leaves out; none when no identified carrier
  // with a serial is there. UI thread.
  std::optional<std::u16string> CarrierName(const std::u16string& reader) const;

  // The state the flows share: the controls read into it, the request last made kept in it.
  wizard::WizardState& FlowState();

  // Takes over the operator certificate together with its rights (agent mode follows them)
  // and the blocking setting; a null certificate clears all of it.
  void SetOperatorCertificate(csp::CertificatePtr certificate, std::shared_ptr<op::verifyClientResult> rights,
                              bool blockCarrier);
  const csp::CertificatePtr& OperatorCertificate() const { return operatorCertificate_; }
  const std::shared_ptr<op::verifyClientResult>& OperatorRights() const { return operatorRights_; }
  bool AgentMode() const { return agentMode_; }
  bool BlockOperatorCarrier() const { return blockOperatorCarrier_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window's start-up steps: the controls from the template, the provider families, the
  // hot keys, the operator certificate and its rights, the readers with their monitor.
  void LayoutControls();
  void FillProviderList();
  void CreateHotKeys();
  void LoadOperatorSettings();
  void StartReaders();
  // The parts of the layout: the access-token field and the four buttons, the provider and device
  // lists, the panel lines with the phone and "СЕРТИФИКАТ" labels.
  void LayoutAccessTokenAndButtons(const DialogUnits& du);
  void LayoutProviderAndDeviceLists(const DialogUnits& du);
  void LayoutPanelLines();
  QLabel* AddStaticText(const DialogUnits& du, const QString& text, int x, int y);
  QPushButton* AddButton(const char* id, const QString& text, QRect rect, void (COrvaneDlg::*handler)());
  void ApplyPanel();
  void OnMonitorChange(carriers::SCardChange change);
  void SetHotKeysEnabled(bool enabled);
  // The containers window of the selected carrier, when one is selected.
  void OnCarrierContainers();
  // Runs a flow. Meanwhile the window's own controls, hot keys and Escape are off: a flow
  // processes events (progress windows, network waits) and must not be entered twice or have
  // its window closed under it. A flow may start another (auto-enrolment fetches the
  // certificate).
  void Call(const std::function<void(COrvaneDlg&)>& hook);
  void ApplyBusy();

  Services services_;
  std::mutex readerLock_;
  std::unique_ptr<carriers::SCardList> readers_;
  std::unique_ptr<carriers::ReaderMonitor> monitor_;
  wizard::CarrierPanel panel_;
  std::map<std::u16string, std::u16string> carrierNames_;  // reader -> carrier, with the device list
  csp::ProviderComboModel providers_;
  csp::CertificatePtr operatorCertificate_;
  std::optional<csp::keyLocation> operatorKeyLocation_;
  bool blockOperatorCarrier_ = false;
  std::shared_ptr<op::verifyClientResult> operatorRights_;
  bool agentMode_ = false;
  wizard::WizardState flowState_;

  QLineEdit* accessTokenEdit_ = nullptr;
  QPushButton* createButton_ = nullptr;
  QPushButton* getButton_ = nullptr;
  QPushButton* operatorButton_ = nullptr;
  QPushButton* printButton_ = nullptr;
  QComboBox* providerList_ = nullptr;
  QComboBox* carrierList_ = nullptr;
  QGroupBox* carrierGroup_ = nullptr;
  CStaticLabel* carrierLines_[5] = {};
  CStaticLabel* phoneLabel_ = nullptr;
  CStaticLabel* certificateLabel_ = nullptr;
  QShortcut* settingsKey_ = nullptr;
  QShortcut* diagnosticsKey_ = nullptr;
  QShortcut* containersKey_ = nullptr;
  bool filling_ = false;
  int busy_ = 0;  // flows running
  bool focusAccessTokenWhenIdle_ = false;
  bool sayServiceDown_ = false;  // the smart-card service was not running at start: said once shown
};

}  // namespace orvane::gui
