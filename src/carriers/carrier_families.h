// The carrier families the program knows: one row each with everything that differs between
// them (ATRs, names, how the card is read, the vendor's PKCS#11 module, the driver offered,
// how containers are named). Identification, the PKCS#11 probe, the driver prompt, the
// create-request flow's container naming and the tests' module lists are all read from it.
// A new family is a CarrierType value, one row in carrier_families.cpp and, when the card is
// read by its own commands, one reading function in card_readers.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "carriers/token_info.h"
#include "platform/pcsc_api.h"
#include "types/carrier_type.h"

namespace orvane::carriers {

// One ATR of a family: comma-separated hexadecimal bytes and what the card is (UTF-8).
struct CarrierAtr {
  const char* atr = nullptr;
  const char* name = nullptr;
};

// Reads a card of the family with its own command APDUs (one card exchange with a context of
// the caller's); none when the card could not be read.
using CardReader = std::optional<tokenInfo> (*)(platform::PcscApi& pcsc, platform::PcscContextHandle context,
                                                const std::u16string& reader, CarrierType type);

// The driver package offered when a card of the family cannot be read.
enum class DriverPackage { None, EToken, Rutoken, JaCarta };

struct CarrierFamily {
  CarrierType type = CarrierType::Unknown;
  std::array<CarrierAtr, 3> atrs{};          // in search order; unused places have no ATR
  const char* requestSystemName = nullptr;   // the request system's symbolic name, or none
  CardReader readCard = nullptr;             // reading without a PKCS#11 module, or none
  const char* vendorModule = nullptr;        // the vendor's PKCS#11 module file (Linux), or none
  const char* vendorManufacturer = nullptr;  // what that module puts into CK_INFO.manufacturerID
  bool decimalSerial = false;                // the module's hexadecimal serial is shown as ten decimal digits
  DriverPackage driver = DriverPackage::None;
  ContainerNaming naming = ContainerNaming::Dated;
};

// Every family, in the order their ATRs are searched.
std::span<const CarrierFamily> CarrierFamilies();

// The row of a type, or null for CarrierType::Unknown and numbers of no family.
const CarrierFamily* FamilyOf(CarrierType type);

// How a new container is named on a carrier of the type (Dated for an unknown type).
ContainerNaming ContainerNamingOf(CarrierType type);

// The request system's name for carriers without a name of their own.
inline constexpr const char* kUserCarrierTypeName = "SCARD_TYPE_USER";

}  // namespace orvane::carriers
