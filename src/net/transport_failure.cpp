#include "net/transport_failure.h"

#include <openssl/x509.h>

#include "text/text.h"

namespace orvane::net {
namespace {

std::u16string CertificateCause(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return u"Сертификат сервера выдан на другое имя.";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return u"Срок действия сертификата сервера истёк.";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return u"Срок действия сертификата сервера ещё не начался.";
    case X509_V_ERR_CERT_REVOKED:
      return u"Сертификат сервера отозван.";
    // Below the security level of the system's OpenSSL: a signature with GOST R 34.11-94 (the
    // withdrawn 2001 generation), SHA-1 or MD5, or a key too short.
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return u"Сертификат сервера или его издателя подписан устаревшим алгоритмом (например, ГОСТ Р 34.10-2001 с "
             u"хэшем ГОСТ Р 34.11-94 или SHA-1) либо слишком коротким ключом; такой цепочке программа не доверяет. "
             u"Сообщите об этом в службу поддержки удостоверяющего центра.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return u"Сертификат сервера выдан недоверенным издателем.";
    default:
      return u"Сертификат сервера не прошёл проверку.";
  }
}

// The handshake's refusal in a sentence, with what the user can do about it.
std::u16string TlsCause(const TransportFailure& f) {
  switch (f.tls) {
    case TlsRefusal::kCertificate:
      return CertificateCause(f.verifyResult);
    case TlsRefusal::kProtocolVersion:
      return u"Сервер поддерживает только устаревшие версии протокола TLS (ниже 1.2), с которыми программа не "
             u"работает. Сообщите об этом в службу поддержки удостоверяющего центра.";
    case TlsRefusal::kNoCommonCipher:
      if (f.gostMissing) {
        return u"Сервер не принял ни один из предложенных наборов шифров, а шифрование по ГОСТ недоступно: не "
               u"установлен модуль ГОСТ для OpenSSL. Установите пакет libengine-gost-openssl.";
      }
      return u"Сервер не принял ни один из наборов шифров программы (ни международные, ни ГОСТ). Сообщите об этом "
             u"в службу поддержки удостоверяющего центра.";
    case TlsRefusal::kUnknown:
      break;
  }
  return u"Не удалось установить защищённое соединение с сервером.";
}

std::u16string Seconds(std::chrono::milliseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t + std::chrono::milliseconds(999)).count();
  return text::FromUtf8(std::to_string(s));
}

}  // namespace

std::u16string FailureCause(const TransportFailure& f) {
  switch (f.kind) {
    case FailureKind::kNone:
      return {};
    case FailureKind::kConnect:
      return u"Не удалось подключиться к серверу.";
    case FailureKind::kTls:
      return TlsCause(f);
    case FailureKind::kTimeout:
      return u"Сервер не ответил за " + Seconds(f.limitTime) + u" с.";
    case FailureKind::kTooSlow:
      return u"Сервер передаёт ответ слишком медленно, обмен прерван.";
    case FailureKind::kTooLarge:
      return u"Ответ сервера больше " + text::FromUtf8(std::to_string(f.limitBytes / 1024)) + u" КБ, обмен прерван.";
    case FailureKind::kBrokenReply:
      return u"Сервер прервал ответ или ответил не по протоколу HTTP.";
    case FailureKind::kStore:
      return u"Не удалось сохранить ответ сервера во временный файл.";
  }
  return {};
}

std::string FailureReport(const TransportFailure& f) {
  if (f.kind == FailureKind::kNone) return {};
  std::string technical = f.detail;
  if (f.verifyResult != 0) {
    if (!technical.empty()) technical += "; ";
    technical += "проверка сертификата: код " + std::to_string(f.verifyResult) + " (" +
                 X509_verify_cert_error_string(f.verifyResult) + ")";
  }
  std::string out = text::ToUtf8(FailureCause(f));
  if (!technical.empty()) out += "\nСведения для службы поддержки: " + technical;
  return out;
}

}  // namespace orvane::net
