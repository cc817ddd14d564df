#include "rutoken_ecp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>

#include "gost_keys.h"
#include "state_file.h"

namespace orvane::vtoken {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Status words.
constexpr std::uint16_t kSwOk = 0x9000;
constexpr std::uint16_t kSwMemoryFailure = 0x6581;
constexpr std::uint16_t kSwWrongLength = 0x6700;
constexpr std::uint16_t kSwChainingUnsupported = 0x6884;
constexpr std::uint16_t kSwIncompatibleFile = 0x6981;
constexpr std::uint16_t kSwSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kSwPinBlocked = 0x6983;
constexpr std::uint16_t kSwReferenceNotUsable = 0x6984;
constexpr std::uint16_t kSwConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kSwNoCurrentEf = 0x6986;
constexpr std::uint16_t kSwWrongData = 0x6A80;
constexpr std::uint16_t kSwFunctionUnsupported = 0x6A81;
constexpr std::uint16_t kSwFileNotFound = 0x6A82;
constexpr std::uint16_t kSwNoSpace = 0x6A84;
constexpr std::uint16_t kSwWrongP1P2 = 0x6A86;
constexpr std::uint16_t kSwReferenceNotFound = 0x6A88;
constexpr std::uint16_t kSwFileExists = 0x6A89;
constexpr std::uint16_t kSwWrongOffset = 0x6B00;
constexpr std::uint16_t kSwInsUnsupported = 0x6D00;
constexpr std::uint16_t kSwClaUnsupported = 0x6E00;
constexpr std::uint16_t kSwNoPreciseDiagnosis = 0x6F00;

Bytes Sw(std::uint16_t sw) {
  return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)};
}
Bytes WithSw(Bytes data, std::uint16_t sw = kSwOk) {
  data.push_back(static_cast<std::uint8_t>(sw >> 8));
  data.push_back(static_cast<std::uint8_t>(sw));
  return data;
}

