// orvane-tool enroll: the wizard's whole job without a window, through the same flows as the
// desktop wizard. The application is fetched with its access token, a key pair is made in a
// new container on the named reader, the PKCS#10 request is confirmed with the SMS code and
// sent; when the request system issues at once (auto-enrolment) the certificate is fetched,
// confirmed, written into the container and saved, and only then is the access token invalidated.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "carriers/scard_list.h"
#include "csp/container_store.h"
#include "keys/container_name.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "request/request_properties.h"
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/terminal_prompt.h"
#include "tool/terminal_ui.h"
#include "tool/tool_seams.h"
#include "wizard/create_request.h"
#include "wizard/document_preview.h"
#include "wizard/get_certificate.h"

namespace orvane::tool {
namespace {

// The SMS outbox the reference request system writes: a few lines per application.
constexpr std::uint64_t kMaxOutbox = std::uint64_t{1} << 20;
// Room taken for the certificate file before the key is made: more than a certificate needs.
constexpr std::uint64_t kCertificateRoom = 64 * 1024;

const char kUsage[] =
    "Использование: orvane-tool enroll --token МАРКЕР --reader СЧИТЫВАТЕЛЬ [--pin PIN] [--family 1|2]\n"
    "  [--sms-outbox ФАЙЛ] [--poll-seconds N] [--out СЕРТИФИКАТ.cer] [--no-install]\n"
    "Без --sms-outbox СМС-код запрашивается с терминала; без --pin — PIN-код носителя.\n"
    "Выпущенный сертификат устанавливается в хранилище \"Личные\", если не задан --no-install.\n";

// The code last written for the application into the reference system's outbox, or asked on
// the terminal.
class ToolSmsCodes : public wizard::SmsCodeSource {
 public:
  explicit ToolSmsCodes(std::optional<std::string> outbox) : outbox_(std::move(outbox)) {}

  // The code's copies are wiped; the one answer is built where the caller keeps it.
  std::optional<std::u16string> SmsCode(WindowHandle, const std::u16string&, const std::u16string& requestId) override {
    std::string code;
    const csp::store::WipeOnExit wipeCode(code);
    const bool received = outbox_ ? FromOutbox(text::ToUtf8(requestId), code) : AskOnTerminal("СМС-код: ", false, code);
    std::optional<std::u16string> answer;
    if (received && !code.empty()) {
      std::u16string wide = text::FromUtf8(code);
      const csp::store::WipeOnExit wipeWide(wide);
      answer.emplace(wide);
    } else {
      std::fprintf(stderr, "%s: %s\n", kErrorCaption, kSmsCodeNotReceived);
    }
    return answer;
  }

 private:
  bool FromOutbox(const std::string& requestId, std::string& last) const {
    // The outbox is a regular file the request system appends to; nothing else is read.
    auto content = platform::ReadRegularFile(*outbox_, kMaxOutbox);
    if (!content) return false;
    const csp::store::WipeOnExit wipeContent(*content);
    // "<request id> <code>" pairs separated by blanks; the last code for the request counts.
    std::string_view rest(*content);
    const auto word = [&rest] {
      const auto start = rest.find_first_not_of(" \t\r\n");
      rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
      const auto end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
      const std::string_view w = rest.substr(0, end);
      rest.remove_prefix(end);
      return w;
    };
    for (;;) {
      const std::string_view id = word(), code = word();
      if (code.empty()) break;
      if (id == requestId) last.assign(code);
    }
    return !last.empty();
  }

  std::optional<std::string> outbox_;
};

// The dialogs answered on the terminal: the application's data are printed and taken as
// right, the request form is signed at once, the progress window is the terminal's patience.
class ToolFlowUi : public wizard::FlowUi {
 public:
  bool RunRequestProperties(WindowHandle, request::RequestPropertiesModel& model) override {
    model.Initialise();
    std::printf("Заявка %s: %s\n", text::ToUtf8(text::ShowableText(model.numberText)).c_str(),
                text::ToUtf8(model.signatureTypeText).c_str());
    for (const auto& row : model.Rows()) {
      std::printf("  %s: %s\n", text::ToUtf8(text::ShowableText(row.label)).c_str(),
                  text::ToUtf8(text::ShowableText(row.value)).c_str());
    }
    return true;
  }
  bool RunDocumentPreview(WindowHandle owner, const std::u16string&, wizard::DocumentPreview& preview) override {
    // The request form is signed and sent; the certificate form is confirmed, then written.
    if (preview.Mode() == wizard::PreviewMode::Request) {
      const bool sent = preview.SignAndSend(owner);
      if (sent) std::puts("Запрос на сертификат отправлен.");
      return sent;
    }
    if (!preview.Buttons().signEnabled) return preview.Write();
    preview.SignAndSend(owner);
    return preview.Write();
  }
  explicit ToolFlowUi(bool install) : install_(install) {}
  int RunFinish(WindowHandle) override { return install_ ? wizard::kFinishInstall : wizard::kFinishDone; }
  std::unique_ptr<wizard::ProgressWindow> OpenAutoEnrollProgress(WindowHandle) override {
    class Patience : public wizard::ProgressWindow {
     public:
      void Advance() override {}
      void Pump(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }
    };
    return std::make_unique<Patience>();
  }

