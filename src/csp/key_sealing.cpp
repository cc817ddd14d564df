// Key derivation and sealing (container_store.h): the master key derived from the carrier PIN,
// its verifier, and the private keys sealed under it with AES-256-GCM, bound to what the
// container stores about the key in clear.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <sstream>

#include "crypto/ossl.h"
#include "csp/container_store.h"
#include "text/text.h"

namespace orvane::csp::store {
namespace {

// Limits on stored scrypt parameters.
constexpr std::uint64_t kMaxScryptN = 1u << 20;
constexpr std::uint32_t kMaxScryptR = 32;
constexpr std::uint32_t kMaxScryptP = 16;
// The memory test in ScryptParametersValid uses 128 × r × (n + p + 2). With r = 8 and p = 1, n =
// 2^18 needs 268,438,528 bytes and passes; n = 2^19 needs 536,873,984, just over 512 MiB
// (536,870,912), and is refused.
constexpr std::uint64_t kMaxScryptMemory = 512ull << 20;

// Everything about the key that is stored in clear is bound to the sealed key as associated
// data, so that editing the file (the exportable flag, the public key) breaks the unsealing.
std::string AssociatedData(const ContainerRecord& r) {
  std::ostringstream out;
  out << "orvane-sealed-key 1\n"
      << text::ToUtf8(r.reader) << "\n"
      << text::ToUtf8(r.name) << "\n"
      << r.keySpec << "\n"
      << r.algorithm << "\n"
      << (r.exportable ? 1 : 0) << "\n"
      << text::Base64Encode(r.publicKey.data(), r.publicKey.size()) << "\n";
  return out.str();
}

Bytes SealingKey(const Bytes& master, const Bytes& salt) {
  static const char label[] = "orvane-container-key";
  Bytes input(label, label + sizeof label - 1);
  input.insert(input.end(), salt.begin(), salt.end());
  Bytes key(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), master.data(), static_cast<int>(master.size()), input.data(), input.size(), key.data(), &len);
  key.resize(len);
  return key;
}

}  // namespace

bool ScryptParametersValid(std::uint64_t n, std::uint32_t r, std::uint32_t p) {
  // n >= 2 is tested first, so n = 0 never reaches n - 1. (n & (n - 1)) == 0 then holds only for
  // powers of two.
  return n >= 2 && n <= kMaxScryptN && (n & (n - 1)) == 0 && r >= 1 && r <= kMaxScryptR && p >= 1 && p <= kMaxScryptP &&
         128ull * r * (n + p + 2) <= kMaxScryptMemory;
}

Bytes DeriveMaster(const std::string& pin, const CarrierRecord& carrier) {
  // 32 bytes, the size of the AES-256 key that SealingKey later derives from it.
  Bytes master(32);
  int ok = 0;
  if (carrier.kdf == PinKdf::Pbkdf2) {
    // The count is passed as int, so 0 and anything above INT_MAX are refused rather than cast.
    if (carrier.iterations == 0 || carrier.iterations > 0x7FFFFFFFu) return {};
    ok = PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), carrier.pinSalt.data(),
                           static_cast<int>(carrier.pinSalt.size()), static_cast<int>(carrier.iterations), EVP_sha256(),
                           static_cast<int>(master.size()), master.data());
  } else {
    if (!ScryptParametersValid(carrier.scryptN, carrier.scryptR, carrier.scryptP)) return {};
    // OpenSSL refuses parameters needing more than maxmem; allow what these need and a margin.
    const std::uint64_t maxmem = 128ull * carrier.scryptR * (carrier.scryptN + carrier.scryptP + 2) + (1u << 20);
    ok = EVP_PBE_scrypt(pin.data(), pin.size(), carrier.pinSalt.data(), carrier.pinSalt.size(), carrier.scryptN,
                        carrier.scryptR, carrier.scryptP, maxmem, master.data(), master.size());
  }
  // Both KDFs return 1 on success. Callers detect any failure by the empty result.
  if (ok != 1) {
    ERR_clear_error();
    return {};
  }
  return master;
}

