/*
 * Holds the table of every known carrier family and answers lookups in it. Each row gathers what
 * differs between families, and any field a row leaves out keeps the default of CarrierFamily.
 * Identification searches the rows in table order through CarrierFamilies. FamilyOf and
 * ContainerNamingOf find a row by its type.
 */
#include "carriers/carrier_families.h"

#include "carriers/card_readers.h"

namespace orvane::carriers {
namespace {

using enum CarrierType;

// clang-format off
constexpr CarrierFamily kFamilies[] = {
    {.type = ETokenJava,
     .atrs = {{{"3b,d5,18,00,81,31,fe,7d,80,73,c8,21,10,f4", "eToken PRO Java 72k"},
               {"3b,d5,18,00,81,31,3a,7d,80,73,c8,21,10,30", "eToken PRO Java 72k rev.B"}}},
     .requestSystemName = "SCARD_TYPE_ETOKEN_JAVA", .readCard = ReadETokenJava,
     .vendorModule = "libeTPkcs11.so", .vendorManufacturer = "SafeNet, Inc.",
     .driver = DriverPackage::EToken},
    {.type = EToken32k,
     .atrs = {{{"3b,f2,18,00,02,c1,0a,31,fe,58,c8,09,75", "eToken PRO 32k"}}},
     .vendorModule = "libeTPkcs11.so", .vendorManufacturer = "SafeNet, Inc.",
     .driver = DriverPackage::EToken},
    {.type = RutokenS,
     .atrs = {{{"3B,6F,00,FF,00,56,72,75,54,6F,6B,6E,73,30,20,00,00,90,00", "Рутокен S"}}},
     .requestSystemName = "SCARD_TYPE_RUTOKEN_S", .readCard = ReadRutokenS,
     .vendorModule = "librtpkcs11ecp.so", .vendorManufacturer = "Aktiv Co.", .decimalSerial = true,
     .driver = DriverPackage::Rutoken},
    {.type = RutokenEcp,
     .atrs = {{{"3B,8B,01,52,75,74,6F,6B,65,6E,20,44,53,20,C1", "Рутокен ЭЦП"},
               {"3B,1A,96,72,75,74,6F,6B,65,6E,6D,73,63", "Рутокен ЭЦП 2.0M"},
               {"3B,1A,96,72,75,74,6F,6B,65,6E,6D", "Рутокен ЭЦП 2.0M"}}},
     .requestSystemName = "SCARD_TYPE_RUTOKEN_ECP", .readCard = ReadRutokenEcp,
     .vendorModule = "librtpkcs11ecp.so", .vendorManufacturer = "Aktiv Co.", .decimalSerial = true,
     .driver = DriverPackage::Rutoken},
    {.type = RutokenLite,
     .atrs = {{{"3B,8B,01,52,75,74,6F,6B,65,6E,6C,69,74,65,C2", "Рутокен lite"}}},
     .requestSystemName = "SCARD_TYPE_RUTOKEN_LITE", .readCard = ReadRutokenEcp,
     .vendorModule = "librtpkcs11ecp.so", .vendorManufacturer = "Aktiv Co.", .decimalSerial = true,
     .driver = DriverPackage::Rutoken},
    {.type = JaCartaLT,
     .atrs = {{{"3b,dc,18,ff,81,11,fe,80,73,c8,21,13,66,01,06,01,30,80,01,8d", "JaCarta LT"}}},
     .requestSystemName = "SCARD_TYPE_JACARTA_LT", .readCard = ReadJaCartaLT,
     .vendorModule = "libjcPKCS11-2.so", .vendorManufacturer = "Aladdin R.D.",
     .driver = DriverPackage::JaCarta},
    {.type = JaCartaPro,
     .atrs = {{{"3b,dc,18,ff,81,91,fe,1f,c3,80,73,c8,21,13,66,01,06,11,59,00,01,28", "JaCarta PRO"}}},
     .requestSystemName = "SCARD_TYPE_JACARTA_PRO",
     .vendorModule = "libjcPKCS11-2.so", .vendorManufacturer = "Aladdin R.D.",
     .driver = DriverPackage::JaCarta},
    {.type = Esmart64k,
     .atrs = {{{"3b,be,96,00,00,42,06,21,00,00,00,00,00,00,00,00,00,90,00", "ESMART Token USB 64K"}}},
     .vendorModule = "libisbc_pkcs11_main.so", .vendorManufacturer = "ISBC",
     .naming = ContainerNaming::Uuid},
    {.type = EsmartGost,
     .atrs = {{{"3b,7c,95,00,00,45,53,4d,41,52,54,47,4f,53,54,31,30", "ESMART Token GOST"}}},
     .vendorModule = "libisbc_pkcs11_main.so", .vendorManufacturer = "ISBC",
     .naming = ContainerNaming::Uuid},
};
// clang-format on

}  // namespace

// The span views the static array, so it stays valid for the whole run. Its order is the ATR
// search order that MatchAtr relies on.
std::span<const CarrierFamily> CarrierFamilies() {
  return kFamilies;
}

// Linear search over the table. The returned pointer refers into the static array, so callers may
// keep it. Unknown has no row, so it gives null.
const CarrierFamily* FamilyOf(CarrierType type) {
  for (const CarrierFamily& family : kFamilies) {
    if (family.type == type) return &family;
  }
  return nullptr;
}

ContainerNaming ContainerNamingOf(CarrierType type) {
  const auto* family = FamilyOf(type);
  // Rows that set no naming, and types with no row, both give Dated. In the table only the two
  // rows with ContainerNaming::Uuid differ.
  return family != nullptr ? family->naming : ContainerNaming::Dated;
}

}  // namespace orvane::carriers
