// The software providers' types and what follows from them: each type's name and key
// algorithm, the algorithms' names in the container files and their signature OIDs, and the
// hash algorithm identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "csp/gost_engine.h"

namespace orvane::csp::software {

using gost::Algorithm;

bool IsCryptoProType(std::uint32_t type);
// The key algorithm of a provider type; none for the random source and unknown types.
std::optional<Algorithm> AlgorithmForType(std::uint32_t type);
// The algorithm's name in a container file, and back.
const char* AlgorithmName(Algorithm a);
std::optional<Algorithm> AlgorithmFromName(const std::string& name);
// Signature algorithm OID of a key algorithm (the one table in crypto/gost.h).
std::string SignatureOidFor(Algorithm a);
// The key algorithm a hash algorithm identifier goes with.
std::optional<Algorithm> AlgorithmForHash(std::uint32_t hashAlg);
// The provider's name; empty for a type the software providers do not have.
std::u16string NameForType(std::uint32_t type);

}  // namespace orvane::csp::software
