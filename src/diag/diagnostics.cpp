/*
 * BuildReport writes a Windows-1251 report in a fixed order: OS version, the first catalogue
 * provider, the PKCS#11 modules, name resolution, the proxy, then the HTTP probe chain. ProbeChain
 * lists the probe targets, and RunProbeChain probes them in turn until one counts as reached.
 * Progress advances by 20 after the proxy line and after each probe tried, so it reaches at most
 * 120 of the dialog's range. The environment's probe and resolve functions replace the real
 * network calls when set. RunDiagnostics wraps the build in the progress dialog and then shows the
 * report.
 */
#include "diag/diagnostics.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "diag/messages.h"
#include "net/http_client.h"
#include "text/format.h"
#include "text/text.h"
#include "token/hidden_certificates.h"

namespace orvane::diag {
namespace {

// Appends UTF-8 text to the report in Windows-1251.
void Put(io::ASVariableBuffer& report, const std::string& utf8) {
  // If the text cannot be converted to Windows-1251, nothing is appended.
  if (const auto cp = text::WideToCp1251(text::FromUtf8(utf8))) report.Append(*cp);
}

using text::Format;

// Lets unique_ptr free the getaddrinfo list on every return path.
struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Counts from 0 in steps of 20; with a null ui it only counts.
class Progress {
 public:
  explicit Progress(DiagnosticsUi* ui) : ui_(ui) {}
  void Advance() {
    position_ += 20;
    if (ui_ != nullptr) ui_->SetProgress(position_);
  }

