// Why an HTTPS exchange gave no reply, and the words for it: a short Russian cause that the
// operations add to their own messages, and the same with the technical account (libcurl's
// and OpenSSL's text, the server certificate's verification result) for the diagnostics
// report.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::net {

enum class FailureKind {
  kNone,
  kConnect,      // the server could not be reached (name, refusal, proxy)
  kTls,          // the secure channel failed; verifyResult says why when it was the certificate
  kTimeout,      // nothing arrived within the receive time-out, or the deadline passed
  kTooSlow,      // the reply trickled in below the low-speed limit
  kTooLarge,     // the reply grew beyond the size cap
  kBrokenReply,  // cut off, or not HTTP
  kStore,        // the reply could not be kept (temporary file)
};

// Why the server and the program did not agree on a secure channel, as the handshake shows it.
enum class TlsRefusal {
  kUnknown,
  kProtocolVersion,  // no TLS version in common: the server speaks only versions older than TLS 1.2
  kNoCommonCipher,   // no cipher suite in common: the server refused every suite offered
  kCertificate,      // the server's certificate did not pass verification (verifyResult says why)
};

struct TransportFailure {
  FailureKind kind = FailureKind::kNone;
  TlsRefusal tls = TlsRefusal::kUnknown;   // for kTls
  bool gostMissing = false;                // the gost engine is not installed: no GOST cipher suites
  long verifyResult = 0;                   // OpenSSL's X509_V_ERR_* of the server certificate, 0 if none
  std::chrono::milliseconds limitTime{0};  // the time-out or deadline that ran out
  std::int64_t limitBytes = 0;             // the size cap that was passed
  std::string detail;                      // libcurl's and OpenSSL's own text, English
};

// The cause in a sentence ("Сертификат сервера выдан недоверенным издателем."); empty for kNone.
std::u16string FailureCause(const TransportFailure& failure);

// The cause for the diagnostics report: the sentence, then on a line of its own the
// technical account for support (libcurl's and OpenSSL's words, the certificate's
// verification result), UTF-8 without a final line break.
std::string FailureReport(const TransportFailure& failure);

}  // namespace orvane::net