void PutBE32(Bytes& b, std::size_t offset, std::uint32_t v) {
  if (b.size() < offset + 4) b.resize(offset + 4);
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint8_t Hi(std::size_t v) {
  return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t Lo(std::size_t v) {
  return static_cast<std::uint8_t>(v);
}

// A simple-TLV item; values here are shorter than 128 bytes.
void PutTlv(Bytes& out, std::uint8_t tag, std::span<const std::uint8_t> value) {
  out.push_back(tag);
  out.push_back(Lo(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

bool Is(std::span<const std::uint8_t> c, std::initializer_list<std::uint8_t> expected) {
  return c.size() == expected.size() && std::equal(expected.begin(), expected.end(), c.begin());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// File descriptor bytes (tag 82).
constexpr std::uint8_t kDescriptorEf = 0x01;  // a transparent working EF
constexpr std::uint8_t kDescriptorDf = 0x38;
constexpr std::uint8_t kDescriptorObject = 0x10;  // an internal object: PIN or key

// Object classes: the first byte of an object's proprietary attributes (tag 85).
constexpr std::uint8_t kClassPin = 0x01;
constexpr std::uint8_t kClassGostPrivate = 0x03;
constexpr std::uint8_t kClassGostPublic = 0x13;
constexpr std::uint8_t kClassRsaPrivate = 0x23;
constexpr std::uint8_t kClassRsaPublic = 0x33;

// Security attributes (tag 86): 15 bytes, an access-mode byte whose bit i says that byte
// 1 + i holds the condition of operation i. A condition is 00 (always), FF (never) or a
// mask of PIN references (bit 0: reference 1, bit 1: reference 2) of which one must be
// verified. An operation whose bit is clear is not allowed.
constexpr std::size_t kSecuritySize = 15;
enum Operation : int {
  kOpRead = 0,    // EF: READ BINARY; DF: create a DF or EF; PIN: reset its retry counter
  kOpUpdate = 1,  // EF: UPDATE BINARY, key material; DF: create an object; PIN: change it
  kOpUse = 2,     // key: sign, generate
  kOpDelete = 6,
};

constexpr std::uint16_t kMfId = 0x3F00;
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxContent = 1u << 20;  // bytes of all files together
constexpr std::size_t kMaxPin = 32;
constexpr std::size_t kGostScalar = 32;
constexpr std::size_t kGostPoint = 64;

struct Node {
  std::uint16_t fid = 0;
  std::uint8_t descriptor = kDescriptorEf;
  std::uint16_t size = 0;  // declared size (tag 80)
  Bytes prop;              // tag 85
  std::array<std::uint8_t, kSecuritySize> security{};
  Bytes data;  // EF content; PIN value; key material
  std::uint8_t triesLeft = 0;
  Node* parent = nullptr;  // not owning
  std::vector<std::unique_ptr<Node>> children;

  bool IsDf() const { return descriptor == kDescriptorDf; }
  bool IsObject() const { return descriptor == kDescriptorObject; }
  std::uint8_t ObjectClass() const { return IsObject() && !prop.empty() ? prop[0] : 0; }
  // A PIN's limit: the low half of its attempts byte (byte 3 of tag 85).
  std::uint8_t MaxTries() const {
    const std::uint8_t n = prop.size() > 3 ? (prop[3] & 0x0F) : 0;
    return n == 0 ? 10 : n;
  }
  Node* Child(std::uint16_t id) const {
    for (const auto& c : children) {
      if (c->fid == id) return c.get();
    }
    return nullptr;
  }
  int Depth() const {
    int d = 0;
    for (const Node* n = parent; n != nullptr; n = n->parent) ++d;
    return d;
  }
  bool Contains(const Node* other) const {
    for (const Node* n = other; n != nullptr; n = n->parent) {
      if (n == this) return true;
    }
    return false;
  }
};

// Clears the secrets (PINs, keys) a tree holds before it is released.
void WipeTree(Node& n) {
  OPENSSL_cleanse(n.data.data(), n.data.size());
  for (auto& c : n.children) WipeTree(*c);
}

std::size_t ContentSize(const Node& n) {
  std::size_t total = n.data.size();
  for (const auto& c : n.children) total += ContentSize(*c);
  return total;
}

// The card's memory a file takes: its header (identifier, descriptor, size, counter, security
// and proprietary attributes) and its content: the declared size of a working EF, the bytes a
// PIN or key object holds; a DF takes what its files take.
constexpr std::size_t kFileHeader = 8 + kSecuritySize;

std::size_t HeaderSpace(const Node& n) {
  return kFileHeader + n.prop.size();
}

std::size_t SpaceOf(const Node& n) {
  std::size_t total = HeaderSpace(n) + (n.descriptor == kDescriptorEf ? n.size : n.data.size());
  for (const auto& c : n.children) total += SpaceOf(*c);
  return total;
}

// A command APDU in the short form.
struct Apdu {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  bool hasLe = false;
  std::size_t le = 0;                      // 256 for an Le byte of 00
  std::span<const std::uint8_t> received;  // the command as it came, for the log
};

std::optional<Apdu> Parse(std::span<const std::uint8_t> c) {
  if (c.size() < 4) return std::nullopt;
  Apdu a{c[0], c[1], c[2], c[3], {}, false, 0, c};
  if (c.size() == 4) return a;
  if (c.size() == 5) {
    a.hasLe = true;
    a.le = c[4] == 0 ? 256 : c[4];
    return a;
  }
  const std::size_t lc = c[4];
  if (lc == 0 || c.size() < 5 + lc || c.size() > 6 + lc) return std::nullopt;
  a.data.assign(c.begin() + 5, c.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
  if (c.size() == 6 + lc) {
    a.hasLe = true;
    a.le = c[5 + lc] == 0 ? 256 : c[5 + lc];
  }
  return a;
}

// Simple-TLV items (one-byte tags and lengths) of a data field; false when malformed.
bool ForEachTlv(std::span<const std::uint8_t> data,
                const std::function<bool(std::uint8_t, std::span<const std::uint8_t>)>& item) {
  std::size_t i = 0;
  while (i < data.size()) {
    if (i + 2 > data.size()) return false;
    const std::uint8_t tag = data[i];
    const std::size_t length = data[i + 1];
    if (i + 2 + length > data.size()) return false;
    if (!item(tag, data.subspan(i + 2, length))) return false;
    i += 2 + length;
  }
  return true;
}

// The tags of a CREATE FILE's FCP template the card reads, each into its field of the new
// file; a required one must be there. Other tags are passed over.
struct FcpTag {
  std::uint8_t tag;
  bool required;
  bool (*read)(Node& n, std::span<const std::uint8_t> v);  // false: the value is malformed
};

constexpr FcpTag kFcpTags[] = {
    {0x80, false,  // size: one or two bytes
     [](Node& n, std::span<const std::uint8_t> v) {
       if (v.empty() || v.size() > 2) return false;
       n.size = static_cast<std::uint16_t>(v.size() == 2 ? v[0] << 8 | v[1] : v[0]);
       return true;
     }},
    {0x82, true,  // descriptor: its first byte
     [](Node& n, std::span<const std::uint8_t> v) {
       if (v.empty()) return false;
       n.descriptor = v[0];
       return true;
     }},
    {0x83, true,  // identifier
     [](Node& n, std::span<const std::uint8_t> v) {
       if (v.size() != 2) return false;
       n.fid = static_cast<std::uint16_t>(v[0] << 8 | v[1]);
       return true;
     }},
    {0x85, false,  // proprietary attributes
     [](Node& n, std::span<const std::uint8_t> v) {
       n.prop.assign(v.begin(), v.end());
       return true;
     }},
    {0x86, true,  // security attributes
     [](Node& n, std::span<const std::uint8_t> v) {
       if (v.size() != kSecuritySize) return false;
       std::copy(v.begin(), v.end(), n.security.begin());
       return true;
     }},
};

// The file an FCP template (62 or 6F, its length, then its items) describes; none when it is
// malformed or lacks a required tag.
std::unique_ptr<Node> ParseFcp(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || (data[0] != 0x62 && data[0] != 0x6F) || data[1] != data.size() - 2) return nullptr;
  auto n = std::make_unique<Node>();
  std::set<std::uint8_t> seen;
  const bool wellFormed = ForEachTlv(data.subspan(2), [&](std::uint8_t tag, std::span<const std::uint8_t> v) {
    const auto* known =
        std::find_if(std::begin(kFcpTags), std::end(kFcpTags), [&](const FcpTag& t) { return t.tag == tag; });
    if (known == std::end(kFcpTags)) return true;
    seen.insert(tag);
    return known->read(*n, v);
  });
  const bool complete = std::all_of(std::begin(kFcpTags), std::end(kFcpTags),
                                    [&](const FcpTag& t) { return !t.required || seen.count(t.tag) != 0; });
  if (!wellFormed || !complete) return nullptr;
  return n;
}

// A file the card can make: a DF, a working EF or an object with its attributes, under an
// identifier that is not reserved (FFFF, 3FFF).
bool Creatable(const Node& n) {
  if (n.descriptor != kDescriptorDf && n.descriptor != kDescriptorObject && n.descriptor != kDescriptorEf) return false;
  if (n.IsObject() && n.prop.empty()) return false;
  return n.fid != 0xFFFF && n.fid != 0x3FFF;
}

std::optional<gost::ParamSet> ParamSetOf(const Node& key) {
  // Byte 1 of the key's attributes: 0x10 + (n << 4) for CryptoPro set n = 1, 2, 3.
  if (key.prop.size() < 2) return std::nullopt;
  switch (key.prop[1]) {
    case 0x20:
      return gost::ParamSet::kCryptoProA;
    case 0x30:
      return gost::ParamSet::kCryptoProB;
    case 0x40:
      return gost::ParamSet::kCryptoProC;
    default:
      return std::nullopt;
  }
}

// --- the state file's layout ---
// "ORVRTECP", version 1, operational flag, MF flag, the MF's tree (each node: FID 2, descriptor
// 1, size 2, tries 1, security 15, attributes length 1 and bytes, data length 2 and bytes,
// number of children 2, the children), SHA-256 of everything before it.
constexpr std::uint8_t kMagic[8] = {'O', 'R', 'V', 'R', 'T', 'E', 'C', 'P'};
constexpr std::uint8_t kStateVersion = 1;
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kMaxNodes = 4096;

void Put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void PutNode(Bytes& out, const Node& n) {
  Put16(out, n.fid);
  out.push_back(n.descriptor);
  Put16(out, n.size);
  out.push_back(n.triesLeft);
  out.insert(out.end(), n.security.begin(), n.security.end());
  out.push_back(static_cast<std::uint8_t>(n.prop.size()));
  out.insert(out.end(), n.prop.begin(), n.prop.end());
  Put16(out, n.data.size());
  out.insert(out.end(), n.data.begin(), n.data.end());
  Put16(out, n.children.size());
  for (const auto& c : n.children) PutNode(out, *c);
}

Bytes Sha256(std::span<const std::uint8_t> data) {
  Bytes digest(kDigestSize);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) digest.assign(32, 0);
  return digest;
}

class StateReader {
 public:
  explicit StateReader(std::span<const std::uint8_t> in) : in_(in) {}
  bool Byte(std::uint8_t* v) {
    if (pos_ >= in_.size()) return false;
    *v = in_[pos_++];
    return true;
  }
  bool U16(std::uint16_t* v) {
    std::uint8_t hi = 0, lo = 0;
    if (!Byte(&hi) || !Byte(&lo)) return false;
    *v = static_cast<std::uint16_t>(hi << 8 | lo);
    return true;
  }
  bool Take(std::size_t n, Bytes* out) {
    if (in_.size() - pos_ < n) return false;
    out->assign(in_.begin() + static_cast<std::ptrdiff_t>(pos_), in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == in_.size(); }

  std::unique_ptr<Node> ReadNode(Node* parent, int depth, std::size_t* nodes) {
    if (depth > kMaxDepth || ++*nodes > kMaxNodes) return nullptr;
    auto n = std::make_unique<Node>();
    n->parent = parent;
    std::uint8_t propLength = 0;
    std::uint16_t dataLength = 0, childCount = 0;
    Bytes security;
    if (!U16(&n->fid) || !Byte(&n->descriptor) || !U16(&n->size) || !Byte(&n->triesLeft) ||
        !Take(kSecuritySize, &security) || !Byte(&propLength) || !Take(propLength, &n->prop) || !U16(&dataLength) ||
        !Take(dataLength, &n->data) || !U16(&childCount)) {
      return nullptr;
    }
    std::copy(security.begin(), security.end(), n->security.begin());
    if (!n->IsDf() && childCount != 0) return nullptr;
    if (n->IsDf() && !n->data.empty()) return nullptr;
    if (n->descriptor == kDescriptorEf && n->data.size() != n->size) return nullptr;
    if (!n->IsDf() && !n->IsObject() && n->descriptor != kDescriptorEf) return nullptr;
    for (std::uint16_t i = 0; i < childCount; ++i) {
      auto child = ReadNode(n.get(), depth + 1, nodes);
      if (!child || n->Child(child->fid) != nullptr) return nullptr;
      n->children.push_back(std::move(child));
    }
    return n;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

class RutokenEcpCard final : public VirtualCard {
 public:
  RutokenEcpCard(Bytes atr, const CardOptions& o) : atr_(std::move(atr)), o_(o), identification_(o) {}
  ~RutokenEcpCard() override {
    Wipe();
    ClearPending();
    ClearChain();
  }
  RutokenEcpCard(const RutokenEcpCard&) = delete;
  RutokenEcpCard& operator=(const RutokenEcpCard&) = delete;

  bool Open(std::string* error) {
    if (o_.statePath.empty()) return true;
    Bytes content;
    switch (ReadStateFile(o_.statePath, &content, error)) {
      case StateRead::kFailed:
        return false;
      case StateRead::kMissing:
        saved_ = Serialize();
        return WriteStateFile(o_.statePath, saved_, error);
      case StateRead::kRead:
        break;
    }
    if (!Restore(content)) {
      *error = o_.statePath + ": файл повреждён или не является состоянием Rutoken ECP";
      OPENSSL_cleanse(content.data(), content.size());
      return false;
    }
    saved_ = std::move(content);
    return true;
  }

  Bytes Atr() const override { return atr_; }

  void Reset() override {
    identification_.Reset();
    authenticated_ = 0;
    SelectMf();
    signKey_.reset();
    ClearChain();
    ClearPending();
  }

  Bytes Answer(std::span<const std::uint8_t> command) override {
    if (Is(command, {0x00, 0xCA, 0x01, 0x8A, 0x04})) {
      ClearPending();
      return FreeMemoryAnswer();
    }
    if (auto answer = identification_.Answer(command)) {
      ClearPending();
      return *answer;
    }
    changed_ = false;
    Bytes reply = Dispatch(command);
    if (changed_ && !o_.statePath.empty()) {
      Bytes state = Serialize();
      std::string error;
      if (!WriteStateFile(o_.statePath, state, &error)) {
        // The card keeps what the file holds: the change is undone and reported as a
        // memory failure.
        std::fprintf(stderr, "orvane-virtual-token: %s\n", error.c_str());
        OPENSSL_cleanse(state.data(), state.size());
        Restore(saved_);
        SelectMf();
        return Sw(kSwMemoryFailure);
      }
      OPENSSL_cleanse(saved_.data(), saved_.size());
      saved_ = std::move(state);
    }
    return Deliver(std::move(reply));
  }

 private:
  // --- dispatch ---
  Bytes Dispatch(std::span<const std::uint8_t> command) {
    auto parsed = Parse(command);
    if (!parsed) return Sw(kSwWrongLength);
    Apdu a = std::move(*parsed);
    if (a.ins != 0xC0) ClearPending();
    expectsData_ = a.hasLe;
    sentData_ = !a.data.empty();
    if ((a.cla & 0x6F) != 0) return Unknown(command, kSwClaUnsupported);
    if (!Chain(a)) return Sw(chainStatus_);
    const Handler handler = HandlerOf(a);
    if (handler == nullptr) return Unknown(command, kSwInsUnsupported);
    return (this->*handler)(a);
  }

  using Handler = Bytes (RutokenEcpCard::*)(const Apdu&);

  // The command's handler by its instruction byte, in the interindustry class (CLA 00) or the
  // proprietary one (CLA 80); a proprietary command only with the one P1 P2 it takes. None
  // for a command the card does not know.
  static Handler HandlerOf(const Apdu& a) {
    struct Route {
      std::uint8_t ins;
      bool proprietary;
      std::optional<std::uint16_t> p1p2;  // the only P1 P2 taken; any when none
      Handler handler;
    };
    static constexpr Route kRoutes[] = {
        {0xA4, false, std::nullopt, &RutokenEcpCard::Select},
        {0xB0, false, std::nullopt, &RutokenEcpCard::ReadBinary},
        {0xD6, false, std::nullopt, &RutokenEcpCard::UpdateBinary},
        {0xE0, false, std::nullopt, &RutokenEcpCard::CreateFile},
        {0xE4, false, std::nullopt, &RutokenEcpCard::DeleteFile},
        {0x20, false, std::nullopt, &RutokenEcpCard::Verify},
        {0x24, false, std::nullopt, &RutokenEcpCard::ChangeReferenceData},
        {0x2C, false, std::nullopt, &RutokenEcpCard::ResetRetryCounter},
        {0x22, false, std::nullopt, &RutokenEcpCard::ManageSecurityEnvironment},
        {0x46, false, std::nullopt, &RutokenEcpCard::GenerateKeyPair},
        {0x2A, false, std::nullopt, &RutokenEcpCard::PerformSecurityOperation},
        {0x84, false, std::nullopt, &RutokenEcpCard::GetChallenge},
        {0xC0, false, std::nullopt, &RutokenEcpCard::GetResponse},
        {0xCA, false, std::nullopt, &RutokenEcpCard::GetData},
        {0x40, true, 0x0000, &RutokenEcpCard::Logout},
        {0x8A, true, 0x0000, &RutokenEcpCard::Erase},
        {0x84, true, 0x4E19, &RutokenEcpCard::EndInitialisation},
    };
    const bool proprietary = (a.cla & 0x80) != 0;
    const auto p1p2 = static_cast<std::uint16_t>(a.p1 << 8 | a.p2);
    for (const Route& route : kRoutes) {
      if (route.ins == a.ins && route.proprietary == proprietary && (!route.p1p2 || *route.p1p2 == p1p2)) {
        return route.handler;
      }
    }
    return nullptr;
  }

  Bytes Unknown(std::span<const std::uint8_t> command, std::uint16_t sw) {
    if (o_.verbose) std::fprintf(stderr, "orvane-virtual-token: unknown command %s\n", Hex(command).c_str());
    return Sw(sw);
  }

  // A command that sent data but no Le (a case 4 command under T=0, whose Le the reader
  // drops) gets its answer through GET RESPONSE: 61 xx announces it. One without data or
  // Le expects no answer data.
  Bytes Deliver(Bytes reply) {
    if (expectsData_ || reply.size() <= 2 || reply[reply.size() - 2] != 0x90) return reply;
    reply.resize(reply.size() - 2);
    if (!sentData_) {
      OPENSSL_cleanse(reply.data(), reply.size());
      return Sw(kSwOk);
    }
    pending_ = std::move(reply);
    return Sw(static_cast<std::uint16_t>(0x6100 | (pending_.size() > 0xFF ? 0 : pending_.size())));
  }

  Bytes GetResponse(const Apdu& a) {
    if (a.p1 != 0 || a.p2 != 0) return Sw(kSwWrongP1P2);
    if (pending_.empty()) return Sw(kSwConditionsNotSatisfied);
    if (!a.hasLe) return Sw(kSwWrongLength);
    const std::size_t n = std::min(a.le, pending_.size());
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (pending_.empty()) return WithSw(std::move(out));
    return WithSw(std::move(out), static_cast<std::uint16_t>(0x6100 | (pending_.size() > 0xFF ? 0 : pending_.size())));
  }

  void ClearPending() {
    OPENSSL_cleanse(pending_.data(), pending_.size());
    pending_.clear();
  }

  // Command chaining (CLA bit 0x10): the parts are collected and the last one carries the
  // whole data field. False with chainStatus_ set when this part ends here.
  bool Chain(Apdu& a) {
    const bool more = (a.cla & 0x10) != 0;
    a.cla &= static_cast<std::uint8_t>(~0x10);
    const bool continues = chainActive_ && chainIns_ == a.ins && chainP1_ == a.p1 && chainP2_ == a.p2;
    if (!continues) ClearChain();
    if (more) {
      if (a.ins != 0x24 && a.ins != 0x2A && a.ins != 0xD6 && a.ins != 0xE0) {
        chainStatus_ = kSwChainingUnsupported;
        return false;
      }
      if (chain_.size() + a.data.size() > 4096) {
        ClearChain();
        chainStatus_ = kSwWrongLength;
        return false;
      }
      chainActive_ = true;
      chainIns_ = a.ins;
      chainP1_ = a.p1;
      chainP2_ = a.p2;
      chain_.insert(chain_.end(), a.data.begin(), a.data.end());
      chainStatus_ = kSwOk;
      return false;
    }
    if (continues) {
      chain_.insert(chain_.end(), a.data.begin(), a.data.end());
      a.data.swap(chain_);
      ClearChain();
    }
    return true;
  }
  void ClearChain() {
    OPENSSL_cleanse(chain_.data(), chain_.size());
    chain_.clear();
    chainActive_ = false;
  }

  // --- access conditions ---
  // Whether the operation is allowed now. The conditions of managing the file system
  // (creating, deleting, writing, setting PINs and keys, resetting a counter) apply from the
  // end of initialisation on; reading and using keys are always checked.
  bool Allowed(const Node& n, Operation op, bool waivedWhileInitialising) const {
    if (waivedWhileInitialising && !operational_) return true;
    if ((n.security[0] & (1u << op)) == 0) return false;
    const std::uint8_t condition = n.security[1 + op];
    if (condition == 0x00) return true;
    if (condition == 0xFF) return false;
    return (condition & authenticated_) != 0;
  }

  // --- file system ---
  void SelectMf() {
    currentDf_ = mf_.get();
    currentEf_ = nullptr;
  }
  void MakeCurrent(Node* n) {
    if (n->IsDf()) {
      currentDf_ = n;
      currentEf_ = nullptr;
    } else {
      currentDf_ = n->parent;
      currentEf_ = n;
    }
  }

  Bytes Fcp(const Node& n) const {
    Bytes body;
    PutTlv(body, 0x80, Bytes{Hi(n.size), Lo(n.size)});
    PutTlv(body, 0x82, Bytes{n.descriptor, 0x00});
    PutTlv(body, 0x83, Bytes{Hi(n.fid), Lo(n.fid)});
    if (!n.prop.empty()) PutTlv(body, 0x85, n.prop);
    PutTlv(body, 0x86, n.security);
    Bytes fcp;
    PutTlv(fcp, 0x62, body);
    return fcp;
  }

  // A file by FID seen from the current DF: its children, the DF itself, its parent and the
  // parent's children.
  Node* FindById(std::uint16_t id) const {
    if (id == kMfId) return mf_.get();
    if (Node* n = currentDf_->Child(id)) return n;
    if (currentDf_->fid == id) return currentDf_;
    if (Node* parent = currentDf_->parent) {
      if (parent->fid == id) return parent;
      if (Node* n = parent->Child(id)) return n;
    }
    return nullptr;
  }

  Node* FindPath(Node* start, std::span<const std::uint8_t> path) const {
    if (path.empty() || path.size() % 2 != 0) return nullptr;
    Node* n = start;
    for (std::size_t i = 0; i < path.size(); i += 2) {
      const std::uint16_t id = static_cast<std::uint16_t>(path[i] << 8 | path[i + 1]);
      if (i == 0 && id == kMfId && start == mf_.get()) continue;
      if (!n->IsDf()) return nullptr;
      n = n->Child(id);
      if (n == nullptr) return nullptr;
    }
    return n;
  }

  Bytes Select(const Apdu& a) {
    if (!mf_) return Sw(kSwFileNotFound);
    Node* found = nullptr;
    const auto id = [&] { return static_cast<std::uint16_t>(a.data[0] << 8 | a.data[1]); };
    switch (a.p1) {
      case 0x00:
        if (a.data.empty()) {
          // The first file of the current DF: the start of a listing.
          if (currentDf_->children.empty()) return Sw(kSwFileNotFound);
          found = currentDf_->children.front().get();
        } else if (a.data.size() != 2) {
          return Sw(kSwWrongData);
        } else if (a.p2 == 0x02) {
          // The file after the one named, in the DF that holds it: the listing goes on.
          const auto& list = currentDf_->children;
          auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->fid == id(); });
          if (it == list.end() || ++it == list.end()) return Sw(kSwFileNotFound);
          found = it->get();
        } else {
          found = FindById(id());
        }
        break;
      case 0x01:
      case 0x02:
        if (a.data.size() != 2) return Sw(kSwWrongData);
        found = currentDf_->Child(id());
        if (found != nullptr && found->IsDf() != (a.p1 == 0x01)) found = nullptr;
        break;
      case 0x03:
        found = currentDf_->parent;
        break;
      case 0x08:
        found = FindPath(mf_.get(), a.data);
        break;
      case 0x09:
        found = FindPath(currentDf_, a.data);
        break;
      case 0x04:  // by DF name: the card's DFs have none
        return Sw(kSwFileNotFound);
      default:
        return Sw(kSwWrongP1P2);
    }
    if (found == nullptr) return Sw(kSwFileNotFound);
    MakeCurrent(found);
    if (a.p2 == 0x0C) return Sw(kSwOk);
    return WithSw(Fcp(*found));
  }

  Bytes ReadBinary(const Apdu& a) {
    if ((a.p1 & 0x80) != 0) return Sw(kSwFunctionUnsupported);
    if (!a.hasLe || !a.data.empty()) return Sw(kSwWrongLength);
    if (currentEf_ == nullptr) return Sw(kSwNoCurrentEf);
    // Keys and PINs never leave the card.
    if (currentEf_->IsObject()) return Sw(kSwSecurityNotSatisfied);
    if (!Allowed(*currentEf_, kOpRead, false)) return Sw(kSwSecurityNotSatisfied);
    const std::size_t offset = static_cast<std::size_t>(a.p1) << 8 | a.p2;
    const Bytes& content = currentEf_->data;
    if (offset >= content.size()) return Sw(kSwWrongOffset);
    const std::size_t n = std::min(a.le, content.size() - offset);
    return WithSw(Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                        content.begin() + static_cast<std::ptrdiff_t>(offset + n)));
  }

  Bytes UpdateBinary(const Apdu& a) {
    if ((a.p1 & 0x80) != 0) return Sw(kSwFunctionUnsupported);
    if (a.data.empty()) return Sw(kSwWrongLength);
    if (currentEf_ == nullptr) return Sw(kSwNoCurrentEf);
    if (currentEf_->IsObject()) return Sw(kSwIncompatibleFile);
    if (!Allowed(*currentEf_, kOpUpdate, true)) return Sw(kSwSecurityNotSatisfied);
    const std::size_t offset = static_cast<std::size_t>(a.p1) << 8 | a.p2;
    Bytes& content = currentEf_->data;
    if (offset > content.size()) return Sw(kSwWrongOffset);
    if (a.data.size() > content.size() - offset) return Sw(kSwNoSpace);
    std::copy(a.data.begin(), a.data.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
    changed_ = true;
    return Sw(kSwOk);
  }

  // The system DF that holds a key object of the class (3F00/1000/1000/6002 for private
  // keys, 6001 for public ones), when it exists.
  Node* KeyFolder(std::uint8_t objectClass) const {
    const bool isPrivate = objectClass == kClassGostPrivate || objectClass == kClassRsaPrivate;
    const bool isPublic = objectClass == kClassGostPublic || objectClass == kClassRsaPublic;
    if (!isPrivate && !isPublic) return nullptr;
    const Bytes path = {0x10, 0x00, 0x10, 0x00, 0x60, static_cast<std::uint8_t>(isPrivate ? 0x02 : 0x01)};
    Node* folder = FindPath(mf_.get(), path);
    return folder != nullptr && folder->IsDf() ? folder : nullptr;
  }

  Bytes CreateFile(const Apdu& a) {
    auto n = ParseFcp(a.data);
    if (!n || !Creatable(*n)) return Sw(kSwWrongData);
    if (n->fid == kMfId) return CreateMf(std::move(n));
    if (!mf_) return Sw(kSwFileNotFound);
    return AddFile(std::move(n));
  }

  Bytes CreateMf(std::unique_ptr<Node> n) {
    if (mf_) return Sw(kSwFileExists);
    if (!n->IsDf()) return Sw(kSwWrongData);
    n->size = 0;
    mf_ = std::move(n);
    SelectMf();
    changed_ = true;
    return Sw(kSwOk);
  }

  // A new file in the current DF, a key object in its key folder when the card has one; it
  // becomes the current file.
  Bytes AddFile(std::unique_ptr<Node> n) {
    Node* parent = currentDf_;
    if (Node* folder = KeyFolder(n->ObjectClass())) parent = folder;
    if (!Allowed(*parent, n->IsObject() ? kOpUpdate : kOpRead, true)) return Sw(kSwSecurityNotSatisfied);
    if (parent->Child(n->fid) != nullptr) return Sw(kSwFileExists);
    if (parent->Depth() + 1 > kMaxDepth) return Sw(kSwNoSpace);
    if (n->descriptor == kDescriptorEf) {
      if (ContentSize(*mf_) + n->size > kMaxContent) return Sw(kSwNoSpace);
      n->data.assign(n->size, 0);
    }
    if (n->IsDf()) n->size = 0;
    if (SpaceOf(*n) > FreeMemory()) return Sw(kSwNoSpace);
    if (n->ObjectClass() == kClassPin) n->triesLeft = n->MaxTries();
    n->parent = parent;
    Node* created = n.get();
    parent->children.push_back(std::move(n));
    MakeCurrent(created);
    changed_ = true;
    return Sw(kSwOk);
  }

  Bytes DeleteFile(const Apdu& a) {
    if (!mf_) return Sw(kSwFileNotFound);
    if (a.p1 != 0 || a.p2 != 0) return Sw(kSwWrongP1P2);
    Node* target = nullptr;
    if (a.data.size() == 2) {
      target = currentDf_->Child(static_cast<std::uint16_t>(a.data[0] << 8 | a.data[1]));
    } else if (a.data.empty()) {
      target = currentEf_ != nullptr ? currentEf_ : currentDf_;
    } else {
      return Sw(kSwWrongData);
    }
    if (target == nullptr) return Sw(kSwFileNotFound);
    if (target == mf_.get()) return Sw(kSwConditionsNotSatisfied);  // ERASE clears the card
    if (!Allowed(*target, kOpDelete, true)) return Sw(kSwSecurityNotSatisfied);
    Node* parent = target->parent;
    if (target->Contains(currentDf_) || target == currentEf_) {
      currentDf_ = parent;
      currentEf_ = nullptr;
    }
    WipeTree(*target);
    auto& list = parent->children;
    list.erase(std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == target; }));
    changed_ = true;
    return Sw(kSwOk);
  }

  // --- objects ---
  // An object of one of the classes with the reference as its FID: in the key folders first,
  // then anywhere on the card.
  Node* FindObject(std::initializer_list<std::uint8_t> classes, std::uint8_t reference) const {
    if (!mf_) return nullptr;
    const auto matches = [&](const Node& n) {
      return n.IsObject() && n.fid == reference &&
             std::find(classes.begin(), classes.end(), n.ObjectClass()) != classes.end();
    };
    for (std::uint8_t c : classes) {
      if (Node* folder = KeyFolder(c)) {
        for (const auto& child : folder->children) {
          if (matches(*child)) return child.get();
        }
      }
    }
    std::function<Node*(Node&)> search = [&](Node& n) -> Node* {
      if (matches(n)) return &n;
      for (const auto& c : n.children) {
        if (Node* hit = search(*c)) return hit;
      }
      return nullptr;
    };
    return search(*mf_);
  }

  Node* FindPin(std::uint8_t reference) const { return FindObject({kClassPin}, reference); }

  std::uint8_t PinBit(std::uint8_t reference) const {
    return reference >= 1 && reference <= 8 ? static_cast<std::uint8_t>(1u << (reference - 1)) : 0;
  }

  Bytes Verify(const Apdu& a) {
    if (a.p1 != 0) return Sw(kSwWrongP1P2);
    Node* pin = FindPin(a.p2);
    if (pin == nullptr) return Sw(kSwReferenceNotFound);
    if (pin->data.empty()) return Sw(kSwReferenceNotUsable);
    if (pin->triesLeft == 0) return Sw(kSwPinBlocked);
    if (a.data.empty()) {
      // The state of the PIN: verified, or the attempts left.
      if ((authenticated_ & PinBit(a.p2)) != 0) return Sw(kSwOk);
      return Sw(static_cast<std::uint16_t>(0x63C0 | pin->triesLeft));
    }
    const bool match =
        a.data.size() == pin->data.size() && CRYPTO_memcmp(a.data.data(), pin->data.data(), a.data.size()) == 0;
    if (match) {
      if (pin->triesLeft != pin->MaxTries()) {
        pin->triesLeft = pin->MaxTries();
        changed_ = true;
      }
      authenticated_ |= PinBit(a.p2);
      return Sw(kSwOk);
    }
    --pin->triesLeft;
    changed_ = true;
    authenticated_ &= static_cast<std::uint8_t>(~PinBit(a.p2));
    return Sw(static_cast<std::uint16_t>(0x63C0 | pin->triesLeft));
  }

  Bytes Logout(const Apdu& /*a*/) {
    authenticated_ = 0;
    return Sw(kSwOk);
  }

  // The value of a CHANGE REFERENCE DATA field: 80 02 <length> then A5 parts that together
  // hold that many bytes.
  static std::optional<Bytes> ReferenceValue(std::span<const std::uint8_t> data) {
    if (data.size() < 4 || data[0] != 0x80 || data[1] != 0x02) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(data[2] << 8 | data[3]);
    Bytes value;
    std::size_t i = 4;
    while (i < data.size()) {
      if (data[i] != 0xA5 || i + 2 > data.size()) return std::nullopt;
      const std::size_t part = data[i + 1];
      if (i + 2 + part > data.size()) return std::nullopt;
      value.insert(value.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 2),
                   data.begin() + static_cast<std::ptrdiff_t>(i + 2 + part));
      i += 2 + part;
    }
    if (value.size() != length) {
      OPENSSL_cleanse(value.data(), value.size());
      return std::nullopt;
    }
    return value;
  }

  Bytes ChangeReferenceData(const Apdu& a) {
    if (a.p1 != 0x01) return Sw(kSwWrongP1P2);
    auto value = ReferenceValue(a.data);
    if (!value) return Sw(kSwWrongData);
    return a.p2 == 0 ? StoreKey(std::move(*value)) : SetPin(a.p2, std::move(*value));
  }

  Bytes SetPin(std::uint8_t reference, Bytes value) {
    Node* pin = FindPin(reference);
    if (pin == nullptr) return Sw(kSwReferenceNotFound);
    if (!Allowed(*pin, kOpUpdate, true)) return Sw(kSwSecurityNotSatisfied);
    if (value.empty() || value.size() > kMaxPin) return Sw(kSwWrongData);
    OPENSSL_cleanse(pin->data.data(), pin->data.size());
    pin->data = std::move(value);
    pin->triesLeft = pin->MaxTries();
    changed_ = true;
    return Sw(kSwOk);
  }

  // Key material into the selected key object: the private scalar (little-endian) or the
  // public point, as OpenSC's driver sends it.
  Bytes StoreKey(Bytes value) {
    Node* key = currentEf_;
    Bytes answer = Sw(kSwOk);
    if (key == nullptr || !key->IsObject()) {
      answer = Sw(kSwNoCurrentEf);
    } else if (!Allowed(*key, kOpUpdate, true)) {
      answer = Sw(kSwSecurityNotSatisfied);
    } else if (key->ObjectClass() == kClassGostPrivate) {
      const auto set = ParamSetOf(*key);
      if (!set || value.size() != kGostScalar || !gost::PublicKeyOf(*set, value)) answer = Sw(kSwWrongData);
    } else if (key->ObjectClass() == kClassGostPublic) {
      if (value.size() != kGostPoint) answer = Sw(kSwWrongData);
    } else {
      answer = Sw(kSwFunctionUnsupported);
    }
    if (answer != Sw(kSwOk)) {
      OPENSSL_cleanse(value.data(), value.size());
      return answer;
    }
    OPENSSL_cleanse(key->data.data(), key->data.size());
    key->data = std::move(value);
    changed_ = true;
    return answer;
  }

  Bytes ResetRetryCounter(const Apdu& a) {
    if (a.p1 != 0x03 || !a.data.empty()) return Sw(kSwWrongP1P2);
    Node* pin = FindPin(a.p2);
    if (pin == nullptr) return Sw(kSwReferenceNotFound);
    if (!Allowed(*pin, kOpRead, true)) return Sw(kSwSecurityNotSatisfied);
    pin->triesLeft = pin->MaxTries();
    changed_ = true;
    return Sw(kSwOk);
  }

  Bytes ManageSecurityEnvironment(const Apdu& a) {
    if (a.p1 == 0xF3) return Sw(kSwOk);  // restore: the card has one environment
    if ((a.p1 & 0x01) == 0 || (a.p2 != 0xB6 && a.p2 != 0xB8 && a.p2 != 0xA4)) return Sw(kSwWrongP1P2);
    std::optional<std::uint8_t> reference;
    const bool wellFormed = ForEachTlv(a.data, [&](std::uint8_t tag, std::span<const std::uint8_t> v) {
      if ((tag == 0x83 || tag == 0x84) && !v.empty()) reference = v.back();
      if (tag == 0x81 && v.size() >= 2 && !reference) reference = v.back();
      return true;
    });
    if (!wellFormed || !reference) return Sw(kSwWrongData);
    if (a.p2 != 0xB6) return Sw(kSwOk);  // deciphering and authentication keys are not used
    if (FindObject({kClassGostPrivate, kClassRsaPrivate}, *reference) == nullptr) return Sw(kSwReferenceNotFound);
    signKey_ = *reference;
    return Sw(kSwOk);
  }

  Bytes GenerateKeyPair(const Apdu& a) {
    if (a.p1 != 0x80) return Sw(kSwWrongP1P2);
    Node* privateKey = FindObject({kClassGostPrivate, kClassRsaPrivate}, a.p2);
    Node* publicKey = FindObject({kClassGostPublic, kClassRsaPublic}, a.p2);
    if (privateKey == nullptr || publicKey == nullptr) return Sw(kSwReferenceNotFound);
    if (privateKey->ObjectClass() != kClassGostPrivate || publicKey->ObjectClass() != kClassGostPublic) {
      return Sw(kSwFunctionUnsupported);
    }
    if (!Allowed(*privateKey, kOpUse, false) || !Allowed(*privateKey, kOpUpdate, true) ||
        !Allowed(*publicKey, kOpUpdate, true)) {
      return Sw(kSwSecurityNotSatisfied);
    }
    const auto set = ParamSetOf(*privateKey);
    if (!set) return Sw(kSwConditionsNotSatisfied);
    auto pair = gost::Generate(*set);
    if (!pair) return Sw(kSwNoPreciseDiagnosis);
    OPENSSL_cleanse(privateKey->data.data(), privateKey->data.size());
    privateKey->data = std::move(pair->privateKey);
    publicKey->data = pair->publicKey;
    changed_ = true;
    return WithSw(std::move(pair->publicKey));
  }

  Bytes PerformSecurityOperation(const Apdu& a) {
    if (a.p1 != 0x9E || a.p2 != 0x9A) return Sw(kSwFunctionUnsupported);
    if (!signKey_) return Sw(kSwConditionsNotSatisfied);
    Node* key = FindObject({kClassGostPrivate, kClassRsaPrivate}, *signKey_);
    if (key == nullptr) return Sw(kSwReferenceNotFound);
    if (key->ObjectClass() != kClassGostPrivate) return Sw(kSwFunctionUnsupported);
    if (!Allowed(*key, kOpUse, false)) return Sw(kSwSecurityNotSatisfied);
    const auto set = ParamSetOf(*key);
    if (!set || key->data.size() != kGostScalar) return Sw(kSwReferenceNotUsable);
    if (a.data.size() != kGostScalar) return Sw(kSwWrongLength);
    // The digest is signed as it arrives (OpenSC hands the card the bytes given to C_Sign).
    // The card answers little-endian, r then s: the reverse of the s || r big-endian layout,
    // which the driver's reversal restores for C_Sign.
    auto signature = gost::Sign(*set, key->data, a.data);
    if (!signature) return Sw(kSwNoPreciseDiagnosis);
    std::reverse(signature->begin(), signature->end());
    return WithSw(std::move(*signature));
  }

  Bytes GetChallenge(const Apdu& a) {
    if (!a.hasLe || !a.data.empty()) return Sw(kSwWrongLength);
    Bytes random(a.le);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return Sw(kSwNoPreciseDiagnosis);
    return WithSw(std::move(random));
  }

  Bytes GetData(const Apdu& a) {
    if (a.p1 == 0x01 && a.p2 == 0x81) return WithSw(identification_.SerialBytes());
    if (a.p1 == 0x01 && a.p2 == 0x8A) return FreeMemoryAnswer();
    return Unknown(a.received, kSwReferenceNotFound);
  }

  // The card's memory (options.freeMemory, what an erased card has free) less what its files
  // take: the figure goes down as files, PINs and keys are written and up as they are deleted.
  std::size_t FreeMemory() const {
    const std::size_t used = mf_ ? SpaceOf(*mf_) : 0;
    return used >= o_.freeMemory ? 0 : o_.freeMemory - used;
  }
  Bytes FreeMemoryAnswer() const {
    Bytes data;
    PutBE32(data, 0, static_cast<std::uint32_t>(FreeMemory()));
    return WithSw(std::move(data));
  }

  // ERASE: the whole content goes; the card is new and initialising again.
  Bytes Erase(const Apdu& /*a*/) {
    Wipe();
    mf_.reset();
    operational_ = false;
    authenticated_ = 0;
    signKey_.reset();
    SelectMf();
    changed_ = true;
    return Sw(kSwOk);
  }

  Bytes EndInitialisation(const Apdu& /*a*/) {
    if (!mf_) return Sw(kSwConditionsNotSatisfied);
    if (!operational_) {
      operational_ = true;
      changed_ = true;
    }
    return Sw(kSwOk);
  }

  // --- state ---
  Bytes Serialize() const {
    Bytes out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kStateVersion);
    out.push_back(operational_ ? 1 : 0);
    out.push_back(mf_ ? 1 : 0);
    if (mf_) PutNode(out, *mf_);
    const Bytes digest = Sha256(out);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
  }

  bool Restore(std::span<const std::uint8_t> state) {
    if (state.size() < sizeof kMagic + 3 + kDigestSize) return false;
    const auto body = state.first(state.size() - kDigestSize);
    const Bytes digest = Sha256(body);
    if (CRYPTO_memcmp(digest.data(), state.data() + body.size(), kDigestSize) != 0) return false;
    if (!std::equal(std::begin(kMagic), std::end(kMagic), body.begin())) return false;
    StateReader in(body.subspan(sizeof kMagic));
    std::uint8_t version = 0, operational = 0, hasMf = 0;
    if (!in.Byte(&version) || version != kStateVersion || !in.Byte(&operational) || operational > 1 ||
        !in.Byte(&hasMf) || hasMf > 1) {
      return false;
    }
    std::unique_ptr<Node> mf;
    if (hasMf != 0) {
      std::size_t nodes = 0;
      mf = in.ReadNode(nullptr, 0, &nodes);
      if (!mf || mf->fid != kMfId || !mf->IsDf()) return false;
    }
    if (!in.AtEnd()) return false;
    Wipe();
    mf_ = std::move(mf);
    operational_ = operational != 0;
    SelectMf();
    return true;
  }

  void Wipe() {
    if (mf_) WipeTree(*mf_);
  }

  Bytes atr_;
  CardOptions o_;
  RutokenIdentification identification_;
  std::unique_ptr<Node> mf_;  // null: the card is erased
  bool operational_ = false;  // initialisation ended (END INIT)
  Node* currentDf_ = nullptr;
  Node* currentEf_ = nullptr;
  std::uint8_t authenticated_ = 0;  // bit n - 1: PIN n verified
  std::optional<std::uint8_t> signKey_;
  Bytes chain_;
  bool chainActive_ = false;
  std::uint8_t chainIns_ = 0, chainP1_ = 0, chainP2_ = 0;
  std::uint16_t chainStatus_ = kSwOk;
  bool changed_ = false;
  bool expectsData_ = false;  // the command carried an Le
  bool sentData_ = false;     // the command carried a data field
  Bytes pending_;             // answer data waiting for GET RESPONSE
  Bytes saved_;               // what the state file holds
};

}  // namespace

std::optional<Bytes> RutokenIdentification::Answer(std::span<const std::uint8_t> c) {
  if (Is(c, {0x00, 0xA4, 0x08, 0x00, 0x06, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00})) {
    if (!o_.labelFile) return Sw(kSwFileNotFound);
    labelSelected_ = true;
    // File control information of the label file.
    return WithSw({0x62, 0x06, 0x80, 0x02, 0x00, static_cast<std::uint8_t>(8 + o_.label.size())});
  }
  if (labelSelected_ && Is(c, {0x00, 0xB0, 0x00, 0x00, 0x00})) {
    Bytes data = {0x4C, 0x41, 0x42, 0x45, 0x4C, 0x00, 0x00, static_cast<std::uint8_t>(o_.label.size())};
    data.insert(data.end(), o_.label.begin(), o_.label.end());
    return WithSw(data);
  }
  if (Is(c, {0x00, 0xCA, 0x01, 0x8A, 0x04})) {
    Bytes data;
    PutBE32(data, 0, o_.freeMemory);
    return WithSw(data);
  }
  if (Is(c, {0x00, 0xCA, 0x01, 0x81, 0x08})) return WithSw(SerialBytes());
  if (c.size() >= 2 && (c[0] & 0x80) == 0 && c[1] == 0xA4) labelSelected_ = false;
  return std::nullopt;
}

Bytes RutokenIdentification::SerialBytes() const {
  Bytes data;
  if (o_.serialAnswerBytes == 4) {
    PutBE32(data, 0, o_.serial);
  } else {
    PutBE32(data, 0, 0x52540000);  // family marker before the serial
    PutBE32(data, 4, o_.serial);
  }
  return data;
}

std::unique_ptr<VirtualCard> MakeRutokenEcp(Bytes atr, const CardOptions& options, std::string* error) {
  auto card = std::make_unique<RutokenEcpCard>(std::move(atr), options);
  std::string reason;
  if (!card->Open(&reason)) {
    if (error != nullptr) *error = reason;
    return nullptr;
  }
  return card;
}

}  // namespace orvane::vtoken