 private:
  bool install_;
};

// The carrier record of the named reader: as the PC/SC stack identifies the card in it, or,
// for a reader the stack does not know, the tool's software carrier (model "Software
// carrier", the reader name as its serial).
carriers::tokenInfo CarrierOf(app::Services& services, const std::u16string& reader) {
  carriers::CarrierServices carrierServices;
  carrierServices.pcsc = services.pcsc.get();
  carrierServices.pkcs11 = &services.pkcs11;
  carrierServices.downloads = services.driverDownloads;
  std::vector<CarrierType> offers;  // no driver prompts from a script
  carrierServices.driverOffers = &offers;
  carriers::SCardList list(carrierServices);
  platform::ScopedPcscContext context(*services.pcsc, platform::pcsc::kScopeUser);
  if (context) list.Rebuild(context.get());
  if (const auto item = list.Find(reader); item && item->carrier) {
    carriers::tokenInfo carrier = *item->carrier;
    carrier.reader = reader;
    return carrier;
  }
  carriers::tokenInfo software;
  software.reader = reader;
  software.model = u"Software carrier";
  software.serial = reader;
  software.BuildDisplay();
  return software;
}

// Writes the certificate file: into the output prepared before the key was made when the
// user named one, else into "<container>.cer"; a regular file through a temporary file beside
// it, so that a failure is reported and leaves nothing behind.
bool SaveCertificateFile(std::optional<platform::PreparedOutput>& prepared, const std::string& path, const Bytes& der) {
  if (prepared) return prepared->Commit(AsText(der));
  return platform::WriteOutputFile(path, AsText(der), 0644);
}

// What the command line asks for.
struct EnrollOptions {
  std::string accessToken;
  std::u16string reader;
  std::optional<std::string> pin;
  csp::ProviderKind family = csp::kKindCryptoPro;  // the desktop's default family
  std::optional<std::string> smsOutbox;
  int pollSeconds = 5;
  std::string out;
  bool install = true;
};

// The options read from the command line into `options` (filled in place, so that the PIN is
// not moved through copies left behind); false after the usage on the standard error. The
// PIN's copies other than the one in `options` are wiped.
bool ReadEnrollOptions(const std::vector<std::string>& args, EnrollOptions& options) {
  static const std::map<std::string, bool> kKnown = {
      {"--token", true},      {"--reader", true},       {"--pin", true}, {"--family", true},
      {"--sms-outbox", true}, {"--poll-seconds", true}, {"--out", true}, {"--no-install", false}};
  std::map<std::string, std::string> opt;
  std::string readPin;
  const csp::store::WipeOnExit wipeReadPin(readPin);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto it = kKnown.find(args[i]);
    if (it == kKnown.end() || (it->second && i + 1 >= args.size())) {
      std::fprintf(stderr, kBadOption, "enroll", args[i].c_str(), kUsage);
      return false;
    }
    const std::string& name = args[i];
    if (!it->second) {
      opt[name] = std::string("1");
      continue;
    }
    ++i;
    // The PIN is kept apart from the other values, where it is wiped on every way out.
    if (name == "--pin") {
      readPin = args[i];
      options.pin.emplace();
    } else {
      opt[name] = args[i];
    }
  }
  if (opt["--token"].empty() || opt["--reader"].empty() ||
      (opt.count("--family") && opt["--family"] != "1" && opt["--family"] != "2")) {
    std::fputs(kUsage, stderr);
    return false;
  }
  if (options.pin) *options.pin = readPin;
  options.accessToken = opt["--token"];
  options.reader = text::FromUtf8(opt["--reader"]);
  if (opt.count("--family")) options.family = opt["--family"] == "1" ? csp::kKindCryptoPro : csp::kKindVipnet;
  if (opt.count("--sms-outbox")) options.smsOutbox = opt["--sms-outbox"];
  if (opt.count("--poll-seconds")) options.pollSeconds = std::max(1, std::atoi(opt["--poll-seconds"].c_str()));
  options.out = opt["--out"];
  options.install = opt.count("--no-install") == 0;
  return true;
}

// The request system must accept this program's version; false after its message.
bool RequestSystemAccepts(app::Services& services) {
  const auto version = services.requestSystem.CheckVersion();
  if (!version.received) std::fprintf(stderr, "%s: %s\n", kErrorCaption, kRequestSystemUnavailable);
  if (version.received && !version.accepted) services.ui.ShowError(nullptr, app::kOutdatedProgramMessage);
  return version.accepted;
}

// Where the certificate went, once the get-certificate flow has kept it.
void ReportKeptCertificate(const wizard::GetCertificateFlow& getCertificate, const std::string& file) {
  if (getCertificate.OnCarrier()) {
    std::printf("Сертификат записан в контейнер и сохранен в %s\n", file.c_str());
  } else {
    std::printf("Сертификат сохранен в %s (носитель его не хранит)\n", file.c_str());
  }
  if (getCertificate.InstalledInStore()) std::puts("Сертификат установлен в хранилище \"Личные\".");
}

// The certificate issued at once (auto-enrolment): fetched, confirmed, written into the
// container and saved into the file asked for (else "<container>.cer"). Whether it was kept.
bool FetchIssuedCertificate(WindowHandle owner, const wizard::FlowServices& flows, app::Services& services,
                            wizard::WizardState& state, const wizard::WizardHooks& hooks, const std::string& out,
                            std::optional<platform::PreparedOutput>& prepared) {
  const std::string file = out.empty() ? text::ToUtf8(state.containerName) + ".cer" : out;
  wizard::GetCertificateFlow getCertificate(flows, services.stores);
  const bool kept = getCertificate.Run(owner, state, hooks, [&](WindowHandle o, const Bytes& der) {
    if (SaveCertificateFile(prepared, file, der)) return true;
    flows.ui.ShowError(o, text::FromUtf8(kCertificateFileNotSaved + file + kTokenStillValid));
    return false;
  });
  if (kept) ReportKeptCertificate(getCertificate, file);
  return kept;
}

}  // namespace

