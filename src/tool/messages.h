// What orvane-tool prints when a command fails: each text worded once, here (UTF-8). A
// failure of the flows or modules below is printed with their own headers' text; "%s" and "%d"
// stand for what printf puts in. Usage texts and the commands' ordinary output stay with the
// commands.
#pragma once

namespace orvane::tool {

// The caption a message starts with ("<caption>: <text>"), as the message boxes have it.
inline constexpr char kErrorCaption[] = "Ошибка";
inline constexpr char kWarningCaption[] = "Внимание";

// The command line.
inline constexpr char kUnknownCommand[] = "orvane-tool: неизвестная команда \"%s\"\n";
inline constexpr char kStdoutNotWritten[] = "orvane-tool: ошибка записи в стандартный вывод\n";
// "%s" the command, the option and the command's usage.
inline constexpr char kBadOption[] = "orvane-tool %s: неверный параметр \"%s\"\n%s";
inline constexpr char kUnknownOption[] = "orvane-tool install-roots: неизвестный параметр %s\n";

// Readers and the request system.
inline constexpr char kCarrierServiceUnavailable[] = "orvane-tool: служба смарт-карт недоступна (%s)\n";
inline constexpr char kRequestSystemUnavailable[] = "система заявок недоступна";
inline constexpr char kVersionNotReceived[] = "не удалось получить версию программы из системы заявок";

// make-request.
inline constexpr char kOptionMissing[] = "orvane-tool make-request: не задан %s\n%s";
inline constexpr char kOptionNotUtf8[] = "orvane-tool make-request: значение %s не в кодировке UTF-8\n";
inline constexpr char kNoOidValuePair[] = "orvane-tool make-request: в %s нет пары OID=значение: \"%s\"\n";
inline constexpr char kBadDate[] = "orvane-tool make-request: неверная дата %s \"%s\" (ГГГГ-ММ-ДД ЧЧ:ММ:СС+ЧЧ:ММ)\n";
inline constexpr char kBadTemplateOid[] = "orvane-tool make-request: неверный OID шаблона \"%s\"\n";
inline constexpr char kRequestNotMade[] = "orvane-tool make-request: запрос не создан (нет субъекта или EKU)\n%s";
inline constexpr char kNoSubjectAttributes[] = "orvane-tool make-request: нет атрибутов субъекта\n";

// enroll.
inline constexpr char kSmsCodeNotReceived[] = "СМС-код не получен";
// kCertificateFileNotSaved + "<file>" + kTokenStillValid
inline constexpr char kCertificateFileNotSaved[] = "Не удалось сохранить сертификат в файл ";
inline constexpr char kTokenStillValid[] = ". Маркер доступа действует: получите сертификат повторно.";

// containers.
inline constexpr char kNoSuchContainer[] = "на носителе нет контейнера";
inline constexpr char kSeveralContainers[] = "на носителе несколько контейнеров с именем";
inline constexpr char kRemovalNotConfirmed[] =
    "orvane-tool containers: удаление не подтверждено (нет терминала; --yes подтверждает заранее)\n";
inline constexpr char kNoCertificateOnCarrier[] = "orvane-tool containers: у контейнера нет сертификата на носителе\n";

// install-roots.
inline constexpr char kEmbeddedRootDamaged[] =
    "orvane-tool install-roots: встроенный сертификат «%s» поврежден (отпечаток не совпадает)\n";
inline constexpr char kRootStoreNotPermitted[] =
    "orvane-tool install-roots: нет прав на запись в хранилище корневых сертификатов компьютера; запустите команду "
    "от имени администратора (sudo orvane-tool install-roots)\n";
inline constexpr char kRootNotInstalledCode[] =
    "orvane-tool install-roots: не удалось установить «%s», ошибка 0x%08x\n";

}  // namespace orvane::tool
