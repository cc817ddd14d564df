#include "wizard/get_certificate.h"

#include <cstdio>

#include "crypto/gost.h"
#include "platform/file_read.h"
#include "text/text.h"
#include "wizard/document_preview.h"
#include "wizard/messages.h"
#include "wizard/request_messages.h"

namespace orvane::wizard {
namespace {

std::optional<Bytes> DecodeCertificate(const std::string& text) {
  return crypto::DecodeObjectText(AsBytes(text));
}

}  // namespace

bool GetCertificateFlow::Run(WindowHandle owner, WizardState& state, const WizardHooks& hooks,
                             const KeepCertificate& keep) {
  certificate_.clear();
  onCarrier_ = false;
  installedInStore_ = false;
  const auto opening = OpenFlow(s_, owner, state, hooks);
  if (!opening) return false;
  const auto reply =
      Waiting(s_.ui, [&] { return s_.requestSystem.GetCertificate(state.accessToken, opening->Identity()); });
  if (!reply) {
    ShowRequestFailure(s_.ui, owner, reply.Error(), kGetDataWords);
    return false;
  }
  // The certificate is decoded and its container acquired once, before the form is
  // confirmed; both are handed on to the writing.
  const auto der = DecodeCertificate(reply->cert);
  const auto context = AcquireContainer(owner, *reply, der, state.family, hooks);
  if (!context) return false;

  const auto html = s_.forms.RenderCertificateForm(s_.ui, owner, *der);
  if (!html) return false;
  DocumentPreview preview(PreviewServices{s_.ui, s_.requestSystem, s_.registry, s_.smsCodes}, state.accessToken, false);
  preview.operatorRights = state.operatorRights;
  preview.agentMode = state.agentMode;
  preview.operatorCertificate = state.operatorCertificate;
  preview.requestId = state.requestData && state.requestData->request_id ? *state.requestData->request_id : u"";
  preview.formSigned = preview.canWrite = reply->certPdfSigned;
  const bool write = s_.dialogs.RunDocumentPreview(owner, *html, preview);
  std::remove(text::ToUtf8(*html).c_str());
  if (!write) return false;

  if (!WriteCertificateToContainer(owner, *context, *der, state)) return false;
  // Nothing the user needs is destroyed before what depends on it has succeeded.
  if (keep && !keep(owner, certificate_)) return false;
  Waiting(s_.ui, [&] { return s_.requestSystem.KillMarker(state.accessToken); });
  if (installedInStore_) {
    s_.ui.ShowInfo(owner, kCertificateInstalled);
  }
  return true;
}

std::unique_ptr<csp::CryptContext> GetCertificateFlow::AcquireContainer(WindowHandle owner,
                                                                        const net::CertificateReply& reply,
                                                                        const std::optional<Bytes>& der,
                                                                        csp::ProviderKind family,
                                                                        const WizardHooks& hooks) {
  const crypto::GostGeneration generation = der ? crypto::CertificateGeneration(*der) : crypto::kGostNone;
  const std::int32_t type = csp::ProviderTypeFor(family, generation);
  // The carrier's work (opening the container) under the wait cursor.
  auto context = !reply.container || type < 0 ? nullptr : Waiting(s_.ui, [&] {
    return csp::AcquireForType(s_.registry, s_.catalogue, *reply.container, static_cast<std::uint32_t>(type), 0);
  });
  if (context) return context;
  if (type >= 0 && csp::GetLastError() == csp::kErrorModuleFailed) {
    s_.ui.ShowError(owner, csp::LastErrorDetail() + u"\n" + kContainerNotFound);
  } else if (!ReportCarrierServiceDown(s_.ui, owner, hooks)) {
    s_.ui.ShowError(owner, kContainerNotFoundInsert);
  }
  return nullptr;
}

bool GetCertificateFlow::WriteCertificateToContainer(WindowHandle owner, csp::CryptContext& context, const Bytes& der,
                                                     const WizardState& state) {
  if (der.empty() || crypto::SplitCertificate(der) == std::nullopt || !state.carrier) {
    s_.ui.ShowError(owner, kCertificateDataUnreadable);
    return false;
  }
  // The carrier's work (the PIN, writing, installing) under the wait cursor.
  if (!Waiting(s_.ui, [&] { return context.SetKeyParam(csp::AT_KEYEXCHANGE, csp::KP_CERTIFICATE, der); })) {
    if (csp::GetLastError() == csp::kErrorStorage) {
      s_.ui.ShowError(owner, kCertificateNotWritten + (u"\n" + csp::LastErrorDetail()));
      return false;
    }
    if (csp::GetLastError() != csp::SCARD_E_CERTIFICATE_UNAVAILABLE) {
      s_.ui.ShowError(owner, kCertificateNotWritten);
      return false;
    }
    // The carrier accepted the certificate but does not show it again, so it is not taken
    // for written there: it goes into "Личные", bound to the key on the carrier, without
    // the choice of leaving it out (it would be nowhere on this computer).
    s_.ui.ShowWarning(owner, kCertificateNotShownByCarrier);
    certificate_ = der;
    installedInStore_ = AddToPersonalStore(context, der);
    if (!installedInStore_) {
      s_.ui.ShowError(owner, std::u16string(kStoreInstallFailed) + kStoreInstallRetry);
      return false;
    }
    return true;
  }
  certificate_ = der;
  onCarrier_ = true;
  if (s_.dialogs.RunFinish(owner) != kFinishInstall) return true;
  installedInStore_ = AddToPersonalStore(context, der);
  if (!installedInStore_) {
    // The user asked for it to be installed: that it was not is said, and the access token
    // is kept so that fetching the certificate again installs it.
    s_.ui.ShowError(owner, std::u16string(kStoreInstallFailed) + kStoreInstallRetryWritten);
    return false;
  }
  return true;
}

bool GetCertificateFlow::AddToPersonalStore(csp::CryptContext& context, const Bytes& der) {
  return Waiting(s_.ui, [&] { return InstallInPersonalStore(stores_, context, der); });
}

bool InstallInPersonalStore(const platform::CertStoreOpener& stores, csp::CryptContext& context, const Bytes& der) {
  const auto store = stores("MY", platform::StoreLocation::CurrentUser, false);
  if (!store) return false;
  // Bound to the key through the container's unique name, as the provider reports it.
  const auto unique = csp::GetProvParamText(context, csp::PP_UNIQUE_CONTAINER).value_or(std::string());
  const auto provider = csp::GetProvParamText(context, csp::PP_NAME).value_or(std::string());
  const auto type = csp::GetProvParamWord(context, csp::PP_PROVTYPE).value_or(0);
  CertificateContext certificate;
  certificate.der = der;
  certificate.keyProvInfo = KeyProvInfo{text::Cp1251ToWide(std::string_view(unique)).value_or(u""),
                                        text::Cp1251ToWide(std::string_view(provider)).value_or(u""), type,
                                        1,  // CERT_SET_KEY_PROV_HANDLE_PROP_ID
                                        csp::AT_KEYEXCHANGE};
  return (*store)->Add(certificate).Ok();
}

void PrintCertificateFile(FlowServices s, WindowHandle owner, const std::string& path) {
  // A certificate file is a few KiB, and a regular file: a FIFO or a device chosen in the file
  // dialog is refused before anything is read from it.
  if (path.empty()) {
    s.ui.ShowError(owner, kCertificateFileUnopenable);
    return;
  }
  const auto read = platform::ReadRegularFile(path, crypto::kMaxObjectSize);
  if (!read) {
    const bool opened = read.Error().kind == platform::FileReadError::Kind::NotRegular ||
                        read.Error().kind == platform::FileReadError::Kind::TooLarge;
    s.ui.ShowError(owner, std::u16string(opened ? kCertificateFileUnreadable : kCertificateFileUnopenable) + u"\n" +
                              platform::FileReadErrorText(path, read.Error()));
    return;
  }
  const std::string& content = *read;
  const std::span<const std::uint8_t> bytes = AsBytes(content);
  const auto der = crypto::DecodeObjectText(bytes);
  if (!der || !crypto::SplitCertificate(*der)) {
    s.ui.ShowError(owner, kCertificateFileUnreadable);
    return;
  }
  const auto html = s.forms.RenderCertificateForm(s.ui, owner, *der);
  if (!html) return;
  DocumentPreview preview(PreviewServices{s.ui, s.requestSystem, s.registry, s.smsCodes}, std::u16string(), true);
  s.dialogs.RunDocumentPreview(owner, *html, preview);
  std::remove(text::ToUtf8(*html).c_str());
}

}  // namespace orvane::wizard
