// What the platform layer tells the user when something fails: each text worded once, here.
// "%s" and "%d" stand for what printf puts in; a sentence built from parts has its parts here
// in the order they are joined.
#pragma once

namespace orvane::platform {

// A PKCS#11 module that failed in the host process running it ("%s" is the module's file).
inline constexpr char kModuleCrashed[] = "Модуль %s аварийно завершился.";
inline constexpr char kModuleCrashedBySignal[] = "Модуль %s аварийно завершился (SIG%s).";
inline constexpr char kModuleExited[] = "Модуль %s аварийно завершился (код выхода %d).";
inline constexpr char kModuleTimedOut[] = "Модуль %s не ответил за %d с.";
inline constexpr char kModuleHostNotStarted[] =
    "Модуль %s не загружен: не удалось запустить программу orvane-pkcs11-host.";
inline constexpr char kModuleBrokeProtocol[] = "Модуль %s ответил не по протоколу и остановлен.";

// A file named by the user that was not read: "Файл «<path>» не найден.",
// "«<path>» — не обычный файл ...", "Файл «<path>» больше допустимых <size>; укажите другой
// файл.", "Файл «<path>» не удалось прочитать: <cause>.".
inline constexpr char kFileWord[] = "Файл ";
inline constexpr char kFileNotFound[] = " не найден.";
inline constexpr char kFileNotRegular[] = " — не обычный файл (папка, канал или устройство); укажите обычный файл.";
inline constexpr char kFileTooLarge[] = " больше допустимых ";
inline constexpr char kFileTooLargeAdvice[] = "; укажите другой файл.";
inline constexpr char kFileUnreadable[] = " не удалось прочитать: ";
// The size limit's units, and the causes put in place of the system's words.
inline constexpr char kMebibytes[] = " МиБ";
inline constexpr char kKibibytes[] = " КиБ";
inline constexpr char kBytes[] = " байт";
inline constexpr char kReadNotPermitted[] = "нет прав на чтение";
inline constexpr char kTooManySymlinks[] = "слишком много символических ссылок";
inline constexpr char kNameTooLong[] = "слишком длинное имя";
inline constexpr char kInputOutputError[] = "ошибка ввода-вывода";

// An output file that could not be written ("«<path>»" where the parts leave a gap for it).
inline constexpr char kOutputIsFolder[] = " — папка; укажите имя файла";
inline constexpr char kOutputFolderMissing[] = "папки ";  // + "«<folder>»" + kOutputFolderMissingAdvice
inline constexpr char kOutputFolderMissingAdvice[] = " нет; укажите существующую папку";
inline constexpr char kOutputNotPermitted[] = "нет прав на запись в ";  // + name + kOutputNotPermittedFolder
inline constexpr char kOutputNotPermittedFolder[] = " или в его папку";
inline constexpr char kOutputReadOnly[] = " на файловой системе, доступной только для чтения";
inline constexpr char kOutputDiskFull[] = "на диске нет места для ";  // + name + kOutputDiskFullAdvice
inline constexpr char kOutputDiskFullAdvice[] = "; освободите место";
inline constexpr char kOutputIsDevice[] = " — устройство; укажите файл, канал или терминал";
inline constexpr char kOutputPipeNoReader[] = "у канала ";  // + name + kOutputPipeNoReaderAdvice
inline constexpr char kOutputPipeNoReaderAdvice[] =
    " нет читателя (или это сокет); запустите читающую программу раньше";
inline constexpr char kOutputNotWritten[] = "не удалось записать ";  // + name + ": " + strerror

}  // namespace orvane::platform
