/*
 * Sorts out and describes the certificates for the operator's settings and holds the choice being
 * edited. IsOperatorCertificate decides which certificates of the user's "MY" store
 * OperatorCertificates offers. OwnerLine, ValidityLine and CertificateListRow decode a
 * certificate's DER into display text. AgentCertModel keeps the applied certificate (current_)
 * apart from the chosen one (selected_). Select, Clear and ToggleBlock only change the choice and
 * mark it modified. Apply runs the rights check on the choice before making it current and saving
 * it.
 */
#include "operator/agent_settings.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <optional>

#include "crypto/gost.h"
#include "render/document_text.h"
#include "render/openssl_util.h"
#include "render/xml_documents.h"
#include "text/text.h"

namespace orvane::op {
namespace {

// Dotted OID text, compared as strings with the oid of each parsed name attribute.
constexpr const char* kCommonName = "2.5.4.3";
constexpr const char* kSurname = "2.5.4.4";
constexpr const char* kOrganisation = "2.5.4.10";
constexpr const char* kGivenName = "2.5.4.42";

::orvane::ossl::X509Ptr Decode(const CertificateContext& certificate) {
  // An empty pointer means the DER did not decode; every caller checks for it.
  return render::ossl::DecodeWhole<X509_free>(d2i_X509, certificate.der);
}

// The value of the last attribute with the OID.
std::optional<std::u16string> Last(const render::NameAttributes& attributes, const char* oid) {
  // The last match wins: in a subject with two common names, the second is returned. With no match
  // the result is nullopt.
  std::optional<std::u16string> value;
  for (const auto& a : attributes) {
    if (a.oid == oid) value = a.value;
  }
  return value;
}

std::u16string LongTime(const ASN1_TIME* time) {
  const auto cp1251 = render::FormatCertificateTime(render::ossl::TimeOf(time));
  // Empty when the time cannot be formatted or its CP1251 text cannot be converted. ValidityLine
  // treats empty as failure.
  if (!cp1251) return std::u16string();
  return text::Cp1251ToWide(*cp1251).value_or(u"");
}

std::u16string ShortDate(const ASN1_TIME* time) {
  const auto t = render::ossl::TimeOf(time);
  if (!t) return std::u16string();
  char buf[32];
  // Day, month and year in that order, dot-separated: day and month padded to two digits, year to
  // four.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t->day, t->month, t->year);
  return text::FromUtf8(buf);
}

}  // namespace

bool IsOperatorCertificate(const CertificateContext& certificate) {
  auto x509 = Decode(certificate);
  if (!x509) return false;
  // A certificate with no extended key usage extension is never an operator's.
  const int index = X509_get_ext_by_NID(x509.get(), NID_ext_key_usage, -1);
  if (index < 0) return false;
  ::orvane::ossl::Ptr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> usage(
      static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(X509_get_ext(x509.get(), index))));
  if (!usage || sk_ASN1_OBJECT_num(usage.get()) < 1) return false;
  int matches = 0;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
    const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), i));
    if (nid == NID_client_auth || nid == NID_email_protect) ++matches;
  }
  // Counts the entries that are client authentication or e-mail protection and needs exactly two.
  // Other purposes in the list do not count against it.
  if (matches != 2) return false;
  const auto generation = crypto::CertificateGeneration(&certificate);
  // Only GOST 2012 certificates are accepted, with either the 256-bit or the 512-bit generation.
  if (generation != crypto::kGost2012_256 && generation != crypto::kGost2012_512) return false;
  // The certificate must also carry key-provider information, that is, a key bound to it in the
  // store.
  return certificate.keyProvInfo.has_value();
}

std::u16string OwnerLine(const CertificateContext* certificate) {
  if (certificate == nullptr) return u"Сертификат не выбран";
  const auto attributes =
      render::X509Certificate(certificate->der).SubjectAttributes().value_or(render::NameAttributes{});
  const auto cn = Last(attributes, kCommonName);
  const auto o = Last(attributes, kOrganisation);
  const auto sn = Last(attributes, kSurname);
  const auto g = Last(attributes, kGivenName);
  std::u16string line = u"Владелец: ";
  // Surname and given name are preferred over the common name when both exist. The organisation
  // follows after a comma when present.
  if (sn && g) {
    line += *sn + u" " + *g;
  } else if (cn) {
    line += *cn;
  }
  if (o) line += u", " + *o;
  return line;
}

