/*
 * Implements the request-system operations as one HTTPS exchange each. Every operation builds a
 * form and calls Send. Send opens a fresh HttpClient and records the status, body, auto-enroll
 * header, declared charset and transport cause in an Exchange. Exchange::FailureOf then turns any
 * status other than 200 into the operation's error code, attaching the reply body as display text.
 * If the status is 200, the operation parses the body with ReadReplyDocument into its reply
 * struct. Methods only read the members set at construction, so one RequestSystem can serve any
 * number of calls.
 */
#include "net/request_system.h"

#include <cctype>

#include "config/deployment_config.h"
#include "config/version.h"
#include "io/reply_reader.h"
#include "net/messages.h"
#include "text/text.h"

namespace orvane::net {
namespace {

// Longest reply text shown in a message box; a longer body is cut with an ellipsis.
constexpr std::size_t kMaxShownBody = 2000;

// Pairs a protocol error code with its fixed text from net/messages.h.
struct ErrorEntry {
  int code;
  const char16_t* text;
};

// RequestErrorText scans this table until it reaches code 0, so the {0, nullptr} sentinel must
// stay last. The order of the other entries does not matter; 12 sits before 10 and 11 and is still
// found. Code 0 has no entry, so kErrNone has no text.
constexpr ErrorEntry kErrorTable[] = {
    {1, kErrorBadXml},      {2, kErrorBadSmsCode}, {3, kErrorBadToken},    {4, kErrorConnection},
    {5, kErrorNotOnServer}, {6, kErrorNotInFile},  {7, kErrorFileDamaged}, {8, kErrorAccessDenied},
    {9, kErrorSignature},   {12, kErrorServer},    {10, kErrorNoValidity}, {11, kErrorBadValidity},
    {0, nullptr},
};

// Wide input to a form value: UTF-8, none for empty text.
std::optional<std::string> Value(const std::u16string& s) {
  // An empty input yields no value instead of an empty string, so AddField receives nothing for
  // it.
  if (s.empty()) return std::nullopt;
  return text::ToUtf8(s);
}

// Status tables: 200 -> 0, then the operation's codes for 403 and 404, 12 otherwise.
int MapStatus(int status, int on403, int on404) {
  // For example, in GetRequestData a 403 becomes kErrBadToken (3) and a 404 becomes
  // kErrServerDataMissing (5). A 500, or a zero or negative status from a connected exchange,
  // falls through to kErrServer (12).
  if (status == 200) return kErrNone;
  if (status == 403) return on403;
  if (status == 404) return on404;
  return kErrServer;
}

bool HasBody(const HttpReply& r) {
  // A body buffer that exists but holds zero bytes counts as no body.
  return r.body && r.body->Length() > 0;
}

// The character set a reply's Content-Type declares ("text/plain; charset=windows-1251"),
// lower-cased; empty when it declares none.
std::string DeclaredCharset(const HeaderList& headers) {
  // Only the first Content-Type header is examined; the function returns from it even when it
  // names no charset. Null entries in the list are skipped.
  for (const auto& h : headers) {
    if (!h || !text::EqualsIgnoreCase(h->name, std::u16string_view(u"Content-Type"))) continue;
    std::string value = text::ToUtf8(h->value);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = value.find("charset=");
    if (at == std::string::npos) return {};
    // 8 is the length of "charset=". Example: "Text/Plain; Charset=\"Windows-1251\"; x=1" is
    // lower-cased, cut at the next ';', trimmed and unquoted to "windows-1251".
    std::string charset = value.substr(at + 8);
    charset = charset.substr(0, charset.find(';'));
    charset = text::TrimSpaces(std::string_view(charset));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
    return charset;
  }
  return {};
}

bool IsWindows1251(const std::string& charset) {
  // These are the names taken as windows-1251. Any other charset, including an empty one, is
  // decoded as UTF-8 by BodyText.
  return charset == "windows-1251" || charset == "cp1251" || charset == "x-cp1251" || charset == "win-1251";
}

// The reply body as text for a message: decoded from the character set its Content-Type
// declares (windows-1251, else UTF-8), cut at kMaxShownBody characters with an ellipsis.
std::u16string BodyText(ASVariableBuffer& body, const std::string& charset) {
  // The read position is rewound because the body may already have been consumed. GetDocumentHash
  // and CertVerify, for instance, call this after ReadReplyDocument has read it.
  body.SetReadPosition(0);
  std::string bytes(static_cast<std::size_t>(std::min<std::int64_t>(body.Length(), kMaxShownBody)), '\0');
  const std::int64_t n = bytes.empty() ? 0 : body.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // A short or failed (negative) read shrinks the buffer to the bytes actually read.
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  bool cut = body.Length() > static_cast<std::int64_t>(kMaxShownBody);
  // windows-1251 maps one byte to one character, so 2000 bytes give at most 2000 characters and
  // need no second cut. If decoding fails, the text is empty, plus the ellipsis when cut.
  if (IsWindows1251(charset)) {
    const std::u16string text = text::Cp1251ToWide(std::string_view(bytes)).value_or(u"");
    return cut ? text + u"…" : text;
  }
  if (cut) {
    // Do not end inside a UTF-8 sequence.
    while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80) bytes.pop_back();
    if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) >= 0xC0) bytes.pop_back();
  }
  // A body that is not UTF-8 is shown byte by byte rather than not at all; its escapes are
  // longer than the bytes, so the cut applies to the text shown as well.
  std::u16string text = text::FromUtf8(text::IsValidUtf8(bytes) ? bytes : text::ShowableUtf8(bytes));
  // The cut is measured in UTF-16 units. A trailing high surrogate is removed so that no unpaired
  // half is shown.
  if (text.size() > kMaxShownBody) {
    text.resize(kMaxShownBody);
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();  // half a surrogate pair
    cut = true;
  }
  return cut ? text + u"…" : text;
}

}  // namespace

