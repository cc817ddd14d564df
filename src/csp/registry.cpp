/*
 * Keeps an ordered list of providers and hands each context request to one of them, while a
 * thread-local error code and detail text carry the outcome of the last call back to the caller. A
 * provider is chosen by exact name when one is given, and otherwise by the first one registered
 * with the requested type. Container paths of the form \\.\reader\name are split and rebuilt here.
 * Provider parameters are read back as raw text or little-endian words.
 */
#include <algorithm>

#include "csp/provider.h"
#include "csp/software_provider.h"

namespace orvane::csp {
namespace {
// Per thread, so callers on different threads each read the code set by their own last call.
thread_local std::uint32_t lastError = 0;
thread_local std::u16string lastErrorDetail;
}  // namespace

const std::u16string& LastErrorDetail() {
  return lastErrorDetail;
}
void SetLastErrorDetail(std::u16string detail) {
  lastErrorDetail = std::move(detail);
}

std::uint32_t GetLastError() {
  return lastError;
}
void SetLastError(std::uint32_t code) {
  lastError = code;
}

// Null providers are dropped. Registration order is the order EnumProviders reports and the order
// AcquireContext searches.
void ProviderRegistry::Register(std::shared_ptr<CryptProvider> provider) {
  if (provider) providers_.push_back(std::move(provider));
}

void ProviderRegistry::Clear() {
  providers_.clear();
}

bool ProviderRegistry::EnumProviders(std::uint32_t index, std::uint32_t& type, std::u16string& name) const {
  // An index past the end ends a caller's loop that counts up from 0.
  if (index >= providers_.size()) {
    SetLastError(kErrorNoMoreItems);
    return false;
  }
  type = providers_[index]->Type();
  name = providers_[index]->Name();
  SetLastError(kErrorSuccess);
  return true;
}

std::unique_ptr<CryptContext> ProviderRegistry::AcquireContext(const std::optional<std::u16string>& container,
                                                               const std::optional<std::u16string>& providerName,
                                                               std::uint32_t type, std::uint32_t flags) const {
  CryptProvider* chosen = nullptr;
  // An empty name counts as no name, so the first provider of the requested type is taken instead.
  if (providerName && !providerName->empty()) {
    for (const auto& p : providers_) {
      if (p->Name() == *providerName) {
        chosen = p.get();
        break;
      }
    }
    if (chosen == nullptr) {
      SetLastError(NTE_KEYSET_NOT_DEF);
      return nullptr;
    }
    // A named provider of another type is refused; there is no fallback to one of the right type.
    if (chosen->Type() != type) {
      SetLastError(NTE_PROV_TYPE_NO_MATCH);
      return nullptr;
    }
  } else {
    for (const auto& p : providers_) {
      if (p->Type() == type) {
        chosen = p.get();
        break;
      }
    }
    if (chosen == nullptr) {
      SetLastError(NTE_PROV_TYPE_NOT_DEF);
      return nullptr;
    }
  }
  auto context = chosen->Acquire(container, flags);
  // On a null context the provider's own error stays in place.
  if (context) SetLastError(kErrorSuccess);
  return context;
}

void ProviderRegistry::SetOwnerWindow(WindowHandle owner) const {
  for (const auto& p : providers_) p->SetOwnerWindow(owner);
}

std::optional<ContainerLocation> ParseContainerPath(const std::u16string& path) {
  ContainerLocation loc;
  // Two backslashes, a dot and a backslash. \\.\R1\c1 gives reader R1 and name c1, while a plain
  // c1 gives no reader and name c1.
  static const std::u16string prefix = u"\\\\.\\";
  if (path.starts_with(prefix)) {
    const std::u16string rest = path.substr(prefix.size());
    const auto sep = rest.find(u'\\');
    // No separator, or an empty reader as in \\.\\c1, rejects the path.
    if (sep == std::u16string::npos || sep == 0) return std::nullopt;
    loc.reader = rest.substr(0, sep);
    loc.name = rest.substr(sep + 1);
  } else {
    loc.name = path;
  }
  // The name must hold no further backslash, so \\.\R1\a\b is rejected.
  if (loc.name.empty() || loc.name.find(u'\\') != std::u16string::npos || loc.name.find(u'\0') != std::u16string::npos)
    return std::nullopt;
  return loc;
}

std::u16string FullContainerPath(const std::u16string& reader, const std::u16string& name) {
  return u"\\\\.\\" + reader + u"\\" + name;
}

std::optional<std::string> GetProvParamText(CryptContext& context, std::uint32_t param, std::uint32_t flags) {
  Bytes data;
  if (!context.GetProvParam(param, data, flags)) return std::nullopt;
  return std::string(data.begin(), data.end());
}

std::optional<std::uint32_t> GetProvParamWord(CryptContext& context, std::uint32_t param) {
  Bytes data;
  if (!context.GetProvParam(param, data) || data.size() < 4) return std::nullopt;
  // Little-endian, so bytes 01 02 00 00 give 0x0201. Bytes past the fourth are ignored.
  return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

}  // namespace orvane::csp
