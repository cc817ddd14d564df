// What start-up tells the user when the program cannot start or cannot reach the request
// system: each text worded once, here. "%s" and "%d" stand for what printf puts in.
#pragma once

namespace orvane::app {

// The temporary-folder probe failed ("%s": the folder, the system's words for the error).
inline constexpr char kTempFolderUnusable[] =
    "Запуск программы невозможен. Не удается создать файл во временной папке %s, ошибка: %s";
inline constexpr char16_t kNoDocumentModel[] =
    u"Запуск программы невозможен.\nНевозможно инициализировать объектную модель документа.";
inline constexpr char16_t kNoGostProvider[] =
    u"Запуск программы невозможен.\nНе обнаружен криптопровайдер с поддержкой ГОСТ алгоритмов.";
// The CryptoPro version check ("%d.%d.%04d": the version; "%s": the operating system).
inline constexpr char kCryptoProUnsupported[] =
    "Обнаружена неподдерживаемая версия КриптоПро CSP %d.%d.%04d.\nМинимальная требуемая версия: 3.6.7777 (3.6R4).";
inline constexpr char kCryptoProIncompatible[] =
    "Установленная версия криптопровайдера (КриптоПро CSP %d.%d.%04d) несовместима с операционной системой %s.";

// The version check: no verdict (the question offers the diagnostics), or a version refused.
inline constexpr char16_t kRequestSystemUnreachable[] = u"Ошибка соединения с сервером Talvik. Провести диагностику?";
inline constexpr char16_t kOutdatedProgramMessage[] =
    u"Запуск программы невозможен.\nСкачайте новую версию с сайта УЦ Talvik.";

// The head CA's roots: the question before installing them, and why they were not installed
// (kStartupRefused + the reason).
inline constexpr char16_t kInstallRootsQuestion[] =
    u"Требуется установить корневой сертификат Минкомсвязи России. Продолжить?";
inline constexpr char16_t kStartupRefused[] = u"Запуск программы невозможен.\n";
inline constexpr char16_t kAdministratorRightsNeeded[] = u"Требуются права администратора.";
inline constexpr char16_t kRootNotInstalled[] = u"Невозможно установить корневой сертификат.";

}  // namespace orvane::app