// This is a linear search up to the sentinel. Any code outside 1 to 12, including 0, returns none,
// and FailureMessage then puts empty text in place of "%s".
std::optional<std::u16string> RequestErrorText(int code) {
  for (const ErrorEntry* e = kErrorTable; e->code != 0; ++e) {
    if (e->code == code) return std::u16string(e->text);
  }
  return std::nullopt;
}

// A version without a dot reads as 0.0. Example: own "3.10" against server "3.9" has equal majors
// and 10 >= 9, so it is accepted. Own "2.5" against "3.0" is refused because 2 < 3. Two dotless
// versions are accepted.
bool VersionAccepted(std::string_view own, std::string_view server) {
  auto split = [](std::string_view v) -> std::pair<unsigned long, unsigned long> {
    const auto dot = v.find('.');
    if (dot == std::string_view::npos) return {0, 0};
    return {io::LeadingNumber(v.substr(0, dot)), io::LeadingNumber(v.substr(dot + 1))};
  };
  const auto [ownMajor, ownMinor] = split(own);
  const auto [serverMajor, serverMinor] = split(server);
  if (ownMajor != serverMajor) return ownMajor > serverMajor;
  return ownMinor >= serverMinor;
}

std::u16string FailureMessage(const RequestFailure& failure, std::u16string_view operationWords) {
  // The reply's own text replaces everything, including the transport cause.
  if (!failure.serverText.empty()) return failure.serverText;
  std::u16string out(operationWords);
  const auto at = out.find(u"%s");
  // Only the first "%s" is replaced.
  if (at != std::u16string::npos) out.replace(at, 2, RequestErrorText(failure.code).value_or(u""));
  // The transport's reason (no answer in time, an untrusted server certificate, ...) follows
  // the operation's own words on a line of its own.
  if (!failure.cause.empty()) out += u"\n" + failure.cause;
  return out;
}

RequestSystem::RequestSystem(std::string host, std::uint16_t port, std::shared_ptr<platform::ProxyResolver> resolver,
                             std::string extraCaFile)
    : host_(std::move(host)), port_(port), resolver_(std::move(resolver)), extraCaFile_(std::move(extraCaFile)) {}