int RunEnroll(const std::vector<std::string>& args, ToolEnv& env) {
  EnrollOptions options;
  if (!ReadEnrollOptions(args, options)) return 2;
  // The certificate file named is opened before any key is made.
  std::optional<platform::PreparedOutput> output;
  if (!options.out.empty()) {
    int err = 0;
    output = platform::PreparedOutput::Prepare(options.out, 0644, &err, kCertificateRoom);
    if (!output) {
      std::fprintf(stderr, "orvane-tool enroll: %s\n", platform::OutputErrorText(options.out, err).c_str());
      return 1;
    }
  }
  const auto services = env.Services(std::move(options.pin), options.reader);
  if (options.pin) csp::store::Wipe(*options.pin);  // what the move left behind
  if (!RequestSystemAccepts(*services)) return 1;
  services->FillCatalogue();
  ToolSmsCodes smsCodes(options.smsOutbox);
  ToolFlowUi dialogs(options.install);
  const wizard::FlowServices flows{
      env.ui, dialogs, services->requestSystem, services->registry, services->catalogue, services->forms, smsCodes};

  wizard::WizardState state;
  state.accessToken = text::FromUtf8(options.accessToken);
  state.family = options.family;
  state.carrier = std::make_shared<const carriers::tokenInfo>(CarrierOf(*services, options.reader));

  bool issued = false, kept = false;
  wizard::WizardHooks hooks;
  hooks.getCertificate = [&](WindowHandle owner) {
    issued = true;
    kept = FetchIssuedCertificate(owner, flows, *services, state, hooks, options.out, output);
  };
  hooks.refreshCarrier = [&](const std::u16string&) {
    const auto path = keys::ContainerPathFor(options.family, options.reader, state.containerName);
    std::printf("Контейнер: %s\n", text::ToUtf8(path).c_str());
    return std::shared_ptr<const carriers::tokenInfo>();
  };
  wizard::AutoEnrollTiming timing;
  timing.checkEvery = std::chrono::seconds(options.pollSeconds);
  wizard::CreateRequestFlow flow(flows, timing);
  const bool sent = flow.Run(nullptr, state, hooks);
  if (!sent) return 1;
  if (!flow.AutoEnroll()) return 0;
  if (!issued) return 0;  // not issued in time: the flow said so
  return kept ? 0 : 1;
}

}  // namespace orvane::tool
