/*
 * Opens a flow by requiring an access token and deriving the operator identity, and reports a
 * stopped smart-card service when a flow lacks a carrier.
 */
#include "wizard/flow_services.h"

namespace orvane::wizard {

std::optional<FlowOpening> OpenFlow(const FlowServices& services, WindowHandle owner, const WizardState& state,
                                    const WizardHooks& hooks) {
  if (state.accessToken.empty()) {
    services.ui.ShowWarning(owner, kEnterAccessToken);
    if (hooks.focusAccessToken) hooks.focusAccessToken();
    return std::nullopt;
  }
  FlowOpening opening;
  if (state.operatorCertificate && state.operatorRights) {
    opening.identity = op::OperatorIdentityFor(state.operatorCertificate, *state.operatorRights, services.registry);
  }
  return opening;
}

}  // namespace orvane::wizard

namespace orvane::wizard {

bool ReportCarrierServiceDown(WizardUi& ui, WindowHandle owner, const WizardHooks& hooks) {
  // A missing hook counts as a running service, so nothing is shown and false is returned.
  if (!hooks.carrierServiceRunning || hooks.carrierServiceRunning()) return false;
  ui.ShowError(owner, kCarrierServiceDownText);
  return true;
}

}  // namespace orvane::wizard