// Delegates with a null resolver, then overwrites the default deadline with the deployment's value
// converted from seconds to milliseconds.
RequestSystem::RequestSystem(const config::DeploymentConfig& deployment)
    : RequestSystem(deployment.requestHost, deployment.requestPort, nullptr, deployment.extraCaFile) {
  deadline_ = std::chrono::seconds(deployment.exchangeTimeoutSeconds);
}

// Each call makes its own client, so no connection or header state carries over between
// operations. The form is ignored for GET.
RequestSystem::Exchange RequestSystem::Send(const char16_t* path, const FormFields* form, bool get) const {
  Exchange ex;
  HttpClient client(resolver_, extraCaFile_);
  client.SetDeadline(deadline_);
  // When Connect fails, the function returns before any cause is read, so the Exchange carries
  // only connected == false.
  if (!client.Connect(text::FromUtf8(host_), port_)) return ex;
  ex.connected = true;
  ex.reply = get ? client.Get(path) : client.PostForm(path, form);
  ex.autoEnroll = client.HasAutoEnrollHeader();
  ex.charset = DeclaredCharset(client.ResponseHeaders());
  ex.cause = FailureCause(client.LastFailure());
  client.CloseRequest();
  return ex;
}

VersionCheckResult RequestSystem::CheckVersion() const {
  VersionCheckResult result;
  Exchange ex = Send(u"/a/get_version", nullptr, true);
  result.cause = ex.cause;
  // The transport cause takes precedence. If there is none and a real non-200 status arrived, the
  // cause is built from it; for example, 503 gives kVersionHttpStatus + "503.".
  if (ex.cause.empty() && ex.reply.status > 0 && ex.reply.status != 200) {
    result.cause = kVersionHttpStatus + text::FromUtf8(std::to_string(ex.reply.status)) + u".";
  }
  if (!ex.connected || ex.reply.status != 200 || !ex.reply.body) return result;
  std::optional<std::string> version;
  // If the document holds more than one "version" element, the last one read wins.
  const bool parsed = ReadReplyDocument(*ex.reply.body, {"version"}, [&](const std::string&, ASVariableBuffer& t) {
    version = t.ReadAllText().value_or(std::string());
  });
  // Both an unreadable document and a document without "version" leave received false and give
  // kVersionMissing.
  if (!parsed || !version) {
    result.cause = kVersionMissing;
    return result;
  }
  // Blanks around the text are no part of the version; a text that still does not start
  // with a digit is no version at all, and the gate never opens on one.
  const std::string trimmed = text::TrimSpaces(*version);
  // Only an ASCII digit 0 to 9 counts as a start.
  if (trimmed.empty() || trimmed.front() < '0' || trimmed.front() > '9') {
    result.cause = kVersionMissing;
    return result;
  }
  result.received = true;
  result.version = text::FromUtf8(trimmed);
  // Compared against this program's own version from config::kProgramVersion.
  result.accepted = VersionAccepted(config::kProgramVersion, trimmed);
  return result;
}

