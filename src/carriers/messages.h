// What carrier identification asks the user when a carrier's driver is missing: each question
// worded once, here.
#pragma once

namespace orvane::carriers {

inline constexpr char16_t kInstallETokenClient[] = u"Необходимо установить eToken PKI Client. Начать загрузку?";
inline constexpr char16_t kInstallRutokenDrivers[] = u"Необходимо установить драйверы ruToken. Начать загрузку?";
inline constexpr char16_t kInstallJaCartaClient[] = u"Необходимо установить Единый клиент JaCarta. Начать загрузку?";

}  // namespace orvane::carriers
