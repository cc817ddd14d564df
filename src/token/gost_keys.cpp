/*
 * Converts between what a PKCS#11 module gives or wants for a GOST key and the DER and OpenSSL
 * forms the rest of the program uses. It covers parameter OIDs per algorithm, public value
 * parsing, building and reading SubjectPublicKeyInfo, certificate key extraction, digests, and
 * fixing the byte layout of module signatures. The functions share no state, and each returns none
 * on malformed input. The OpenSSL-backed ones clear the error queue when they fail, so no stale
 * error reaches later calls.
 */
#include "token/gost_keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "crypto/der.h"
#include "crypto/ossl.h"

namespace orvane::token {
namespace {

constexpr const char* kCryptoProA = "1.2.643.2.2.35.1";
constexpr const char* kTc26_256A = "1.2.643.7.1.2.1.1.1";
constexpr const char* kTc26_512A = "1.2.643.7.1.2.1.2.1";

// Any algorithm other than 2012-512 is checked against the 256-bit list, so 2001 and 2012-256 keys
// accept the same parameter sets.
bool IsParamSetOf(Algorithm algorithm, const std::string& oid) {
  static const std::vector<std::string> set256 = {"1.2.643.2.2.35.1",    "1.2.643.2.2.35.2",    "1.2.643.2.2.35.3",
                                                  "1.2.643.2.2.36.0",    "1.2.643.2.2.36.1",    "1.2.643.7.1.2.1.1.1",
                                                  "1.2.643.7.1.2.1.1.2", "1.2.643.7.1.2.1.1.3", "1.2.643.7.1.2.1.1.4"};
  static const std::vector<std::string> set512 = {"1.2.643.7.1.2.1.2.1", "1.2.643.7.1.2.1.2.2", "1.2.643.7.1.2.1.2.3"};
  const auto& sets = algorithm == Algorithm::Gost2012_512 ? set512 : set256;
  return std::find(sets.begin(), sets.end(), oid) != sets.end();
}

std::size_t ValueSize(Algorithm algorithm) {
  // X and Y take 32 bytes each on the 256-bit curves and 64 each on the 512-bit one.
  return algorithm == Algorithm::Gost2012_512 ? 128 : 64;
}

}  // namespace

crypto::GostGeneration GenerationOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Gost2001:
      return crypto::kGost2001;
    case Algorithm::Gost2012_256:
      return crypto::kGost2012_256;
    case Algorithm::Gost2012_512:
      return crypto::kGost2012_512;
  }
  return crypto::kGostNone;
}

std::vector<std::string> KeyParamSets(Algorithm algorithm) {
  if (algorithm == Algorithm::Gost2012_512) return {kTc26_512A};
  return {kCryptoProA, kTc26_256A};
}

std::string HashParamFor(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Gost2001:
      return "1.2.643.2.2.30.1";
    case Algorithm::Gost2012_256:
      return "1.2.643.7.1.1.2.2";
    case Algorithm::Gost2012_512:
      return "1.2.643.7.1.1.2.3";
  }
  return {};
}

std::string KeyAlgorithmOid(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Gost2001:
      return "1.2.643.2.2.19";
    case Algorithm::Gost2012_256:
      return "1.2.643.7.1.1.1.1";
    case Algorithm::Gost2012_512:
      return "1.2.643.7.1.1.1.2";
  }
  return {};
}

std::optional<Bytes> OidTlv(const std::string& dotted) {
  return crypto::der::Oid(dotted);
}

std::optional<std::string> OidOfTlv(std::span<const std::uint8_t> tlv) {
  const auto element = crypto::der::Read(tlv);
  // The element must span the whole input; any trailing byte after the OID makes it malformed.
  if (!element || element->tag != crypto::der::tag::kOid || element->whole.size() != tlv.size()) return std::nullopt;
  return crypto::der::OidText(element->contents);
}

std::optional<Bytes> PublicValueFrom(std::span<const std::uint8_t> raw, Algorithm algorithm) {
  const std::size_t size = ValueSize(algorithm);
  // A bare value of exactly the right length is taken as is; otherwise it must be one OCTET STRING
  // covering the whole input with contents of that length. Example: for 2012-256, 66 bytes of 04
  // 40 and a 64-byte value yield the 64 bytes, while 65 or 67 bytes yield none.
  if (raw.size() == size) return Bytes(raw.begin(), raw.end());
  const auto element = crypto::der::Read(raw);
  if (element && element->tag == crypto::der::tag::kOctetString && element->whole.size() == raw.size() &&
      element->contents.size() == size) {
    return Bytes(element->contents.begin(), element->contents.end());
  }
  return std::nullopt;
}

