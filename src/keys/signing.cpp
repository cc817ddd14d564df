/*
 * Signs with a certificate's key through its provider. SignMessage hashes the data, signs the
 * digest and wraps the reversed signature in a Base64 PKCS#7 SignedData built with the DER writer.
 * SignHash signs a caller's hash of exactly the algorithm's length and returns it in the
 * provider's byte order. Both open the key container once through KeyContext and keep it on the
 * certificate, so later calls reuse it. HashAlgIdFor maps the certificate's generation to the hash
 * id used both for hashing and for signing.
 */
#include "keys/signing.h"

#include <algorithm>

#include "crypto/der.h"
#include "crypto/gost.h"
#include "text/text.h"

namespace orvane::keys {
namespace {

// Opens (once) the container named by the certificate's key-provider property and keeps the
// context with the certificate; the provider's error when it cannot be opened.
Result<csp::CryptContext*, std::uint32_t> KeyContext(CertificateContext& certificate,
                                                     const csp::ProviderRegistry& registry) {
  // keyProvInfo is dereferenced unchecked: both callers return early when it is absent.
  auto& info = *certificate.keyProvInfo;
  info.flags = CERT_SET_KEY_CONTEXT_PROP_ID;
  // The container is acquired only on the first call; the certificate then owns the context, and
  // every later call reuses it without acquiring again.
  if (!certificate.keyContext) {
    auto context = registry.AcquireContext(info.containerName, info.providerName, info.provType, 0);
    if (!context) return Failure(csp::GetLastError());
    certificate.keyContext = std::move(context);
  }
  return certificate.keyContext.get();
}

}  // namespace

// Every generation other than the two 2012 ones, kGostNone included, falls to GOST R 34.11-94.
std::uint32_t HashAlgIdFor(GostGeneration generation) {
  switch (generation) {
    case crypto::kGost2012_256:
      return csp::CALG_GR3411_2012_256;
    case crypto::kGost2012_512:
      return csp::CALG_GR3411_2012_512;
    default:
      return csp::CALG_GR3411;
  }
}

std::optional<std::string> SignMessage(CertificateContext* certificate, const std::uint8_t* data, std::size_t length,
                                       const csp::ProviderRegistry& registry) {
  // A null data pointer is accepted only with zero length, which gives a signature over empty
  // content.
  if (certificate == nullptr || (data == nullptr && length != 0)) return std::nullopt;
  if (!certificate->keyProvInfo) return std::nullopt;
  const GostGeneration generation = crypto::CertificateGeneration(certificate);
  const auto hashOid = crypto::HashOidFor(generation);
  const auto parts = crypto::SplitCertificate(certificate->der);
  // A certificate of no GOST generation has no hash OID, so it stops here before any container is
  // opened.
  if (!hashOid || !parts) return std::nullopt;
  const auto opened = KeyContext(*certificate, registry);
  if (!opened) return std::nullopt;
  csp::CryptContext* context = *opened;

  const std::span<const std::uint8_t> content(data, length);
  Bytes digest;
  Bytes signature;
  // The same hash id serves for hashing and signing, so the provider signs the digest it just
  // made.
  if (!context->HashData(HashAlgIdFor(generation), content, digest) ||
      !context->SignHash(certificate->keyProvInfo->keySpec, HashAlgIdFor(generation), digest, signature)) {
    return std::nullopt;
  }
  // SignerInfo carries the signature in the X.509 layout; the provider gives it reversed.
  std::reverse(signature.begin(), signature.end());

  const auto hashAlgOid = crypto::der::Oid(*hashOid);
  const auto keyAlgOid = crypto::der::Oid(parts->publicKeyOid);
  if (!hashAlgOid || !keyAlgOid) return std::nullopt;
  const Bytes digestAlgorithm = crypto::der::Sequence({*hashAlgOid});
  // SignerInfo version 1 names the signer by the issuer and serial bytes taken raw from the
  // certificate. The public key's algorithm OID, with no parameters, stands as the signature
  // algorithm.
  const Bytes signerInfo = crypto::der::Sequence(
      {crypto::der::Integer(1),
       crypto::der::Sequence(
           {Bytes(parts->issuer.begin(), parts->issuer.end()), Bytes(parts->serial.begin(), parts->serial.end())}),
       digestAlgorithm, crypto::der::Sequence({*keyAlgOid}), crypto::der::OctetString(signature)});
  // The data content type with the content embedded under [0], which makes the signature attached.
  const Bytes encapsulated = crypto::der::Sequence(
      {*crypto::der::Oid("1.2.840.113549.1.7.1"), crypto::der::ContextExplicit(0, crypto::der::OctetString(content))});
  const Bytes signedData = crypto::der::Sequence(
      {crypto::der::Integer(1), crypto::der::Set({digestAlgorithm}), encapsulated, crypto::der::Set({signerInfo})});
  const Bytes contentInfo =
      crypto::der::Sequence({*crypto::der::Oid("1.2.840.113549.1.7.2"), crypto::der::ContextExplicit(0, signedData)});
  return text::Base64Encode(contentInfo);
}

Result<Bytes, std::uint32_t> SignHash(CertificateContext* certificate, std::span<const std::uint8_t> hash,
                                      const csp::ProviderRegistry& registry) {
  // 0xFFFFFFFF keeps missing inputs apart from the 0 returned for a certificate with no
  // key-provider property.
  if (certificate == nullptr || hash.empty()) return Failure(std::uint32_t{0xFFFFFFFF});
  const GostGeneration generation = crypto::CertificateGeneration(certificate);
  if (!certificate->keyProvInfo) return Failure(std::uint32_t{0});
  // The given value must be exactly one hash of the algorithm; nothing past it is read.
  // A certificate of no GOST generation is tried with GOST R 34.11-94, as its hash id says.
  const std::size_t expected = generation == crypto::kGostNone ? 32 : crypto::HashLengthFor(generation);
  if (hash.size() != expected) return Failure(std::uint32_t{csp::NTE_BAD_LEN});
  const auto context = KeyContext(*certificate, registry);
  if (!context) return Failure(context.Error());
  Bytes signature;
  if (!(*context)->SignHash(certificate->keyProvInfo->keySpec, HashAlgIdFor(generation), hash, signature)) {
    return Failure(csp::GetLastError());
  }
  // Left in provider order, unlike SignMessage, which reverses it.
  return signature;
}

}  // namespace orvane::keys
