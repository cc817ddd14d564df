// Checks of GOST R 34.10 signatures with OpenSSL and the gost engine (loaded through
// csp::gost::EnsureEngine) for the virtual Rutoken ECP's tests.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "crypto/ossl.h"

namespace orvane::test {

// A public key given as X || Y (64 bytes, little-endian each) inside the standard
// SubjectPublicKeyInfo of a GOST R 34.10-2001 key on CryptoPro set 1.2.643.2.2.35.<set>.
inline ossl::PkeyPtr GostPublicKey(const std::vector<std::uint8_t>& point, std::uint8_t set) {
  std::vector<std::uint8_t> der = {0x30, 0x63, 0x30, 0x1c, 0x06, 0x06, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x13, 0x30,
                                   0x12, 0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, set,  0x06, 0x07, 0x2a,
                                   0x85, 0x03, 0x02, 0x02, 0x1e, 0x01, 0x03, 0x43, 0x00, 0x04, 0x40};
  der.insert(der.end(), point.begin(), point.end());
  const unsigned char* p = der.data();
  ossl::PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return key;
}

// Whether the signature (s || r, big-endian) verifies over the digest.
inline bool GostVerifies(EVP_PKEY* key, const std::vector<std::uint8_t>& signature,
                         const std::vector<std::uint8_t>& digest) {
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace orvane::test
