// The reference request system's refusals that the tests of the program compare with what
// the user is shown (the server's text replaces the operation's words): each worded once,
// here. A refusal whose text is the protocol's own error text (code 2, a wrong SMS code) is
// answered with the program's text for that code (net/messages.h).
#pragma once

namespace orvane::refsys {

inline constexpr char kTokenNotFound[] = "Маркер доступа не найден";
inline constexpr char kTokenUsed[] = "Маркер доступа уже использован";
inline constexpr char kOperatorTokenInvalid[] = "Недействительный токен оператора";
inline constexpr char kCertificateNotIssuedYet[] = "Сертификат по заявке еще не выпущен";
inline constexpr char kDocumentSignatureWrong[] = "Подпись документа неверна";
// The test CA's refusal of a request whose signature does not verify.
inline constexpr char kRequestSignatureWrong[] = "подпись запроса на сертификат неверна";

}  // namespace orvane::refsys
