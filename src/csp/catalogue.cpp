/*
 * Builds and queries the list of installed GOST providers and maps a family and generation to a
 * provider type. EnumerateGostProviders fills the catalogue from the registry, and
 * FindProviderName, AcquireForType and FirstOfKind look entries up in catalogue order.
 * FillProviderCombo turns the catalogue into the family list whose selection SelectedProviderKind
 * reads back. LocateCertificateKey opens a certificate's container through the CryptoPro type of
 * its generation and reads back the reader and container names.
 */
#include "csp/catalogue.h"

#include <set>

#include "text/text.h"

namespace orvane::csp {

// Each of the six known types maps to its family; every other type gives 0, which
// EnumerateGostProviders uses to skip non-GOST providers.
ProviderKind KindOfProviderType(std::uint32_t type) {
  switch (type) {
    case kProvVipnet2001:
    case kProvVipnet2012_256:
    case kProvVipnet2012_512:
      return kKindVipnet;
    case kProvCryptoPro2001:
    case kProvCryptoPro2012_256:
    case kProvCryptoPro2012_512:
      return kKindCryptoPro;
    default:
      return 0;
  }
}

int EnumerateGostProviders(providerCatalogue* catalogue, const ProviderRegistry& registry) {
  if (catalogue == nullptr) return 0;
  int added = 0;
  std::uint32_t type = 0;
  std::u16string name;
  // EnumProviders returning false ends the walk; type and name are filled anew for each index.
  for (std::uint32_t index = 0; registry.EnumProviders(index, type, name); ++index) {
    const ProviderKind kind = KindOfProviderType(type);
    // Providers of another family, unnamed ones, ones that cannot be opened without a container
    // and ones without a version are left out without stopping the walk.
    if (kind == 0 || name.empty()) continue;
    auto context = registry.AcquireContext(std::nullopt, name, type, CRYPT_VERIFYCONTEXT);
    if (!context) continue;
    const auto version = GetProvParamWord(*context, PP_VERSION);
    if (!version) continue;
    auto entry = std::make_shared<cryptoProviderData>();
    entry->type = type;
    entry->name = name;
    // The low two bytes of the version word hold major and minor: 0x0405 gives major 4, minor 5.
    entry->minor = static_cast<std::int32_t>(*version & 0xFF);
    entry->major = static_cast<std::int32_t>((*version >> 8) & 0xFF);
    entry->kind = kind;
    if (Bytes product; context->GetProvParam(kPPProduct, product)) entry->product = text::FromUtf8(AsText(product));
    if (kind == kKindCryptoPro) {
      Bytes build;
      if (context->GetProvParam(kPPBuildInfo, build) && build.size() >= 4) {
        // The build number is the first four bytes read little-endian: 10 27 00 00 gives 10000.
        entry->build = static_cast<std::int32_t>(static_cast<std::uint32_t>(build[0]) | (build[1] << 8) |
                                                 (build[2] << 16) | (static_cast<std::uint32_t>(build[3]) << 24));
      }
    } else if (entry->major == 4 && entry->minor == 1) {
      entry->minor = 2;  // ViPNet CSP 4.1 reports itself as 4.2
    }
    catalogue->push_back(std::move(entry));
    ++added;
  }
  return added;
}

std::int32_t ProviderTypeFor(ProviderKind kind, GostGeneration generation) {
  static constexpr std::uint32_t kCryptoPro[] = {kProvCryptoPro2001, kProvCryptoPro2012_256, kProvCryptoPro2012_512};
  static constexpr std::uint32_t kVipnet[] = {kProvVipnet2001, kProvVipnet2012_256, kProvVipnet2012_512};
  // The generation indexes the arrays in the order 2001, 2012-256, 2012-512, so anything outside
  // 0-2 gives -1.
  if (generation < 0 || generation > 2) return -1;
  if (kind == kKindCryptoPro) return static_cast<std::int32_t>(kCryptoPro[generation]);
  if (kind == kKindVipnet) return static_cast<std::int32_t>(kVipnet[generation]);
  return -1;
}

std::optional<std::u16string> FindProviderName(std::uint32_t type, const providerCatalogue& catalogue) {
  for (const auto& entry : catalogue) {
    // Only the first entry of the type decides: an unnamed first entry yields none even when a
    // later entry has a name.
    if (entry && entry->type == type) {
      if (entry->name.empty()) return std::nullopt;
      return entry->name;
    }
  }
  return std::nullopt;
}

std::unique_ptr<CryptContext> AcquireForType(const ProviderRegistry& registry, const providerCatalogue& catalogue,
                                             const std::optional<std::u16string>& container, std::uint32_t type,
                                             std::uint32_t flags) {
  // When the catalogue lacks the type, no provider name is passed to the registry.
  return registry.AcquireContext(container, FindProviderName(type, catalogue), type, flags);
}

std::shared_ptr<const cryptoProviderData> FirstOfKind(ProviderKind kind, const providerCatalogue& catalogue) {
  for (const auto& entry : catalogue) {
    if (entry && entry->kind == kind) return entry;
  }
  return nullptr;
}

std::optional<std::u16string> KindDisplayName(ProviderKind kind) {
  if (kind == kKindCryptoPro) return std::u16string(u"КриптоПро CSP");
  if (kind == kKindVipnet) return std::u16string(u"ViPNet CSP");
  return std::nullopt;
}

void FillProviderCombo(ProviderComboModel& model, const providerCatalogue* catalogue) {
  if (catalogue == nullptr || catalogue->empty()) return;
  std::set<ProviderKind> shown;
  int selection = -1;
  for (const auto& entry : *catalogue) {
    // Example: a catalogue of ViPNet, CryptoPro, ViPNet gives the items ViPNet CSP and КриптоПро
    // CSP, with selection 1.
    if (!entry || shown.count(entry->kind)) continue;
    const auto text = KindDisplayName(entry->kind);
    if (!text) continue;
    model.items.push_back({*text, entry->kind});
    shown.insert(entry->kind);
    if (entry->kind == kKindCryptoPro) selection = static_cast<int>(model.items.size()) - 1;
  }
  if (model.items.empty()) return;
  model.selection = selection >= 0 ? selection : 0;
}

ProviderKind SelectedProviderKind(const ProviderComboModel& model) {
  // A negative or out-of-range selection falls back to CryptoPro.
  if (model.selection < 0 || static_cast<std::size_t>(model.selection) >= model.items.size()) return kKindCryptoPro;
  return model.items[static_cast<std::size_t>(model.selection)].kind;
}

std::optional<keyLocation> LocateCertificateKey(const CertificateContext* certificate,
                                                const ProviderRegistry& registry) {
  if (certificate == nullptr) return std::nullopt;
  const GostGeneration generation = crypto::CertificateGeneration(certificate);
  if (!certificate->keyProvInfo) return std::nullopt;
  // Only the CryptoPro type of the certificate's generation is tried; a certificate without key
  // info, or one whose generation does not map to a type, gives none.
  const std::int32_t type = ProviderTypeFor(kKindCryptoPro, generation);
  if (type < 0) return std::nullopt;
  auto context = registry.AcquireContext(certificate->keyProvInfo->containerName, std::nullopt,
                                         static_cast<std::uint32_t>(type), CRYPT_VERIFYCONTEXT);
  if (!context) return std::nullopt;
  const auto container = GetProvParamText(*context, PP_CONTAINER);
  const auto reader = GetProvParamText(*context, PP_SMARTCARD_READER);
  if (!container || !reader) return std::nullopt;
  keyLocation location;
  // Both names are converted from CP1251; a name that does not convert becomes empty rather than
  // failing the lookup.
  location.readerName = text::Cp1251ToWide(std::string_view(*reader)).value_or(u"");
  location.containerName = text::Cp1251ToWide(std::string_view(*container)).value_or(u"");
  return location;
}

}  // namespace orvane::csp
