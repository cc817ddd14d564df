// The request-system protocol: the eleven operations under "/a/", each one HTTPS exchange
// on a fresh HttpClient. Nothing here talks to the user: an operation returns its reply or a
// RequestFailure (the protocol's error code, the reply's own text where the protocol shows
// it, the transport's cause), and the caller words and shows the message with
// FailureMessage and its own sentence for the operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/deployment_config.h"
#include "net/http_client.h"
#include "request/request_data.h"
#include "types/result.h"

namespace orvane::net {

// Request-system error codes.
enum RequestErrorCode : int {
  kErrNone = 0,
  kErrBadXml = 1,
  kErrBadSmsCode = 2,
  kErrBadToken = 3,
  kErrConnection = 4,
  kErrServerDataMissing = 5,
  kErrFileDataMissing = 6,
  kErrFileDataDamaged = 7,
  kErrAccessDenied = 8,
  kErrSignature = 9,
  kErrNoValidity = 10,
  kErrBadValidity = 11,
  kErrServer = 12,
};

// The text of a code, or none for a code the table lacks.
std::optional<std::u16string> RequestErrorText(int code);

// Why an operation gave nothing usable.
struct RequestFailure {
  int code = kErrNone;        // the protocol's error code (RequestErrorText)
  std::u16string serverText;  // the reply's own text, shown instead of the operation's words
  std::u16string cause;       // the transport's reason in a sentence (no answer in time, ...)
};

template <typename T>
using RequestResult = Result<T, RequestFailure>;

// The message of a failed operation: the reply's own text where there is one; otherwise the
// operation's words with the code's text in place of "%s", and the transport's cause on a
// line of its own.
std::u16string FailureMessage(const RequestFailure& failure, std::u16string_view operationWords);

// The comparison of this program's version (config::kProgramVersion) with the request
// system's current version: major before the first ".", minor = leading digits after it (a
// third part is ignored).
bool VersionAccepted(std::string_view own, std::string_view server);

// An operator certificate in use: its thumbprint (40 upper-case hex digits), the
// authentication token of the operator's login once held, and how to sign a message with its key (Base64 of an attached
// PKCS#7 signed message; none when the signature cannot be made).
struct OperatorIdentity {
  std::string thumbprint;
  std::optional<std::string> authToken;
  std::function<std::optional<std::string>(const std::vector<std::uint8_t>& message)> signMessage;
};

// The request waiting to be sent: its carrier, key container and DER.
struct PendingRequest {
  std::u16string carrierModel;
  std::u16string carrierSerial;
  std::u16string container;
  std::shared_ptr<ASVariableBuffer> der;
  std::optional<std::string> tokenTypeName;  // e.g. "SCARD_TYPE_USER"
};

struct CertificateReply {
  std::string cert;  // Base64 text as received (PEM framing possible)
  std::int32_t certLength = 0;
  std::optional<std::u16string> container;
  bool license = false;
  std::optional<std::u16string> certPdfFileUuid;
  std::optional<std::u16string> signCertLink;
  bool certPdfSigned = false;
  std::optional<std::u16string> signerName;
};

struct DocumentHashReply {
  std::optional<std::string> b64Hash;
  std::optional<std::string> pdfFileUuid;
  std::optional<std::string> documentToken;  // the reply's "token", sent back with the signature
};

struct CertVerifyFlags {
  bool agentMode = false;
  bool agentLicense = false;
  bool clientAllowed = false;
};

struct VersionCheckResult {
  bool received = false;
  bool accepted = false;
  std::optional<std::u16string> version;
  std::u16string cause;  // why nothing usable was received, in a sentence (may be empty)
};

struct SubmitReply {
  bool autoEnroll = false;  // the system issues the certificate by itself ("X-Autoenroll: yes")
};

class RequestSystem {
 public:
  // host/port of the request system; resolver null for the user's proxy settings;
  // extraCaFile: CA certificates trusted besides the system store.
  RequestSystem(std::string host, std::uint16_t port, std::shared_ptr<platform::ProxyResolver> resolver = nullptr,
                std::string extraCaFile = {});
  // Host, port, extra CA file and exchange deadline of the deployment.
  explicit RequestSystem(const config::DeploymentConfig& deployment);

  // "/a/get_version" and the comparison of the versions. Touches no shared state: safe on a
  // worker thread (start-up overlaps it with building the window).
  VersionCheckResult CheckVersion() const;
  // "/a/get_subject": the application's record, checked (required fields, digest).
  RequestResult<std::shared_ptr<request::remoteRequestData>> GetRequestData(const std::u16string& accessToken,
                                                                            const OperatorIdentity* op) const;
  // "/a/get_pincode". The reply's text is never shown for it.
  RequestResult<Done> RequestSmsCode(const std::u16string& accessToken) const;
  // "/a/set_request". smsCode none when the operator signature replaces the SMS step.
  RequestResult<SubmitReply> SubmitRequest(const std::optional<std::u16string>& smsCode,
                                           const std::u16string& accessToken, const PendingRequest* pending,
                                           const OperatorIdentity* op) const;
  // "/a/check-autoenroll": the HTTP status (-1 no reply, 404 no connection, 403 no access token).
  int CheckAutoEnroll(const std::optional<std::u16string>& accessToken) const;
  // "/a/get_certificate".
  RequestResult<CertificateReply> GetCertificate(const std::u16string& accessToken, const OperatorIdentity* op) const;
  // "/a/set_certificate".
  RequestResult<Done> ConfirmCertificate(const std::u16string& accessToken, const std::u16string& smsCode) const;
  // "/a/get_document_hash"; the operator's identity must carry its authentication token.
  RequestResult<DocumentHashReply> GetDocumentHash(const OperatorIdentity& op, const std::u16string& accessToken) const;
  // "/a/set_document_sign"; signature is Base64. A hash reply without the file's UUID or its
  // document token is the server's malformed reply.
  RequestResult<Done> SetDocumentSign(const OperatorIdentity& op, const std::u16string& accessToken,
                                      const DocumentHashReply& hash, const std::string& signature) const;
  // "/a/kill_marker"; whether the system took it.
  bool KillMarker(const std::u16string& accessToken) const;
  // "/a/cert_verify".
  RequestResult<CertVerifyFlags> CertVerify(const std::string& thumbprint,
                                            const std::optional<std::string>& authToken) const;

  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }

 private:
  struct Exchange {
    bool connected = false;
    HttpReply reply;
    bool autoEnroll = false;
    std::u16string cause;  // why there was no reply, in a sentence; empty when there was one
    std::string charset;   // the character set the reply's Content-Type declares, lower-cased
    // The operation's failure (its codes for 403 and 404), none for a 200 reply.
    std::optional<RequestFailure> FailureOf(int on403, int on404) const;
  };
  Exchange Send(const char16_t* path, const FormFields* form, bool get) const;

  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<platform::ProxyResolver> resolver_;
  std::string extraCaFile_;
  std::chrono::milliseconds deadline_ = HttpClient::kDefaultDeadline;
};

}  // namespace orvane::net
