// version-check, get-subject, get-certificate: request-system operations from the terminal.
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "config/version.h"
#include "net/request_system.h"
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/terminal_ui.h"
#include "wizard/request_messages.h"

namespace orvane::tool {
namespace {

// An absent optional field prints as an empty value; UTF-16 text is converted to UTF-8 first.
std::string Opt(const std::optional<std::u16string>& v) {
  return v ? text::ToUtf8(*v) : std::string();
}
std::string Opt(const std::optional<std::string>& v) {
  return v.value_or(std::string());
}

// "--token T" from the arguments, or none with the usage printed.
std::optional<std::u16string> AccessTokenArg(const std::vector<std::string>& args, const char* command) {
  // Only the exact form "--token T" is taken. Any other number or order of arguments prints the
  // usage, and the callers then return 2.
  if (args.size() == 2 && args[0] == "--token") return text::FromUtf8(args[1]);
  std::fprintf(stderr, "Использование: orvane-tool %s --token МАРКЕР\n", command);
  return std::nullopt;
}

}  // namespace

int RunVersionCheck(const std::vector<std::string>& args, ToolEnv& env) {
  // The command takes no arguments; any argument is a usage error with status 2.
  if (!args.empty()) {
    std::fputs("Использование: orvane-tool version-check\n", stderr);
    return 2;
  }
  const auto services = env.Services();
  net::RequestSystem& rs = services->requestSystem;
  const auto result = rs.CheckVersion();
  // A version that was received but not accepted is reported through the UI. The key: value lines
  // below are still printed, so a script can read them in either case.
  if (result.received && !result.accepted) services->ui.ShowError(nullptr, app::kOutdatedProgramMessage);
  std::printf("program: %s\n", config::kProgramVersion);
  std::printf("received: %s\n", result.received ? "yes" : "no");
  // The server's version goes through ShowableText before it is printed.
  if (result.version) std::printf("server: %s\n", text::ToUtf8(text::ShowableText(*result.version)).c_str());
  std::printf("accepted: %s\n", result.accepted ? "yes" : "no");
  // A version that was not received is printed as "Ошибка: <text>", with ": <cause>" added when a
  // cause was given.
  if (!result.received) {
    std::string line = std::string(kErrorCaption) + ": " + kVersionNotReceived;
    if (!result.cause.empty()) line += ": " + text::ToUtf8(result.cause);
    std::fputs((line + "\n").c_str(), stderr);
  }
  // The status is 0 only when the version was accepted; a version not received and one not
  // accepted both give 1.
  return result.accepted ? 0 : 1;
}

int RunGetSubject(const std::vector<std::string>& args, ToolEnv& env) {
  const auto accessToken = AccessTokenArg(args, "get-subject");
  if (!accessToken) return 2;
  const auto services = env.Services();
  net::RequestSystem& rs = services->requestSystem;
  // Failures are worded by the wizard's shared failure display, using the words of the get-data
  // operation.
  const auto reply = rs.GetRequestData(*accessToken, nullptr);
  if (!reply) {
    wizard::ShowRequestFailure(services->ui, nullptr, reply.Error(), wizard::kGetDataWords);
    return 1;
  }
  const auto& r = *reply;
  std::string eku;
  // The EKU OIDs are joined with commas and no leading comma; an absent list prints as an empty
  // value.
  for (const auto& o : r->eku.value_or(std::vector<std::u16string>{})) {
    eku += (eku.empty() ? "" : ",") + text::ToUtf8(o);
  }
  // One "name: value" line per field, in this fixed order. Flags print as yes or no and numbers in
  // decimal; an absent identificationKind prints as an empty value.
  const std::pair<const char*, std::string> fields[] = {
      {"request_id", Opt(r->request_id)},
      {"template", Opt(r->template_)},
      {"subject_quoted", Opt(r->subject_quoted)},
      {"eku", eku},
      {"export", r->export_ ? "yes" : "no"},
      {"license", r->license ? "yes" : "no"},
      {"egais", r->egais ? "yes" : "no"},
      {"token_type", Opt(r->token_type)},
      {"embedCPLicense", r->embedCPLicense ? "yes" : "no"},
      {"certStartDate", Opt(r->certStartDate)},
      {"certExpirationDate", Opt(r->certExpirationDate)},
      {"certPeriod", Opt(r->certPeriod)},
      {"policyLevel", Opt(r->policyLevel)},
      {"nonqualified", r->nonqualified ? "yes" : "no"},
      {"cryptoStandart", std::to_string(r->cryptoStandart)},
      {"cryptoProvider", std::to_string(r->cryptoProvider)},
      {"templateOid", Opt(r->templateOid)},
      {"ord", std::to_string(r->ord)},
      {"identificationKind", r->identificationKind ? std::to_string(*r->identificationKind) : std::string()},
      {"subjectAltName", Opt(r->subjectAltName)},
  };
  // Each value is passed through ShowableUtf8 before it is printed.
  for (const auto& [name, value] : fields) std::printf("%s: %s\n", name, text::ShowableUtf8(value).c_str());
  return 0;
}

int RunGetCertificate(const std::vector<std::string>& args, ToolEnv& env) {
  const auto accessToken = AccessTokenArg(args, "get-certificate");
  if (!accessToken) return 2;
  const auto services = env.Services();
  net::RequestSystem& rs = services->requestSystem;
  const auto r = rs.GetCertificate(*accessToken, nullptr);
  if (!r) {
    wizard::ShowRequestFailure(services->ui, nullptr, r.Error(), wizard::kGetDataWords);
    return 1;
  }
  // One field per line, in this order. Absent optional fields print empty, and cert is printed as
  // received.
  std::printf("container: %s\n", Opt(r->container).c_str());
  std::printf("license: %s\n", r->license ? "yes" : "no");
  std::printf("cert_pdf_file_uuid: %s\n", Opt(r->certPdfFileUuid).c_str());
  std::printf("sign_cert_link: %s\n", Opt(r->signCertLink).c_str());
  std::printf("cert_pdf_signed: %s\n", r->certPdfSigned ? "yes" : "no");
  std::printf("signer_name: %s\n", Opt(r->signerName).c_str());
  std::printf("cert: %s\n", r->cert.c_str());
  return 0;
}

}  // namespace orvane::tool
