/*
 * Restores the operator's applied settings. The thumbprint stored under "agentCertificate" is
 * looked up in the user's "MY" store, and the certificate is kept only if the rights check gives
 * rights. Each missing piece returns what was gathered so far.
 */
#include "operator/operator_settings.h"

#include <algorithm>

namespace orvane::op {

OperatorSettings LoadOperatorSettings(platform::SettingsStore& settings, const platform::CertStoreOpener& stores,
                                      const RightsCheck& verify) {
  OperatorSettings out;
  if (!settings.Available()) return out;
  const auto stored = settings.ReadBinary("agentCertificate");
  if (!stored) return out;
  // With a stored certificate, a missing "blockCarrier" means the operator's carrier is blocked.
  out.blockCarrier = settings.ReadNumber("blockCarrier").value_or(1);
  // Only a 20-byte value, the size of a Sha1 thumbprint, is looked up; Save's single zero byte
  // stops here.
  if (stored->size() != 20) return out;
  platform::Sha1 thumbprint{};
  std::copy(stored->begin(), stored->end(), thumbprint.begin());
  const auto store = stores("MY", platform::StoreLocation::CurrentUser, true);
  if (!store) return out;
  auto certificate = (*store)->Find(thumbprint);
  if (!certificate) return out;
  out.rights = verify ? verify(certificate) : nullptr;
  // The certificate is kept only together with its rights.
  if (out.rights) out.certificate = std::move(certificate);
  return out;
}

}  // namespace orvane::op
