// The key containers a token holds, as the user sees and manages them: every GOST key object
// grouped by its CKA_ID into containers (a pair, or a half-made one: a private key without its
// public key, or the reverse), with the certificate kept beside the key (a certificate
// object, or the data object this program writes where the module would hide one). Listing
// and removing need the user logged in (private keys are private objects); removing takes
// exactly the containers named, never more.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "token/token_session.h"
#include "types/result.h"

namespace orvane::token {

struct TokenContainer {
  std::u16string name;  // the keys' label (the container's name)
  Bytes id;             // CKA_ID shared by the container's objects
  bool hasPrivateKey = false;
  bool hasPublicKey = false;
  bool is512 = false;
  std::optional<Bytes> certificate;  // DER, when one is kept on the card for the key
  std::vector<ck::CK_OBJECT_HANDLE> objects;

  bool HalfMade() const { return hasPrivateKey != hasPublicKey; }
};

// Every container on the token, in the order the module lists the keys.
Result<std::vector<TokenContainer>, ck::CK_RV> ListContainers(TokenSession& session);

// Removes every object of the container (certificate and data objects first, then the public
// key, then the private key). Stops at the first failure.
ck::CK_RV RemoveContainer(TokenSession& session, const TokenContainer& container);

// The data object application under which a certificate is kept where the module would hide
// a certificate object (its value carries the terminating NUL that OpenSC expects).
inline constexpr char kCertificateApplication[] = "orvane certificate";
// Whether an object's CKA_APPLICATION value names it (trailing NULs aside).
bool IsCertificateApplication(std::span<const std::uint8_t> value);

// The certificates kept as data objects of that application on the token.
struct KeptCertificate {
  ck::CK_OBJECT_HANDLE object = 0;
  std::u16string label;
  Bytes value;
};
std::vector<KeptCertificate> KeptCertificates(TokenSession& session);

}  // namespace orvane::token
