// What the operator's rights check tells the user when the operator's certificate cannot
// serve: each text worded once, here.
#pragma once

namespace orvane::op {

inline constexpr char16_t kGost2001Forbidden[] = u"Использование ГОСТ 34.10-2001 запрещено с 01.01.2020";
inline constexpr char16_t kAuthenticationFailed[] = u"Произошла ошибка аутентификации на сервере";
// The request system's refusal: "%s" stands for the error code's text (net::FailureMessage).
inline constexpr char16_t kCertificateCheckWords[] = u"Проверка сертификата завершилась с ошибкой:\n%s";
inline constexpr char16_t kNoRights[] = u"Для выбранного сертификата не определены права. Обратитесь к администратору.";

}  // namespace orvane::op
