// The only file of the vendor test module that uses OpenSSL's deprecated ENGINE and EC_KEY
// interfaces (the gost engine 3.0.1 signs only as an engine); compiled with
// -Wno-deprecated-declarations (tests/token/tests.cmake).
#include "gost_ops.h"

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>

#include "crypto/ossl.h"

namespace orvane::test::p11vendor {
namespace {

using X509PubkeyPtr = ossl::Ptr<X509_PUBKEY, X509_PUBKEY_free>;
using OctetStringPtr = ossl::Ptr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using ObjectPtr = ossl::Ptr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Error-queue entries left by a failed call would surface in the host's own OpenSSL use.
template <typename T>
std::optional<T> Failed() {
  ERR_clear_error();
  return std::nullopt;
}

ossl::PkeyPtr LoadPrivateKey(const Bytes& privateKey) {
  // The d2i decoders take a long length, so larger inputs are refused before the cast.
  if (privateKey.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = privateKey.data();
  ossl::Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(privateKey.size())));
  if (!info) return nullptr;
  // The decoders of the default provider do not know GOST keys; OpenSSL then falls back to
  // the engine's key method and leaves the decoder's complaint on the error queue.
  ossl::PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  ERR_clear_error();
  return key;
}

Bytes ToBytes(const unsigned char* data, int size) {
  // i2d functions return a negative size on failure; that becomes an empty result, which callers
  // test for.
  if (data == nullptr || size <= 0) return {};
  return Bytes(data, data + size);
}

}  // namespace

void EngineFinish::operator()(engine_st* engine) const {
  ENGINE_finish(engine);
}

EnginePtr LoadGostEngine() {
  ENGINE_load_builtin_engines();
  // ENGINE_by_id gives a structural reference; ENGINE_init adds the functional one that EnginePtr
  // keeps and EngineFinish releases.
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  const int initialised = ENGINE_init(engine);
  // Set as default for all methods, the engine's GOST algorithms are found by calls that pass no
  // engine, such as SignDigest and Digest.
  if (initialised == 1) ENGINE_set_default(engine, ENGINE_METHOD_ALL);
  ENGINE_free(engine);  // the structural reference; the functional one (if any) stays
  ERR_clear_error();
  return initialised == 1 ? EnginePtr(engine) : nullptr;
}

std::optional<KeyPair> GenerateKeyPair(engine_st* engine, std::size_t bits, const std::string& paramSetOid) {
  // Any size other than 512 selects the 256-bit algorithm.
  const int nid = bits == 512 ? NID_id_GostR3410_2012_512 : NID_id_GostR3410_2012_256;
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid, engine));
  // The engine's "paramset" control takes a dotted OID as well as its own letters.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramSetOid.c_str()) <= 0)
    return Failed<KeyPair>();
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) return Failed<KeyPair>();
  ossl::PkeyPtr key(raw);

  KeyPair pair;
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer itself; it is copied and then freed at once.
  int size = i2d_PUBKEY(key.get(), &der);
  pair.spki = ToBytes(der, size);
  OPENSSL_free(der);
  if (pair.spki.empty()) return Failed<KeyPair>();

  ossl::Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return Failed<KeyPair>();
  der = nullptr;
  size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  pair.privateKey = ToBytes(der, size);
  OPENSSL_free(der);
  if (pair.privateKey.empty()) return Failed<KeyPair>();

  // subjectPublicKey is a BIT STRING holding the DER of an OCTET STRING with X ‖ Y.
  const unsigned char* p = pair.spki.data();
  X509PubkeyPtr pub(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(pair.spki.size())));
  // bitString points into pub's storage, so pub must stay alive until the octet string is decoded.
  const unsigned char* bitString = nullptr;
  int bitStringSize = 0;
  if (!pub || X509_PUBKEY_get0_param(nullptr, &bitString, &bitStringSize, nullptr, pub.get()) != 1)
    return Failed<KeyPair>();
  OctetStringPtr octets(d2i_ASN1_OCTET_STRING(nullptr, &bitString, bitStringSize));
  if (!octets) return Failed<KeyPair>();
  pair.publicValue = ToBytes(ASN1_STRING_get0_data(octets.get()), ASN1_STRING_length(octets.get()));
  // X and Y take bits/8 bytes each, so 256 bits must give 64 bytes and 512 bits 128.
  if (pair.publicValue.size() != bits / 4) return Failed<KeyPair>();
  return pair;
}

std::optional<Bytes> SignDigest(const Bytes& privateKey, std::span<const unsigned char> digest) {
  ossl::PkeyPtr key = LoadPrivateKey(privateKey);
  if (!key) return Failed<Bytes>();
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t size = 0;
  // The first sign call with a null buffer only reports the maximum size; the second writes the
  // signature and may report a shorter length, hence the resize.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1)
    return Failed<Bytes>();
  Bytes signature(size);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) return Failed<Bytes>();
  signature.resize(size);
  return signature;
}

std::optional<Bytes> PrivateScalar(const Bytes& privateKey) {
  ossl::PkeyPtr key = LoadPrivateKey(privateKey);
  if (!key) return Failed<Bytes>();
  // EVP_PKEY_get0 returns the key's internal EC_KEY without a new reference; no key or no scalar
  // fails.
  const auto* ec = static_cast<const EC_KEY*>(EVP_PKEY_get0(key.get()));
  const BIGNUM* scalar = ec != nullptr ? EC_KEY_get0_private_key(ec) : nullptr;
  if (scalar == nullptr) return Failed<Bytes>();
  Bytes value(EVP_PKEY_get_id(key.get()) == NID_id_GostR3410_2012_512 ? 64 : 32);
  // Pads to the fixed width in little-endian order: scalar 0x0102 in 32 bytes becomes 02 01 and 30
  // zero bytes; a scalar that does not fit fails.
  if (BN_bn2lebinpad(scalar, value.data(), static_cast<int>(value.size())) < 0) return Failed<Bytes>();
  return value;
}

std::optional<Bytes> Digest(const char* name, std::span<const unsigned char> data) {
  // A name that no loaded digest matches gives nothing.
  const EVP_MD* md = EVP_get_digestbyname(name);
  if (md == nullptr) return Failed<Bytes>();
  // Sized for the largest digest and then trimmed: md_gost12_256 leaves 32 bytes.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) return Failed<Bytes>();
  out.resize(size);
  return out;
}

std::optional<std::string> OidText(std::span<const unsigned char> der) {
  if (der.empty() || der.size() > 1024) return std::nullopt;
  const unsigned char* p = der.data();
  ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size())));
  // Bytes left after the OBJECT IDENTIFIER are refused, so the input must hold exactly one.
  if (!object || p != der.data() + der.size()) return Failed<std::string>();
  char text[128];
  const int size = OBJ_obj2txt(text, sizeof text, object.get(), 1);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof text) return Failed<std::string>();
  return std::string(text, static_cast<std::size_t>(size));
}

bool RandomBytes(unsigned char* out, std::size_t size) {
  // RAND_bytes takes an int count.
  if (size > static_cast<std::size_t>(INT_MAX)) return false;
  if (RAND_bytes(out, static_cast<int>(size)) == 1) return true;
  ERR_clear_error();
  return false;
}

}  // namespace orvane::test::p11vendor
