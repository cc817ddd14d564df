#include "token/token_containers.h"

#include <algorithm>

#include "text/text.h"
#include "token/gost_keys.h"

namespace orvane::token {
namespace {

using namespace ck;

// The container an object belongs to: by its id, else (an object without one) by its label.
TokenContainer* ContainerOf(std::vector<TokenContainer>& containers, const Bytes& id, const std::u16string& label) {
  for (auto& c : containers) {
    if (!id.empty() ? c.id == id : (c.id.empty() && c.name == label)) return &c;
  }
  return nullptr;
}

std::u16string LabelOf(TokenSession& session, CK_OBJECT_HANDLE object) {
  const auto label = session.Attribute(object, CKA_LABEL);
  if (!label) return {};
  return text::Utf8ToUtf16(AsText(*label)).value_or(std::u16string());
}

Bytes IdOf(TokenSession& session, CK_OBJECT_HANDLE object) {
  auto id = session.Attribute(object, CKA_ID);
  return id ? std::move(*id) : Bytes();
}

// A key object of the listing, recorded in its container (a new one for an id, or a label,
// not seen yet).
void AddKeyObject(TokenSession& session, std::vector<TokenContainer>& containers, CK_OBJECT_HANDLE object,
                  CK_OBJECT_CLASS cls, CK_KEY_TYPE keyType) {
  const Bytes id = IdOf(session, object);
  const std::u16string label = LabelOf(session, object);
  TokenContainer* c = ContainerOf(containers, id, label);
  if (c == nullptr) {
    c = &containers.emplace_back();
    c->id = id;
  }
  if (c->name.empty()) c->name = label;
  (cls == CKO_PRIVATE_KEY ? c->hasPrivateKey : c->hasPublicKey) = true;
  c->is512 = c->is512 || keyType == CKK_GOSTR3410_512;
  c->objects.push_back(object);
}

// Certificates (objects, or data objects of ours) of the listed keys.
void AttachCertificates(TokenSession& session, std::vector<TokenContainer>& containers) {
  const auto attach = [&](CK_OBJECT_HANDLE object, const Bytes& id, const std::u16string& label, Bytes value) {
    TokenContainer* c = ContainerOf(containers, id, label);
    // A data object has no id of the key (OpenSC takes none): it names its container.
    if (c == nullptr && id.empty()) {
      for (auto& candidate : containers) {
        if (!label.empty() && candidate.name == label) c = &candidate;
      }
    }
    if (c == nullptr) return;  // a certificate of no key of ours stays where it is
    c->objects.push_back(object);
    if (!c->certificate) c->certificate = std::move(value);
  };
  if (const auto certificates = session.Find({UlongAttribute(CKA_CLASS, CKO_CERTIFICATE)})) {
    for (const CK_OBJECT_HANDLE object : *certificates) {
      auto value = session.Attribute(object, CKA_VALUE);
      if (value) attach(object, IdOf(session, object), LabelOf(session, object), std::move(*value));
    }
  }
  for (auto& kept : KeptCertificates(session)) attach(kept.object, {}, kept.label, std::move(kept.value));
}

}  // namespace

bool IsCertificateApplication(std::span<const std::uint8_t> value) {
  std::string_view name = AsText(value);
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  return name == std::string_view(kCertificateApplication);
}

std::vector<KeptCertificate> KeptCertificates(TokenSession& session) {
  std::vector<KeptCertificate> kept;
  const auto data = session.Find({UlongAttribute(CKA_CLASS, CKO_DATA)});
  if (!data) return kept;
  for (const CK_OBJECT_HANDLE object : *data) {
    const auto application = session.Attribute(object, CKA_APPLICATION);
    if (!application || !IsCertificateApplication(*application)) continue;
    auto value = session.Attribute(object, CKA_VALUE);
    if (value) kept.push_back({object, LabelOf(session, object), std::move(*value)});
  }
  return kept;
}

Result<std::vector<TokenContainer>, CK_RV> ListContainers(TokenSession& session) {
  std::vector<TokenContainer> containers;
  for (const CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
    for (const CK_KEY_TYPE keyType : {CKK_GOSTR3410, CKK_GOSTR3410_512}) {
      const auto objects = session.Find({UlongAttribute(CKA_CLASS, cls), UlongAttribute(CKA_KEY_TYPE, keyType)});
      // A module that cannot list one kind may still list the others; a carrier gone or a
      // module failed ends the listing.
      if (!objects && (MeansRemoved(objects.Error()) || objects.Error() == CKR_MODULE_FAILED)) {
        return Failure(objects.Error());
      }
      if (!objects) continue;
      for (const CK_OBJECT_HANDLE object : *objects) AddKeyObject(session, containers, object, cls, keyType);
    }
  }
  AttachCertificates(session, containers);
  return containers;
}

CK_RV RemoveContainer(TokenSession& session, const TokenContainer& container) {
  // The certificates were attached after the keys: removed in reverse they go first, and the
  // private key, without which nothing else is of use, goes last.
  std::vector<CK_OBJECT_HANDLE> order(container.objects.rbegin(), container.objects.rend());
  for (const CK_OBJECT_HANDLE object : order) {
    const CK_RV rv = session.F().C_DestroyObject(session.Handle(), object);
    if (rv != CKR_OK && rv != CKR_OBJECT_HANDLE_INVALID) return rv;
  }
  return CKR_OK;
}

}  // namespace orvane::token