Bytes Verifier(const Bytes& master) {
  // Its label differs from SealingKey's, so the verifier stored in clear and the sealing keys come
  // from the same master by separate derivations.
  static const char label[] = "orvane-pin-verifier";
  Bytes out(32);
  ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), label, sizeof label - 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), master.data(), master.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) {
    return {};
  }
  return out;
}

bool Seal(const Bytes& master, ContainerRecord& record, const Bytes& plain) {
  // Each call draws a new salt, and so a new sealing key, and a new nonce. RandomBytes gives an
  // empty vector on failure, which the size check below catches.
  record.keySalt = RandomBytes(16);
  record.nonce = RandomBytes(12);
  if (record.keySalt.size() != 16 || record.nonce.size() != 12) return false;
  Bytes key = SealingKey(master, record.keySalt);
  // The associated data covers reader, name, keySpec, algorithm, exportable and publicKey. These
  // fields must be final before sealing, because any later change makes Unseal fail.
  const std::string aad = AssociatedData(record);
  ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // GCM produces ciphertext as long as the plaintext, plus 16 bytes for the tag appended after it.
  Bytes out(plain.size() + 16);
  int len = 0;
  int total = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), record.nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1;
  if (ok) {
    total = len;
    ok = EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) == 1;
    total += len;
  }
  // Because of the && short-circuit, the tag is requested only when every earlier step succeeded,
  // so a null context is never passed here.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total) == 1;
  // The sealing key is wiped on both the success and the failure path.
  Wipe(key);
  if (!ok) {
    ERR_clear_error();
    return false;
  }
  out.resize(static_cast<std::size_t>(total) + 16);
  record.sealed = std::move(out);
  return true;
}

std::optional<Bytes> Unseal(const Bytes& master, const ContainerRecord& record) {
  // At least one ciphertext byte must precede the 16-byte tag.
  if (record.sealed.size() <= 16 || record.nonce.size() != 12) return std::nullopt;
  Bytes key = SealingKey(master, record.keySalt);
  const std::string aad = AssociatedData(record);
  const std::size_t n = record.sealed.size() - 16;
  Bytes tag(record.sealed.end() - 16, record.sealed.end());
  ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(n + 16);
  int len = 0;
  int total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), record.nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &len, record.sealed.data(), static_cast<int>(n)) == 1;
  if (ok) {
    total = len;
    // The tag must be set before EVP_DecryptFinal_ex, which checks it. A wrong master (wrong PIN),
    // an edited clear field or changed ciphertext fails here.
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) == 1;
    total += len;
  }
  Wipe(key);
  if (!ok) {
    // On failure the buffer may hold decrypted but unauthenticated bytes, so it is wiped before
    // returning.
    Wipe(out);
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(total));
  return out;
}

Bytes RandomBytes(std::size_t n) {
  Bytes out(n);
  // On failure the result is empty instead of n bytes, and callers check its size.
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    ERR_clear_error();
    return {};
  }
  return out;
}

namespace {

// Grown to its capacity (which never reallocates), the container's whole buffer is its own
// to overwrite; OPENSSL_cleanse is not removed by the compiler as a dead store would be.
template <class Container>
void WipeBuffer(Container& buffer) {
  // Growing to the capacity does not reallocate, so the overwrite covers every byte the buffer
  // owns, including bytes left beyond the current size.
  buffer.resize(buffer.capacity());
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(buffer[0]));
  // clear() keeps the capacity, so the zeroed storage stays with the container.
  buffer.clear();
}

}  // namespace

void Wipe(Bytes& bytes) {
  WipeBuffer(bytes);
}

void Wipe(std::string& text) {
  WipeBuffer(text);
}

void Wipe(std::u16string& text) {
  WipeBuffer(text);
}

}  // namespace orvane::csp::store
