/*
 * Turns a reader's ATR into a carrier record. MatchAtr finds the family row. ReadCarrier tries the
 * vendor's PKCS#11 module, then a registered module of the same maker, and only then the family's
 * own card commands. When nothing reads the card, IdentifyCarrier queues or shows a driver prompt.
 * The same table maps carrier types to and from the request system's names.
 */
#include "carriers/identify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace orvane::carriers {

// Pieces are split at commas and each is parsed by strtoul in base 16, keeping the low byte, so
// "3b,d5" gives {0x3b, 0xd5}.
std::vector<std::uint8_t> AtrBytes(const char* text) {
  std::vector<std::uint8_t> bytes;
  if (text == nullptr) return bytes;
  const char* p = text;
  while (true) {
    const unsigned long value = std::strtoul(p, nullptr, 16);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return bytes;
}

// A null pointer is accepted only with length zero. Each stored ATR is parsed again on every call,
// and the first equal one in table order wins. A null ATR ends that row's search, because unused
// places come last.
std::optional<AtrMatch> MatchAtr(const std::uint8_t* atr, std::uint32_t length) {
  if (atr == nullptr && length != 0) return std::nullopt;
  for (const CarrierFamily& family : CarrierFamilies()) {
    for (const CarrierAtr& known : family.atrs) {
      if (known.atr == nullptr) break;
      const auto bytes = AtrBytes(known.atr);
      if (bytes.size() == length && std::equal(bytes.begin(), bytes.end(), atr))
        return AtrMatch{family.type, known.name};
    }
  }
  return std::nullopt;
}

// Rows without a request-system name are skipped. SCARD_TYPE_USER is in no row, so it yields none
// like any other unknown name.
std::optional<CarrierType> CarrierTypeFromName(std::optional<std::u16string_view> name) {
  if (!name) return std::nullopt;
  for (const CarrierFamily& family : CarrierFamilies()) {
    if (family.requestSystemName != nullptr && text::EqualsIgnoreCase(*name, text::FromUtf8(family.requestSystemName)))
      return family.type;
  }
  return std::nullopt;
}

std::u16string CarrierTypeName(CarrierType type) {
  const CarrierFamily* family = FamilyOf(type);
  const bool named = family != nullptr && family->requestSystemName != nullptr;
  return text::FromUtf8(named ? family->requestSystemName : kUserCarrierTypeName);
}

namespace {

// The record read through the family's vendor module (by its file name, or registered with
// p11-kit under another), or with the family's own commands when no module serves it.
std::optional<tokenInfo> ReadCarrier(const CarrierFamily& family, const std::u16string& reader,
                                     const CarrierServices& services) {
  if (services.pkcs11 != nullptr) {
    auto probe = ProbePkcs11(*services.pkcs11, family.vendorModule, reader, family.type);
    if (!probe.moduleUsable) probe = ProbeRegisteredPkcs11(*services.pkcs11, reader, family.type);
    // A usable module's answer is final even when it is none. The card commands below run only
    // when no loader is given or no module could be loaded.
    if (probe.moduleUsable) return std::move(probe.carrier);
  }
  if (services.pcsc == nullptr || family.readCard == nullptr) return std::nullopt;
  platform::ScopedPcscContext context(*services.pcsc, platform::pcsc::kScopeUser);
  if (!context) return std::nullopt;
  return family.readCard(*services.pcsc, context.get(), reader, family.type);
}

}  // namespace

std::optional<tokenInfo> IdentifyCarrier(const SCardItem* item, const CarrierServices& services) {
  if (item == nullptr || !item->cardPresent) return std::nullopt;
  // The stored length is clamped to the array size, so a bad count cannot read past the ATR bytes.
  const auto match = MatchAtr(item->atr.data(), std::min<std::uint32_t>(item->atrLength, kMaxAtrLength));
  if (!match) return std::nullopt;
  const CarrierFamily* family = FamilyOf(match->type);
  if (family == nullptr) return std::nullopt;
  const CarrierType type = family->type;

  auto result = ReadCarrier(*family, item->reader, services);
  if (result) {
    // The type comes from the matched row and replaces whatever the reader or module put in the
    // record.
    result->type = type;
    return result;
  }
  if (services.driverOffers != nullptr) {
    auto& offers = *services.driverOffers;
    // Only types that have a prompt are queued, each once per list.
    if (DriverPromptText(type) && std::find(offers.begin(), offers.end(), type) == offers.end()) {
      offers.push_back(type);
    }
  } else if (services.ui != nullptr) {
    OfferDriverDownload(type, *services.ui, services.downloads);
  }
  return std::nullopt;
}

}  // namespace orvane::carriers
