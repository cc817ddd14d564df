/*
 * Carries out what a software context does with its container: it checks that the container and
 * its carrier are there, asks for and checks the carrier PIN, and generates, stores, unseals and
 * exports the container's single key pair. It also answers provider and key parameters and hashes,
 * signs and makes random bytes through OpenSSL. Public methods report through Fail and Ok, so the
 * thread's last error matches their result. An accepted PIN yields a master key that stays in the
 * context, and the private key is unsealed with it once and then kept. Container files are written
 * through the environment's store, and a pending container's file is written only together with
 * its key.
 */
#include "csp/software_context.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "csp/storage_fault.h"
#include "text/text.h"

namespace orvane::csp::software {
namespace {

// Little-endian, matching GetProvParamWord: 0x0201 gives 01 02 00 00.
Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes Narrow(const std::u16string& s) {
  if (s.empty()) return {};
  const auto n = text::WideToCp1251(s);
  // When the Cp1251 conversion gives nothing, the result is empty, the same as for an empty
  // string.
  return n ? Bytes(n->begin(), n->end()) : Bytes();
}

// The parameters that describe the context's container: without one, NTE_BAD_KEYSET.
bool AboutContainer(std::uint32_t param) {
  return param == PP_CONTAINER || param == kPPKeyPlace || param == PP_SMARTCARD_READER || param == PP_UNIQUE_CONTAINER;
}

}  // namespace

bool SoftwareContext::RequireContainer() {
  // Runs on every use, not only at acquisition, and queries the reader list anew, so a carrier
  // taken out later gives SCARD_W_REMOVED_CARD.
  if (!record_) return Fail(NTE_BAD_KEYSET);
  if (!provider_->Env().ReaderPresent(record_->reader)) return Fail(SCARD_W_REMOVED_CARD);
  return true;
}

bool SoftwareContext::RequireKey(std::uint32_t keySpec) {
  if (!RequireContainer()) return false;
  // A container holds one key pair, so asking for the other keySpec gives NTE_NO_KEY.
  if (!record_->hasKey || record_->keySpec != keySpec) return Fail(NTE_NO_KEY);
  return true;
}

bool SoftwareContext::Authenticate(int attempts) {
  // Once a PIN has been accepted the master key is kept, so later operations on this context do
  // not prompt again.
  if (!master_.empty()) return Ok();
  return CheckPin(attempts);
}

bool SoftwareContext::StorageFailed(int err) {
  SetLastErrorDetail(StorageFaultText(provider_->Env().store.CarrierDir(record_->reader), err));
  return Fail(kErrorStorage);
}

bool SoftwareContext::CarrierUnusable(const store::ContainerStore::CarrierRead& read) {
  SetLastErrorDetail(DamagedCarrierText(provider_->Env().store.CarrierFile(record_->reader), read.err));
  return Fail(kErrorStorage);
}

bool SoftwareContext::Store(const store::ContainerRecord& updated) {
  const auto& store = provider_->Env().store;
  int err = 0;
  // An existing container's file is replaced. On failure the storage error and its text are set.
  if (!pending_) return store.SaveContainer(updated, &err) || StorageFailed(err);
  // A new container's file is written once, with its key: never a container without one.
  bool existed = false;
  // A container created meanwhile by another context gives NTE_EXISTS; any other failure is a
  // storage error.
  if (!store.CreateContainer(updated, existed, &err)) return existed ? Fail(NTE_EXISTS) : StorageFailed(err);
  pending_ = false;
  return true;
}

PinRequest SoftwareContext::PinRequestFor(bool newCarrier) const {
  PinRequest request;
  request.readerName = record_->reader;
  request.containerName = record_->name;
  // The attempt shown is 1-based and capped. Were kPinAttempts 3, wrongPins_ 0 would show 1 and
  // wrongPins_ 5 would show 3.
  request.attempt = std::min(wrongPins_, kPinAttempts - 1) + 1;
  request.newCarrier = newCarrier;
  return request;
}

SoftwareContext::PinCheck SoftwareContext::SetFirstPin(std::optional<store::CarrierRecord>& carrier) {
  const auto& store = provider_->Env().store;
  // A fresh carrier record uses scrypt with a 16-byte random salt and the provider's cost. An
  // empty salt skips derivation and ends as NTE_FAIL.
  store::CarrierRecord fresh;
  fresh.kdf = store::PinKdf::Scrypt;
  fresh.pinSalt = store::RandomBytes(16);
  fresh.scryptN = provider_->Cost().n;
  fresh.scryptR = provider_->Cost().r;
  fresh.scryptP = provider_->Cost().p;
  Bytes master = fresh.pinSalt.empty() ? Bytes() : store::DeriveMaster(pin_, fresh);
  // The PIN is wiped whether or not derivation succeeded, before any early return.
  store::Wipe(pin_);
  if (master.empty()) return Failed(NTE_FAIL);
  // The carrier keeps this verifier of the master key, which VerifyPin later compares against.
  fresh.verifier = store::Verifier(master);
  bool existed = false;
  int err = 0;
  if (store.CreateCarrier(record_->reader, fresh, existed, &err)) {
    master_ = std::move(master);
    return PinCheck::Accepted;
  }
  store::Wipe(master);
  // existed tells a carrier made first by someone else apart from a failed write.
  if (!existed) {
    StorageFailed(err);
    return PinCheck::Failed;
  }
  const auto read = store.ReadCarrier(record_->reader);  // made meanwhile by another context
  if (!read.record) {
    CarrierUnusable(read);
    return PinCheck::Failed;
  }
  // The PIN just entered was checked against no record. The caller asks again without counting
  // this one and checks the next PIN against this record.
  carrier = read.record;
  return PinCheck::AskAgain;
}

SoftwareContext::PinCheck SoftwareContext::VerifyPin(const store::CarrierRecord& carrier) {
  const auto& store = provider_->Env().store;
  // From reading the count to writing it back the carrier's lock is held: parallel checks
  // in other processes wait, each sees the others' wrong PINs, and none is ever lost.
  const auto lock = store.LockWrongPins(record_->reader);
  const int wrongBefore = store.LoadWrongPins(record_->reader, kPinTriesBeforeBlock);
  // A blocked carrier is refused before any derivation, so no further guesses get checked. The PIN
  // is still wiped.
  if (wrongBefore >= kPinTriesBeforeBlock) {
    store::Wipe(pin_);
    return Failed(SCARD_W_CHV_BLOCKED);
  }
  Bytes master = store::DeriveMaster(pin_, carrier);
  store::Wipe(pin_);
  if (master.empty()) return Failed(NTE_FAIL);
  const Bytes verifier = store::Verifier(master);
  // The comparison runs in constant time and only after the lengths match.
  if (verifier.size() == carrier.verifier.size() &&
      CRYPTO_memcmp(verifier.data(), carrier.verifier.data(), verifier.size()) == 0) {
    master_ = std::move(master);
    wrongPins_ = 0;
    // The shared count is written only when it was non-zero, which spares a write on the common
    // path.
    if (wrongBefore > 0) store.SaveWrongPins(record_->reader, 0);
    return PinCheck::Accepted;
  }
  store::Wipe(master);
  ++wrongPins_;
  // The count written back is the locked value plus one, not this context's own count, so wrong
  // PINs from other processes add up. With kPinTriesBeforeBlock 3 and wrongBefore 2, this wrong
  // PIN saves 3 and blocks the carrier.
  store.SaveWrongPins(record_->reader, wrongBefore + 1);
  if (wrongBefore + 1 >= kPinTriesBeforeBlock) return Failed(SCARD_W_CHV_BLOCKED);
  return PinCheck::Wrong;
}

bool SoftwareContext::CheckPin(int attempts) {
  if (!RequireContainer()) return false;
  // A silent context may show no prompt.
  if ((flags_ & CRYPT_SILENT) != 0) return Fail(NTE_SILENT_CONTEXT);
  auto prompt = provider_->Env().pinPrompt;
  // Having no prompt configured is reported as the user cancelling.
  if (!prompt) return Fail(SCARD_W_CANCELLED_BY_USER);
  const auto read = provider_->Env().store.ReadCarrier(record_->reader);
  // A carrier whose record cannot be used is not taken for a new one: its keys are sealed
  // under the PIN that record checks.
  if (read.state == store::ContainerStore::CarrierRead::State::Damaged ||
      read.state == store::ContainerStore::CarrierRead::State::Unreadable) {
    return CarrierUnusable(read);
  }
  // A carrier with no record yet arrives as an empty optional, so AskPins sets its first PIN.
  return AskPins(*prompt, read.record, attempts);
}

bool SoftwareContext::AskPins(PinPrompt& prompt, std::optional<store::CarrierRecord> carrier, int attempts) {
  const auto& store = provider_->Env().store;
  // The context's own window, set through PP_CLIENT_HWND, takes precedence over the provider-wide
  // one.
  const WindowHandle owner = owner_ != nullptr ? owner_ : provider_->Owner();
  for (int i = 0; i < attempts; ++i) {
    // The count of wrong PINs is re-read before each one: other contexts and runs add to it.
    if (carrier && store.LoadWrongPins(record_->reader, kPinTriesBeforeBlock) >= kPinTriesBeforeBlock) {
      return Fail(SCARD_W_CHV_BLOCKED);
    }
    auto answer = prompt.AskPin(owner, PinRequestFor(!carrier.has_value()));
    // Given up after a wrong PIN, the wrong PIN is what ended it.
    if (!answer) return Fail(wrongPins_ > 0 ? SCARD_W_WRONG_CHV : SCARD_W_CANCELLED_BY_USER);
    pin_ = std::move(*answer);
    store::Wipe(*answer);
    if (pin_.empty()) {
      // Nothing entered is no guess: neither counted against the carrier nor announced as a
      // wrong PIN; it still uses up this call's prompts, so that a prompt that keeps answering
      // nothing ends.
      if (i + 1 == attempts) return Fail(SCARD_W_CANCELLED_BY_USER);
      continue;
    }
    // A carrier without a PIN yet takes the one given.
    const PinCheck check = carrier ? VerifyPin(*carrier) : SetFirstPin(carrier);
    if (check == PinCheck::Accepted) return Ok();
    if (check == PinCheck::Failed) return false;
    // An answer not checked against a PIN is asked again without counting it.
    if (check == PinCheck::AskAgain) --i;
  }
  // Every prompt of this call went to a wrong PIN.
  return Fail(SCARD_W_WRONG_CHV);
}

EVP_PKEY* SoftwareContext::PrivateKey() {
  // Kept after the first unseal for the context's lifetime.
  if (key_) return key_.get();
  if (!Authenticate(kPinAttempts)) return nullptr;
  auto plain = store::Unseal(master_, *record_);
  if (!plain) {
    // The carrier PIN was right but does not open this key (the container was sealed under
    // another PIN or altered).
    SetLastError(NTE_BAD_KEYSET);
    return nullptr;
  }
  const unsigned char* p = plain->data();
  ossl::Pkcs8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain->size())));
  // The decrypted DER is wiped right after parsing, whether or not the parse succeeded.
  store::Wipe(*plain);
  if (p8) key_.reset(EVP_PKCS82PKEY(p8.get()));
  // OpenSSL's error queue is cleared so that failures show only through the last error.
  ERR_clear_error();
  if (!key_) SetLastError(NTE_BAD_KEYSET);
  return key_.get();
}

