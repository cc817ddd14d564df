// The carrier types the program knows (numbered as the carrier records have always numbered
// them) and how a new container on a carrier is named. The families' table with everything
// else that differs between them is carriers/carrier_families.h.
#pragma once

#include <cstdint>

namespace orvane {

enum class CarrierType : std::int32_t {
  Unknown = -1,  // not identified, or a carrier of no known family
  ETokenJava = 1,
  EToken32k = 2,
  RutokenS = 3,
  RutokenEcp = 4,
  RutokenLite = 5,
  JaCartaLT = 6,
  JaCartaPro = 7,
  Esmart64k = 8,
  EsmartGost = 9,
};

// The number of a type as records and the tool print it.
constexpr std::int32_t CarrierTypeNumber(CarrierType type) {
  return static_cast<std::int32_t>(type);
}

// How the create-request flow names a new container on a carrier: from the application's
// number, date and subject, or a fresh UUID (carriers whose file system takes no such names).
enum class ContainerNaming { Dated, Uuid };

}  // namespace orvane
