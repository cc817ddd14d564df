// The flows' test bench: the reference request system in process with the applications of
// kSeed, the software provider on virtual carriers ("Reader A", "Reader B"), scripted
// dialogs and UI, SMS codes read from the reference system's outbox, and an auto-enrolment
// wait shortened to seconds (checks every 100 ms, 3 s at most).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "carriers/identify.h"
#include "config/deployment_config.h"
#include "csp/csp_test_env.h"
#include "keys/pkcs10.h"
#include "net/http_client.h"
#include "operator/rights_check.h"
#include "request/attribute_list.h"
#include "support/messages.h"
#include "support/reference_system.h"
#include "support/scripted_ui.h"
#include "support/tls_test_server.h"
#include "text/text.h"
#include "wizard/create_request.h"
#include "wizard/document_preview.h"
#include "wizard/get_certificate.h"

namespace orvane::test {

// Each [application.*] section gives an access token (the token passed to Run), a request id (the
// file name RequestArrived checks and the key for SMS codes), a subject and extended key usages.
// It can also give a provider, a carrier type, an EGAIS flag and an auto-enrolment mode. The
// create-request tests expect T-AUTO to be issued within the shortened wait, T-NEVER to run to the
// time limit and T-REFUSED to end the wait at once. The [operator.main] section is used by
// LogInAnOperator.
constexpr char kSeed[] = R"(
[application.plain]
token = T-PLAIN
request_id = 8001
ord = 2
subject = 2.5.4.3="Иванов Иван",2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
generation = gost2012-256
provider = cryptopro
auto_enroll = no

[application.any]
token = T-ANY
request_id = 8002
subject = 2.5.4.3=Петров,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = no

[application.vipnet]
token = T-VIPNET
request_id = 8003
subject = 2.5.4.3=Сидоров
eku = 1.3.6.1.5.5.7.3.2
provider = vipnet
auto_enroll = no

[application.egais]
token = T-EGAIS
request_id = 8004
subject = 2.5.4.3=ЕГАИС
eku = 1.3.6.1.5.5.7.3.2
egais = 1

[application.rutoken]
token = T-RUTOKEN
request_id = 8005
subject = 2.5.4.3=Носитель
eku = 1.3.6.1.5.5.7.3.2
token_type = scard_type_rutoken_ecp
auto_enroll = no

[application.auto]
token = T-AUTO
request_id = 8006
subject = 2.5.4.3=Авто
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = yes
auto_enroll_polls = 2

[application.never]
token = T-NEVER
request_id = 8007
subject = 2.5.4.3=Никогда
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = yes
auto_enroll_polls = 100000

[operator.main]
common_name = Оператор УЦ
agent_mode = 1
client_allowed = 0

[application.refused]
token = T-REFUSED
request_id = 8008
subject = 2.5.4.3=Отказ
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = refuse
)";

// The SMS code last written to the reference system's outbox for the application.
class OutboxCodes : public wizard::SmsCodeSource {
 public:
  // Keeps a reference to the reference system. The system must therefore outlive this object,
  // which FlowTest ensures because it declares system before codes.
  explicit OutboxCodes(const ReferenceSystem& system) : system_(system) {}
  // Every call counts in asked, including calls that find no code. Tests use the count to prove
  // that no SMS code was asked for. An empty outbox entry becomes std::nullopt.
  std::optional<std::u16string> SmsCode(WindowHandle, const std::u16string&, const std::u16string& requestId) override {
    ++asked;
    const std::string code = system_.LastSmsCode(text::ToUtf8(requestId));
    if (code.empty()) return std::nullopt;
    return text::FromUtf8(code);
  }
  int asked = 0;

 private:
  const ReferenceSystem& system_;
};

class ScriptedDialogs : public wizard::FlowUi {
 public:
  // Initialise fills the model's carrier and provider texts, which are recorded for the tests to
  // check. Returning confirmData as false acts as the user cancelling.
  bool RunRequestProperties(WindowHandle, request::RequestPropertiesModel& model) override {
    model.Initialise();
    shownCarrier = model.carrierText;
    shownProvider = model.providerText;
    ++propertiesShown;
    return confirmData;
  }
  // Request forms are signed and sent; certificate forms are confirmed unless they are
  // already, then written; print-only forms are looked at.
  bool RunDocumentPreview(WindowHandle owner, const std::u16string& htmlPath,
                          wizard::DocumentPreview& preview) override {
    // The test checks the form file after the flow ends. Recording here that the file existed
    // during the preview shows that it was removed afterwards, and not that it was never written.
    formExisted = std::filesystem::exists(text::ToUtf8(htmlPath));
    formPath = text::ToUtf8(htmlPath);
    previewModes.push_back(preview.Mode());
    openingButtons = preview.Buttons();
    // A request form returns the outcome of signing and sending. A print-only form always reports
    // false. A certificate form is cancelled when confirmCertificate is false, and otherwise is
    // signed only while signing is still enabled. The result of that signing is ignored, and the
    // outcome of Write is returned.
    if (preview.Mode() == wizard::PreviewMode::Request) return preview.SignAndSend(owner);
    if (preview.Mode() == wizard::PreviewMode::PrintOnly) return false;
    if (!confirmCertificate) return false;
    if (preview.Buttons().signEnabled) preview.SignAndSend(owner);
    return preview.Write();
  }
  // Counts how often the finish dialog is shown and answers with finishAnswer. The default is
  // kFinishInstall; kFinishDone ends without installing into the store.
  int RunFinish(WindowHandle) override {
    ++finishShown;
    return finishAnswer;
  }
  // The window counts Advance calls into dialogs.progressSteps and sleeps for the real time it is
  // asked to pump. The shortened auto-enrolment limit is therefore real elapsed time, which the
  // tests measure with steady_clock.
  std::unique_ptr<wizard::ProgressWindow> OpenAutoEnrollProgress(WindowHandle) override {
    class Window : public wizard::ProgressWindow {
     public:
      Window(int& steps, int closeAfter) : steps_(steps), closeAfter_(closeAfter) {}
      void Advance() override { ++steps_; }
      void Pump(std::chrono::milliseconds time) override {
        std::this_thread::sleep_for(time);
        ++pumped_;
      }
      // closeAfter -1 never closes. With 3, Closed turns true after the fourth Pump, because
      // pumped_ must exceed 3.
      bool Closed() const override { return closeAfter_ >= 0 && pumped_ > closeAfter_; }

     private:
      // A reference to ScriptedDialogs::progressSteps, so the window must not outlive the dialogs
      // object.
      int& steps_;
      int closeAfter_;
      int pumped_ = 0;
    };
    return std::make_unique<Window>(progressSteps, closeProgressAfter);
  }

