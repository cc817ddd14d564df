// The messages between the program and the host process that runs a PKCS#11 module
// (pkcs11_remote.h, pkcs11_host.h). Both ends are the same build on the same machine, so
// numbers and Cryptoki records travel in their native layout. A message is a 4-byte length
// and that many bytes; a request starts with its entry's number, a reply with the return
// value. Buffers are wiped when they go: a login request carries the PIN.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/cryptoki.h"

namespace orvane::platform::wire {

// No request or reply of the calls the program makes comes near this; a larger length
// means a broken peer.
inline constexpr std::uint32_t kMaxMessage = 16u << 20;
// The hello message's entry number: the host's first message after loading the module.
inline constexpr std::uint8_t kHello = 0xFF;
// The finalise request: C_Finalize, then the host ends.
inline constexpr std::uint8_t kFinalize = 0xFE;

class Writer {
 public:
  ~Writer() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Writer() { bytes_.reserve(256); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U64(std::uint64_t v) { Raw(&v, sizeof v); }
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    // Grown by hand so that no reallocation leaves an unwiped copy of a secret behind.
    if (bytes_.size() + n > bytes_.capacity()) {
      std::vector<std::uint8_t> bigger;
      bigger.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + n));
      bigger.assign(bytes_.begin(), bytes_.end());
      OPENSSL_cleanse(bytes_.data(), bytes_.size());
      bytes_.swap(bigger);
    }
    bytes_.insert(bytes_.end(), b, b + n);
  }
  // A byte string with its length; `present` false sends "no buffer" (a null pointer).
  void Blob(const void* p, std::size_t n, bool present = true) {
    U8(present ? 1 : 0);
    U64(n);
    if (present && n > 0) Raw(p, n);
  }
  // A template with its values (C_CreateObject, C_FindObjectsInit, C_GenerateKeyPair).
  void Template(const cryptoki::CK_ATTRIBUTE* templ, cryptoki::CK_ULONG count) {
    U64(count);
    for (cryptoki::CK_ULONG i = 0; i < count; ++i) {
      U64(templ[i].type);
      Blob(templ[i].pValue, templ[i].ulValueLen, templ[i].pValue != nullptr);
    }
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  bool U8(std::uint8_t& v) { return Raw(&v, sizeof v); }
  bool U64(std::uint64_t& v) { return Raw(&v, sizeof v); }
  bool Ulong(cryptoki::CK_ULONG& v) {
    std::uint64_t x = 0;
    if (!U64(x)) return false;
    v = static_cast<cryptoki::CK_ULONG>(x);
    return true;
  }
  bool Raw(void* p, std::size_t n) {
    if (n > bytes_.size() - position_) return Broken();
    if (n > 0) std::memcpy(p, bytes_.data() + position_, n);
    position_ += n;
    return true;
  }
  // A blob: whether it was present, its length, and (when present) a view of its bytes.
  struct BlobView {
    bool present = false;
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;
  };
  bool Blob(BlobView& blob) {
    std::uint8_t present = 0;
    if (!U8(present) || !U64(blob.size) || present > 1) return Broken();
    blob.present = present == 1;
    blob.data = nullptr;
    if (!blob.present || blob.size == 0) return true;
    if (blob.size > bytes_.size() - position_) return Broken();
    blob.data = bytes_.data() + position_;
    position_ += blob.size;
    return true;
  }
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && position_ == bytes_.size(); }

 private:
  bool Broken() {
    ok_ = false;
    return false;
  }
  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// A template decoded from a request: the attributes point into `values`, which it owns.
struct DecodedTemplate {
  std::vector<cryptoki::CK_ATTRIBUTE> attributes;
  std::vector<std::vector<std::uint8_t>> values;
  DecodedTemplate() = default;
  DecodedTemplate(const DecodedTemplate&) = delete;
  DecodedTemplate& operator=(const DecodedTemplate&) = delete;
  ~DecodedTemplate() {
    for (auto& v : values) OPENSSL_cleanse(v.data(), v.size());
  }
  cryptoki::CK_ATTRIBUTE* Data() { return attributes.empty() ? nullptr : attributes.data(); }
  cryptoki::CK_ULONG Count() const { return static_cast<cryptoki::CK_ULONG>(attributes.size()); }
};

// At most this many attributes in one template: more is no template the program sends.
inline constexpr std::uint64_t kMaxAttributes = 256;

inline bool ReadTemplate(Reader& in, DecodedTemplate& out) {
  std::uint64_t count = 0;
  if (!in.U64(count) || count > kMaxAttributes) return false;
  out.values.resize(count);
  out.attributes.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t type = 0;
    Reader::BlobView blob;
    if (!in.U64(type) || !in.Blob(blob)) return false;
    out.values[i].assign(blob.data, blob.data + (blob.present ? blob.size : 0));
    out.attributes[i].type = static_cast<cryptoki::CK_ATTRIBUTE_TYPE>(type);
    out.attributes[i].pValue = blob.present ? static_cast<void*>(out.values[i].data()) : nullptr;
    out.attributes[i].ulValueLen = static_cast<cryptoki::CK_ULONG>(blob.size);
  }
  return true;
}

}  // namespace orvane::platform::wire

namespace orvane::platform::wire {

enum class IoStatus { Ok, Closed, TimedOut, Broken };

// One message written or read whole on a stream socket, waiting at most until `deadline`
// (milliseconds on the monotonic clock as std::chrono::steady_clock counts them; none: no
// limit). Reading wipes nothing; the caller owns the buffer.
IoStatus WriteMessage(int fd, const std::vector<std::uint8_t>& payload, std::optional<std::int64_t> deadlineMs);
IoStatus ReadMessage(int fd, std::vector<std::uint8_t>& payload, std::optional<std::int64_t> deadlineMs);
std::int64_t NowMs();

}  // namespace orvane::platform::wire
