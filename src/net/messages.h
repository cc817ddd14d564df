// What the transport and the request-system client say about a failure: the texts of the
// protocol's error codes, why an exchange gave no reply (a sentence for messages and, in full,
// the technical words for the diagnostics), and why the version check has no verdict. Each
// text worded once, here; a sentence built from parts has its parts in the order they are
// joined. The flows put these into their own sentences (wizard/messages.h).
#pragma once

namespace orvane::net {

// The texts of the protocol's error codes (RequestErrorText).
inline constexpr char16_t kErrorBadXml[] = u"Неверная структура данных XML";                    // 1
inline constexpr char16_t kErrorBadSmsCode[] = u"Неверный СМС-код";                             // 2
inline constexpr char16_t kErrorBadToken[] = u"Неверный маркер доступа";                        // 3
inline constexpr char16_t kErrorConnection[] = u"Ошибка соединения с сервером";                 // 4
inline constexpr char16_t kErrorNotOnServer[] = u"Данные на сервере не найдены";                // 5
inline constexpr char16_t kErrorNotInFile[] = u"Данные в файле не найдены";                     // 6
inline constexpr char16_t kErrorFileDamaged[] = u"Данные в файле повреждены";                   // 7
inline constexpr char16_t kErrorAccessDenied[] = u"Доступ запрещен";                            // 8
inline constexpr char16_t kErrorSignature[] = u"Ошибка электронной подписи";                    // 9
inline constexpr char16_t kErrorNoValidity[] = u"Не указан период действия сертификата";        // 10
inline constexpr char16_t kErrorBadValidity[] = u"Неверно указан период действия сертификата";  // 11
inline constexpr char16_t kErrorServer[] = u"Ошибка сервера";                                   // 12

// Why the version check has no verdict.
inline constexpr char16_t kVersionHttpStatus[] = u"Сервер ответил кодом HTTP ";  // + "<status>."
inline constexpr char16_t kVersionMissing[] = u"Ответ сервера не содержит версии программы.";

// Why an exchange gave no reply (FailureCause).
inline constexpr char16_t kCannotConnect[] = u"Не удалось подключиться к серверу.";
inline constexpr char16_t kNoReplyWithin[] = u"Сервер не ответил за ";  // + "<seconds>" + kSecondsUnit
inline constexpr char16_t kSecondsUnit[] = u" с.";
inline constexpr char16_t kReplyTooSlow[] = u"Сервер передаёт ответ слишком медленно, обмен прерван.";
inline constexpr char16_t kReplyTooLarge[] = u"Ответ сервера больше ";  // + "<KiB>" + kReplyTooLargeEnd
inline constexpr char16_t kReplyTooLargeEnd[] = u" КБ, обмен прерван.";
inline constexpr char16_t kReplyBroken[] = u"Сервер прервал ответ или ответил не по протоколу HTTP.";
inline constexpr char16_t kReplyNotStored[] = u"Не удалось сохранить ответ сервера во временный файл.";
inline constexpr char16_t kTlsFailed[] = u"Не удалось установить защищённое соединение с сервером.";
inline constexpr char16_t kTlsOldProtocol[] =
    u"Сервер поддерживает только устаревшие версии протокола TLS (ниже 1.2), с которыми программа не работает. "
    u"Сообщите об этом в службу поддержки удостоверяющего центра.";
inline constexpr char16_t kTlsNoGostEngine[] =
    u"Сервер не принял ни один из предложенных наборов шифров, а шифрование по ГОСТ недоступно: не установлен "
    u"модуль ГОСТ для OpenSSL. Установите пакет libengine-gost-openssl.";
inline constexpr char16_t kTlsNoCommonCipher[] =
    u"Сервер не принял ни один из наборов шифров программы (ни международные, ни ГОСТ). Сообщите об этом в службу "
    u"поддержки удостоверяющего центра.";
// The server's certificate refused.
inline constexpr char16_t kServerCertificateOtherName[] = u"Сертификат сервера выдан на другое имя.";
inline constexpr char16_t kServerCertificateExpired[] = u"Срок действия сертификата сервера истёк.";
inline constexpr char16_t kServerCertificateNotYetValid[] = u"Срок действия сертификата сервера ещё не начался.";
inline constexpr char16_t kServerCertificateRevoked[] = u"Сертификат сервера отозван.";
inline constexpr char16_t kServerCertificateWeak[] =
    u"Сертификат сервера или его издателя подписан устаревшим алгоритмом (например, ГОСТ Р 34.10-2001 с хэшем "
    u"ГОСТ Р 34.11-94 или SHA-1) либо слишком коротким ключом; такой цепочке программа не доверяет. Сообщите об "
    u"этом в службу поддержки удостоверяющего центра.";
inline constexpr char16_t kServerCertificateUntrusted[] = u"Сертификат сервера выдан недоверенным издателем.";
inline constexpr char16_t kServerCertificateRefused[] = u"Сертификат сервера не прошёл проверку.";

// The technical words for support (FailureReport): kSupportDetails + the details, joined by "; ".
inline constexpr char kSupportDetails[] = "\nСведения для службы поддержки: ";
inline constexpr char kVerifyCode[] = "проверка сертификата: код ";  // + "<code> (<OpenSSL's words>)"
inline constexpr char kHeaderRefused[] = "заголовок с переводом строки или NUL не отправлен";
inline constexpr char kNoServerNamed[] = "сервер не назван";
// kDetailTooLarge + "<n>" + kDetailHeadersLarger + "<n>" + platform::kBytes
inline constexpr char kDetailTooLarge[] = "ответ больше ";
inline constexpr char kDetailHeadersLarger[] = " байт или его заголовки больше ";
// kDetailTooSlow + "<n>" + kDetailBytesPerSecond + "<ms>" + kDetailMilliseconds
inline constexpr char kDetailTooSlow[] = "меньше ";
inline constexpr char kDetailBytesPerSecond[] = " байт в секунду за ";
inline constexpr char kDetailMilliseconds[] = " мс";
// kDetailDeadline + "<ms>" + kDetailDeadlinePassed, or kDetailSilent + "<ms>" + kDetailMilliseconds
inline constexpr char kDetailDeadline[] = "срок обмена ";
inline constexpr char kDetailDeadlinePassed[] = " мс истёк";
inline constexpr char kDetailSilent[] = "ни байта за ";
// The handshake's alerts and what it agreed on: "; " + kDetailTlsAlert + sent/received + ": "
// + the alert, "; " + kDetailTlsAgreed + "<version>, <suite>".
inline constexpr char kDetailTlsAlert[] = "TLS-оповещение ";
inline constexpr char kDetailAlertSent[] = "отправлено";
inline constexpr char kDetailAlertReceived[] = "получено";
inline constexpr char kDetailTlsAgreed[] = "согласовано: ";

}  // namespace orvane::net
