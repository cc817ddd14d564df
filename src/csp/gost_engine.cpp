// GOST keys, digests and signature sizes over OpenSSL's gost engine (crypto/gost_engine.h).
#include "csp/gost_engine.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "crypto/gost_engine.h"

namespace orvane::csp::gost {
namespace {

// Maps each algorithm to the OpenSSL NID of its GOST R 34.10 key type; GenerateKey creates its key
// context from this NID.
int NidOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Gost2001:
      return NID_id_GostR3410_2001;
    case Algorithm::Gost2012_256:
      return NID_id_GostR3410_2012_256;
    case Algorithm::Gost2012_512:
      return NID_id_GostR3410_2012_512;
  }
  // Reached only for a value outside the three enumerators.
  return NID_undef;
}

}  // namespace

// Each function below that needs GOST names or NIDs calls this first, so none of them looks one up
// while crypto::GostEngine() is null.
bool EnsureEngine() {
  return crypto::GostEngine() != nullptr;
}

const EVP_MD* DigestFor(Algorithm algorithm) {
  if (!EnsureEngine()) return nullptr;
  switch (algorithm) {
    case Algorithm::Gost2001:
      return EVP_get_digestbyname("md_gost94");
    case Algorithm::Gost2012_256:
      return EVP_get_digestbyname("md_gost12_256");
    case Algorithm::Gost2012_512:
      return EVP_get_digestbyname("md_gost12_512");
  }
  return nullptr;
}

ossl::PkeyPtr GenerateKey(Algorithm algorithm) {
  if (!EnsureEngine()) return nullptr;
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NidOf(algorithm), crypto::GostEngine()));
  // A failure to create the context, start key generation or select parameter set A all give null.
  // The error queue is cleared so the failure does not surface in a later, unrelated OpenSSL call.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // The PkeyPtr owns the key that EVP_PKEY_keygen allocated.
  return ossl::PkeyPtr(raw);
}

bool AlgorithmOf(const EVP_PKEY* key, Algorithm& algorithm) {
  if (key == nullptr) return false;
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
      algorithm = Algorithm::Gost2001;
      return true;
    case NID_id_GostR3410_2012_256:
      algorithm = Algorithm::Gost2012_256;
      return true;
    case NID_id_GostR3410_2012_512:
      algorithm = Algorithm::Gost2012_512;
      return true;
    default:
      return false;
  }
}

// The signature is twice the hash size: 2 × 32 = 64 bytes for 2001 and 2012-256, 2 × 64 = 128 for
// 2012-512.
std::size_t SignatureSize(Algorithm algorithm) {
  return algorithm == Algorithm::Gost2012_512 ? 128 : 64;
}
std::size_t HashSize(Algorithm algorithm) {
  return algorithm == Algorithm::Gost2012_512 ? 64 : 32;
}

}  // namespace orvane::csp::gost
