// What the wizard's flows tell the user: the message boxes of the create-request and
// get-certificate flows, the carrier panel's warnings, the carrier's container list and the
// printing of a certificate file. Each text worded once, here; a sentence built from parts has
// its parts in the order they are joined. The sentences for a failed request-system operation
// are in request_messages.h; a lower module's failure is shown with its own header's text.
#pragma once

namespace orvane::wizard {

// ---- Opening a flow ----
inline constexpr char16_t kEnterAccessToken[] = u"Введите маркер доступа";
// At start and when a flow needs a carrier while the smart-card service is not running.
inline constexpr char16_t kCarrierServiceDownText[] =
    u"Служба смарт-карт (pcscd) не запущена, поэтому считыватели и ключевые носители недоступны.\n"
    u"Запустите её (например, командой \"sudo systemctl start pcscd\"), проверьте, что считыватель "
    u"подключен, и повторите действие.";

// ---- The carrier panel's red line ----
inline constexpr char16_t kInsertCarrier[] = u"Вставьте ключевой носитель";
inline constexpr char16_t kNotEnoughMemory[] = u"Недостаточно памяти";

// ---- The application and the user's carrier (create-request flow) ----
inline constexpr char16_t kEgaisRefused[] =
    u"Назначение ЭП - ЕГАИС по учету алкоголя. Заявка не может быть обработана в этой программе.\n"
    u"Для выполнения данной заявки воспользуйтесь программой Kelvra.";
// kProviderMismatch + "<the application's provider>" + ")".
inline constexpr char16_t kProviderMismatch[] = u"Выбранный тип криптопровайдера не совпадает с указанным в заявке (";
inline constexpr char16_t kCarrierTypeMismatch[] =
    u"Тип ключевого носителя не совпадает с указанным в заявке. Продолжить?";
inline constexpr char16_t kProviderTypeUnsupported[] =
    u"Тип криптопровайдера, указанный в заявке, не поддерживается на этом компьютере";

// ---- Making the key and the request ----
inline constexpr char16_t kNoHardwareRandom[] =
    u"Возможно, отсутствует биологический ДСЧ.\nПроверьте конфигурацию криптопровайдера";
inline constexpr char16_t kWrongCarrierPin[] = u"Задан неверный пароль ключевого носителя";
inline constexpr char16_t kCarrierBlocked[] =
    u"Ключевой носитель заблокирован: пароль введён неверно слишком много раз подряд";
inline constexpr char16_t kCarrierRemovedRetry[] =
    u"Ключевой носитель извлечён. Вставьте его и повторите создание запроса.";
inline constexpr char16_t kPinEntryCancelled[] = u"Ввод PIN-кода ключевого носителя отменён";
// After the module's or the storage's own words (csp::LastErrorDetail()).
inline constexpr char16_t kCarrierNotServedNoRequest[] =
    u"\nНоситель не обслуживается, запрос на сертификат не создан.";
inline constexpr char16_t kRequestNotCreated[] = u"\nЗапрос на сертификат не создан.";
// A key the carrier cannot make: kCarrierWord + ["\"<carrier>\" "] + kCannotMakeKeys + the key
// + kCannotMakeKeysAdvice.
inline constexpr char16_t kCarrierWord[] = u"Ключевой носитель ";
inline constexpr char16_t kCannotMakeKeys[] = u"не поддерживает создание ключей ";
inline constexpr char16_t kKeyGost2001[] = u"ГОСТ Р 34.10-2001";
inline constexpr char16_t kKeyGost2012_256[] = u"ГОСТ Р 34.10-2012 (256 бит)";
inline constexpr char16_t kKeyGost2012_512[] = u"ГОСТ Р 34.10-2012 (512 бит)";
inline constexpr char16_t kKeyOfThisType[] = u"этого типа";
inline constexpr char16_t kCannotMakeKeysAdvice[] =
    u".\nКлюч на другом носителе или в файле не создавался. Выберите носитель, который поддерживает этот алгоритм.";
// A full carrier: kCarrierFullOn + ["\"<carrier>\" "] + kCarrierFull, then the question.
inline constexpr char16_t kCarrierFullOn[] = u"На ключевом носителе ";
inline constexpr char16_t kCarrierFull[] =
    u"нет места для новой ключевой пары.\nУдалите ненужные ключевые контейнеры (например, оставшиеся от "
    u"прерванных запросов) в окне \"Контейнеры носителя\" или командой orvane-tool containers и повторите "
    u"создание запроса.";
inline constexpr char16_t kOpenContainersQuestion[] = u"\n\nОткрыть список контейнеров носителя?";
// Any other code ("%08x").
inline constexpr char kCreateRequestFailedCode[] = "Не удалось создать запрос на сертификат, ошибка 0x%08x";

// ---- An application the request cannot carry (each followed by kFixApplication) ----
inline constexpr char16_t kFixApplication[] = u"\nЗапрос на сертификат не создан: исправьте данные заявки.";
// kBadEkuOid + "<oid>" + kEkuOidExpected
inline constexpr char16_t kBadEkuOid[] =
    u"Неверный идентификатор назначения ключа (расширенного использования ключа) «";
inline constexpr char16_t kEkuOidExpected[] = u"»: ожидаются числа через точку, например 1.3.6.1.5.5.7.3.2.";
// kBadSubjectOid + "<oid>" + kSubjectOidExpected
inline constexpr char16_t kBadSubjectOid[] = u"Неверный идентификатор атрибута субъекта «";
inline constexpr char16_t kSubjectOidExpected[] = u"»: ожидаются числа через точку, например 2.5.4.3.";
// kAttributeValue + "«<label>» (<oid>)" + " «<value>» " + what it may hold + "."
inline constexpr char16_t kAttributeValue[] = u"Значение атрибута субъекта ";
inline constexpr char16_t kOnlyDigits[] = u"может содержать только цифры и пробелы";
inline constexpr char16_t kOnlyPrintable[] =
    u"может содержать только латинские буквы, цифры, пробел и знаки ' ( ) + , - . / : = ?";
inline constexpr char16_t kOnlyAscii[] = u"может содержать только символы ASCII";
inline constexpr char16_t kNotOneDerString[] =
    u"записано как «#» и шестнадцатеричный DER, но это не одна строка DER допустимого типа (UTF8String, "
    u"PrintableString, IA5String, BMPString, UniversalString, TeletexString)";
inline constexpr char16_t kCannotBeWritten[] = u"не может быть записано в запрос";

// ---- The request made, sent and (perhaps) issued at once ----
inline constexpr char16_t kRequestMade[] = u"Запрос успешно сформирован.";
inline constexpr char16_t kRequestSent[] =
    u"Запрос сформирован, подписан и передан в систему заявок.\n"
    u"Ожидайте сообщения о готовности сертификата.";
inline constexpr char16_t kAutoEnrollAbandoned[] =
    u"Ожидание выпуска сертификата прервано.\n"
    u"Запрос сформирован, подписан и передан в систему заявок. Когда сертификат будет выпущен, "
    u"получите его кнопкой \"Получить сертификат\".";
inline constexpr char16_t kAutoEnrollCancelled[] =
    u"Выпуск сертификата для этого запроса отменен.\n"
    u"Запрос сформирован, подписан и передан в систему заявок.\n"
    u"Ожидайте сообщения о готовности сертификата.";

// ---- The document preview ----
inline constexpr char16_t kNoDataToSign[] = u"Не найдены данные для подписи";
inline constexpr char kDocumentSignFailedCode[] = "Ошибка подписи документа 0x%08x";
// Why leaving the preview loses something (the warning before it closes).
inline constexpr char16_t kCertificateNotWrittenToCarrier[] = u"Сертификат не был записан на ключевой носитель.";
inline constexpr char16_t kDocumentNotSent[] = u"Документ не был подписан и отправлен.";

// ---- The certificate into its container and the "Личные" store (get-certificate flow) ----
inline constexpr char16_t kContainerNotFoundInsert[] =
    u"Ключевой контейнер, соответствующий сертификату, не обнаружен.\n"
    u"Вставьте требуемый ключевой носитель и повторите операцию.";
inline constexpr char16_t kCertificateDataUnreadable[] = u"Ошибка чтения данных сертификата";
inline constexpr char16_t kContainerNotFound[] = u"Не удается найти соответствующий контейнер";
inline constexpr char16_t kCertificateNotWritten[] = u"Не удается записать сертификат в контейнер";
inline constexpr char16_t kCertificateNotShownByCarrier[] =
    u"Ключевой носитель не показывает записанный на него сертификат, поэтому сертификат не сохранён на носителе.\n"
    u"Он будет установлен в хранилище \"Личные\" текущего пользователя с привязкой к ключу на носителе.";
// kStoreInstallFailed + kStoreInstallRetry, or + kStoreInstallRetryWritten when the
// certificate is in the container already.
inline constexpr char16_t kStoreInstallFailed[] = u"Не удалось установить сертификат в хранилище \"Личные\".";
inline constexpr char16_t kStoreInstallRetry[] = u"\nМаркер доступа сохранён: повторите получение сертификата.";
inline constexpr char16_t kStoreInstallRetryWritten[] =
    u"\nСертификат записан в ключевой контейнер. Маркер доступа сохранён: повторите получение сертификата, чтобы "
    u"установить его.";
inline constexpr char16_t kCertificateInstalled[] =
    u"Сертификат успешно установлен в хранилище \"Личные\" текущего пользователя.";

// ---- Printing a certificate file (followed by the file's own cause on a line of its own) ----
inline constexpr char16_t kCertificateFileUnopenable[] = u"Невозможно открыть файл сертификата";
inline constexpr char16_t kCertificateFileUnreadable[] = u"Не удается прочитать файл сертификата";

// ---- The carrier's containers ----
// kRemoveContainersQuestion + one name a line (kUnnamedContainer for none) + kRemovalIsFinal.
inline constexpr char16_t kRemoveContainersQuestion[] = u"Удалить с ключевого носителя контейнеры:\n";
inline constexpr char16_t kUnnamedContainer[] = u"(без имени)";
inline constexpr char16_t kRemovalIsFinal[] =
    u"\nКлючи будут удалены безвозвратно. Если удостоверяющий центр ещё выпустит сертификат для такого ключа, "
    u"воспользоваться им будет нельзя.";
// After the module's own words (csp::LastErrorDetail()).
inline constexpr char16_t kContainerListUnavailable[] = u"\nСписок контейнеров носителя недоступен.";
inline constexpr char16_t kCarrierRemoved[] = u"Ключевой носитель извлечён.";
inline constexpr char16_t kCarrierWithoutGostModule[] =
    u"Ключевой носитель не обслуживается модулем PKCS#11 с ключами ГОСТ: список его контейнеров недоступен.";
// Any other code ("%08x").
inline constexpr char kContainersFailedCode[] = "Не удалось прочитать или изменить контейнеры носителя, ошибка 0x%08x";

// ---- The SMS code ----
inline constexpr char16_t kSmsCodeWarning[] = u"Введите СМС-код (6 цифр)";

}  // namespace orvane::wizard
