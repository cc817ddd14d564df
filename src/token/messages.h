// What the token layer tells the user: each text worded once, here, a sentence built from
// parts with its parts in the order they are joined.
#pragma once

namespace orvane::token {

// A module that hides the carrier's certificates: kHiddenCertificatesModule + "<module>" +
// kHiddenCertificatesReader + "<reader>" + "\": " + "<labels>" + kHiddenCertificatesAdvice.
inline constexpr char kHiddenCertificatesModule[] = "Модуль ";
inline constexpr char kHiddenCertificatesReader[] = " не показывает сертификаты носителя в считывателе \"";
inline constexpr char kHiddenCertificatesAdvice[] =
    ". Их скрывает записанный на носитель сертификат ключа ГОСТ Р 34.10-2012; как восстановить, сказано в "
    "docs/carriers.md (\"Скрытые сертификаты\").";

}  // namespace orvane::token
