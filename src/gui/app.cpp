#include "gui/app.h"

#include <QFileDialog>
#include <QPointer>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/startup.h"
#include "diag/diagnostics.h"
#include "gui/agent_cert_dlg.h"
#include "gui/carrier_pin_dialog.h"
#include "gui/cert_viewer.h"
#include "gui/containers_dlg.h"
#include "gui/main_dialog.h"
#include "gui/pin_code_dlg.h"
#include "gui/qt_flow_ui.h"
#include "gui/qt_settings_store.h"
#include "operator/agent_settings.h"
#include "operator/operator_settings.h"
#include "operator/rights_check.h"
#include "wizard/create_request.h"
#include "wizard/get_certificate.h"

namespace orvane::gui {

namespace {

// Everything the main window and its flows use, kept alive while the window runs.
struct MainWindow {
  COrvaneDlg::Services window;
  QtFlowUi dialogs;
  std::optional<QtSmsCodeSource> smsCodes;
  std::optional<wizard::FlowServices> flows;
  std::unique_ptr<COrvaneDlg> dialog;
};

// The program's services with the desktop's seams, unless the overrides put others in.
// Problems in the configuration files leave the affected keys at their previous values;
// they go to the standard error (the session's log) and `orvane-tool config` lists them.
std::unique_ptr<app::Services> BuildDesktopServices(QtWizardUi& ui, const COrvaneApp::Overrides& overrides) {
  auto loaded = config::LoadDeploymentConfig();
  for (const auto& problem : loaded.errors) std::fprintf(stderr, "orvane: %s\n", problem.c_str());
  app::FrontEndSeams seams;
  seams.ui = &ui;
  seams.pinPrompt = overrides.pinPrompt ? overrides.pinPrompt : std::make_shared<QtPinPrompt>();
  seams.settings = overrides.settings ? overrides.settings : std::make_shared<QtSettingsStore>();
  seams.pcsc = overrides.pcsc;
  seams.presence = overrides.presence;
  return app::BuildServices(std::move(loaded.config), std::move(seams));
}

void RunDiagnosticsFor(QWidget* owner, const app::Services& services) {
  QtDiagnosticsUi diagUi;
  diag::RunDiagnostics(owner, diag::SystemEnvironment(services.deployment, services.catalogue, services.tokens),
                       diagUi);
}

// What the window hands the flows: focusing the access-token field, re-reading a carrier, and
// starting the get-certificate flow.
wizard::WizardHooks HooksFor(COrvaneDlg& dlg) {
  wizard::WizardHooks hooks;
  hooks.focusAccessToken = [&dlg] { dlg.FocusAccessTokenEdit(); };
  hooks.refreshCarrier = [&dlg](const std::u16string& reader) { return dlg.RefreshCarrier(reader); };
  hooks.getCertificate = [&dlg](WindowHandle) { dlg.OnGetCertificate(); };
  hooks.carrierServiceRunning = [&dlg] { return dlg.CarrierServiceRunning(); };
  return hooks;
}

// The certificate file to print, chosen in the toolkit's file dialog; none when declined.
std::optional<std::string> ChooseCertificateFile(QWidget* owner) {
  QFileDialog files(owner, QStringLiteral("Файл сертификата"));
  files.setNameFilters({QStringLiteral("Файлы сертификата (*.cer *.pem)"), QStringLiteral("Все файлы (*.*)")});
  files.setDefaultSuffix(QStringLiteral("cer"));
  files.setFileMode(QFileDialog::ExistingFile);
  files.setOption(QFileDialog::ReadOnly);
  if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return std::nullopt;
  return files.selectedFiles().front().toStdString();
}

// The flows behind the buttons, each with the Qt dialogs and the SMS-code dialog.
void ConnectFlows(MainWindow& parts, QtWizardUi& ui, app::Services& services) {
  parts.smsCodes.emplace(services.requestSystem, ui);
  parts.flows.emplace(wizard::FlowServices{ui, parts.dialogs, services.requestSystem, services.registry,
                                           services.catalogue, services.forms, *parts.smsCodes});
  const wizard::FlowServices& flows = *parts.flows;
  COrvaneDlg::Services& window = parts.window;
  window.onCreateRequest = [&flows](COrvaneDlg& dlg) {
    wizard::CreateRequestFlow(flows).Run(&dlg, dlg.FlowState(), HooksFor(dlg));
  };
  window.onGetCertificate = [&flows, &services](COrvaneDlg& dlg) {
    wizard::GetCertificateFlow(flows, services.stores).Run(&dlg, dlg.FlowState(), HooksFor(dlg));
  };
  window.onPrintCertificate = [&flows](COrvaneDlg& dlg) {
    if (const auto file = ChooseCertificateFile(&dlg)) wizard::PrintCertificateFile(flows, &dlg, *file);
  };
  window.onDiagnostics = [&services](COrvaneDlg& dlg) { RunDiagnosticsFor(&dlg, services); };
  CContainersDlg::Services containers{&ui, services.tokens, services.pinPrompt, services.stores};
  window.onCarrierContainers = [containers](COrvaneDlg& dlg, const std::u16string& reader) {
    RunContainersDialog(containers, reader, &dlg);
  };
  parts.dialogs.containers = [containers](WindowHandle owner, const std::u16string& reader) {
    RunContainersDialog(containers, reader, static_cast<QWidget*>(owner));
  };
}

// The operator settings dialog, the operator certificate's viewer and the settings loaded
// at start, each checking the operator's rights with the server.
void ConnectOperatorSettings(COrvaneDlg::Services& window, QtWizardUi& ui, app::Services& services) {
  window.onOperatorCertificate = [&ui, &services](COrvaneDlg& dlg) {
    op::AgentCertModel model(dlg.OperatorCertificate(), dlg.BlockOperatorCarrier());
    AgentCertServices agent;
    agent.ui = &ui;
    agent.settings = services.settings.get();
    agent.stores = services.stores;
    agent.verify = [&ui, &services](QWidget* owner, const CertificatePtr& certificate) {
      return op::VerifyOperator(ui, owner, certificate, services.RightsPeers());
    };
    agent.view = [](QWidget* owner, const CertificatePtr& certificate) { ShowCertificate(owner, certificate); };
    CAgentCertDlg settings(model, agent, &dlg);
    settings.exec();
    if (model.applied) dlg.SetOperatorCertificate(model.Current(), model.Rights(), model.blockCarrier);
  };
  window.onShowOperatorCertificate = [](COrvaneDlg& dlg) {
    if (dlg.OperatorCertificate()) ShowCertificate(&dlg, dlg.OperatorCertificate());
  };
  window.loadOperatorSettings = [&ui, &services](COrvaneDlg& dlg) {
    const op::RightsCheckPeers peers = services.RightsPeers();
    return op::LoadOperatorSettings(*services.settings, services.stores, [&](const csp::CertificatePtr& cert) {
      return op::VerifyOperator(ui, &dlg, cert, peers);
    });
  };
}

std::unique_ptr<MainWindow> BuildMainWindow(QtWizardUi& ui, app::Services& services,
                                            const std::shared_ptr<QtPinPrompt>& qtPinPrompt) {
  auto parts = std::make_unique<MainWindow>();
  COrvaneDlg::Services& window = parts->window;
  window.ui = &ui;
  window.pcsc = services.pcsc.get();
  window.pkcs11 = &services.pkcs11;
  window.catalogue = &services.catalogue;
  window.registry = &services.registry;
  window.carrierSelection = services.carrierSelection;
  window.driverDownloads = services.driverDownloads;
  window.caPhone = services.deployment.caPhone;
  window.caWebSite = services.deployment.caWebSite;
  ConnectFlows(*parts, ui, services);
  ConnectOperatorSettings(window, ui, services);
  parts->dialog = std::make_unique<COrvaneDlg>(window);
  // The PIN prompt names a carrier as the device list does (model and serial).
  if (qtPinPrompt) {
    qtPinPrompt->SetCarrierNames([dialog = QPointer<COrvaneDlg>(parts->dialog.get())](const std::u16string& reader) {
      return dialog ? dialog->CarrierName(reader) : std::nullopt;
    });
  }
  return parts;
}

// The version check's exchange, started at once on a worker thread; the returned function
// waits for its verdict. The worker owns what it uses (a copy of the request-system client,
// its result's slot), so a start-up that ends before the verdict is taken (a refused check,
// a declined root) leaves it behind instead of waiting for the server.
std::function<net::VersionCheckResult()> StartVersionFetch(const net::RequestSystem& requestSystem) {
  struct VersionFetch {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<net::VersionCheckResult> result;
  };
  const auto fetch = std::make_shared<VersionFetch>();
  std::thread([fetch, client = std::make_shared<const net::RequestSystem>(requestSystem)] {
    auto result = client->CheckVersion();
    const std::lock_guard<std::mutex> lock(fetch->mutex);
    fetch->result = std::move(result);
    fetch->done.notify_all();
  }).detach();
  return [fetch] {
    std::unique_lock<std::mutex> lock(fetch->mutex);
    fetch->done.wait(lock, [&] { return fetch->result.has_value(); });
    return *fetch->result;
  };
}

}  // namespace

bool COrvaneApp::InitInstance() {
  const auto services = BuildDesktopServices(ui_, overrides_);
  const auto qtPinPrompt = std::dynamic_pointer_cast<QtPinPrompt>(services->pinPrompt);

  app::StartupSteps steps = app::SystemStartupSteps(*services);
  steps.runDiagnostics = [&services] { RunDiagnosticsFor(nullptr, *services); };
  std::unique_ptr<MainWindow> mainWindow;
  // The version check's exchange starts at once, and the main window (behind its splash) is
  // built while the server answers; the verdict is taken where the start-up sequence asks
  // for it, so every outcome stays as it was: a window built for a refused or unreachable
  // server is never shown. An operator certificate in the settings makes the window check
  // the operator's rights with the server and perhaps say so: that window is built only
  // after a positive verdict, as before.
  const auto fetched = StartVersionFetch(services->requestSystem);
  const bool operatorStored = services->settings->Available() && services->settings->ReadBinary("agentCertificate");
  steps.checkVersion = [&] {
    if (!operatorStored) mainWindow = BuildMainWindow(ui_, *services, qtPinPrompt);
    return fetched();
  };
  steps.runMainWindow = [&] {
    if (!mainWindow) mainWindow = BuildMainWindow(ui_, *services, qtPinPrompt);
    mainWindow->dialog->exec();
  };
  app::RunStartup(ui_, steps);
  return false;
}

}  // namespace orvane::gui
