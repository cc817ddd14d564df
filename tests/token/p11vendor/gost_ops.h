// The GOST arithmetic of the vendor test module, done by OpenSSL's gost engine: key pairs,
// signatures over a given digest, Streebog digests, randomness. Keys travel as PKCS#8 bytes
// (the engine's PrivateKeyInfo), so the module itself holds no OpenSSL handle between calls.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct engine_st;

namespace orvane::test::p11vendor {

using Bytes = std::vector<unsigned char>;

// A functional reference to the gost engine; released with ENGINE_finish.
struct EngineFinish {
  void operator()(engine_st* engine) const;
};
using EnginePtr = std::unique_ptr<engine_st, EngineFinish>;

// Loads and initialises the gost engine and makes it the default for all its algorithms.
// Null when the engine is not installed.
EnginePtr LoadGostEngine();

struct KeyPair {
  Bytes privateKey;   // PKCS#8 PrivateKeyInfo as the engine writes it
  Bytes publicValue;  // the content of the OCTET STRING inside the SubjectPublicKeyInfo: X ‖ Y
  Bytes spki;         // the SubjectPublicKeyInfo (i2d_PUBKEY)
};

// A fresh GOST R 34.10-2012 key pair (256 or 512 bits) on the parameter set named by its
// dotted OID. Nothing on failure (unknown set, engine error).
std::optional<KeyPair> GenerateKeyPair(engine_st* engine, std::size_t bits, const std::string& paramSetOid);

// The engine's EVP_PKEY_sign over the digest bytes as given: 64 or 128 bytes.
std::optional<Bytes> SignDigest(const Bytes& privateKey, std::span<const unsigned char> digest);

// The private scalar, little-endian, 32 or 64 bytes (what CKA_VALUE of a GOST private key
// holds).
std::optional<Bytes> PrivateScalar(const Bytes& privateKey);

// A digest by OpenSSL name ("md_gost12_256", "md_gost12_512", "md_gost94").
std::optional<Bytes> Digest(const char* name, std::span<const unsigned char> data);

// The dotted text of a DER-encoded OBJECT IDENTIFIER that fills the whole input.
std::optional<std::string> OidText(std::span<const unsigned char> der);

bool RandomBytes(unsigned char* out, std::size_t size);

}  // namespace orvane::test::p11vendor
