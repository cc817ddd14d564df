// The carrier families' table: what identification, the probe, the driver prompt and the
// container naming read from it must hold for every row.
#include "carriers/carrier_families.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "carriers/identify.h"
#include "carriers/pkcs11_probe.h"

namespace orvane::carriers {
namespace {

// Each row's type number must be unique. FamilyOf must return the address of that very row, not of
// another row with the same type.
TEST(CarrierFamilies, EveryTypeHasOneRowAndNumbersStay) {
  std::set<std::int32_t> numbers;
  for (const CarrierFamily& family : CarrierFamilies()) {
    EXPECT_TRUE(numbers.insert(CarrierTypeNumber(family.type)).second) << CarrierTypeNumber(family.type);
    EXPECT_EQ(FamilyOf(family.type), &family);
  }
  // The numbers carrier records have always used for the nine types.
  EXPECT_EQ(numbers, (std::set<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Unknown and any number outside 1 to 9 have no row.
  EXPECT_EQ(FamilyOf(CarrierType::Unknown), nullptr);
  EXPECT_EQ(FamilyOf(static_cast<CarrierType>(0)), nullptr);
  EXPECT_EQ(FamilyOf(static_cast<CarrierType>(10)), nullptr);
}

TEST(CarrierFamilies, AnAtrNamesOneFamilyAndRequestNamesOneType) {
  std::set<std::string> atrs;
  std::set<std::u16string> names;
  for (const CarrierFamily& family : CarrierFamilies()) {
    ASSERT_NE(family.atrs[0].atr, nullptr) << "a family without an ATR is never identified";
    for (const CarrierAtr& known : family.atrs) {
      if (known.atr == nullptr) continue;
      const auto bytes = AtrBytes(known.atr);
      // The decoded bytes are compared as strings, so the same ATR written as different text in
      // two rows is still caught. Each ATR must also fit kMaxAtrLength.
      EXPECT_TRUE(atrs.insert(std::string(bytes.begin(), bytes.end())).second) << known.atr;
      EXPECT_LE(bytes.size(), kMaxAtrLength) << known.atr;
      ASSERT_NE(known.name, nullptr);
    }
    // Only rows with a request-system name take part in the name round trip. CarrierTypeName must
    // be unique per type, and CarrierTypeFromName must give that type back.
    if (family.requestSystemName == nullptr) continue;
    const auto name = CarrierTypeName(family.type);
    EXPECT_TRUE(names.insert(name).second);
    EXPECT_EQ(CarrierTypeFromName(name), family.type);
  }
}

TEST(CarrierFamilies, AVendorModuleIsKnownByWhatItSaysOfItself) {
  for (const CarrierFamily& family : CarrierFamilies()) {
    if (family.vendorModule == nullptr) continue;
    ASSERT_NE(family.vendorManufacturer, nullptr) << family.vendorModule;
    // A vendor module is recognised by the manufacturer text its row gives. An unrelated
    // manufacturer string must not match any vendor row.
    EXPECT_TRUE(VendorModuleServes(family.vendorManufacturer, family.type));
    EXPECT_FALSE(VendorModuleServes("OpenSC Project", family.type));
  }
  const auto files = TokenModuleFiles();
  EXPECT_EQ(files.back(), kOpenScModule) << "OpenSC's module is asked last";
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size()) << "each module file once";
}

TEST(CarrierFamilies, OnlyEsmartCarriersNameContainersByUuid) {
  for (const CarrierFamily& family : CarrierFamilies()) {
    // Only Esmart64k and EsmartGost name containers by UUID. Every other row, and Unknown as well,
    // uses dated names.
    const bool esmart = family.type == CarrierType::Esmart64k || family.type == CarrierType::EsmartGost;
    EXPECT_EQ(ContainerNamingOf(family.type), esmart ? ContainerNaming::Uuid : ContainerNaming::Dated)
        << CarrierTypeNumber(family.type);
  }
  EXPECT_EQ(ContainerNamingOf(CarrierType::Unknown), ContainerNaming::Dated);
}

}  // namespace
}  // namespace orvane::carriers
