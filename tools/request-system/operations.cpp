// The request system's operations under "/a/": one handler each, under the state's mutex,
// with the faults configured for the operation applied first.
#include <chrono>

#include "net/messages.h"
#include "refsys_messages.h"
#include "server_impl.h"
#include "text/text.h"
#include "wire.h"

namespace orvane::refsys {

// The version has no application, so only a fault configured without one can replace it. When
// ApplyStatusFault reports that it answered, no version element is written.
void Server::Impl::GetVersion(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  if (!ApplyStatusFault(FaultFor(nullptr, "get_version"), res)) Xml(res, Element("version", options.version));
  Log(req, res, "");
}

void Server::Impl::GetSubject(const Request& req, Response& res) {
  const std::string code = NewSmsCode();
  const AppState* answered = nullptr;
  std::optional<Fault> fault;
  std::string sms, note;
  {
    std::unique_lock lock(mutex);
    AppState* a = RequireApp(req, res);
    if (a != nullptr) note = "application " + a->app.requestId;
    if (a != nullptr && CheckOperator(req, res, "authtoken")) {
      const Fault* f = FaultFor(a, "get_subject");
      if (f != nullptr) fault = *f;  // the administration may change its faults meanwhile
      if (!ApplyStatusFault(f, res)) {
        answered = a;
        // The code that will confirm the request form goes out with the application data.
        sms = SendSmsCode(*a, code, lock);
      }
    }
  }
  // Outside the state's lock: the document comes from the seeded application alone.
  if (answered != nullptr && fault) {
    // A fault that did not answer by status rebuilds the document with that fault. Otherwise the
    // reply built once at load time is copied unchanged.
    Xml(res, SubjectDocument(answered->app, &*fault), answered->app.shape);
  } else if (answered != nullptr) {
    res.status = answered->subjectReply.status;
    res.body = answered->subjectReply.body;
    res.contentType = answered->subjectReply.contentType;
  }
  Log(req, res, note);
  AddLogLine(res, sms);
}

// Unlike get_subject, this needs no operator token. Each answered call sends a new code with an
// empty 200 reply.
void Server::Impl::GetPincode(const Request& req, Response& res) {
  const std::string code = NewSmsCode();
  std::unique_lock lock(mutex);
  AppState* a = RequireApp(req, res);
  std::string sms;
  if (a != nullptr && !ApplyStatusFault(FaultFor(a, "get_pincode"), res)) {
    Reply(res, 200, "");
    sms = SendSmsCode(*a, code, lock);
  }
  Log(req, res, "");
  AddLogLine(res, sms);
}

// The checks run in this order: no decodable request (400); a carrier missing when the application
// names a token type (400); then either the operator's signature when "hash" is present, or the
// SMS code. A present "hash" skips the code check entirely.
bool Server::Impl::RequestAcceptable(const Request& req, Response& res, const AppState& a,
                                     const std::optional<Bytes>& der) {
  if (!der) {
    Reply(res, 400, "Запрос на сертификат не передан");
    return false;
  }
  if (!a.app.tokenType.empty() && (req.Param("key_type").empty() || req.Param("key_serial").empty())) {
    // The application prescribes a carrier type: the request names the carrier it was made on.
    Reply(res, 400, "Не указан ключевой носитель (key_type, key_serial)");
    return false;
  }
  if (req.HasParam("hash")) {
    if (VerifySignedMessage(req.Param("request_signed"), *der, req.Param("hash"))) return true;
    Reply(res, 403, "Подпись оператора под запросом неверна");
    return false;
  }
  // An empty stored code refuses every request. AcceptRequest clears it, so each code passes once.
  if (a.smsCode.empty() || req.Param("code") != a.smsCode) {
    Reply(res, 403, text::ToUtf8(net::kErrorBadSmsCode));
    return false;
  }
  return true;
}

// requestedAt starts the issue_after delay that GetCertificate measures.
void Server::Impl::AcceptRequest(const Request& req, Response& res, AppState& a, const Bytes& der) {
  a.request = der;
  a.container = req.Param("container");
  a.smsCode.clear();
  a.requestedAt = std::chrono::steady_clock::now();
  WritePrivateFile(options.stateDir + "/requests/" + FileName(a.app.requestId) + ".p10",
                   std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  std::string error;
  // Without auto-enrolment the certificate is issued at once (or, with issue_after, when
  // it is asked for that much later); otherwise the request is checked now and issued
  // while the client polls.
  const bool atOnce = a.app.autoEnroll == "no" && a.app.issueAfter == 0;
  // With auto_enroll "no" and issue_after 0, the certificate is issued here. With issue_after 30,
  // only the request is verified now and GetCertificate issues it 30 s later. A failure clears the
  // stored request, so polls keep answering 404 and nothing is issued later; the code is already
  // cleared, so retrying needs a new one.
  if (atOnce ? !IssueFor(a, error) : !ca->VerifyRequest(der, error)) {
    a.request.clear();
    Reply(res, 400, error);
    return;
  }
  // A refused auto-enrolment is announced like any other and refused while polled.
  if (a.app.autoEnroll == "yes" || a.app.autoEnroll == "refuse") res.SetHeader("X-Autoenroll", "yes");
  // Set only after the request verifies, so each later check-autoenroll answers 403.
  if (a.app.autoEnroll == "refuse") a.refused = true;
  Reply(res, 200, "");
}

void Server::Impl::SetRequest(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  AppState* a = RequireApp(req, res);
  std::string note;
  if (a != nullptr && CheckOperator(req, res, "authtoken") && !ApplyStatusFault(FaultFor(a, "set_request"), res)) {
    const auto der = text::Base64Decode(req.Param("request"));
    if (RequestAcceptable(req, res, *a, der)) {
      AcceptRequest(req, res, *a, *der);
      note = "container " + a->container;
    }
  }
  Log(req, res, note);
}

// The answer is 403 once refused, 200 once a certificate exists, and 404 while no request is
// stored or polls are short. Polls count only after a request exists, because the empty test
// short-circuits the increment. With auto_enroll_polls 3, polls one and two answer 404 and the
// third issues. A failed issue marks the application refused instead of retrying.
void Server::Impl::CheckAutoenroll(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  AppState* a = RequireApp(req, res);
  if (a != nullptr && !ApplyStatusFault(FaultFor(a, "check-autoenroll"), res)) {
    if (a->refused) {
      Reply(res, 403, "В автоматическом выпуске сертификата отказано");
    } else if (!a->certificate.empty()) {
      Reply(res, 200, "");
    } else if (a->request.empty() || ++a->polls < a->app.autoEnrollPolls) {
      Reply(res, 404, "Сертификат еще не выпущен");
    } else {
      std::string error;
      if (IssueFor(*a, error)) {
        Reply(res, 200, "");
      } else {
        a->refused = true;
        Reply(res, 403, error);
      }
    }
  }
  Log(req, res, "");
}

void Server::Impl::GetCertificate(const Request& req, Response& res) {
  const std::string code = NewSmsCode();
  std::unique_lock lock(mutex);
  AppState* a = RequireApp(req, res);
  std::string sms;
  if (a != nullptr && CheckOperator(req, res, "authtoken") && !ApplyStatusFault(FaultFor(a, "get_certificate"), res)) {
    std::string error;
    // Issues only a request that waited with auto_enroll "no": with issue_after 30, a call 10 s
    // after the request gets 404. A successful IssueFor makes the whole test false, so the new
    // certificate falls to the last branch and is returned in the same reply.
    if (a->certificate.empty() && !a->request.empty() && a->app.autoEnroll == "no" &&
        std::chrono::steady_clock::now() - a->requestedAt >= std::chrono::seconds(a->app.issueAfter) &&
        !IssueFor(*a, error)) {
      Reply(res, 500, error);
    } else if (a->certificate.empty()) {
      Reply(res, 404, kCertificateNotIssuedYet);
    } else {
      Xml(res,
          Element("cert", text::Base64Encode(a->certificate)) + Element("container", a->container) +
              Element("license", "0") + Element("cert_pdf_file_uuid", RandomUuid()) +
              Element("cert_pdf_signed", a->confirmed ? "1" : "0"),
          a->app.shape);
      // The code that will confirm the certificate form goes out with the certificate.
      if (!req.HasParam("hash") && !a->confirmed) sms = SendSmsCode(*a, code, lock);
    }
  }
  Log(req, res, "");
  AddLogLine(res, sms);
}

// Confirms the certificate form with the code sent by get_certificate. The answer is 404 before
// issue, or 403 for an empty stored or wrong code; clearing the code makes it single-use.
void Server::Impl::SetCertificate(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  AppState* a = RequireApp(req, res);
  if (a != nullptr && !ApplyStatusFault(FaultFor(a, "set_certificate"), res)) {
    if (a->certificate.empty()) {
      Reply(res, 404, "");
    } else if (a->smsCode.empty() || req.Param("code") != a->smsCode) {
      Reply(res, 403, "");
    } else {
      a->confirmed = true;
      a->smsCode.clear();
      Reply(res, 200, "");
    }
  }
  Log(req, res, "");
}

// The operator is found by the thumbprint in "hash". Each call makes a new digest, PDF id and
// token, replacing the previous ones, so set_document_sign must quote the latest pair.
void Server::Impl::GetDocumentHash(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  AppState* a = RequireApp(req, res);
  if (a != nullptr && CheckOperator(req, res, "auth_uuid") &&
      !ApplyStatusFault(FaultFor(a, "get_document_hash"), res)) {
    const auto op = knownCerts.find(req.Param("hash"));
    if (a->certificate.empty() || op == knownCerts.end() || req.Param("document_type") != "cert") {
      Reply(res, 404, "Документ не найден");
    } else {
      const auto hash = GostDigest(X509_get0_pubkey(op->second.get()), a->certificate);
      a->documentHash = text::Base64Encode(*hash);
      a->pdfUuid = RandomUuid();
      a->documentToken = RandomHex(16);
      Xml(res,
          Element("b64Hash", a->documentHash) + Element("pdf_file_uuid", a->pdfUuid) +
              Element("token", a->documentToken),
          a->app.shape);
    }
  }
  Log(req, res, "");
}

// The answer is 404 when the operator is unknown or the PDF id or token differs from the last
// get_document_hash. It is 403 for a signature that does not decode or verify over the stored
// digest.
void Server::Impl::SetDocumentSign(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  AppState* a = RequireApp(req, res);
  if (a != nullptr && CheckOperator(req, res, "auth_uuid") &&
      !ApplyStatusFault(FaultFor(a, "set_document_sign"), res)) {
    const auto op = knownCerts.find(req.Param("hash"));
    const auto hash = text::Base64Decode(a->documentHash);
    const auto sig = text::Base64Decode(req.Param("signature"));
    if (op == knownCerts.end() || !hash || req.Param("pdf_file_uuid") != a->pdfUuid ||
        req.Param("token") != a->documentToken) {
      Reply(res, 404, "Документ не найден");
    } else if (!sig || !VerifyReversedHashSignature(X509_get0_pubkey(op->second.get()), *hash, *sig)) {
      Reply(res, 403, kDocumentSignatureWrong);
    } else {
      a->confirmed = true;
      Reply(res, 200, "");
    }
  }
  Log(req, res, "");
}

void Server::Impl::KillMarker(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  AppState* a = RequireApp(req, res);
  if (a != nullptr && !ApplyStatusFault(FaultFor(a, "kill_marker"), res)) {
    a->killed = true;
    Reply(res, 200, "");
  }
  Log(req, res, "");
}

// The authtoken must map to the very thumbprint given in "hash", and that thumbprint must be a
// known certificate. The operator is matched by common name, with the last match winning; an
// unseeded name gets "0" for all three flags.
void Server::Impl::CertVerify(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  if (ApplyStatusFault(FaultFor(nullptr, "cert_verify"), res)) return Log(req, res, "");
  const std::string thumb = req.Param("hash");
  const auto tok = authTokens.find(req.Param("authtoken"));
  const auto cert = knownCerts.find(thumb);
  if (tok == authTokens.end() || tok->second != thumb || cert == knownCerts.end()) {
    Reply(res, 403, "");
  } else {
    const std::string cn = CommonName(cert->second.get());
    const Operator* op = nullptr;
    for (const auto& o : operators) {
      if (o.commonName == cn) op = &o;
    }
    Xml(res, Element("agentMode", op != nullptr && op->agentMode ? "1" : "0") +
                 Element("agentLicense", op != nullptr && op->agentLicense ? "1" : "0") +
                 Element("clientAllowed", op != nullptr && op->clientAllowed ? "1" : "0"));
  }
  Log(req, res, "");
}

}  // namespace orvane::refsys
