// The request-system operations reading their replies: HttpClient's header and body handling
// and every operation's reading of status, headers and document. The input is a script of
// HTTP replies (format in common/fake_curl.h); the eleven operations run in order, each
// answered by the next reply, the script starting again when it runs out, so a one-reply
// input is put to every operation.
//
// Checked besides memory safety: no failure's message is longer than a reply text cut at
// 2,000 bytes can make it, a request record handed on has passed its checks, a failed
// get-subject names its code, and a certificate reply handed on names its container.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/fake_curl.h"
#include "common/fuzz_env.h"
#include "net/request_system.h"
#include "platform/proxy_settings.h"

using namespace orvane;

namespace {

class NoProxy : public platform::ProxyResolver {
 public:
  std::optional<platform::UserProxySettings> ReadUserSettings() override { return platform::UserProxySettings{}; }
  std::optional<std::string> Discover(const std::string&) override { return std::string(); }
};

// The message a flow would show for a failure; a reply text is cut at 2,000 bytes before it is
// shown, and the operations' own words add little to that.
template <typename T>
void CheckMessage(const net::RequestResult<T>& result, const char* operation) {
  if (result) return;
  const auto message = net::FailureMessage(result.Error(), u"Операция завершилась с ошибкой:\n%s");
  if (message.size() > 2200) fuzz::Finding("message longer than any reply text may make it:", operation);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateTempDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetScriptedReplies(fuzz::ParseReplyScript({data, size}), /*cycle=*/true);
  const net::RequestSystem system("lk.fuzz.invalid", 443, std::make_shared<NoProxy>());
  const std::u16string token = u"FUZZ-TOKEN-0001";

  net::OperatorIdentity op;
  op.thumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  op.authToken = "auth-token";
  op.signMessage = [](const std::vector<std::uint8_t>&) { return std::optional<std::string>("c2lnbmVk"); };

  const auto version = system.CheckVersion();
  if (version.received && (!version.version || version.version->empty() || version.version->front() < u'0' ||
                           version.version->front() > u'9')) {
    fuzz::Finding("a version was received that does not start with a digit");
  }

  const auto record = system.GetRequestData(token, &op);
  if (record && (!*record || !(*record)->HasRequiredFields() || !(*record)->DigestMatches())) {
    fuzz::Finding("a request record was handed on that failed its checks");
  }
  if (!record && record.Error().code == net::kErrNone) fuzz::Finding("no request record, but no error either");
  CheckMessage(record, "get_subject");

  CheckMessage(system.RequestSmsCode(token), "get_pincode");

  net::PendingRequest pending;
  pending.carrierModel = u"Rutoken ECP";
  pending.carrierSerial = u"0012345678";
  pending.container = u"fuzz-container";
  pending.der = std::make_shared<io::ASVariableBuffer>();
  pending.der->Append(std::string("\x30\x03\x02\x01\x00", 5));
  pending.tokenTypeName = "SCARD_TYPE_RUTOKEN_ECP";
  CheckMessage(system.SubmitRequest(std::u16string(u"123456"), token, &pending, nullptr), "set_request");

  (void)system.CheckAutoEnroll(token);

  const auto certificate = system.GetCertificate(token, &op);
  if (certificate && !certificate->container) fuzz::Finding("a certificate reply without its container");
  CheckMessage(certificate, "get_certificate");

  CheckMessage(system.ConfirmCertificate(token, u"654321"), "set_certificate");

  const auto hash = system.GetDocumentHash(op, token);
  CheckMessage(hash, "get_document_hash");

  net::DocumentHashReply fallback;
  fallback.b64Hash = "AQID";
  fallback.pdfFileUuid = "uuid";
  fallback.documentToken = "token";
  CheckMessage(system.SetDocumentSign(op, token, hash ? *hash : fallback, "c2ln"), "set_document_sign");

  (void)system.KillMarker(token);

  CheckMessage(system.CertVerify(op.thumbprint, op.authToken), "cert_verify");
  return 0;
}