bool SoftwareContext::GetProvParam(std::uint32_t param, Bytes& data, std::uint32_t flags) {
  // Container parameters on a context without a container fail here, before the switch reads
  // record_.
  if (AboutContainer(param) && !record_) return Fail(NTE_BAD_KEYSET);
  switch (param) {
    case PP_NAME:
      data = Narrow(provider_->Name());
      return Ok();
    case PP_VERSION:
      data = Word(provider_->Version());
      return Ok();
    case PP_PROVTYPE:
      data = Word(provider_->Type());
      return Ok();
    case kPPBuildInfo:
      // Answered only for types where IsCryptoProType holds.
      if (!IsCryptoProType(provider_->Type())) return Fail(NTE_BAD_TYPE);
      // Twenty bytes, all zero except the build number in the first four, little-endian.
      data.assign(20, 0);
      std::copy_n(Word(kSoftwareBuild).begin(), 4, data.begin());
      return Ok();
    case PP_CONTAINER:
      data = Narrow(record_->name);
      return Ok();
    case kPPProduct:
      data.assign(provider_->Env().product.begin(), provider_->Env().product.end());
      return Ok();
    case kPPKeyPlace: {
      const std::string place = "программный контейнер (ключ в файле, защищённом PIN-кодом)";
      data.assign(place.begin(), place.end());
      return Ok();
    }
    case PP_SMARTCARD_READER:
      data = Narrow(record_->reader);
      return Ok();
    case PP_UNIQUE_CONTAINER:
      data = Narrow(FullContainerPath(record_->reader, record_->name));
      return Ok();
    case PP_ENUMCONTAINERS:
      return NextContainer(data, flags);
    case kPPAuthInfo:
      // Needs the PIN; once it is accepted, the answer is always the word 0.
      if (!Authenticate(kPinAttempts)) return false;
      data = Word(0);
      return Ok();
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

bool SoftwareContext::NextContainer(Bytes& data, std::uint32_t flags) {
  // Providers of type PROV_RSA_FULL do not enumerate containers.
  if (provider_->Type() == PROV_RSA_FULL) return Fail(NTE_BAD_TYPE);
  // The list is built on the first call or on CRYPT_FIRST and then served from that snapshot.
  // Carriers or containers that appear later show up only after a CRYPT_FIRST restart, and
  // CRYPT_FQCN is read only while the list is built.
  if ((flags & CRYPT_FIRST) != 0 || !enumStarted_) {
    enumeration_.clear();
    enumPos_ = 0;
    enumStarted_ = true;
    for (const auto& reader : provider_->Env().PresentReaders()) {
      for (const auto& name : provider_->Env().store.ListContainers(reader)) {
        enumeration_.push_back((flags & CRYPT_FQCN) != 0 ? FullContainerPath(reader, name) : name);
      }
    }
  }
  // The position stays past the end, so every further call fails the same way until CRYPT_FIRST.
  if (enumPos_ >= enumeration_.size()) return Fail(kErrorNoMoreItems);
  data = Narrow(enumeration_[enumPos_++]);
  return Ok();
}

bool SoftwareContext::SetProvParam(std::uint32_t param, std::span<const std::uint8_t> data) {
  switch (param) {
    case PP_CLIENT_HWND: {
      WindowHandle owner = nullptr;
      // Data of any other size sets the window to null instead of failing.
      if (data.size() == sizeof owner) std::memcpy(&owner, data.data(), sizeof owner);
      owner_ = owner;
      return Ok();
    }
    case kPPAuthenticate:
      // One PIN entry per call; the caller decides whether to try again.
      if (!Authenticate(1)) return false;
      return Ok();
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

bool SoftwareContext::GenKey(std::uint32_t keySpec, std::uint32_t flags) {
  if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return Fail(NTE_BAD_ALGID);
  const auto algorithm = AlgorithmForType(provider_->Type());
  if (!algorithm) return Fail(NTE_BAD_ALGID);
  // The key size in bits sits in the high 16 bits, with 0 meaning the default. Flags 0x02000001
  // ask for 512 bits and CRYPT_EXPORTABLE.
  const std::uint32_t keyBits = flags >> 16;
  const std::uint32_t nominalBits = *algorithm == Algorithm::Gost2012_512 ? 512 : 256;
  // CRYPT_EXPORTABLE is the only low flag accepted, and a size is accepted only when it equals the
  // algorithm's: 512 for Gost2012_512, else 256.
  if ((flags & 0xFFFF & ~CRYPT_EXPORTABLE) != 0 || (keyBits != 0 && keyBits != nominalBits)) {
    return Fail(NTE_BAD_FLAGS);
  }
  // The checks that need no PIN come first, so a request that is refused anyway never prompts.
  if (!RequireContainer()) return false;
  if ((flags_ & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) return Fail(NTE_PERM);
  if (record_->hasKey) return Fail(NTE_EXISTS);  // a container holds one key pair; never overwritten
  if (!Authenticate(kPinAttempts)) return false;

  ossl::PkeyPtr key = gost::GenerateKey(*algorithm);
  if (!key) return Fail(NTE_FAIL);
  unsigned char* spki = nullptr;
  const int spkiLen = i2d_PUBKEY(key.get(), &spki);
  ossl::Pkcs8Ptr p8(EVP_PKEY2PKCS8(key.get()));
  unsigned char* priv = nullptr;
  const int privLen = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &priv) : -1;
  if (spkiLen <= 0 || privLen <= 0) {
    OPENSSL_free(spki);
    // The private DER is wiped before it is freed; a negative length is clamped to 0.
    if (priv != nullptr) OPENSSL_clear_free(priv, static_cast<std::size_t>(std::max(privLen, 0)));
    ERR_clear_error();
    return Fail(NTE_FAIL);
  }
  // Built on a copy, so record_ stays unchanged when sealing or storing fails.
  store::ContainerRecord updated = *record_;
  updated.hasKey = true;
  updated.keySpec = keySpec;
  updated.algorithm = AlgorithmName(*algorithm);
  updated.exportable = (flags & CRYPT_EXPORTABLE) != 0;
  updated.publicKey.assign(spki, spki + spkiLen);
  Bytes plain(priv, priv + privLen);
  OPENSSL_free(spki);
  OPENSSL_clear_free(priv, static_cast<std::size_t>(privLen));
  const bool sealed = store::Seal(master_, updated, plain);
  store::Wipe(plain);
  if (!RequireContainer()) return false;  // taken out while its PIN was asked for
  if (!sealed) return Fail(NTE_FAIL);
  if (!Store(updated)) return false;
  record_ = std::move(updated);
  // The generated key is kept, so signing right afterwards needs no unseal.
  key_ = std::move(key);
  return Ok();
}

bool SoftwareContext::HasUserKey(std::uint32_t keySpec) {
  // RequireKey already set its failure code; Ok only records success.
  return RequireKey(keySpec) && Ok();
}

bool SoftwareContext::ExportPublicKeyInfo(std::uint32_t keySpec, Bytes& spki) {
  if (!RequireKey(keySpec)) return false;
  spki = record_->publicKey;
  return Ok();
}

bool SoftwareContext::ExportPrivateKey(std::uint32_t keySpec, Bytes& pkcs8) {
  if (!RequireKey(keySpec)) return false;
  // A key that is not exportable is refused before any PIN prompt.
  if (!record_->exportable) return Fail(NTE_BAD_KEY_STATE);
  if (!Authenticate(kPinAttempts)) return false;
  auto plain = store::Unseal(master_, *record_);
  if (!plain) return Fail(NTE_BAD_KEYSET);
  pkcs8 = std::move(*plain);
  return Ok();
}

bool SoftwareContext::GetKeyParam(std::uint32_t keySpec, std::uint32_t param, Bytes& data) {
  if (!RequireKey(keySpec)) return false;
  switch (param) {
    case KP_CERTIFICATE:
      if (!record_->certificate) return Fail(0x8010002C);  // SCARD_E_NO_SUCH_CERTIFICATE
      data = *record_->certificate;
      return Ok();
    case KP_PERMISSIONS:
      // CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC, plus CRYPT_EXPORT.
      data = Word(0x3B | (record_->exportable ? CRYPT_EXPORT : 0));
      return Ok();
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

bool SoftwareContext::SetKeyParam(std::uint32_t keySpec, std::uint32_t param, std::span<const std::uint8_t> data) {
  if (!RequireKey(keySpec)) return false;
  if (param != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  if (data.empty()) return Fail(NTE_BAD_DATA);
  // Only a certificate of this container's key is stored beside it.
  const unsigned char* p = data.data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
  // The buffer must hold exactly one certificate, so bytes left after the DER are rejected.
  if (!cert || p != data.data() + data.size()) {
    ERR_clear_error();
    return Fail(NTE_BAD_DATA);
  }
  unsigned char* spki = nullptr;
  const int n = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &spki);
  // The certificate's public key DER must equal the stored one byte for byte.
  const bool same = n > 0 && static_cast<std::size_t>(n) == record_->publicKey.size() &&
                    std::equal(record_->publicKey.begin(), record_->publicKey.end(), spki);
  OPENSSL_free(spki);
  ERR_clear_error();
  if (!same) return Fail(NTE_BAD_DATA);
  if (!Authenticate(kPinAttempts)) return false;  // writing to the carrier needs its PIN
  // The carrier may have been taken out while its PIN was asked for: nothing is written to a
  // carrier that is not there.
  if (!RequireContainer()) return false;
  // record_ changes only after the store write has succeeded.
  store::ContainerRecord updated = *record_;
  updated.certificate = Bytes(data.begin(), data.end());
  if (!Store(updated)) return false;
  record_ = std::move(updated);
  return Ok();
}

bool SoftwareContext::SignCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> toBeSigned,
                                      const std::string& signatureOid, Bytes& signature) {
  if (!RequireKey(keySpec)) return false;
  const auto algorithm = AlgorithmFromName(record_->algorithm);
  if (!algorithm) return Fail(NTE_BAD_KEY);
  // The requested signature OID must be the one that belongs to the key's algorithm.
  if (signatureOid != SignatureOidFor(*algorithm)) return Fail(NTE_BAD_ALGID);
  EVP_PKEY* key = PrivateKey();
  if (key == nullptr) return false;
  ossl::MdCtxPtr md(EVP_MD_CTX_new());
  // The buffer is sized to the maximum; len receives the actual size, and out is shrunk to it.
  std::size_t len = gost::SignatureSize(*algorithm);
  Bytes out(len);
  const bool ok = md && EVP_DigestSignInit(md.get(), nullptr, gost::DigestFor(*algorithm), nullptr, key) == 1 &&
                  EVP_DigestSign(md.get(), out.data(), &len, toBeSigned.data(), toBeSigned.size()) == 1;
  ERR_clear_error();
  if (!ok) return Fail(NTE_FAIL);
  out.resize(len);
  signature = std::move(out);
  return Ok();
}

bool SoftwareContext::HashData(std::uint32_t hashAlg, std::span<const std::uint8_t> data, Bytes& hash) {
  const auto algorithm = AlgorithmForHash(hashAlg);
  if (!algorithm) return Fail(NTE_BAD_ALGID);
  const EVP_MD* md = gost::DigestFor(*algorithm);
  if (md == nullptr) return Fail(NTE_FAIL);
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
    ERR_clear_error();
    return Fail(NTE_FAIL);
  }
  out.resize(len);
  hash = std::move(out);
  return Ok();
}

bool SoftwareContext::SignHash(std::uint32_t keySpec, std::uint32_t hashAlg, std::span<const std::uint8_t> hash,
                               Bytes& signature) {
  const auto hashAlgorithm = AlgorithmForHash(hashAlg);
  if (!hashAlgorithm) return Fail(NTE_BAD_ALGID);
  // The hash length is checked before the key, so a wrong size gives NTE_BAD_HASH even without a
  // container.
  if (hash.size() != gost::HashSize(*hashAlgorithm)) return Fail(NTE_BAD_HASH);
  if (!RequireKey(keySpec)) return false;
  const auto algorithm = AlgorithmFromName(record_->algorithm);
  if (!algorithm) return Fail(NTE_BAD_KEY);
  if (*algorithm != *hashAlgorithm) return Fail(NTE_BAD_ALGID);  // hash and key generation go together
  EVP_PKEY* key = PrivateKey();
  if (key == nullptr) return false;
  // The given hash is signed as it is, without hashing it again.
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t len = gost::SignatureSize(*algorithm);
  Bytes out(len);
  const bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                  EVP_PKEY_sign(ctx.get(), out.data(), &len, hash.data(), hash.size()) == 1;
  ERR_clear_error();
  if (!ok) return Fail(NTE_FAIL);
  out.resize(len);
  // The platform provider returns the signature reversed relative to the X.509 layout.
  std::reverse(out.begin(), out.end());
  signature = std::move(out);
  return Ok();
}

bool SoftwareContext::GenRandom(std::span<std::uint8_t> out) {
  // An empty buffer succeeds without calling the generator.
  if (out.empty()) return Ok();
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    ERR_clear_error();
    return Fail(NTE_FAIL);
  }
  return Ok();
}

}  // namespace orvane::csp::software
