/*
 * Runs the create-request flow and words its failures. Run opens the flow, fetches the
 * application, applies the refusals and stores the application in WizardState.
 * GenerateKeyAndRequest then shows the request-data dialog, picks the provider and container name,
 * makes the key pair and PKCS#10 request on the carrier, and writes the container name and request
 * blob back to the state. Run then renders the form and drives the document preview; when the
 * system announces auto-enrolment, it waits in WaitForAutoEnrollment before starting the
 * get-certificate hook.
 */
#include "wizard/create_request.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "carriers/identify.h"
#include "keys/container_name.h"
#include "keys/pkcs10.h"
#include "request/request_properties.h"
#include "text/format.h"
#include "text/text.h"
#include "wizard/carrier_containers.h"
#include "wizard/document_preview.h"
#include "wizard/messages.h"
#include "wizard/request_messages.h"

namespace orvane::wizard {

std::u16string CreateRequestErrorText(std::uint32_t error, const std::u16string& carrier,
                                      crypto::GostGeneration generation) {
  // Checks run in order and the first matching code decides. The module and storage failures
  // prefix the provider layer's last detail.
  if (error == csp::NTE_FAIL) return kNoHardwareRandom;
  if (error == csp::SCARD_W_WRONG_CHV) return kWrongCarrierPin;
  if (error == csp::SCARD_W_CHV_BLOCKED) return kCarrierBlocked;
  if (error == csp::SCARD_W_REMOVED_CARD || error == csp::SCARD_E_NO_SMARTCARD) return kCarrierRemovedRetry;
  if (error == csp::SCARD_W_CANCELLED_BY_USER) return kPinEntryCancelled;
  if (error == csp::kErrorCarrierFull) return CarrierFullText(carrier);
  if (error == csp::kErrorModuleFailed) return csp::LastErrorDetail() + kCarrierNotServedNoRequest;
  if (error == csp::kErrorStorage) return csp::LastErrorDetail() + kRequestNotCreated;
  if (error == csp::SCARD_E_UNSUPPORTED_FEATURE) {
    // Example: SCARD_E_UNSUPPORTED_FEATURE for carrier "X" with kGost2012_256 gives kCarrierWord,
    // "\"X\" ", kCannotMakeKeys, kKeyGost2012_256 and the advice. An empty carrier drops the
    // quoted name, and an unlisted generation uses kKeyOfThisType.
    const char16_t* key = generation == crypto::kGost2001       ? kKeyGost2001
                          : generation == crypto::kGost2012_256 ? kKeyGost2012_256
                          : generation == crypto::kGost2012_512 ? kKeyGost2012_512
                                                                : kKeyOfThisType;
    return kCarrierWord + (carrier.empty() ? std::u16string() : u"\"" + carrier + u"\" ") + kCannotMakeKeys + key +
           kCannotMakeKeysAdvice;
  }
  // Any other code, 0 included, falls to the generic failure text carrying the code.
  return text::FromUtf8(text::Format(kCreateRequestFailedCode, error));
}

std::u16string RefusedInputText(const keys::RefusedInput& refused) {
  using Part = keys::RefusedInput::Part;
  const std::u16string tail = kFixApplication;
  if (refused.part == Part::Eku) {
    return kBadEkuOid + refused.oid + kEkuOidExpected + tail;
  }
  if (refused.part == Part::SubjectOid) {
    return kBadSubjectOid + refused.oid + kSubjectOidExpected + tail;
  }
  // A known OID is shown as «label» (oid). The loop does not stop at a match, so a repeated OID
  // takes the last label; an unknown OID is shown bare.
  std::u16string attribute = refused.oid;
  for (const auto& [oid, label] : request::SubjectLabels()) {
    if (oid == refused.oid) attribute = u"«" + label + u"» (" + oid + u")";
  }
  std::u16string allowed;
  // The provider's string-type error picks what the attribute may hold; any other code says the
  // value cannot be written.
  switch (refused.code) {
    case csp::CRYPT_E_INVALID_NUMERIC_STRING:
      allowed = kOnlyDigits;
      break;
    case csp::CRYPT_E_INVALID_PRINTABLE_STRING:
      allowed = kOnlyPrintable;
      break;
    case csp::CRYPT_E_INVALID_IA5_STRING:
      allowed = kOnlyAscii;
      break;
    case csp::CRYPT_E_INVALID_X500_STRING:
      allowed = kNotOneDerString;
      break;
    default:
      allowed = kCannotBeWritten;
      break;
  }
  return kAttributeValue + attribute + u" «" + refused.value + u"» " + allowed + u"." + tail;
}

int WaitForAutoEnrollment(FlowUi& dialogs, WindowHandle owner, const net::RequestSystem& requestSystem,
                          const std::u16string& accessToken, const AutoEnrollTiming& timing) {
  // One check at a time on a worker of its own. The worker owns a copy of what it uses, so
  // one abandoned at the end may finish whenever it likes; its result is then ignored.
  struct Check {
    std::atomic<bool> done{false};
    std::atomic<int> status{404};
  };
  // The request system is copied into a shared pointer so that a detached worker can still use it
  // after this function returns.
  const auto checker = std::make_shared<const net::RequestSystem>(requestSystem);
  std::shared_ptr<Check> running;

  const auto window = dialogs.OpenAutoEnrollProgress(owner);
  const auto start = timing.now();
  const auto deadline = start + timing.limit;
  auto lastCheck = start;
  auto lastStep = start;
  // 404 means not decided yet: a check answering 404 leaves the wait going, and only another
  // status ends it.
  int result = 404;
  for (;;) {
    const auto now = timing.now();
    if (now > lastStep + timing.step) {
      lastStep = now;
      if (window) window->Advance();
    }
    // lastCheck moves even while a check runs, so a slow check pushes the next one back. With the
    // defaults, the first check starts just after 5 s and about 17 can start within the 90 s
    // limit.
    if (now > lastCheck + timing.checkEvery) {
      lastCheck = now;
      if (!running) {
        running = std::make_shared<Check>();
        std::thread([check = running, checker, accessToken] {
          check->status.store(checker->CheckAutoEnroll(accessToken));
          check->done.store(true);
        }).detach();
      }
    }
    if (running && running->done.load()) {
      result = running->status.load();
      running.reset();
    }
    if (window) window->Pump(std::chrono::milliseconds(20));
    // A status that has arrived wins over a closed window or a deadline met in the same pass. With
    // no window, only the deadline ends the wait.
    if (result != 404) break;
    if (window && window->Closed()) {
      result = kAutoEnrollClosed;
      break;
    }
    if (timing.now() >= deadline) {
      result = kAutoEnrollTimedOut;
      break;
    }
  }
  return result;
}

bool CreateRequestFlow::Run(WindowHandle owner, WizardState& state, const WizardHooks& hooks) {
  // Cleared first so that AutoEnroll reports false after any run that fails or is not sent.
  autoEnroll_ = false;
  const auto opening = OpenFlow(s_, owner, state, hooks);
  if (!opening) return false;
  auto reply = Waiting(s_.ui, [&] { return s_.requestSystem.GetRequestData(state.accessToken, opening->Identity()); });
  if (!reply) {
    ShowRequestFailure(s_.ui, owner, reply.Error(), kGetDataWords);
    return false;
  }
  const std::shared_ptr<request::remoteRequestData> data = std::move(*reply);
  if (data->egais) {
    s_.ui.ShowError(owner, kEgaisRefused);
    return false;
  }
  // A cryptoProvider of 0 sets no family; any other value must equal the selected family.
  if (data->cryptoProvider != 0 && data->cryptoProvider != state.family) {
    s_.ui.ShowError(owner, kProviderMismatch + csp::KindDisplayName(data->cryptoProvider).value_or(u"") + u")");
    return false;
  }
  if (data->token_type && state.carrier) {
    const auto type = carriers::CarrierTypeFromName(text::FromUtf8(*data->token_type));
    if (type && state.carrier->type != *type && !s_.ui.AskWarningYesNo(owner, kCarrierTypeMismatch)) {
      return false;
    }
  }
  state.requestData = data;  // kept as the application of this press, whatever follows
  if (!GenerateKeyAndRequest(owner, state, hooks)) return false;

  auto context = std::make_shared<requestFormContext>(
      requestFormContext{state.carrier, state.requestBlob, state.containerName, state.accessToken});
  const auto html = s_.forms.RenderRequestForm(s_.ui, owner, state.requestBlob.get());
  if (!html) return false;
  s_.ui.ShowInfo(owner, kRequestMade);

  DocumentPreview preview(PreviewServices{s_.ui, s_.requestSystem, s_.registry, s_.smsCodes}, context);
  preview.operatorRights = state.operatorRights;
  preview.agentMode = state.agentMode;
  preview.operatorCertificate = state.operatorCertificate;
  if (state.carrier) preview.carrierTypeName = text::ToUtf8(carriers::CarrierTypeName(state.carrier->type));
  preview.requestId = data->request_id.value_or(u"");
  const bool sent = s_.dialogs.RunDocumentPreview(nullptr, *html, preview);
  // The rendered form names a file, which is removed here whether or not the request was sent.
  std::remove(text::ToUtf8(*html).c_str());
  if (!sent) return false;

  autoEnroll_ = preview.AutoEnroll();
  if (!autoEnroll_) {
    s_.ui.ShowInfo(owner, kRequestSent);
    return true;
  }
  // Only 200 runs the get-certificate hook. A timeout or any other status gets the cancellation
  // warning, and the flow still counts as sent.
  const int status = WaitForAutoEnrollment(s_.dialogs, owner, s_.requestSystem, state.accessToken, timing_);
  if (status == 200) {
    if (hooks.getCertificate) hooks.getCertificate(owner);
  } else if (status == kAutoEnrollClosed) {
    // The user stopped waiting: the request stays with the system, the certificate is fetched
    // later by hand.
    s_.ui.ShowInfo(owner, kAutoEnrollAbandoned);
  } else {
    s_.ui.ShowWarning(owner, kAutoEnrollCancelled);
  }
  return true;
}

bool CreateRequestFlow::GenerateKeyAndRequest(WindowHandle owner, WizardState& state, const WizardHooks& hooks) {
  const auto carrier = state.carrier;
  // Without a carrier or its reader the flow ends; a message is shown only when the smart-card
  // service is reported stopped.
  if (!carrier || !carrier->reader) {
    ReportCarrierServiceDown(s_.ui, owner, hooks);
    return false;
  }
  const auto& data = *state.requestData;

  request::RequestPropertiesModel properties(state.requestData);
  properties.carrierText = carrier->display;
  properties.providerText = state.family == csp::kKindCryptoPro ? u"КриптоПро CSP" : u"VipNet CSP";
  if (!s_.dialogs.RunRequestProperties(owner, properties)) return false;

  // A negative provider type means the family and standard have no provider type, so no provider
  // name is looked up.
  const std::int32_t type = csp::ProviderTypeFor(state.family, data.cryptoStandart);
  const auto providerName =
      type < 0 ? std::nullopt : csp::FindProviderName(static_cast<std::uint32_t>(type), s_.catalogue);
  if (!providerName) {
    // No key is made with a provider nobody chose: the flow ends here.
    s_.ui.ShowError(owner, kProviderTypeUnsupported);
    return false;
  }

  // Carrier types that use UUID naming get a UUID container. Others get the standard TVK name,
  // built from the request id, the ord and the subject as edited in the properties dialog.
  const auto name = carriers::ContainerNamingOf(carrier->type) == ContainerNaming::Uuid
                        ? keys::MakeUuidContainerName()
                        : keys::MakeContainerName(data.request_id, data.ord, properties.Subject(), s_.registry);
  if (!name) {
    s_.ui.ShowError(owner, CreateRequestErrorText(0));
    return false;
  }
  keys::KeyRequestInputs in = keys::InputsForApplication(data);
  in.family = state.family;
  in.providerName = providerName;
  in.subject = properties.Subject();
  in.altName = properties.AltName();
  in.owner = owner;
  in.containerPath = keys::ContainerPathFor(state.family, *carrier->reader, *name);
  // An attribute or key usage the request cannot carry is named, before anything is made.
  if (const auto refused = keys::FindRefusedInput(in)) {
    s_.ui.ShowError(owner, RefusedInputText(*refused));
    return false;
  }
  // Key generation on the card takes seconds on a real token: the wait cursor says so (the
  // carrier-PIN dialog, when it comes, shows the ordinary pointer).
  const auto made = Waiting(s_.ui, [&] { return keys::CreateKeyAndRequest(in, s_.catalogue, s_.registry); });
  // The container name is stored and the old blob dropped before the result is checked. After a
  // failure, the state therefore holds the new name and no request.
  state.containerName = *name;
  state.requestBlob.reset();
  if (!made) {
    const auto text = CreateRequestErrorText(
        made.Error(), carrier->display.empty() ? *carrier->reader : carrier->display, data.cryptoStandart);
    // A full carrier: the user may see its containers and remove the ones left over.
    if (made.Error() == csp::kErrorCarrierFull) {
      if (s_.ui.AskErrorYesNo(owner, text + kOpenContainersQuestion))
        s_.dialogs.RunCarrierContainers(owner, *carrier->reader);
      return false;
    }
    s_.ui.ShowError(owner, text);
    return false;
  }
  auto blob = std::make_shared<io::ASVariableBuffer>();
  if (!blob->Append(made->data(), static_cast<std::int64_t>(made->size()))) {
    s_.ui.ShowError(owner, CreateRequestErrorText(0));
    return false;
  }
  state.requestBlob = std::move(blob);
  if (hooks.refreshCarrier) {
    // The state keeps the old carrier when the hook returns none.
    if (auto current = hooks.refreshCarrier(*carrier->reader)) state.carrier = std::move(current);
  }
  return true;
}

}  // namespace orvane::wizard
