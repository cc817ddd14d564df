// The virtual card's GOST arithmetic, on OpenSSL with the gost engine (loaded by the
// program's csp/gost_engine, the one place that uses the deprecated ENGINE API).
//
// A private key reaches the engine as a PKCS#8 PrivateKeyInfo whose privateKey holds the
// bare 32-byte scalar, little-endian: the form the engine itself writes for an unmasked key.
#include "gost_keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "crypto/ossl.h"
#include "csp/gost_engine.h"

namespace orvane::vtoken::gost {
namespace {

constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kPointSize = 64;

// The gost engine, loaded once for the process by the program's own loader and made the
// default for its algorithms.
bool EngineReady() {
  return csp::gost::EnsureEngine();
}

// The last byte of the parameter set's OID 1.2.643.2.2.35.x.
std::uint8_t OidArc(ParamSet set) {
  switch (set) {
    case ParamSet::kCryptoProA:
      return 1;
    case ParamSet::kCryptoProB:
      return 2;
    case ParamSet::kCryptoProC:
      return 3;
  }
  return 1;
}

// PrivateKeyInfo { 0, { id-GostR3410-2001, { paramset, id-GostR3411-94-CryptoProParamSet } },
// OCTET STRING (32 bytes, little-endian scalar) }.
Bytes PrivateKeyInfo(ParamSet set, std::span<const std::uint8_t> scalar) {
  Bytes der = {0x30, 0x43, 0x02, 0x01, 0x00, 0x30, 0x1c, 0x06, 0x06, 0x2a, 0x85, 0x03, 0x02,
               0x02, 0x13, 0x30, 0x12, 0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, OidArc(set),
               0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01, 0x04, 0x20};
  der.insert(der.end(), scalar.begin(), scalar.end());
  return der;
}

ossl::PkeyPtr LoadPrivateKey(ParamSet set, std::span<const std::uint8_t> scalar) {
  if (scalar.size() != kScalarSize || !EngineReady()) return nullptr;
  // The engine accepts zero; a card does not.
  if (std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; })) return nullptr;
  Bytes der = PrivateKeyInfo(set, scalar);
  const unsigned char* p = der.data();
  ossl::Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  OPENSSL_cleanse(der.data(), der.size());
  if (!info) {
    ERR_clear_error();
    return nullptr;
  }
  // OpenSSL 3 tries its providers' decoders first and falls back to the engine's method;
  // the decoders' refusal stays on the error queue.
  ossl::PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  ERR_clear_error();
  return key;
}

// X || Y of a key: the content of the OCTET STRING inside the SubjectPublicKeyInfo.
std::optional<Bytes> PublicPoint(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  Bytes spki(der, der + length);
  OPENSSL_free(der);
  // The key BIT STRING ends the structure: ... 03 43 00 04 40 <64 bytes>.
  if (spki.size() < kPointSize + 5) return std::nullopt;
  const auto point = spki.end() - kPointSize;
  const Bytes head(point - 5, point);
  if (head != Bytes{0x03, 0x43, 0x00, 0x04, 0x40}) return std::nullopt;
  return Bytes(point, spki.end());
}

}  // namespace

const char* ParamSetOid(ParamSet set) {
  switch (set) {
    case ParamSet::kCryptoProA:
      return "1.2.643.2.2.35.1";
    case ParamSet::kCryptoProB:
      return "1.2.643.2.2.35.2";
    case ParamSet::kCryptoProC:
      return "1.2.643.2.2.35.3";
  }
  return "";
}

std::optional<KeyPair> Generate(ParamSet set) {
  if (!EngineReady()) return std::nullopt;
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr));
  EVP_PKEY* raw = nullptr;
  // The parameter set by OID: the engine's letters differ between key generations.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", ParamSetOid(set)) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  ossl::PkeyPtr key(raw);
  ossl::Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
  const unsigned char* scalar = nullptr;
  int length = 0;
  if (!info || PKCS8_pkey_get0(nullptr, &scalar, &length, nullptr, info.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  KeyPair pair;
  if (length == static_cast<int>(kScalarSize)) {
    pair.privateKey.assign(scalar, scalar + length);
  } else if (length == static_cast<int>(kScalarSize) + 2 && scalar[0] == 0x04 && scalar[1] == kScalarSize) {
    pair.privateKey.assign(scalar + 2, scalar + length);  // wrapped in an OCTET STRING
  } else {
    return std::nullopt;
  }
  auto point = PublicPoint(key.get());
  if (!point) return std::nullopt;
  pair.publicKey = std::move(*point);
  return pair;
}

std::optional<Bytes> PublicKeyOf(ParamSet set, std::span<const std::uint8_t> privateKey) {
  ossl::PkeyPtr key = LoadPrivateKey(set, privateKey);
  if (!key) return std::nullopt;
  return PublicPoint(key.get());
}

std::optional<Bytes> Sign(ParamSet set, std::span<const std::uint8_t> privateKey,
                          std::span<const std::uint8_t> digest) {
  if (digest.size() != kScalarSize) return std::nullopt;
  ossl::PkeyPtr key = LoadPrivateKey(set, privateKey);
  if (!key) return std::nullopt;
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  Bytes signature(kPointSize);
  std::size_t length = signature.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1 || length != kPointSize) {
    ERR_clear_error();
    return std::nullopt;
  }
  return signature;
}

}  // namespace orvane::vtoken::gost
