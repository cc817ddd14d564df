// The key pair in a new container and its signed PKCS#10 request, through the provider
// registry; the request's parts are encoded by pkcs10.cpp.
#include <memory>
#include <optional>

#include "crypto/der.h"
#include "keys/pkcs10.h"
#include "text/text.h"

namespace orvane::keys {

namespace der = crypto::der;

namespace {

KeyRequestResult NotMade(std::uint32_t error) {
  return Failure(error);
}

// The new container, with the owner of the provider's dialogs handed on first; none with the
// provider's last error.
std::unique_ptr<csp::CryptContext> CreateContainer(const KeyRequestInputs& in, const csp::ProviderRegistry& registry) {
  if (in.owner != nullptr) registry.SetOwnerWindow(in.owner);
  const std::int32_t type = csp::ProviderTypeFor(in.family, in.generation);
  return registry.AcquireContext(in.containerPath, in.providerName, static_cast<std::uint32_t>(type),
                                 csp::CRYPT_NEWKEYSET);
}

// CryptoPro family: authentication to the new container before the key is generated (version
// 5 by reading the authentication information, twice; earlier ones by up to three attempts,
// unless the provider has no such step). 0 when authenticated, else the error.
std::uint32_t AuthenticateToContainer(csp::CryptContext& context, const KeyRequestInputs& in,
                                      const csp::providerCatalogue& catalogue) {
  if (in.family != csp::kKindCryptoPro) return 0;
  const auto first = csp::FirstOfKind(csp::kKindCryptoPro, catalogue);
  if (first && first->major == 5) {
    Bytes info;
    if (!context.GetProvParam(csp::kPPAuthInfo, info) || !context.GetProvParam(csp::kPPAuthInfo, info)) {
      return csp::GetLastError();
    }
    return 0;
  }
  for (int attempt = 1;; ++attempt) {
    if (context.SetProvParam(csp::kPPAuthenticate, {})) return 0;
    const std::uint32_t error = csp::GetLastError();
    if (error == csp::NTE_BAD_TYPE) return 0;  // the provider has no such step
    if (error == csp::SCARD_W_WRONG_CHV && attempt < 3) continue;
    return error;
  }
}

// The key pair and its SubjectPublicKeyInfo; none with the provider's last error.
std::optional<Bytes> GenerateKeyPair(csp::CryptContext& context, bool exportable) {
  if (!context.GenKey(csp::AT_KEYEXCHANGE, exportable ? csp::CRYPT_EXPORTABLE : 0)) return std::nullopt;
  Bytes spki;
  if (!context.ExportPublicKeyInfo(csp::AT_KEYEXCHANGE, spki)) return std::nullopt;
  return spki;
}

// The extensions in their fixed order: key usage, EKU, subject key identifier, signature
// tool, then template, policies, identification kind and alternative name when there are
// any.
EncodeResult EncodeExtensionsFor(const KeyRequestInputs& in, const Bytes& eku, const Bytes& spki,
                                 const std::u16string& toolText) {
  // Key usage: digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment.
  const std::uint8_t usage = 0xF0;
  const Bytes keyUsage = der::BitString(std::span<const std::uint8_t>(&usage, 1), 4);
  const auto ski = EncodeSubjectKeyIdentifier(spki);
  if (!ski) return ski;
  std::vector<RequestExtension> extensions{
      {"2.5.29.15", true, keyUsage},
      {"2.5.29.37", false, eku},
      {"2.5.29.14", false, *ski},
      {"1.2.643.100.111", false, EncodeSignatureTool(toolText)},
  };
  if (const auto templ = TemplateOidFor(in.templateOid, in.nonqualified, in.embedLicense)) {
    if (const auto oid = der::Oid(*templ)) {
      extensions.push_back({"1.3.6.1.4.1.311.21.7", false, der::Sequence({*oid, der::Integer(1)})});
    }
  }
  const auto policies = PolicyOidsFor(in.policyLevel);
  if (!policies.empty()) {
    std::vector<Bytes> infos;
    for (const auto& p : policies) infos.push_back(der::Sequence({*der::Oid(p)}));
    extensions.push_back({"2.5.29.32", false, der::Sequence(infos)});
  }
  if (in.identificationKind) extensions.push_back({"1.2.643.100.114", false, der::Integer(*in.identificationKind)});
  // The alternative name: one directoryName.
  if (in.altName && !in.altName->empty()) {
    const auto name = EncodeSubjectName(*in.altName);
    if (name) extensions.push_back({"2.5.29.17", false, der::Sequence({der::ContextExplicit(4, *name)})});
  }
  return EncodeRequestExtensions(extensions);
}

// What the request names as its enrollment provider: a vendor's provider by its name; this
// program's own by what really made the key (the program, and the carrier with its module or
// the software container), never by the product whose provider type it serves.
std::u16string EnrollmentProviderText(csp::CryptContext& context, const std::u16string& providerName) {
  Bytes product, place;
  if (!context.GetProvParam(csp::kPPProduct, product)) return providerName;
  std::u16string textOut = text::FromUtf8(std::string(AsText(product)));
  if (context.GetProvParam(csp::kPPKeyPlace, place)) textOut += u", " + text::FromUtf8(std::string(AsText(place)));
  return textOut;
}

// The request information: the enrollment provider (key spec, provider name, empty
// signature), the extensions and the validity pairs when there are any.
EncodeResult EncodeRequestInfoFor(const KeyRequestInputs& in, const std::u16string& providerText, const Bytes& subject,
                                  const Bytes& spki, const Bytes& extensions) {
  const Bytes enrollmentProvider =
      der::Sequence({der::Integer(csp::AT_KEYEXCHANGE), der::BmpString(providerText), der::BitString({})});
  const auto pairs = EncodeNameValuePairs(in.startDate, in.expirationDate, in.period);
  std::vector<RequestAttribute> attributes{
      {"1.3.6.1.4.1.311.13.2.2", {enrollmentProvider}},
      {"1.3.6.1.4.1.311.2.1.14", {extensions}},
  };
  if (!pairs.empty()) attributes.push_back({"1.3.6.1.4.1.311.13.2.1", pairs});
  return EncodeRequestInfo(subject, spki, attributes);
}

// The signature of the request information by the new key, and the signed request.
KeyRequestResult SignRequest(csp::CryptContext& context, const Bytes& info, csp::GostGeneration generation) {
  const std::string signatureOid = SignatureAlgorithmFor(generation);
  Bytes signature;
  if (!context.SignCertificate(csp::AT_KEYEXCHANGE, info, signatureOid, signature)) {
    return NotMade(csp::GetLastError());
  }
  auto request = EncodeSignedRequest(info, signatureOid, signature);
  return request;
}

}  // namespace

KeyRequestResult CreateKeyAndRequest(const KeyRequestInputs& in, const csp::providerCatalogue& catalogue,
                                     const csp::ProviderRegistry& registry) {
  // Missing inputs: nothing is created.
  if (!in.subject || !in.eku || !in.providerName) return NotMade(0);
  // The subject, the key usages and the alternative name do not depend on the key: they are
  // encoded before anything is created, so that a value outside its string type's alphabet
  // fails the request without leaving an empty container behind.
  const auto subject = EncodeSubjectName(*in.subject);
  if (!subject) return NotMade(subject.Error());
  const auto eku = EncodeEnhancedKeyUsage(*in.eku);
  if (!eku) return NotMade(eku.Error());
  const std::u16string toolText = SignatureToolText(in.family, catalogue);

  // The container and key stay on the carrier once created, also after a later failure.
  const auto context = CreateContainer(in, registry);
  if (!context) return NotMade(csp::GetLastError());
  if (const std::uint32_t error = AuthenticateToContainer(*context, in, catalogue); error != 0) return NotMade(error);
  const auto spki = GenerateKeyPair(*context, in.exportable);
  if (!spki) return NotMade(csp::GetLastError());

  const auto extensions = EncodeExtensionsFor(in, *eku, *spki, toolText);
  if (!extensions) return NotMade(extensions.Error());
  const auto info =
      EncodeRequestInfoFor(in, EnrollmentProviderText(*context, *in.providerName), *subject, *spki, *extensions);
  if (!info) return NotMade(info.Error());
  return SignRequest(*context, *info, in.generation);
}

KeyRequestInputs InputsForApplication(const request::remoteRequestData& record) {
  KeyRequestInputs in;
  in.family = record.cryptoProvider != 0 ? record.cryptoProvider : csp::kKindCryptoPro;
  in.generation = record.cryptoStandart;
  in.subject = request::ParseAttributeList(record.subject_quoted);
  in.eku = record.eku;
  in.exportable = record.export_;
  in.startDate = record.certStartDate;
  in.expirationDate = record.certExpirationDate;
  in.period = record.certPeriod;
  in.embedLicense = record.embedCPLicense;
  in.policyLevel = record.policyLevel;
  in.nonqualified = record.nonqualified;
  in.templateOid = record.templateOid;
  if (record.identificationKind) in.identificationKind = static_cast<std::int32_t>(*record.identificationKind);
  if (record.subjectAltName) in.altName = request::ParseAttributeList(record.subjectAltName);
  return in;
}

}  // namespace orvane::keys