std::optional<Bytes> BuildSpki(Algorithm algorithm, const std::string& paramSetOid,
                               std::span<const std::uint8_t> value) {
  namespace der = crypto::der;
  if (value.size() != ValueSize(algorithm) || !IsParamSetOf(algorithm, paramSetOid)) return std::nullopt;
  const auto keyOid = der::Oid(KeyAlgorithmOid(algorithm));
  const auto paramOid = der::Oid(paramSetOid);
  const auto hashOid = der::Oid(HashParamFor(algorithm));
  if (!keyOid || !paramOid || !hashOid) return std::nullopt;
  // The engine leaves the hash parameter out where the parameter set implies it.
  const bool impliedHash = paramSetOid.starts_with("1.2.643.7.1.2.1.1.") || paramSetOid == "1.2.643.7.1.2.1.2.3";
  const Bytes parameters = impliedHash ? der::Sequence({*paramOid}) : der::Sequence({*paramOid, *hashOid});
  const Bytes algorithmId = der::Sequence({*keyOid, parameters});
  // The result is SEQUENCE { SEQUENCE { key OID, SEQUENCE { parameter OID [, hash OID] } }, BIT
  // STRING around an OCTET STRING of the value }.
  return der::Sequence({algorithmId, der::BitString(der::OctetString(value))});
}

std::optional<Bytes> PublicValueOfSpki(std::span<const std::uint8_t> spki) {
  const auto bits = crypto::der::PublicKeyBits(spki);
  if (!bits) return std::nullopt;
  const auto element = crypto::der::Read(*bits);
  // The BIT STRING must hold exactly one OCTET STRING; its contents are returned without checking
  // their length against any algorithm.
  if (!element || element->tag != crypto::der::tag::kOctetString || element->whole.size() != bits->size())
    return std::nullopt;
  return Bytes(element->contents.begin(), element->contents.end());
}

std::optional<Bytes> SpkiOfCertificate(std::span<const std::uint8_t> certificate) {
  const unsigned char* p = certificate.data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
  // A certificate followed by extra bytes is refused, because d2i must have consumed the whole
  // buffer.
  if (!cert || p != certificate.data() + certificate.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  unsigned char* spki = nullptr;
  // The key is re-encoded from the parsed certificate; the buffer OpenSSL allocates is copied out
  // and then freed.
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
  if (n <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  Bytes out(spki, spki + n);
  OPENSSL_free(spki);
  return out;
}

std::optional<Bytes> Digest(Algorithm algorithm, std::span<const std::uint8_t> data) {
  const EVP_MD* md = csp::gost::DigestFor(algorithm);
  if (md == nullptr) return std::nullopt;
  // The buffer is sized to the digest's nominal length, then trimmed to the length EVP_Digest
  // reports.
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<Bytes> X509Signature(std::span<const std::uint8_t> spki, std::span<const std::uint8_t> digest,
                                   std::span<const std::uint8_t> moduleSignature) {
  // An empty or odd-length signature cannot be split into equal halves and is refused at once.
  if (!csp::gost::EnsureEngine() || moduleSignature.empty() || moduleSignature.size() % 2 != 0) return std::nullopt;
  const unsigned char* p = spki.data();
  ossl::PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!key) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Each attempt builds a fresh verify context on the same key and clears OpenSSL's queued errors,
  // so one failed layout leaves nothing behind for the next.
  const auto verifies = [&](const Bytes& candidate) {
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), candidate.data(), candidate.size(), digest.data(), digest.size()) == 1;
    ERR_clear_error();
    return ok;
  };
  Bytes asGiven(moduleSignature.begin(), moduleSignature.end());
  if (verifies(asGiven)) return asGiven;
  // Example for a 64-byte signature: the swapped candidate is bytes 32 to 63 followed by bytes 0
  // to 31, and the reversed one runs from byte 63 down to byte 0.
  const std::size_t half = asGiven.size() / 2;
  Bytes swapped(asGiven.begin() + static_cast<std::ptrdiff_t>(half), asGiven.end());
  swapped.insert(swapped.end(), asGiven.begin(), asGiven.begin() + static_cast<std::ptrdiff_t>(half));
  if (verifies(swapped)) return swapped;
  Bytes reversed(asGiven.rbegin(), asGiven.rend());
  if (verifies(reversed)) return reversed;
  return std::nullopt;
}

}  // namespace orvane::token