namespace {

// Carries only a code, with no server text and no cause. FailureMessage therefore shows the
// operation's words with the code's text.
Failure<RequestFailure> CodeFailure(int code) {
  return Failure(RequestFailure{code, {}, {}});
}

// A null operator adds nothing. The auth token is sent only once the operator holds one.
void AddOperator(FormFields& form, const OperatorIdentity* op) {
  if (op == nullptr) return;
  AddField(form, "hash", op->thumbprint);
  if (op->authToken) AddField(form, "authtoken", *op->authToken);
}

// The certificate reply's fields; none without "cert" and "container".
std::optional<CertificateReply> ReadCertificateReply(ASVariableBuffer& body) {
  // ReadCertificateReply needs both "cert" and "container". An empty "cert" element still counts
  // as present, and the other fields keep their defaults when absent.
  CertificateReply reply;
  bool haveCert = false;
  const bool parsed = ReadReplyDocument(
      body, {"container", "cert", "license", "cert_pdf_file_uuid", "sign_cert_link", "cert_pdf_signed", "signer_name"},
      [&](const std::string& name, ASVariableBuffer& t) {
        const std::string v = t.ReadAllText().value_or(std::string());
        if (name == "cert") {
          reply.cert = v;
          // This is the byte length of the Base64 text as received, not of the decoded
          // certificate.
          reply.certLength = static_cast<std::int32_t>(v.size());
          haveCert = true;
        } else if (name == "container") {
          reply.container = text::FromUtf8(v);
        } else if (name == "license") {
          reply.license = io::IsTruthy(v);
        } else if (name == "cert_pdf_file_uuid") {
          reply.certPdfFileUuid = text::FromUtf8(v);
        } else if (name == "sign_cert_link") {
          reply.signCertLink = text::FromUtf8(v);
        } else if (name == "cert_pdf_signed") {
          reply.certPdfSigned = io::IsTruthy(v);
        } else if (name == "signer_name") {
          reply.signerName = text::FromUtf8(v);
        }
      });
  if (!parsed || !haveCert || !reply.container) return std::nullopt;
  return reply;
}

}  // namespace

// The failure of an exchange that ended with a status other than 200 or without a reply: no
// connection is kErrConnection, a status the operation's code for 403 and 404 (kErrServer
// for any other); the reply's own text where it has one (the protocol shows it instead of the
// operation's words), the transport's cause otherwise.
std::optional<RequestFailure> RequestSystem::Exchange::FailureOf(int on403, int on404) const {
  // No connection always means kErrConnection, whatever the status field holds. Example:
  // GetCertificate receiving a 403 yields kErrAccessDenied (8).
  const int code = connected ? MapStatus(reply.status, on403, on404) : kErrConnection;
  if (code == kErrNone) return std::nullopt;
  RequestFailure failure{code, {}, cause};
  // The text is decoded with the declared charset and cut to kMaxShownBody characters.
  if (HasBody(reply)) failure.serverText = BodyText(*reply.body, charset);
  return failure;
}

// The checks run in order, so the first failing one gives the code: unreadable record (1), then
// missing required fields (6), then a digest mismatch (7).
RequestResult<std::shared_ptr<request::remoteRequestData>> RequestSystem::GetRequestData(
    const std::u16string& accessToken, const OperatorIdentity* op) const {
  FormFields form;
  AddField(form, "marker", Value(accessToken));
  AddOperator(form, op);
  const Exchange ex = Send(u"/a/get_subject", &form, false);
  if (auto failure = ex.FailureOf(kErrBadToken, kErrServerDataMissing)) return Failure(std::move(*failure));
  std::shared_ptr<request::remoteRequestData> record;
  if (ex.reply.body) record = request::ReadRequestData(*ex.reply.body);
  if (!record) return CodeFailure(kErrBadXml);
  if (!record->HasRequiredFields()) return CodeFailure(kErrFileDataMissing);
  if (!record->DigestMatches()) return CodeFailure(kErrFileDataDamaged);
  return record;
}

RequestResult<Done> RequestSystem::RequestSmsCode(const std::u16string& accessToken) const {
  FormFields form;
  AddField(form, "marker", Value(accessToken));
  const Exchange ex = Send(u"/a/get_pincode", &form, false);
  if (auto failure = ex.FailureOf(kErrBadToken, kErrServerDataMissing)) {
    // With the server text cleared, FailureMessage falls back to the operation's words and the
    // cause.
    failure->serverText.clear();  // the reply's text is never shown here
    return Failure(std::move(*failure));
  }
  return Done{};
}

