/*
 * Turns a TransportFailure into words: FailureCause picks one sentence by the failure's kind, and
 * FailureReport appends the technical account to that sentence. For a TLS failure, TlsCause
 * chooses by the kind of refusal and passes certificate refusals to CertificateCause, which maps
 * OpenSSL's verification code to a cause. Time-outs and size caps put their limit into the
 * sentence as numbers.
 */
#include "net/transport_failure.h"

#include <openssl/x509.h>

#include "net/messages.h"
#include "text/text.h"

namespace orvane::net {
namespace {

// Groups OpenSSL's verification codes into a few causes the user can act on. Any other code,
// including 0, gets the general refusal.
std::u16string CertificateCause(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kServerCertificateOtherName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return kServerCertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kServerCertificateNotYetValid;
    case X509_V_ERR_CERT_REVOKED:
      return kServerCertificateRevoked;
    // Below the security level of the system's OpenSSL: a signature with GOST R 34.11-94 (the
    // withdrawn 2001 generation), SHA-1 or MD5, or a key too short.
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return kServerCertificateWeak;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kServerCertificateUntrusted;
    default:
      return kServerCertificateRefused;
  }
}

// The handshake's refusal in a sentence, with what the user can do about it.
std::u16string TlsCause(const TransportFailure& f) {
  switch (f.tls) {
    case TlsRefusal::kCertificate:
      return CertificateCause(f.verifyResult);
    case TlsRefusal::kProtocolVersion:
      return kTlsOldProtocol;
    case TlsRefusal::kNoCommonCipher:
      // When no cipher suite was shared and the gost engine is missing, the sentence names the
      // missing engine rather than the cipher mismatch.
      return f.gostMissing ? kTlsNoGostEngine : kTlsNoCommonCipher;
    case TlsRefusal::kUnknown:
      break;
  }
  // Reached for kUnknown and for any value outside the enum.
  return kTlsFailed;
}

std::u16string Seconds(std::chrono::milliseconds t) {
  // Adding 999 ms before truncating rounds up to whole seconds: 1500 ms gives 2499 ms, which is 2
  // s; 30000 ms gives 30 s; 1 ms gives 1 s; 0 stays 0.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t + std::chrono::milliseconds(999)).count();
  return text::FromUtf8(std::to_string(s));
}

}  // namespace

std::u16string FailureCause(const TransportFailure& f) {
  switch (f.kind) {
    case FailureKind::kNone:
      return {};
    case FailureKind::kConnect:
      return kCannotConnect;
    case FailureKind::kTls:
      return TlsCause(f);
    case FailureKind::kTimeout:
      return kNoReplyWithin + Seconds(f.limitTime) + kSecondsUnit;
    case FailureKind::kTooSlow:
      return kReplyTooSlow;
    case FailureKind::kTooLarge:
      // The cap is shown in whole kilobytes, rounded down: 1536000 bytes gives 1500. A cap under
      // 1024 bytes shows 0.
      return kReplyTooLarge + text::FromUtf8(std::to_string(f.limitBytes / 1024)) + kReplyTooLargeEnd;
    case FailureKind::kBrokenReply:
      return kReplyBroken;
    case FailureKind::kStore:
      return kReplyNotStored;
  }
  return {};
}

std::string FailureReport(const TransportFailure& f) {
  if (f.kind == FailureKind::kNone) return {};
  std::string technical = f.detail;
  // The verification code is added whenever it is nonzero, whatever the kind.
  if (f.verifyResult != 0) {
    // The separator appears only when there is detail text before it, giving "detail;
    // <kVerifyCode>N (OpenSSL's text)".
    if (!technical.empty()) technical += "; ";
    technical +=
        kVerifyCode + std::to_string(f.verifyResult) + " (" + X509_verify_cert_error_string(f.verifyResult) + ")";
  }
  std::string out = text::ToUtf8(FailureCause(f));
  // With no detail and no verification code, the report is the sentence alone.
  if (!technical.empty()) out += kSupportDetails + technical;
  return out;
}

}  // namespace orvane::net
