/*
 * Holds the form preview's behaviour for its three modes. The constructor fixes the mode, Buttons
 * derives the button states from the mode and the caller-set flags, and SignAndSend routes to
 * SendRequest in request mode or to ConfirmCertificate in certificate mode. Both paths take an SMS
 * code unless an operator certificate is set, build an operator identity from that certificate,
 * and call the request system under the wait cursor. ConfirmCertificate sets formSigned and
 * canWrite once the system reports the form signed, which in turn enables Write and printing.
 */
#include "wizard/document_preview.h"

#include "keys/signing.h"
#include "text/format.h"
#include "text/text.h"
#include "wizard/messages.h"
#include "wizard/request_messages.h"

namespace orvane::wizard {
namespace {

// The SMS-code or operator confirmation of a certificate form: "/a/set_certificate", or the
// operator's signature of the document hash ("/a/get_document_hash", "/a/set_document_sign").
// Shows its failure and returns false.
bool ConfirmCertificateForm(WizardUi& ui, const net::RequestSystem& requestSystem,
                            const csp::ProviderRegistry& registry, WindowHandle owner,
                            const std::u16string& accessToken, const std::u16string& smsCode,
                            const CertificatePtr& operatorCertificate, const net::OperatorIdentity* identity) {
  // The SMS path is taken unless all four are present: an operator certificate, an identity, its
  // authentication token and a non-empty access token. Only then does the operator sign.
  if (!operatorCertificate || identity == nullptr || !identity->authToken || accessToken.empty()) {
    const auto confirmed = Waiting(ui, [&] { return requestSystem.ConfirmCertificate(accessToken, smsCode); });
    if (!confirmed) ShowRequestFailure(ui, owner, confirmed.Error(), kConfirmCertificateWords);
    return confirmed.Ok();
  }
  // The operator signs the document.
  const auto hash = Waiting(ui, [&] { return requestSystem.GetDocumentHash(*identity, accessToken); });
  if (!hash) {
    ShowRequestFailure(ui, owner, hash.Error(), kDocumentHashWords);
    return false;
  }
  if (!hash->b64Hash) {
    ui.ShowError(owner, kNoDataToSign);
    return false;
  }
  const auto value = text::Base64Decode(*hash->b64Hash).value_or(Bytes{});
  // Signed on the operator's carrier: seconds on a real card.
  const auto signature = Waiting(ui, [&] { return keys::SignHash(operatorCertificate.get(), value, registry); });
  if (!signature) {
    ui.ShowError(owner, text::FromUtf8(text::Format(kDocumentSignFailedCode, signature.Error())));
    return false;
  }
  const auto sent = Waiting(
      ui, [&] { return requestSystem.SetDocumentSign(*identity, accessToken, *hash, text::Base64Encode(*signature)); });
  if (!sent) ShowRequestFailure(ui, owner, sent.Error(), kDocumentSignWords);
  return sent.Ok();
}

}  // namespace

DocumentPreview::DocumentPreview(PreviewServices services, std::shared_ptr<requestFormContext> request)
    : s_(services), mode_(PreviewMode::Request), request_(std::move(request)) {}

DocumentPreview::DocumentPreview(PreviewServices services, std::u16string accessToken, bool printOnly)
    : s_(services),
      mode_(printOnly ? PreviewMode::PrintOnly : PreviewMode::Certificate),
      accessToken_(std::move(accessToken)) {}

std::u16string DocumentPreview::Caption() const {
  return mode_ == PreviewMode::Request ? u"Информация о запросе на сертификат" : u"Информация о сертификате";
}

PreviewButtons DocumentPreview::Buttons() const {
  PreviewButtons b;
  switch (mode_) {
    case PreviewMode::Request:
      break;  // sign and print enabled, write hidden
    case PreviewMode::Certificate:
      b.signCaption = u"Подписать";
      // Once formSigned is set the sign button is disabled, and canWrite enables write and print
      // together.
      b.signEnabled = !formSigned;
      b.writeVisible = true;
      b.writeEnabled = canWrite;
      b.printEnabled = canWrite;  // the form is printed only once it is confirmed
      break;
    case PreviewMode::PrintOnly:
      b.signCaption = u"Подписать";
      b.signVisible = false;
      b.signEnabled = false;
      b.writeVisible = false;
      b.writeEnabled = false;
      b.printEnabled = true;
      break;
  }
  return b;
}

bool DocumentPreview::SignAndSend(WindowHandle owner) {
  autoEnroll_ = false;
  // Only a sent request ends the dialog with OK. Certificate mode confirms and stays open, and
  // print-only mode does nothing here.
  if (mode_ == PreviewMode::Request) return SendRequest(owner);
  if (mode_ == PreviewMode::Certificate) ConfirmCertificate(owner);
  return false;  // the certificate preview stays open: the user writes the certificate next
}

void DocumentPreview::ConfirmCertificate(WindowHandle owner) {
  std::optional<std::u16string> code;
  // Without an operator certificate an SMS code is required; cancelling it ends the confirmation
  // with nothing sent.
  if (!operatorCertificate) {
    code = s_.smsCodes.SmsCode(owner, accessToken_, requestId);
    if (!code) return;
  }
  std::optional<net::OperatorIdentity> identity;
  // Here an identity needs both the operator certificate and its rights, whereas SendRequest uses
  // empty rights when none are set.
  if (operatorCertificate && operatorRights) {
    identity = op::OperatorIdentityFor(operatorCertificate, *operatorRights, s_.registry);
  }
  if (!ConfirmCertificateForm(s_.ui, s_.requestSystem, s_.registry, owner, accessToken_, code.value_or(u""),
                              operatorCertificate, identity ? &*identity : nullptr)) {
    return;
  }
  // The request system now says whether the form counts as confirmed.
  const auto reply =
      Waiting(s_.ui, [&] { return s_.requestSystem.GetCertificate(accessToken_, identity ? &*identity : nullptr); });
  // Both flags are set together only when the reply reports the signed form. A failed reply is
  // shown and leaves the flags as they were.
  if (!reply) ShowRequestFailure(s_.ui, owner, reply.Error(), kGetDataWords);
  if (reply && reply->certPdfSigned) formSigned = canWrite = true;
}

bool DocumentPreview::SendRequest(WindowHandle owner) {
  std::optional<std::u16string> code;
  if (!operatorCertificate) {
    code = s_.smsCodes.SmsCode(owner, request_ ? request_->accessToken : std::u16string(), requestId);
    if (!code) return false;
  }
  std::optional<net::OperatorIdentity> identity;
  if (operatorCertificate) {
    identity = op::OperatorIdentityFor(operatorCertificate, operatorRights ? *operatorRights : op::verifyClientResult{},
                                       s_.registry);
  }
  // The pending request goes out only when the context holds both a carrier and a request blob;
  // otherwise the system gets none.
  const bool complete = request_ && request_->carrier && request_->requestBlob;
  net::PendingRequest pending;
  if (complete) {
    pending.carrierModel = request_->carrier->model.value_or(u"");
    pending.carrierSerial = request_->carrier->serial.value_or(u"");
    pending.container = request_->containerName;
    pending.der = request_->requestBlob;
    pending.tokenTypeName = carrierTypeName;
  }
  const auto result = Waiting(s_.ui, [&] {
    return s_.requestSystem.SubmitRequest(code, request_ ? request_->accessToken : std::u16string(),
                                          complete ? &pending : nullptr, identity ? &*identity : nullptr);
  });
  if (!result) {
    ShowRequestFailure(s_.ui, owner, result.Error(), kSubmitRequestWords);
    return false;  // the dialog stays open
  }
  // Kept for the caller, which reads it through AutoEnroll after the dialog ends.
  autoEnroll_ = result->autoEnroll;
  return true;
}

bool DocumentPreview::Write() {
  // Writing succeeds only in certificate mode after the form was confirmed.
  return mode_ == PreviewMode::Certificate && canWrite;
}

std::optional<std::u16string> DocumentPreview::AbortReason() const {
  // Print-only mode closes without asking. Certificate mode in agent mode warns that the
  // certificate is not on the carrier, and every other case warns that the document was not sent.
  if (mode_ == PreviewMode::PrintOnly) return std::nullopt;
  if (mode_ == PreviewMode::Certificate && agentMode) return kCertificateNotWrittenToCarrier;
  return kDocumentNotSent;
}

}  // namespace orvane::wizard