  bool confirmData = true;
  bool confirmCertificate = true;
  int finishAnswer = wizard::kFinishInstall;
  int finishShown = 0;
  int closeProgressAfter = -1;  // the user closes the progress window after this many pumps
  std::vector<wizard::PreviewMode> previewModes;
  wizard::PreviewButtons openingButtons;
  int propertiesShown = 0;
  int progressSteps = 0;
  std::u16string shownCarrier, shownProvider;
  bool formExisted = false;
  std::string formPath;
};

// The model and serial are always the same, so the shown carrier text is "RUTOKEN ECP 0012345678"
// whatever the type. Only the reader and the carrier type vary from call to call.
inline std::shared_ptr<const carriers::tokenInfo> Carrier(const std::u16string& reader, CarrierType type) {
  carriers::tokenInfo t;
  t.reader = reader;
  t.model = u"Rutoken ECP";
  t.serial = u"0012345678";
  t.type = type;
  t.BuildDisplay();
  return std::make_shared<const carriers::tokenInfo>(t);
}

class FlowTest : public ::testing::Test {
 protected:
  // The reference system starts from kSeed. The request-system client then takes that system's
  // host, port and TLS CA file, so it must be built after Start succeeds.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(system.Start(kSeed, error)) << error;
    requestSystem = std::make_unique<net::RequestSystem>(system.Host(), system.Port(), nullptr, system.TlsCaFile());
    codes = std::make_unique<OutboxCodes>(system);
    // Shortens the auto-enrolment wait to checks every 100 ms and at most 3 s, so timed-out cases
    // finish within seconds.
    timing.step = std::chrono::milliseconds(10);
    timing.checkEvery = std::chrono::milliseconds(100);
    timing.limit = std::chrono::seconds(3);
  }

  // Every service is a reference to a fixture member, so the bundle stays valid only as long as
  // the fixture does.
  wizard::FlowServices Services() { return {ui, dialogs, *requestSystem, env.registry, env.catalogue, forms, *codes}; }
  // Each run builds a new flow but reuses the fixture's state and hooks. Fields a run leaves
  // behind, such as containerName and requestBlob, can therefore be seen by the next run. Run
  // overwrites only the token, the family and the carrier.
  bool Run(const std::u16string& accessToken, csp::ProviderKind family,
           std::shared_ptr<const carriers::tokenInfo> carrier) {
    state.accessToken = accessToken;
    state.family = family;
    state.carrier = std::move(carrier);
    wizard::CreateRequestFlow flow(Services(), timing);
    const bool sent = flow.Run(nullptr, state, hooks);
    autoEnroll = flow.AutoEnroll();
    return sent;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& m : ui.messages) out.push_back(m.Utf8());
    return out;
  }
  std::size_t Containers(const std::u16string& reader) const {
    // A carrier whose folder was never created counts as having 0 containers rather than being
    // listed.
    return std::filesystem::exists(env.store->CarrierDir(reader)) ? env.store->ListContainers(reader).size() : 0;
  }
  // The operator's key on "Reader A", the certificate from the test CA, the rights from a
  // login; all put into the window's state.
  bool LogInAnOperator() {
    const auto cert = IssueOperatorCertificate(system, env.registry, env.catalogue);
    if (!cert) return false;
    const op::RightsCheckPeers peers{requestSystem.get(), &env.registry, net::LoginPeerFrom(system.Deployment()),
                                     [] { return 2025; }};
    const auto rights = op::VerifyOperator(ui, nullptr, cert, peers);
    // A login that yields rights without an auth token also counts as a failure, and in that case
    // the state is left untouched.
    if (!rights || !rights->authToken) return false;
    state.operatorCertificate = cert;
    state.operatorRights = rights;
    state.agentMode = rights->agentMode;
    return true;
  }
  bool RequestArrived(const std::string& requestId) const {
    // A request that reached the reference system leaves "<request id>.p10" in its requests
    // folder.
    return std::filesystem::exists(system.StateDir() + "/requests/" + requestId + ".p10");
  }

  // A temporary folder; GetCertificate keeps its file certificate stores under it.
  test::TempDir dir;
  ReferenceSystem system;
  test::ScriptedUi ui;
  test::ProviderEnvironment env;
  ScriptedDialogs dialogs;
  const render::FormRenderer forms{{"Москва", "8 800 000-00-00"}};
  std::unique_ptr<net::RequestSystem> requestSystem;
  std::unique_ptr<OutboxCodes> codes;
  wizard::AutoEnrollTiming timing;
  // Shared by Run and GetCertificate::Get, so the get-certificate flow picks up the request that
  // Run made.
  wizard::WizardState state{};
  wizard::WizardHooks hooks;
  bool autoEnroll = false;
};

}  // namespace orvane::test
