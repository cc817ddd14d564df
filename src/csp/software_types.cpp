/*
 * Maps provider type numbers to key algorithms and display names, key algorithms to their
 * container-file names and back, key algorithms to signature OIDs, and hash algorithm identifiers
 * to key algorithms. Each kProvCryptoPro* type and the kProvVipnet* type of the same key size map
 * to the same Algorithm. PROV_RSA_FULL and unknown types get no algorithm, but PROV_RSA_FULL does
 * have a display name.
 */
#include "csp/software_types.h"

#include "crypto/gost.h"
#include "csp/provider.h"

namespace orvane::csp::software {

// True only for the three kProvCryptoPro* types; the kProvVipnet* types and PROV_RSA_FULL give
// false.
bool IsCryptoProType(std::uint32_t t) {
  return t == kProvCryptoPro2001 || t == kProvCryptoPro2012_256 || t == kProvCryptoPro2012_512;
}

// For example, kProvVipnet2012_256 and kProvCryptoPro2012_256 both give Gost2012_256, while
// PROV_RSA_FULL gives none.
std::optional<Algorithm> AlgorithmForType(std::uint32_t t) {
  switch (t) {
    case kProvCryptoPro2001:
    case kProvVipnet2001:
      return Algorithm::Gost2001;
    case kProvCryptoPro2012_256:
    case kProvVipnet2012_256:
      return Algorithm::Gost2012_256;
    case kProvCryptoPro2012_512:
    case kProvVipnet2012_512:
      return Algorithm::Gost2012_512;
    default:
      return std::nullopt;
  }
}

// AlgorithmFromName accepts exactly these three strings, so a change here must be mirrored there
// or the round trip through container files breaks.
const char* AlgorithmName(Algorithm a) {
  switch (a) {
    case Algorithm::Gost2001:
      return "gost2001";
    case Algorithm::Gost2012_256:
      return "gost2012-256";
    case Algorithm::Gost2012_512:
      return "gost2012-512";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// The comparison is exact and case-sensitive; for example, "GOST2001" gives none.
std::optional<Algorithm> AlgorithmFromName(const std::string& s) {
  if (s == "gost2001") return Algorithm::Gost2001;
  if (s == "gost2012-256") return Algorithm::Gost2012_256;
  if (s == "gost2012-512") return Algorithm::Gost2012_512;
  return std::nullopt;
}

// Relies on crypto::SignatureOidFor having an entry for each of the three constants, since its
// optional result is dereferenced without a check.
std::string SignatureOidFor(Algorithm a) {
  switch (a) {
    case Algorithm::Gost2001:
      return *crypto::SignatureOidFor(crypto::kGost2001);
    case Algorithm::Gost2012_256:
      return *crypto::SignatureOidFor(crypto::kGost2012_256);
    case Algorithm::Gost2012_512:
      return *crypto::SignatureOidFor(crypto::kGost2012_512);
  }
  return "";
}

// Each of the three hash identifiers maps to the key algorithm of the matching size. Any other
// identifier, including a non-GOST hash, gives none.
std::optional<Algorithm> AlgorithmForHash(std::uint32_t alg) {
  switch (alg) {
    case CALG_GR3411:
      return Algorithm::Gost2001;
    case CALG_GR3411_2012_256:
      return Algorithm::Gost2012_256;
    case CALG_GR3411_2012_512:
      return Algorithm::Gost2012_512;
    default:
      return std::nullopt;
  }
}

// Unknown types get an empty name, which the header defines as a type the software providers do
// not have.
std::u16string NameForType(std::uint32_t t) {
  switch (t) {
    case kProvCryptoPro2001:
      return u"Orvane Software GOST R 34.10-2001 Provider (CryptoPro-type, for development and tests)";
    case kProvCryptoPro2012_256:
      return u"Orvane Software GOST R 34.10-2012 256 Provider (CryptoPro-type, for development and tests)";
    case kProvCryptoPro2012_512:
      return u"Orvane Software GOST R 34.10-2012 512 Provider (CryptoPro-type, for development and tests)";
    case kProvVipnet2001:
      return u"Orvane Software GOST R 34.10-2001 Provider (ViPNet-type, for development and tests)";
    case kProvVipnet2012_256:
      return u"Orvane Software GOST R 34.10-2012 256 Provider (ViPNet-type, for development and tests)";
    case kProvVipnet2012_512:
      return u"Orvane Software GOST R 34.10-2012 512 Provider (ViPNet-type, for development and tests)";
    case PROV_RSA_FULL:
      return u"Orvane Software Random Source (random bytes only, for development and tests)";
    default:
      return u"";
  }
}

}  // namespace orvane::csp::software
