// Carrier identification: the ATR decides the family and carrier type (carrier_families.h);
// the family's PKCS#11 module, when installed, reads the record; otherwise the card is read
// with the family's own command APDUs (card_readers.h). Also the symbolic names the request
// system uses for the types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carriers/carrier_families.h"
#include "carriers/pkcs11_probe.h"
#include "carriers/token_info.h"
#include "platform/pcsc_api.h"
#include "platform/pkcs11_module.h"

namespace orvane::carriers {

// The carrier an ATR names: its type and what the card is.
struct AtrMatch {
  CarrierType type = CarrierType::Unknown;
  const char* name = nullptr;
};

// The first ATR of the families' table that equals the `length` bytes at `atr`, or none.
std::optional<AtrMatch> MatchAtr(const std::uint8_t* atr, std::uint32_t length);

// The ATR text of a row as bytes (each piece read as hexadecimal, its low byte kept).
std::vector<std::uint8_t> AtrBytes(const char* text);

// The type of a request-system name (ASCII case ignored), or none; "SCARD_TYPE_USER" gives none.
std::optional<CarrierType> CarrierTypeFromName(std::optional<std::u16string_view> name);
// The request-system name of a type; "SCARD_TYPE_USER" for a type without one.
std::u16string CarrierTypeName(CarrierType type);

// What identification needs from its surroundings.
struct CarrierServices {
  platform::PcscApi* pcsc = nullptr;
  const platform::Pkcs11ModuleLoader* pkcs11 = nullptr;
  // Driver prompts: when `driverOffers` is set, the types whose driver should be offered are
  // appended to it (the caller offers them later, outside any lock, on the UI thread);
  // otherwise, with a `ui`, the prompt is shown at once.
  std::vector<CarrierType>* driverOffers = nullptr;
  WizardUi* ui = nullptr;
  DriverDownloads downloads;
};

// Identifies the carrier in an item's reader; none when no card is present, the ATR is not
// a known carrier, or the carrier could not be read (then its driver is offered).
std::optional<tokenInfo> IdentifyCarrier(const SCardItem* item, const CarrierServices& services);

}  // namespace orvane::carriers
