// What the form renderer tells the user when a form cannot be made: each text worded once,
// here. A document that cannot be read is told as kDocumentUnreadable + what it was read as +
// ": " + why ("Не удается прочитать сертификат: данные больше 1 МиБ.").
#pragma once

namespace orvane::render {

inline constexpr char16_t kDocumentUnreadable[] = u"Не удается прочитать ";
inline constexpr char16_t kReadAsRequest[] = u"запрос на сертификат";
inline constexpr char16_t kReadAsCertificate[] = u"сертификат";
inline constexpr char16_t kInputTooLarge[] = u"данные больше 1 МиБ.";
inline constexpr char16_t kInputDamaged[] = u"текст PEM или Base64 повреждён.";
// Followed by a full stop.
inline constexpr char16_t kNotARequest[] = u"данные не являются запросом на сертификат PKCS#10 (DER, PEM или Base64)";
inline constexpr char16_t kNotACertificate[] = u"данные не являются сертификатом X.509 (DER, PEM или Base64)";

inline constexpr char16_t kXmlNotCreated[] = u"Ошибка создания XML файла";
inline constexpr char16_t kTransformFailed[] = u"Ошибка выполнения XSLT преобразования";
inline constexpr char16_t kHtmlNotWritten[] = u"Ошибка записи HTML файла";
inline constexpr char16_t kUnknownError[] = u"Неизвестная ошибка";

}  // namespace orvane::render
