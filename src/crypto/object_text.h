// Certificates and requests as users and servers hand them over: DER, PEM (Base64 between
// "-----BEGIN" and "-----END" lines) or bare Base64, told apart and decoded to DER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "types/types.h"

namespace orvane::crypto {

// Inputs larger than this are refused as undecodable (a request or certificate is a few KiB).
inline constexpr std::size_t kMaxObjectSize = 1 << 20;

// The DER of an object given as DER (one whole SEQUENCE, recognised first: a certificate's
// own text may hold a PEM header), PEM or bare Base64; other bytes are handed back as they
// are. None when a PEM frame or the Base64 does not decode.
std::optional<Bytes> DecodeObjectText(std::span<const std::uint8_t> input);

}  // namespace orvane::crypto
