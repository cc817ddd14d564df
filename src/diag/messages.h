// The diagnostics report's verdicts: what each probe of the chain came to, what was not found,
// and the recommendation that follows. Each text worded once, here (UTF-8; the report is
// written in Windows-1251). The other lines of the report are labelled values and stay where
// they are written.
#pragma once

namespace orvane::diag {

// A probe's result lines ("%s" is kProbeOk or kProbeFailed).
inline constexpr char kProbeConnectLine[] = "Соединение: %s, код ошибки: %d\n";
inline constexpr char kProbeRequestLine[] = "Запрос: %s, код ошибки: %d, код HTTP: %d\n";
inline constexpr char kProbeOk[] = "ОК";
inline constexpr char kProbeFailed[] = "ОШИБКА";
inline constexpr char kProbeCause[] = "Причина: ";  // + the transport's cause and details

// What was not found: kNameResolution + kProbeFailed, kPkcs11ModuleNotFound.
inline constexpr char kNameResolution[] = "Ответ DNS-сервера: ";
inline constexpr char kPkcs11ModuleNotFound[] = "Модуль PKCS#11: не найден\n";

// The probe chain's verdicts, each with the recommendation that follows it.
inline constexpr char kRequestSystemReached[] = "Соединение с ЛК Talvik успешно установлено.\n";
inline constexpr char kRequestSystemFailed[] = "Невозможно установить соединение с ЛК Talvik.\n";
inline constexpr char kCheckProxySettings[] = "РЕКОМЕНДАЦИЯ: Проверьте настройки прокси в IE.\n";
inline constexpr char kEdocReached[] =
    "Соединение с ЭД Talvik успешно установлено.\n"
    "РЕКОМЕНДАЦИЯ: Проверьте доступность сервера ЛК.\n";
inline constexpr char kEdocFailed[] = "Невозможно установить соединение с ЭД Talvik.\n";
inline constexpr char kPublicServicesReached[] =
    "Соединение с сервером ГосУслуги успешно установлено.\n"
    "РЕКОМЕНДАЦИЯ: Проверьте настройки HTTPS трафика в антивирусе.\nВозможна проблема с криптопровайдером, либо с "
    "вредоносным ПО.";
inline constexpr char kPublicServicesFailed[] = "Невозможно установить соединение с сервером ГосУслуги.\n";
inline constexpr char kMakerReached[] =
    "Соединение с сервером Talvik успешно установлено.\n"
    "РЕКОМЕНДАЦИЯ: Проверьте прохождение HTTPS трафика (возможно, закрыт 443 порт).\n";
inline constexpr char kMakerFailed[] =
    "Невозможно установить соединение с сервером Talvik.\n"
    "РЕКОМЕНДАЦИЯ: Проверьте прохождение трафика от данного ПК.\n";

}  // namespace orvane::diag