 private:
  DiagnosticsUi* ui_;
  int position_ = 0;
};

// The connect and request lines are always written, with their error codes as integers; the TLS
// and cause lines appear only when their texts are non-empty.
void ProbeLines(io::ASVariableBuffer& report, const ProbeResult& r) {
  Put(report, Format(kProbeConnectLine, r.connected ? kProbeOk : kProbeFailed, static_cast<int>(r.connectError)));
  Put(report, Format(kProbeRequestLine, r.requestDone ? kProbeOk : kProbeFailed, static_cast<int>(r.requestError),
                     r.statusCode));
  if (!r.tls.empty()) Put(report, "Защищённое соединение: " + r.tls + "\n");
  if (!r.failure.empty()) Put(report, kProbeCause + r.failure + "\n");
}

// Both tests require a connection and a completed request. Ok200 accepts only status 200, while
// Below400 also accepts, for example, a 302 redirect.
bool Ok200(const ProbeResult& r) {
  return r.connected && r.requestDone && r.statusCode == 200;
}
bool Below400(const ProbeResult& r) {
  return r.connected && r.requestDone && r.statusCode < 400;
}

}  // namespace

// On a failed connect only connectError is set. Otherwise the target's options are applied and a
// GET is sent. A positive status marks the request as done and records TLS details when a cipher
// was negotiated; anything else records the client's error code and failure report.
ProbeResult ProbeHttp(const ProbeTarget& t, const std::shared_ptr<platform::ProxyResolver>& resolver,
                      const std::string& extraCaFile) {
  ProbeResult r;
  net::HttpClient client(resolver, extraCaFile);
  if (!client.Connect(text::FromUtf8(t.host), t.port)) {
    r.connectError = 87;  // an invalid parameter: no host
    return r;
  }
  r.connected = true;
  client.SetSecure(t.secure);
  client.SetDirect(t.direct);
  client.SetPassthru(t.passthru);
  const auto reply = client.Get(text::FromUtf8(t.path));
  if (reply.status > 0) {
    r.requestDone = true;
    r.statusCode = reply.status;
    const net::TlsNegotiated& tls = client.LastTls();
    if (!tls.cipher.empty()) r.tls = tls.version + ", набор шифров " + tls.cipher;
  } else {
    r.requestError = static_cast<std::uint32_t>(client.LastError());
    r.failure = net::FailureReport(client.LastFailure());
  }
  return r;
}

// Any address family is asked for but only IPv4 is kept. A host with only IPv6 addresses gives an
// empty vector, while a failed lookup gives none.
std::optional<std::vector<std::string>> ResolveIpv4(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0 || raw == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::vector<std::string> out;
  for (const addrinfo* a = raw; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    out.push_back(std::string(text) + ":" + std::to_string(ntohs(in->sin_port)));
  }
  return out;
}

// Only the request port comes from the deployment; the other ports keep their struct defaults. The
// survey lambda holds the token directory's shared_ptr, keeping the directory alive while the
// environment exists.
DiagnosticsEnvironment SystemEnvironment(const config::DeploymentConfig& c, const csp::providerCatalogue& catalogue,
                                         std::shared_ptr<token::TokenDirectory> tokens) {
  DiagnosticsEnvironment env;
  env.os = platform::GetTrueOsVersion();
  env.catalogue = catalogue;
  env.extraCaFile = c.extraCaFile;
  env.requestHost = c.requestHost;
  env.requestPort = c.requestPort;
  env.edocHost = c.edocHost;
  env.publicServicesHost = c.publicServicesHost;
  env.makerHost = c.makerHost;
  if (tokens) env.tokenModules = [tokens] { return tokens->Survey(); };
  return env;
}

namespace {

void PutOsVersion(io::ASVariableBuffer& r, const DiagnosticsEnvironment& env) {
  if (!env.os) return;
  const std::string os = Format("%s %s (%d.%d.%d %d-bit)", env.os->name.c_str(), env.os->servicePack.c_str(),
                                env.os->major, env.os->minor, env.os->build, env.os->is64 ? 64 : 32);
  Put(r, "Версия ОС: " + os + "\n");
}

// The provider: the first entry of the catalogue.
void PutProvider(io::ASVariableBuffer& r, const DiagnosticsEnvironment& env) {
  // Only the first entry is reported, and a null first entry writes nothing.
  if (env.catalogue.empty() || !env.catalogue.front()) return;
  const auto& p = *env.catalogue.front();
  std::string line;
  // A non-empty product wins over kind. For kKindCryptoPro the build is zero-padded to four
  // digits, so 5.0 with build 42 prints "5.0.0042".
  if (!p.product.empty()) {
    // This program's own provider: named as itself; a vendor's product is not claimed.
    line = text::ToUtf8(p.product) + " (встроенный криптопровайдер)";
  } else if (p.kind == csp::kKindVipnet) {
    line = Format("%s %d.%d", "ViPNet CSP", p.major, p.minor);
  } else if (p.kind == csp::kKindCryptoPro) {
    line = Format("%s %d.%d.%04d", "КриптоПро CSP", p.major, p.minor, p.build);
  } else {
    line = Format("%s %d.%d", text::ToUtf8(p.name).c_str(), p.major, p.minor);
  }
  Put(r, "Криптопровайдер: " + line + "\n");
}

// One slot with a carrier the module reads: its description, label, model and GOST mechanisms.
void PutTokenSlot(io::ASVariableBuffer& r, const token::ModuleReport::Slot& slot) {
  std::string mechanisms;
  // Mechanism names are joined with ", "; when there are none, "нет" is written.
  for (const auto m : slot.gostMechanisms) mechanisms += (mechanisms.empty() ? "" : ", ") + token::MechanismName(m);
  Put(r, "  " + text::ToUtf8(slot.description) + ": " + text::ToUtf8(slot.label) + " (" + text::ToUtf8(slot.model) +
             "), ГОСТ: " + (mechanisms.empty() ? std::string("нет") : mechanisms) + "\n");
}

// The carriers' PKCS#11 modules found, their slots with carriers and GOST mechanisms.
void PutTokenModules(io::ASVariableBuffer& r, const DiagnosticsEnvironment& env) {
  // Without tokenModules the section is skipped entirely, including the not-found line.
  if (!env.tokenModules) return;
  bool any = false;
  for (const auto& module : env.tokenModules()) {
    // A faulty module is reported and counts as found; a module that is neither faulty nor loaded
    // is skipped without a line.
    if (module.fault) {
      any = true;
      Put(r, "Модуль PKCS#11: " + module.file + " (" + module.origin + "): " + text::ToUtf8(*module.fault) + "\n");
      continue;
    }
    if (!module.loaded) continue;
    any = true;
    Put(r, "Модуль PKCS#11: " + module.file + " (" + module.description + "; " + module.origin + ")\n");
    for (const auto& quirk : module.quirks) Put(r, "  Особенность: " + quirk + "\n");
    for (const auto& slot : module.slotList) {
      if (slot.tokenPresent && slot.tokenRecognized) PutTokenSlot(r, slot);
      // The hidden-certificates warning is written even for slots whose carrier is absent or
      // unrecognized.
      if (!slot.hiddenCertificates.empty())
        Put(r, "  " + token::HiddenCertificatesWarning(module.file, slot.description, slot.hiddenCertificates) + "\n");
    }
  }
  if (!any) Put(r, kPkcs11ModuleNotFound);
}

// Name resolution of the request-system host.
void PutNameResolution(io::ASVariableBuffer& r, const DiagnosticsEnvironment& env) {
  // A resolution that succeeds with no IPv4 addresses leaves the text after the label empty,
  // whereas a failed resolution writes kProbeFailed.
  const auto resolve = env.resolve ? env.resolve : ResolveIpv4;
  const auto addresses = resolve(env.requestHost, env.requestPort);
  std::string list;
  if (addresses) {
    for (const auto& a : *addresses) list += (list.empty() ? "" : ", ") + a;
  }
  Put(r, Format("Сервер ЛК: %s:%d\n", env.requestHost.c_str(), static_cast<int>(env.requestPort)));
  Put(r, kNameResolution + (addresses ? list : std::string(kProbeFailed)) + "\n");
}

// The proxy: discovery for the request system's address when auto-detection is on, else the
// static proxy of the settings.
std::optional<std::string> FindProxy(const DiagnosticsEnvironment& env) {
  // When auto-detection is on, the static proxy is never consulted, and an empty discovery answer
  // means no proxy.
  net::HttpClient session(env.resolver, env.extraCaFile);
  if (session.AutoDetect()) {
    const auto found = session.ProxyForUrl(text::FromUtf8(env.requestHost), u"/a/get_version");
    if (found && !found->empty()) return *found;
    return std::nullopt;
  }
  if (session.Proxy()) return text::ToUtf8(*session.Proxy());
  return std::nullopt;
}

// One link of the probe chain: its heading, where it goes, what counts as reached, and the
// lines written either way (a recommendation follows the verdict).
struct ProbeStep {
  const char* heading;
  ProbeTarget target;
  // Ok200 or Below400, applied to the probe's result.
  bool (*reached)(const ProbeResult&);
  std::string success;
  std::string failure;
};

// The chain, from the request system through the user's settings to the maker's plain HTTP
// site; the direct connection to the request system only when a proxy stood in the way.
std::vector<ProbeStep> ProbeChain(const DiagnosticsEnvironment& env, bool proxy) {
  // The target fields are, in order, host, port, path, secure, passthru and direct. The maker's
  // link has secure false, so it uses plain HTTP.
  std::vector<ProbeStep> steps;
  steps.push_back({"\nПроверка соединения с ЛК Talvik:\n",
                   {env.requestHost, env.requestPort, "/a/get_version", true, true, false},
                   Ok200,
                   kRequestSystemReached,
                   kRequestSystemFailed});
  // The direct link differs from the first only in direct=true, and its success text adds
  // proxy-settings advice.
  if (proxy) {
    steps.push_back({"\nПроверка прямого соединения с ЛК:\n",
                     {env.requestHost, env.requestPort, "/a/get_version", true, true, true},
                     Ok200,
                     std::string(kRequestSystemReached) + kCheckProxySettings,
                     kRequestSystemFailed});
  }
  steps.push_back({"\nПроверка соединения с сервером ЭД:\n",
                   {env.edocHost, env.edocPort, "/", true, false, false},
                   Ok200,
                   kEdocReached,
                   kEdocFailed});
  steps.push_back({"\nПроверка соединения с сервером ГосУслуги:\n",
                   {env.publicServicesHost, env.publicServicesPort, "/", true, false, false},
                   Below400,
                   kPublicServicesReached,
                   kPublicServicesFailed});
  steps.push_back({"\nПроверка соединения с сервером Talvik(HTTP):\n",
                   {env.makerHost, env.makerPort, "/", false, false, false},
                   Below400,
                   kMakerReached,
                   kMakerFailed});
  return steps;
}

// Runs the chain until a link is reached, writing each link's lines; the progress advances
// after every link tried.
void RunProbeChain(io::ASVariableBuffer& r, const std::vector<ProbeStep>& steps,
                   const std::function<ProbeResult(const ProbeTarget&)>& probe, Progress& progress) {
  // The chain stops at the first reached link, so later links are never probed; if none is
  // reached, every link's failure text is written.
  for (const auto& step : steps) {
    Put(r, step.heading);
    const ProbeResult p = probe(step.target);
    ProbeLines(r, p);
    const bool reached = step.reached(p);
    Put(r, reached ? step.success : step.failure);
    progress.Advance();
    if (reached) return;
  }
}

}  // namespace

std::unique_ptr<io::ASVariableBuffer> BuildReport(DiagnosticsEnvironment env, DiagnosticsUi* ui) {
  auto report = std::make_unique<io::ASVariableBuffer>();
  Progress progress(ui);
  PutOsVersion(*report, env);
  PutProvider(*report, env);
  PutTokenModules(*report, env);
  PutNameResolution(*report, env);
  const auto proxy = FindProxy(env);
  Put(*report, proxy ? "HTTP прокси сервер: " + *proxy + "\n" : std::string("HTTP прокси сервер: отсутствует\n"));
  progress.Advance();

  // The default probe captures this call's env by reference, which is safe because it is used only
  // within this call.
  const auto probe =
      env.probe ? env.probe : [&env](const ProbeTarget& t) { return ProbeHttp(t, env.resolver, env.extraCaFile); };
  RunProbeChain(*report, ProbeChain(env, proxy.has_value()), probe, progress);
  return report;
}

// The buffer is rewound before reading. An unreadable or unconvertible buffer gives an empty
// string.
std::u16string ReportText(io::ASVariableBuffer& report) {
  report.SetReadPosition(0);
  const auto bytes = report.ReadAllText();
  if (!bytes) return {};
  return text::Cp1251ToWide(std::string_view(*bytes)).value_or(std::u16string());
}

// The progress dialog closes before the report box opens. The report is shown only when it is
// non-empty and its first byte is non-zero.
void RunDiagnostics(WindowHandle owner, DiagnosticsEnvironment env, DiagnosticsUi& ui) {
  ui.Begin(owner);
  auto report = BuildReport(std::move(env), &ui);
  ui.End();
  if (report->Length() > 0) {
    std::uint8_t first = 0;
    report->SetReadPosition(0);
    if (report->Read(&first, 1) == 1 && first != 0) ui.ShowReport(owner, ReportText(*report));
  }
}

}  // namespace orvane::diag
