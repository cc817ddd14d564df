// What the deployment configuration reports about its files: each text worded once, here. A
// report is "<file>, строка <n>: " followed by the problem; a sentence built from parts has
// its parts here in the order they are joined.
#pragma once

namespace orvane::config {

// Where a problem stands: "<file>" + kConfigLine + "<n>: ".
inline constexpr char kConfigLine[] = ", строка ";

// A value that was not taken: kConfigParameter + "<key>" + kConfigNotApplied + why.
inline constexpr char kConfigParameter[] = "параметр ";
inline constexpr char kConfigNotApplied[] = " не применён: ";
inline constexpr char kConfigNotUtf8[] = "значение не в кодировке UTF-8";
inline constexpr char kConfigUnknownParameter[] = "неизвестный параметр ";
inline constexpr char kConfigInvalidValue[] = "недопустимое значение параметра ";  // + key + " " + value + ": " + why
inline constexpr char kConfigSyntaxError[] = "ошибка синтаксиса";

// Why a line was refused before its value was read.
inline constexpr char kConfigNulInLine[] = "строка содержит нулевой байт";
inline constexpr char kConfigLineTooLong[] = "строка длиннее ";  // + "<n>" + kConfigLineTooLongAdvice
inline constexpr char kConfigLineTooLongAdvice[] = " байт; сократите значение";
inline constexpr char kConfigContinued[] = "значение продолжается на следующей строке; запишите его в одну строку";

// Why a value is invalid.
inline constexpr char kConfigBadPort[] = "ожидается номер порта от 1 до 65535";
inline constexpr char kConfigBadSeconds[] = "ожидается число секунд от 5 до 600";
inline constexpr char kConfigBadHost[] = "ожидается имя узла без пробелов и управляющих символов";
inline constexpr char kConfigCaFileNotFound[] = "файл не найден";
inline constexpr char kConfigCaFileNotRegular[] = "это не обычный файл (папка, канал или устройство)";
inline constexpr char kConfigCaFileTooLarge[] = "файл больше %d МиБ";

// A configuration file that was not read: "<file>" + one of these ("%d": the limit).
inline constexpr char kConfigFileUnopenable[] = ": не удалось открыть файл конфигурации (";  // + strerror + ")"
inline constexpr char kConfigFileNotRegular[] = ": файл конфигурации не является обычным файлом";
inline constexpr char kConfigFileTooLarge[] = ": файл конфигурации больше %d МиБ";
inline constexpr char kConfigFileNotFound[] = ": файл конфигурации не найден";

}  // namespace orvane::config
