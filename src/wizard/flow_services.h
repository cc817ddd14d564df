// What the two flows share: the services they use, the main window's state they read and
// write, what they ask of the main window, and their common opening (an access token is
// required; an operator certificate in use gives the operator identity the operations send).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "carriers/token_info.h"
#include "csp/catalogue.h"
#include "csp/provider.h"
#include "io/variable_buffer.h"
#include "net/request_system.h"
#include "operator/rights_check.h"
#include "platform/wizard_ui.h"
#include "render/form_render.h"
#include "request/request_data.h"
#include "types/certificate.h"
#include "wizard/flow_ui.h"
#include "wizard/messages.h"

namespace orvane::wizard {

// The services the flows use; every one outlives the flow.
struct FlowServices {
  WizardUi& ui;
  FlowUi& dialogs;
  net::RequestSystem& requestSystem;
  const csp::ProviderRegistry& registry;
  const csp::providerCatalogue& catalogue;
  const render::FormRenderer& forms;
  SmsCodeSource& smsCodes;
};

// The main window's state that the flow reads (inputs) and writes (the request it made).
struct WizardState {
  std::u16string accessToken;
  csp::ProviderKind family = csp::kKindCryptoPro;      // the selected provider family
  std::shared_ptr<const carriers::tokenInfo> carrier;  // the selected carrier, if any
  CertificatePtr operatorCertificate;
  std::shared_ptr<op::verifyClientResult> operatorRights;
  bool agentMode = false;

  std::shared_ptr<request::remoteRequestData> requestData;  // the application last fetched
  std::shared_ptr<io::ASVariableBuffer> requestBlob;        // the DER request, none after a failure
  std::u16string containerName;
};

// What the flow asks of the main window.
struct WizardHooks {
  std::function<void()> focusAccessToken;  // after "Введите маркер доступа"
  // Refreshes the reader after key generation (its free memory changed), refills the list
  // with it preferred and returns the carrier selected now.
  std::function<std::shared_ptr<const carriers::tokenInfo>(const std::u16string& reader)> refreshCarrier;
  // The get-certificate flow, run when auto-enrolment issued the certificate.
  std::function<void(WindowHandle owner)> getCertificate;
  // Whether the smart-card service runs; asked when a flow needs a carrier and has none.
  std::function<bool()> carrierServiceRunning;
};

// When a flow needs a carrier and has none: the stopped smart-card service is named (true);
// otherwise nothing is said here (false), the flow ends as it always has.
bool ReportCarrierServiceDown(WizardUi& ui, WindowHandle owner, const WizardHooks& hooks);

// The opening of a flow: none (after "Введите маркер доступа", the access-token field focused) when
// there is no access token; otherwise the operator identity, when an operator certificate
// with its rights is in use.
struct FlowOpening {
  std::optional<net::OperatorIdentity> identity;
  const net::OperatorIdentity* Identity() const { return identity ? &*identity : nullptr; }
};
std::optional<FlowOpening> OpenFlow(const FlowServices& services, WindowHandle owner, const WizardState& state,
                                    const WizardHooks& hooks);

}  // namespace orvane::wizard