RequestResult<SubmitReply> RequestSystem::SubmitRequest(const std::optional<std::u16string>& smsCode,
                                                        const std::u16string& accessToken,
                                                        const PendingRequest* pending,
                                                        const OperatorIdentity* op) const {
  // A missing request or unreadable DER fails with kErrServer before anything is sent.
  if (pending == nullptr || !pending->der) return CodeFailure(kErrServer);
  pending->der->SetReadPosition(0);
  const auto der = pending->der->ReadAll();
  if (!der) return CodeFailure(kErrServer);
  std::optional<std::string> requestSigned;
  // When an operator is given, the request must carry its signature. A missing signMessage or a
  // failed signing fails with kErrSignature and nothing is sent.
  if (op != nullptr) {
    if (op->signMessage) requestSigned = op->signMessage(*der);
    if (!requestSigned) return CodeFailure(kErrSignature);  // nothing is sent unsigned
  }
  FormFields form;
  if (smsCode) AddField(form, "code", Value(*smsCode));
  AddField(form, "marker", Value(accessToken));
  AddField(form, "key_type", Value(pending->carrierModel));
  AddField(form, "key_serial", Value(pending->carrierSerial));
  AddField(form, "container", Value(pending->container));
  AddField(form, "request", text::Base64Encode(*der));
  if (pending->tokenTypeName) AddField(form, "token_type", *pending->tokenTypeName);
  if (op != nullptr) {
    AddField(form, "hash", op->thumbprint);
    AddField(form, "request_signed", requestSigned);
    if (op->authToken) AddField(form, "authtoken", *op->authToken);
  }
  const Exchange ex = Send(u"/a/set_request", &form, false);
  if (auto failure = ex.FailureOf(kErrAccessDenied, kErrServer)) return Failure(std::move(*failure));
  // autoEnroll comes from the reply header captured in Send.
  return SubmitReply{ex.autoEnroll};
}

// No token gives 403 and no connection gives 404 without a real reply. Callers cannot tell these
// apart from the server's own 403 or 404.
int RequestSystem::CheckAutoEnroll(const std::optional<std::u16string>& accessToken) const {
  if (!accessToken) return 403;
  FormFields form;
  AddField(form, "marker", Value(*accessToken));
  const Exchange ex = Send(u"/a/check-autoenroll", &form, false);
  if (!ex.connected) return 404;
  return ex.reply.status;
}

RequestResult<CertificateReply> RequestSystem::GetCertificate(const std::u16string& accessToken,
                                                              const OperatorIdentity* op) const {
  FormFields form;
  AddField(form, "marker", Value(accessToken));
  AddOperator(form, op);
  const Exchange ex = Send(u"/a/get_certificate", &form, false);
  if (auto failure = ex.FailureOf(kErrAccessDenied, kErrServerDataMissing)) return Failure(std::move(*failure));
  // An absent body or a reply without cert and container both give kErrBadXml.
  auto reply = ex.reply.body ? ReadCertificateReply(*ex.reply.body) : std::nullopt;
  if (!reply) return CodeFailure(kErrBadXml);
  return std::move(*reply);
}

RequestResult<Done> RequestSystem::ConfirmCertificate(const std::u16string& accessToken,
                                                      const std::u16string& smsCode) const {
  FormFields form;
  AddField(form, "marker", Value(accessToken));
  AddField(form, "code", Value(smsCode));
  const Exchange ex = Send(u"/a/set_certificate", &form, false);
  // For this operation a 403 means the SMS code was wrong.
  if (auto failure = ex.FailureOf(kErrBadSmsCode, kErrServerDataMissing)) return Failure(std::move(*failure));
  return Done{};
}

