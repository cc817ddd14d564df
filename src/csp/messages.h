// What the provider layer tells the user: why the software carrier's files cannot be written
// or read (the detail of kErrorStorage), and the warnings a PIN prompt adds. Each text worded
// once, here; a sentence built from parts has its parts in the order they are joined.
#pragma once

namespace orvane::csp {

// Files of a carrier not written: kStorageNotWritten + "«<folder>»: " + the cause.
inline constexpr char kStorageNotWritten[] = "Не удалось записать файлы ключевого носителя в папку ";
inline constexpr char kStorageDiskFull[] = "на диске нет свободного места. Освободите место на диске и повторите.";
inline constexpr char kStorageQuotaExceeded[] = "исчерпана дисковая квота пользователя. Освободите место и повторите.";
inline constexpr char kStorageReadOnlyDisk[] =
    "диск доступен только для чтения. Укажите в параметре ";  // + paths.data_dir
inline constexpr char kStorageReadOnlyDiskAdvice[] = " папку на диске, доступном для записи.";
inline constexpr char kStorageNameTooLong[] =
    "имя считывателя или контейнера слишком длинное для файловой системы. Выберите другой носитель.";
inline constexpr char kStorageNoFolder[] =
    "папку нельзя создать. Укажите существующую папку в параметре ";  // + setting + "."
// What stands in the folder's way: "«<path>»" + kStorageFileInPlace + setting + ".", or
// kStorageFolder + "«<path>»" + kStorageForeignFolder / kStorageReadOnlyFolder + setting + ...
inline constexpr char kStorageFileInPlace[] =
    " — файл, а не папка. Переименуйте или удалите его либо укажите другую папку в параметре ";
inline constexpr char kStorageFolder[] = "папка ";
inline constexpr char kStorageForeignFolder[] = " принадлежит другому пользователю. Укажите свою папку в параметре ";
inline constexpr char kStorageForeignFolderAdvice[] = " или попросите администратора передать эту папку вам.";
inline constexpr char kStorageReadOnlyFolder[] =
    " доступна только для чтения. Разрешите запись в неё или укажите другую папку в параметре ";

// The carrier's PIN record cannot be used: kCarrierRecord + "«<file>» " + what +
// kCarrierRecordAdvice + "«<folder>»" + kCarrierRecordRemoval.
inline constexpr char kCarrierRecord[] = "Файл PIN-кода ключевого носителя ";
inline constexpr char kCarrierRecordDamaged[] = "повреждён";
inline constexpr char kCarrierRecordNotRegular[] = "не является обычным файлом";
inline constexpr char kCarrierRecordUnreadable[] = "не читается (";  // + strerror + ")"
inline constexpr char kCarrierRecordAdvice[] =
    ": PIN-код проверить нельзя, ключи этого носителя недоступны. Восстановите файл из резервной копии; если "
    "копии нет, удалите папку ";
inline constexpr char kCarrierRecordRemoval[] =
    " — её ключи будут потеряны, а носитель при следующем запросе будет создан заново.";

// What a PIN prompt adds when the carrier's counter says wrong PINs were entered.
inline constexpr char16_t kPinFewTriesLeft[] = u"Внимание: осталось мало попыток ввода PIN-кода.";
inline constexpr char16_t kPinLastTry[] =
    u"Внимание: осталась последняя попытка. После неверного PIN-кода носитель будет заблокирован.";

}  // namespace orvane::csp