std::u16string ValidityLine(const CertificateContext* certificate) {
  if (certificate == nullptr) return std::u16string();
  auto x509 = Decode(*certificate);
  if (!x509) return std::u16string();
  const auto from = LongTime(X509_get0_notBefore(x509.get()));
  const auto to = LongTime(X509_get0_notAfter(x509.get()));
  // Both ends of the validity period are needed; otherwise nothing is shown.
  if (from.empty() || to.empty()) return std::u16string();
  return u"Действителен с " + from + u" по " + to;
}

CertificateRow CertificateListRow(const CertificateContext& certificate) {
  CertificateRow row;
  auto x509 = Decode(certificate);
  // An undecodable certificate yields a row with every field left at its default.
  if (!x509) return row;
  const auto subject = render::ReadNameAttributes(render::ossl::NameDer(X509_get_subject_name(x509.get())));
  const auto issuer = render::ReadNameAttributes(render::ossl::NameDer(X509_get_issuer_name(x509.get())));
  // The list shows only the common names of the subject and the issuer.
  if (subject) row.owner = Last(*subject, kCommonName).value_or(u"");
  if (issuer) row.issuer = Last(*issuer, kCommonName).value_or(u"");
  row.notBefore = ShortDate(X509_get0_notBefore(x509.get()));
  row.notAfter = ShortDate(X509_get0_notAfter(x509.get()));
  return row;
}

std::vector<CertificatePtr> OperatorCertificates(const platform::CertStoreOpener& stores) {
  std::vector<CertificatePtr> out;
  if (!stores) return out;
  // existingOnly is true, so a missing "MY" store gives an empty list instead of being created.
  const auto store = stores("MY", platform::StoreLocation::CurrentUser, true);
  if (!store) return out;
  for (auto& certificate : (*store)->List()) {
    if (certificate && IsOperatorCertificate(*certificate)) out.push_back(std::move(certificate));
  }
  return out;
}

AgentCertModel::AgentCertModel(CertificatePtr current, bool block)
    : blockCarrier(block), selected_(current), current_(std::move(current)) {}

void AgentCertModel::Select(CertificatePtr chosen) {
  // A null choice empties the selection without marking the model modified.
  selected_.reset();
  if (!chosen) return;
  selected_ = std::move(chosen);
  modified = true;
}

void AgentCertModel::Clear() {
  selected_.reset();
  // Marks modified so that Apply can apply "no certificate", which needs no rights check.
  modified = true;
}

void AgentCertModel::ToggleBlock(bool block) {
  blockCarrier = block;
  modified = true;
}

bool AgentCertModel::Apply(const RightsCheck& verify, platform::SettingsStore& settings) {
  if (!modified) return false;
  std::shared_ptr<verifyClientResult> rights;
  if (selected_) {
    // A missing check, or a check that fails, returns false and leaves current_, rights_ and
    // modified as they were.
    rights = verify ? verify(selected_) : nullptr;
    if (!rights) return false;
  }
  current_ = selected_;
  rights_ = std::move(rights);
  // The model is applied even when settings cannot be written.
  if (settings.Available()) Save(settings);
  modified = false;
  applied = true;
  return true;
}

void AgentCertModel::Save(platform::SettingsStore& settings) const {
  if (!current_) {
    // "No certificate" is stored as a single zero byte. LoadOperatorSettings reads "blockCarrier",
    // then stops at the length check.
    settings.WriteBinary("agentCertificate", std::vector<std::uint8_t>{0});
    return;
  }
  // Without saveSettings a chosen certificate is never written, and neither is blockCarrier.
  if (!saveSettings) return;
  const auto thumbprint = crypto::CertificateSha1(current_.get());
  if (!thumbprint) return;
  settings.WriteBinary("agentCertificate", std::vector<std::uint8_t>(thumbprint->begin(), thumbprint->end()));
  // blockCarrier is written only together with a thumbprint.
  settings.WriteNumber("blockCarrier", blockCarrier ? 1 : 0);
}

}  // namespace orvane::op
