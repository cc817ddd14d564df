// What the wizard tells the user when a request-system operation fails: the operation's own
// sentence ("%s" stands for the error code's text) and the message shown for a failure.
#pragma once

#include <string>

#include "net/request_system.h"
#include "platform/wizard_ui.h"

namespace orvane::wizard {

inline constexpr char16_t kGetDataWords[] = u"Не удалось получить данные из системы заявок:\n%s";
inline constexpr char16_t kSmsCodeWords[] = u"Запрос СМС-кода завершился с ошибкой:\n%s";
inline constexpr char16_t kSubmitRequestWords[] = u"Подписание бланка запроса завершилось с ошибкой:\n%s";
inline constexpr char16_t kConfirmCertificateWords[] = u"Подписание бланка сертификата завершилось с ошибкой:\n%s";
inline constexpr char16_t kDocumentHashWords[] = u"Получение хэша документа завершилось с ошибкой:\n%s";
inline constexpr char16_t kDocumentSignWords[] = u"Подписание документа завершилось с ошибкой:\n%s";

// Shows the failure of an operation in one message box over owner.
inline void ShowRequestFailure(WizardUi& ui, WindowHandle owner, const net::RequestFailure& failure,
                               const char16_t* operationWords) {
  ui.ShowError(owner, net::FailureMessage(failure, operationWords));
}

}  // namespace orvane::wizard
