// GOST keys held by a token: the parameter sets a module is asked for (always by OID: tools
// disagree on the letters), the SubjectPublicKeyInfo rebuilt from the public value a module
// returns, and the signature a module returns turned into the layout a certificate or a
// PKCS#10 request carries in its BIT STRING.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/gost.h"
#include "csp/gost_engine.h"
#include "types/types.h"

namespace orvane::token {

using orvane::Bytes;
using Algorithm = csp::gost::Algorithm;

// The generation number of the request and certificate layer (0, 1, 2).
crypto::GostGeneration GenerationOf(Algorithm algorithm);

// Parameter sets asked for at key generation, most wanted first: CryptoPro A then the
// tc26 set for 2001 and 2012-256 keys (CryptoPro A is what every module and CA knows), tc26
// 512 A for 2012-512 keys.
std::vector<std::string> KeyParamSets(Algorithm algorithm);
// The hash parameter that goes with a key (GOST R 34.11-94 CryptoPro, Streebog 256 / 512).
std::string HashParamFor(Algorithm algorithm);
// The public-key algorithm OID of the SubjectPublicKeyInfo.
std::string KeyAlgorithmOid(Algorithm algorithm);

// An OID as a whole DER TLV (what CKA_GOSTR3410_PARAMS holds), and back; none when malformed.
std::optional<Bytes> OidTlv(const std::string& dotted);
std::optional<std::string> OidOfTlv(std::span<const std::uint8_t> tlv);

// The public value of a key (X and Y, little-endian each: 64 bytes, 128 for 2012-512) from
// what a module gives as CKA_VALUE: the bare value, or the OCTET STRING around it that some
// modules return (04 40 ‖ value, 04 81 80 ‖ value). None for anything else.
std::optional<Bytes> PublicValueFrom(std::span<const std::uint8_t> raw, Algorithm algorithm);

// The standard GOST SubjectPublicKeyInfo of a public value on a parameter set, with the
// hash parameter written as OpenSSL's gost engine writes it (left out for the tc26 256-bit
// sets and the 512-bit set C). None when the parameter set is not one of the algorithm's.
std::optional<Bytes> BuildSpki(Algorithm algorithm, const std::string& paramSetOid,
                               std::span<const std::uint8_t> value);

// The public value inside a SubjectPublicKeyInfo (the OCTET STRING in its BIT STRING).
std::optional<Bytes> PublicValueOfSpki(std::span<const std::uint8_t> spki);
// The SubjectPublicKeyInfo of a DER certificate.
std::optional<Bytes> SpkiOfCertificate(std::span<const std::uint8_t> certificate);

// The digest of data with the hash of the algorithm, as OpenSSL computes it; none without the
// gost engine.
std::optional<Bytes> Digest(Algorithm algorithm, std::span<const std::uint8_t> data);

// A module's signature of a digest in the X.509 layout: the bytes as given when they verify
// with the public key, else with the two halves swapped, else reversed. None when no layout
// verifies, so a broken signature never leaves the program.
std::optional<Bytes> X509Signature(std::span<const std::uint8_t> spki, std::span<const std::uint8_t> digest,
                                   std::span<const std::uint8_t> moduleSignature);

}  // namespace orvane::token