RequestResult<DocumentHashReply> RequestSystem::GetDocumentHash(const OperatorIdentity& op,
                                                                const std::u16string& accessToken) const {
  // Without the operator's login or the subscriber's access token there is nothing to ask for.
  if (accessToken.empty() || !op.authToken) return CodeFailure(kErrAccessDenied);
  FormFields form;
  AddField(form, "hash", op.thumbprint);
  AddField(form, "marker", Value(accessToken));
  AddField(form, "document_type", "cert");
  AddField(form, "auth_uuid", *op.authToken);
  const Exchange ex = Send(u"/a/get_document_hash", &form, false);
  if (auto failure = ex.FailureOf(kErrAccessDenied, kErrServerDataMissing)) return Failure(std::move(*failure));
  // A 200 reply with an empty body is treated as a malformed reply.
  if (!HasBody(ex.reply)) return CodeFailure(kErrBadXml);
  DocumentHashReply reply;
  const bool parsed = ReadReplyDocument(*ex.reply.body, {"b64Hash", "pdf_file_uuid", "token"},
                                        [&](const std::string& name, ASVariableBuffer& t) {
                                          auto v = t.ReadAllText();
                                          // Fields absent from the document stay none. b64Hash is
                                          // not checked here, while SetDocumentSign later requires
                                          // pdfFileUuid and documentToken.
                                          if (name == "b64Hash") reply.b64Hash = v;
                                          if (name == "pdf_file_uuid") reply.pdfFileUuid = v;
                                          if (name == "token") reply.documentToken = v;
                                        });
  // A document the reader rejects is shown as the server's text.
  if (!parsed) return Failure(RequestFailure{kErrBadXml, BodyText(*ex.reply.body, ex.charset), {}});
  return reply;
}

RequestResult<Done> RequestSystem::SetDocumentSign(const OperatorIdentity& op, const std::u16string& accessToken,
                                                   const DocumentHashReply& hash, const std::string& signature) const {
  // These guards mirror GetDocumentHash. Missing hash-reply parts fail with kErrBadXml before any
  // exchange.
  if (accessToken.empty() || !op.authToken) return CodeFailure(kErrAccessDenied);
  if (!hash.pdfFileUuid || !hash.documentToken) return CodeFailure(kErrBadXml);
  FormFields form;
  AddField(form, "hash", op.thumbprint);
  AddField(form, "marker", Value(accessToken));
  AddField(form, "document_type", "cert");
  AddField(form, "auth_uuid", *op.authToken);
  AddField(form, "pdf_file_uuid", *hash.pdfFileUuid);
  AddField(form, "token", *hash.documentToken);
  AddField(form, "signature", signature);
  const Exchange ex = Send(u"/a/set_document_sign", &form, false);
  if (auto failure = ex.FailureOf(kErrAccessDenied, kErrServerDataMissing)) return Failure(std::move(*failure));
  return Done{};
}

// Returns true only for a connected 200; the body is ignored.
bool RequestSystem::KillMarker(const std::u16string& accessToken) const {
  FormFields form;
  AddField(form, "marker", Value(accessToken));
  const Exchange ex = Send(u"/a/kill_marker", &form, false);
  return ex.connected && ex.reply.status == 200;
}

RequestResult<CertVerifyFlags> RequestSystem::CertVerify(const std::string& thumbprint,
                                                         const std::optional<std::string>& authToken) const {
  FormFields form;
  AddField(form, "hash", thumbprint);
  if (authToken) AddField(form, "authtoken", *authToken);
  const Exchange ex = Send(u"/a/cert_verify", &form, false);
  if (auto failure = ex.FailureOf(kErrAccessDenied, kErrServerDataMissing)) return Failure(std::move(*failure));
  // Code 0 has no table entry, so FailureMessage replaces "%s" with empty text.
  if (!HasBody(ex.reply)) return CodeFailure(kErrNone);  // no code applies: the words with an empty reason
  CertVerifyFlags flags;
  const bool parsed = ReadReplyDocument(*ex.reply.body, {"agentMode", "agentLicense", "clientAllowed"},
                                        [&](const std::string& name, ASVariableBuffer& t) {
                                          // A flag whose element is absent stays false.
                                          const bool v = io::IsTruthy(t.ReadAllText().value_or(std::string()));
                                          if (name == "agentMode") flags.agentMode = v;
                                          if (name == "agentLicense") flags.agentLicense = v;
                                          if (name == "clientAllowed") flags.clientAllowed = v;
                                        });
  if (!parsed) return Failure(RequestFailure{kErrBadXml, BodyText(*ex.reply.body, ex.charset), {}});
  return flags;
}

}  // namespace orvane::net
