// Reading a carrier with its family's own command APDUs, for cards whose vendor module is not
// installed: one card exchange each (shared connection, the card left in place), every field
// taken only from bytes the card sent. The families' table names which one reads which card.
#pragma once

#include <optional>
#include <string>

#include "carriers/token_info.h"
#include "platform/pcsc_api.h"
#include "types/carrier_type.h"

namespace orvane::carriers {

std::optional<tokenInfo> ReadETokenJava(platform::PcscApi& pcsc, platform::PcscContextHandle context,
                                        const std::u16string& reader, CarrierType type = CarrierType::ETokenJava);
std::optional<tokenInfo> ReadRutokenS(platform::PcscApi& pcsc, platform::PcscContextHandle context,
                                      const std::u16string& reader, CarrierType type = CarrierType::RutokenS);
// Rutoken ECP and lite (the model named after the type).
std::optional<tokenInfo> ReadRutokenEcp(platform::PcscApi& pcsc, platform::PcscContextHandle context,
                                        const std::u16string& reader, CarrierType type);
std::optional<tokenInfo> ReadJaCartaLT(platform::PcscApi& pcsc, platform::PcscContextHandle context,
                                       const std::u16string& reader, CarrierType type = CarrierType::JaCartaLT);

}  // namespace orvane::carriers
