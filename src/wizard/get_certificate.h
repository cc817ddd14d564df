// The get-certificate flow behind "Получить сертификат" (and after auto-enrolment): the
// issued certificate fetched with the access token, its key container found through the
// selected provider family, the certificate form confirmed in the preview, the certificate
// written into the container, offered for the user's "MY" store bound to the container, and
// only then the access token invalidated.
#pragma once

#include <functional>
#include <string>

#include "platform/cert_store.h"
#include "wizard/flow_services.h"

namespace orvane::wizard {

class GetCertificateFlow {
 public:
  // Called after the certificate is in the container and before the access token is invalidated
  // (orvane-tool saves a file here); false stops the flow with the access token intact.
  using KeepCertificate = std::function<bool(WindowHandle owner, const Bytes& der)>;

  GetCertificateFlow(FlowServices services, platform::CertStoreOpener stores)
      : s_(services), stores_(std::move(stores)) {}

  // OnGetCertificate: true when the certificate was written and the access token invalidated.
  bool Run(WindowHandle owner, WizardState& state, const WizardHooks& hooks, const KeepCertificate& keep = nullptr);

  // Set by the last run: the certificate written, whether the carrier keeps it (false when
  // the carrier accepted it but does not show it again), and whether it went into "MY".
  const Bytes& Certificate() const { return certificate_; }
  bool OnCarrier() const { return onCarrier_; }
  bool InstalledInStore() const { return installedInStore_; }

 private:
  // The certificate's key container through the provider of the certificate's generation in
  // the family; none after saying why.
  std::unique_ptr<csp::CryptContext> AcquireContainer(WindowHandle owner, const net::CertificateReply& reply,
                                                      const std::optional<Bytes>& der, csp::ProviderKind family,
                                                      const WizardHooks& hooks);
  bool WriteCertificateToContainer(WindowHandle owner, csp::CryptContext& context, const Bytes& der,
                                   const WizardState& state);
  bool AddToPersonalStore(csp::CryptContext& context, const Bytes& der);

  FlowServices s_;
  platform::CertStoreOpener stores_;  // a copy: callers may hand a temporary
  Bytes certificate_;
  bool onCarrier_ = false;
  bool installedInStore_ = false;
};

// "Распечатать сертификат" for a chosen file: the certificate (PEM, Base64 or DER) rendered
// into its form and shown for printing only. "Невозможно открыть файл сертификата" when the
// file cannot be read, "Не удается прочитать файл сертификата" when it holds no certificate.
void PrintCertificateFile(FlowServices services, WindowHandle owner, const std::string& path);

// Adds the certificate to the current user's "Личные", bound to the key of the context's
// container (its unique name, provider and type); false when the store refuses it.
bool InstallInPersonalStore(const platform::CertStoreOpener& stores, csp::CryptContext& context, const Bytes& der);

}  // namespace orvane::wizard
