// orvane-tool providers: the provider catalogue as the diagnostics report it.
// orvane-tool make-request: a key pair in a new container and its PKCS#10 request.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/der.h"
#include "csp/catalogue.h"
#include "csp/container_store.h"
#include "keys/container_name.h"
#include "keys/pkcs10.h"
#include "platform/file_write.h"
#include "request/attribute_list.h"
#include "text/text.h"
#include "text/tokenizer.h"
#include "token/hidden_certificates.h"
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/tool_seams.h"
#include "wizard/create_request.h"
#include "wizard/messages.h"

namespace orvane::tool {
namespace {

const char kMakeRequestUsage[] =
    "Использование: orvane-tool make-request --reader NAME --family 1|2 --generation 0|1|2\n"
    "  --subject TEXT --eku OID[,OID...] [--pin PIN] --out FILE\n"
    "  [--export] [--start-date TEXT] [--expiration-date TEXT] [--period TEXT] [--embed-license]\n"
    "  [--policy-level TEXT] [--nonqualified] [--template-oid OID] [--identification-kind N]\n"
    "  [--alt-name TEXT]\n"
    "Без --pin PIN-код носителя запрашивается с терминала.\n";

std::string VersionText(const csp::cryptoProviderData& e) {
  std::string v = std::to_string(e.major) + "." + std::to_string(e.minor);
  if (e.kind == csp::kKindCryptoPro) v += "." + std::to_string(e.build);
  return v;
}

bool ParseInt(const std::string& s, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

using Options = std::map<std::string, std::string>;

// Room taken for the request file before the key is made: more than any request needs.
constexpr std::uint64_t kRequestRoom = 16 * 1024;

// The options as given, each known one at most once, with its value ("1" for a switch);
// none after a message on the standard error.
std::optional<Options> ParseMakeRequestOptions(const std::vector<std::string>& args) {
  static const std::map<std::string, bool> kKnown = {
      {"--reader", true},       {"--family", true},
      {"--generation", true},   {"--subject", true},
      {"--eku", true},          {"--pin", true},
      {"--out", true},          {"--export", false},
      {"--start-date", true},   {"--expiration-date", true},
      {"--period", true},       {"--embed-license", false},
      {"--policy-level", true}, {"--nonqualified", false},
      {"--template-oid", true}, {"--identification-kind", true},
      {"--alt-name", true},
  };
  Options opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto it = kKnown.find(args[i]);
    if (it == kKnown.end() || opt.count(args[i]) || (it->second && i + 1 >= args.size())) {
      std::fprintf(stderr, kBadOption, "make-request", args[i].c_str(), kMakeRequestUsage);
      return std::nullopt;
    }
    const std::string key = args[i];
    if (it->second) {
      opt[key] = args[++i];  // copied, not through a temporary the PIN would be left in
    } else {
      opt[key] = "1";
    }
  }
  return opt;
}

// The numbers of the options: provider family, generation and identification kind.
struct RequestNumbers {
  long family = 0;
  long generation = 0;
  long identification = 0;
};

// The required options are there and the numbers are in range; none after a message.
std::optional<RequestNumbers> RequiredOptions(Options& opt) {
  for (const char* required : {"--reader", "--family", "--generation", "--subject", "--eku", "--out"}) {
    if (!opt.count(required) || opt[required].empty()) {
      std::fprintf(stderr, kOptionMissing, required, kMakeRequestUsage);
      return std::nullopt;
    }
  }
  RequestNumbers numbers;
  if (!ParseInt(opt["--family"], 1, 2, numbers.family) || !ParseInt(opt["--generation"], 0, 2, numbers.generation) ||
      (opt.count("--identification-kind") && !ParseInt(opt["--identification-kind"], 0, 3, numbers.identification))) {
    std::fputs(kMakeRequestUsage, stderr);
    return std::nullopt;
  }
  return numbers;
}

// Everything that goes into the request is checked before any container is made: nothing
// is silently changed or dropped from what is signed. False after a message.
bool RequestValuesValid(Options& opt) {
  for (const auto& [name, value] : opt) {
    if (!text::IsValidUtf8(value)) {
      std::fprintf(stderr, kOptionNotUtf8, name.c_str());
      return false;
    }
  }
  for (const char* list : {"--subject", "--alt-name"}) {
    if (!opt.count(list)) continue;
    text::Tokenizer tokens(opt[list], ",", '"', 1);
    while (auto token = tokens.NextToken()) {
      if (token->find('=') == std::string::npos) {
        std::fprintf(stderr, kNoOidValuePair, list, token->c_str());
        return false;
      }
    }
  }
  for (const char* date : {"--start-date", "--expiration-date"}) {
    if (opt.count(date) && !keys::ParseRequestDate(opt[date])) {
      std::fprintf(stderr, kBadDate, date, opt[date].c_str());
      return false;
    }
  }
  if (opt.count("--template-oid") && !crypto::der::Oid(opt["--template-oid"])) {
    std::fprintf(stderr, kBadTemplateOid, opt["--template-oid"].c_str());
    return false;
  }
  return true;
}

// The key usages of a comma-separated list, blanks trimmed, empty items left out.
std::vector<std::u16string> EkuList(const std::string& list) {
  std::vector<std::u16string> eku;
  text::Tokenizer tokens(list, ",", 0, 1);
  while (auto t = tokens.NextToken()) {
    const std::string oid = text::TrimSpaces(*t);
    if (!oid.empty()) eku.push_back(text::FromUtf8(oid));
  }
  return eku;
}

// What the options prescribe for the request; the provider and the container are the
// caller's.
keys::KeyRequestInputs InputsFromOptions(Options& opt, const RequestNumbers& numbers) {
  keys::KeyRequestInputs in;
  in.family = static_cast<csp::ProviderKind>(numbers.family);
  in.generation = static_cast<csp::GostGeneration>(numbers.generation);
  in.subject = request::ParseAttributeList(text::FromUtf8(opt["--subject"]));
  const auto eku = EkuList(opt["--eku"]);
  if (!eku.empty()) in.eku = eku;
  in.exportable = opt.count("--export") != 0;
  auto optional = [&opt](const char* name) -> std::optional<std::string> {
    if (!opt.count(name)) return std::nullopt;
    return opt[name];
  };
  in.startDate = optional("--start-date");
  in.expirationDate = optional("--expiration-date");
  in.period = optional("--period");
  in.embedLicense = opt.count("--embed-license") != 0;
  in.policyLevel = optional("--policy-level");
  in.nonqualified = opt.count("--nonqualified") != 0;
  in.templateOid = optional("--template-oid");
  if (opt.count("--identification-kind")) in.identificationKind = static_cast<std::int32_t>(numbers.identification);
  if (opt.count("--alt-name")) in.altName = request::ParseAttributeList(text::FromUtf8(opt["--alt-name"]));
  return in;
}

// The exit code of a request that was not made, after its message.
int RequestNotMade(const keys::KeyRequestResult& result, const keys::KeyRequestInputs& in,
                   const std::u16string& reader) {
  if (result.Error() == 0) {
    std::fprintf(stderr, kRequestNotMade, kMakeRequestUsage);
    return 2;
  }
  std::fprintf(stderr, "%s\n",
               text::ToUtf8(wizard::CreateRequestErrorText(result.Error(), reader, in.generation)).c_str());
  return 1;
}

}  // namespace

// Text a module, a slot or a provider reports (or a registration names), made safe for the
// terminal: its control characters and direction marks as visible escapes.
std::string Shown(std::string_view utf8) {
  return text::ShowableUtf8(utf8);
}
std::string Shown(std::u16string_view text) {
  return text::ToUtf8(text::ShowableText(text));
}

namespace {

// A slot of a PKCS#11 module in the providers listing: its carrier and GOST mechanisms, and
// the certificates the module does not show.
void PrintSlot(const std::string& moduleFile, const token::ModuleReport::Slot& slot) {
  std::printf("#   слот %lu \"%s\": ", slot.id, Shown(slot.description).c_str());
  if (!slot.tokenPresent || !slot.tokenRecognized) {
    std::puts(slot.tokenPresent ? "носитель не распознан модулем" : "нет носителя");
    return;
  }
  std::printf("\"%s\" (%s); ГОСТ:", Shown(slot.label).c_str(), Shown(slot.model).c_str());
  if (slot.gostMechanisms.empty()) std::fputs(" нет", stdout);
  for (const auto mechanism : slot.gostMechanisms) std::printf(" %s", token::MechanismName(mechanism).c_str());
  std::putchar('\n');
  if (!slot.hiddenCertificates.empty())
    std::printf("#   %s\n",
                token::HiddenCertificatesWarning(moduleFile, slot.description, slot.hiddenCertificates).c_str());
}

// A PKCS#11 module in the providers listing: what became of it, its quirks and its slots.
void PrintModule(const token::ModuleReport& module) {
  const std::string file = Shown(module.file), origin = Shown(module.origin);
  if (module.fault) {
    std::printf("# PKCS#11 %s (%s): %s\n", file.c_str(), origin.c_str(), Shown(*module.fault).c_str());
    return;
  }
  if (!module.loaded) {
    std::printf("# PKCS#11 %s (%s): не найден\n", file.c_str(), origin.c_str());
    return;
  }
  std::printf("# PKCS#11 %s (%s): %s\n", file.c_str(), origin.c_str(), Shown(module.description).c_str());
  for (const auto& quirk : module.quirks) std::printf("#   особенность: %s\n", quirk.c_str());
  for (const auto& slot : module.slotList) PrintSlot(module.file, slot);
}

}  // namespace

int RunProviders(const std::vector<std::string>& args, ToolEnv& env) {
  if (!args.empty()) {
    std::fputs("Использование: orvane-tool providers\n", stderr);
    return 2;
  }
  const auto services = env.Services();
  services->FillCatalogue();
  const auto& catalogue = services->catalogue;
  if (catalogue.empty()) {
    std::puts("# no GOST provider");
    return 1;
  }
  for (const auto& e : catalogue) {
    std::printf("%s\t%u\t%s\t%s\n", text::ToUtf8(csp::KindDisplayName(e->kind).value_or(u"")).c_str(), e->type,
                Shown(e->name).c_str(), VersionText(*e).c_str());
  }
  // The PKCS#11 modules that keep keys on carriers, as comments after the catalogue.
  for (const auto& module : services->tokens->Survey()) PrintModule(module);
  return 0;
}

int RunMakeRequest(const std::vector<std::string>& args, ToolEnv& env) {
  auto opt = ParseMakeRequestOptions(args);
  if (!opt) return 2;
  // The PIN is taken out of the options at once, and wiped on every way out.
  std::string givenPin;
  const csp::store::WipeOnExit wipeGivenPin(givenPin);
  const bool pinGiven = opt->count("--pin") != 0;
  if (pinGiven) {
    givenPin = (*opt)["--pin"];
    csp::store::Wipe((*opt)["--pin"]);
  }
  const auto numbers = RequiredOptions(*opt);
  if (!numbers || !RequestValuesValid(*opt)) return 2;
  keys::KeyRequestInputs in = InputsFromOptions(*opt, *numbers);
  // A subject attribute or key usage the request cannot carry is named before anything is made.
  if (const auto refused = keys::FindRefusedInput(in)) {
    std::fprintf(stderr, "%s\n", text::ToUtf8(wizard::RefusedInputText(*refused)).c_str());
    return 2;
  }
  // Where the request goes is opened before any key or container is made: a folder, a missing
  // folder, a full disk or a device that takes nothing ends the command with nothing made.
  const std::string& outPath = (*opt)["--out"];
  int outError = 0;
  auto output = platform::PreparedOutput::Prepare(outPath, 0644, &outError, kRequestRoom);
  if (!output) {
    std::fprintf(stderr, "orvane-tool make-request: %s\n", platform::OutputErrorText(outPath, outError).c_str());
    return 1;
  }

  const std::u16string reader = text::FromUtf8((*opt)["--reader"]);
  std::optional<std::string> pin;
  if (pinGiven) pin.emplace(givenPin);
  const auto services = env.Services(std::move(pin), reader);
  if (pin) csp::store::Wipe(*pin);  // what the move left behind
  services->FillCatalogue();
  const std::int32_t type = csp::ProviderTypeFor(in.family, in.generation);
  in.providerName = csp::FindProviderName(static_cast<std::uint32_t>(type), services->catalogue);
  if (!in.providerName) {
    std::fprintf(stderr, "%s\n", text::ToUtf8(wizard::kProviderTypeUnsupported).c_str());
    return 1;
  }
  const auto name = keys::MakeContainerName(std::nullopt, 0, in.subject, services->registry);
  if (!name) {
    std::fputs(kNoSubjectAttributes, stderr);
    return 2;
  }
  in.containerPath = keys::ContainerPathFor(in.family, reader, *name);
  const auto result = keys::CreateKeyAndRequest(in, services->catalogue, services->registry);
  if (!result) return RequestNotMade(result, in, reader);
  // A regular file is written whole or not at all; a link, terminal or FIFO named is written through.
  if (!output->Commit(AsText(*result), &outError)) {
    std::fprintf(stderr, "orvane-tool make-request: %s\n", platform::OutputErrorText(outPath, outError).c_str());
    return 1;
  }
  std::printf("container: %s\npath: %s\n", text::ToUtf8(*name).c_str(), text::ToUtf8(in.containerPath).c_str());
  return 0;
}

}  // namespace orvane::tool
