// An object of the vendor test module: its attributes as the application set them or the
// module derived them, and for a private key the key material, which is never an attribute
// of its own (CKA_VALUE of an extractable, non-sensitive key is derived from it).
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "platform/cryptoki.h"

namespace orvane::test::p11vendor {

using namespace orvane::platform::cryptoki;
using Bytes = std::vector<unsigned char>;

struct Object {
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
  Bytes privateKey;                             // PKCS#8 of a private key, else empty
  CK_SESSION_HANDLE owner = CK_INVALID_HANDLE;  // the session of a session object

  bool Flag(CK_ATTRIBUTE_TYPE type, bool fallback) const {
    const auto it = attributes.find(type);
    if (it == attributes.end() || it->second.size() != sizeof(CK_BBOOL)) return fallback;
    return it->second[0] != CK_FALSE;
  }
  std::optional<CK_ULONG> Number(CK_ATTRIBUTE_TYPE type) const {
    const auto it = attributes.find(type);
    if (it == attributes.end() || it->second.size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG value = 0;
    std::copy(it->second.begin(), it->second.end(), reinterpret_cast<unsigned char*>(&value));
    return value;
  }
  bool OnToken() const { return Flag(CKA_TOKEN, false); }
  bool Private() const { return Flag(CKA_PRIVATE, false); }
};

inline Bytes FlagBytes(bool value) {
  return Bytes{value ? CK_TRUE : CK_FALSE};
}

inline Bytes NumberBytes(CK_ULONG value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  return Bytes(p, p + sizeof value);
}

}  // namespace orvane::test::p11vendor
