// orvane-tool containers: the key containers on a carrier, and their removal by the user's
// choice. Listing logs in (private keys are private objects); removing names each container
// and asks for a confirmation that names them all (--yes gives it in advance, for scripts).
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "crypto/gost.h"
#include "csp/catalogue.h"
#include "csp/container_store.h"
#include "text/text.h"
#include "token/carrier_admin.h"
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/terminal_prompt.h"
#include "wizard/carrier_containers.h"
#include "wizard/get_certificate.h"
#include "wizard/messages.h"

namespace orvane::tool {
namespace {

// Two forms: removal, where --remove may repeat and --yes skips the question, or installation of
// one container's certificate with a provider family. ReadOptions refuses --install together with
// --remove.
constexpr const char* kUsage =
    "Использование: orvane-tool containers --reader СЧИТЫВАТЕЛЬ [--pin PIN] [--remove ИМЯ]... [--yes]\n"
    "       orvane-tool containers --reader СЧИТЫВАТЕЛЬ [--pin PIN] --install ИМЯ [--family 1|2]\n";

// `family` starts as CryptoPro and is read only by --install. `remove` keeps every --remove given,
// in order.
struct ContainersOptions {
  std::u16string reader;
  std::optional<std::string> pin;
  std::vector<std::u16string> remove;
  std::optional<std::u16string> install;
  csp::ProviderKind family = csp::kKindCryptoPro;
  bool yes = false;
};

// The options: "--yes" alone, the others with a value; each sets its field (false when the
// value is not one of the option's).
struct Option {
  const char* name;
  bool takesValue;
  bool (*set)(ContainersOptions& o, const std::string& value);
};

// An option with a value takes the next argument. Each set returns false only for a --family other
// than "1" or "2"; "--family 2" gives kKindVipnet. A repeated option overwrites the earlier one,
// except --remove, which appends.
const Option kOptions[] = {
    {"--yes", false,
     [](ContainersOptions& o, const std::string&) {
       o.yes = true;
       return true;
     }},
    {"--reader", true,
     [](ContainersOptions& o, const std::string& v) {
       o.reader = text::FromUtf8(v);
       return true;
     }},
    {"--pin", true,
     [](ContainersOptions& o, const std::string& v) {
       o.pin = v;
       return true;
     }},
    {"--remove", true,
     [](ContainersOptions& o, const std::string& v) {
       o.remove.push_back(text::FromUtf8(v));
       return true;
     }},
    {"--install", true,
     [](ContainersOptions& o, const std::string& v) {
       o.install = text::FromUtf8(v);
       return true;
     }},
    {"--family", true,
     [](ContainersOptions& o, const std::string& v) {
       if (v != "1" && v != "2") return false;
       o.family = v == "2" ? csp::kKindVipnet : csp::kKindCryptoPro;
       return true;
     }},
};

// The options given; none after the usage when one is unknown, lacks its value or has a wrong
// one, when no reader is named, or when --install comes with --remove.
std::optional<ContainersOptions> ReadOptions(const std::vector<std::string>& args) {
  ContainersOptions o;
  bool understood = true;
  // The loop stops at the first argument not understood. args[++i] steps past the value, so a
  // value is never read as an option. Example: for "--reader R --remove", --remove sits at i = 2,
  // i + 1 = 3 is not below the size 3, so the usage is printed.
  for (std::size_t i = 0; i < args.size() && understood; ++i) {
    const auto* option =
        std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option& k) { return args[i] == k.name; });
    understood = option != std::end(kOptions) && (!option->takesValue || i + 1 < args.size()) &&
                 option->set(o, option->takesValue ? args[++i] : std::string());
  }
  // An empty reader, whether --reader was left out or given as "", is refused like a missing one.
  if (!understood || o.reader.empty() || (o.install && !o.remove.empty())) {
    std::fputs(kUsage, stderr);
    return std::nullopt;
  }
  return o;
}

// A container with an empty name is shown under kUnnamedContainer. The application line is printed
// only when the row has an application.
void PrintRows(const std::vector<wizard::ContainerRow>& rows) {
  if (rows.empty()) std::puts("  контейнеров нет");
  for (const auto& row : rows) {
    const std::string name = text::ToUtf8(text::ShowableText(row.name.empty() ? wizard::kUnnamedContainer : row.name));
    std::printf("  %s\n", name.c_str());
    if (!row.application.empty())
      std::printf("    заявка %s, создан %s\n", text::ToUtf8(row.application).c_str(), text::ToUtf8(row.made).c_str());
    std::printf("    %s; сертификат: %s\n", text::ToUtf8(row.StateText()).c_str(),
                text::ToUtf8(row.CertificateText()).c_str());
  }
}

// The containers named by --remove, each matched to exactly one listed container.
std::optional<std::vector<token::TokenContainer>> Chosen(const std::vector<token::TokenContainer>& listed,
                                                         const std::vector<std::u16string>& names) {
  // Each name must match exactly one listed container. With zero or several matches the name is
  // reported and nothing is chosen, so no removal starts on a partial match.
  std::vector<token::TokenContainer> chosen;
  for (const auto& name : names) {
    int matches = 0;
    for (const auto& c : listed) {
      if (c.name != name) continue;
      ++matches;
      chosen.push_back(c);
    }
    if (matches != 1) {
      std::fprintf(stderr, "orvane-tool containers: %s \"%s\"\n", matches == 0 ? kNoSuchContainer : kSeveralContainers,
                   text::ToUtf8(text::ShowableText(name)).c_str());
      return std::nullopt;
    }
  }
  return chosen;
}

// The question naming every chosen container goes to stderr even with --yes, so a script's log
// still shows what was removed.
bool Confirmed(const std::vector<token::TokenContainer>& chosen, bool yes) {
  std::vector<std::u16string> names;
  for (const auto& c : chosen) names.push_back(c.name);
  std::fprintf(stderr, "%s\n", text::ToUtf8(text::ShowableText(wizard::RemovalQuestion(names))).c_str());
  if (yes) return true;
  // Without --yes and with stdin not a terminal, no answer can be read, so the removal is refused.
  if (isatty(STDIN_FILENO) == 0) {
    std::fputs(kRemovalNotConfirmed, stderr);
    return false;
  }
  std::string answer;
  if (!AskOnTerminal("Удалить? (да/нет): ", false, answer)) return false;
  // The answer must match one of these exactly; anything else, such as "нет" or an empty line,
  // refuses.
  return answer == "да" || answer == "Да" || answer == "ДА" || answer == "yes" || answer == "y";
}

// The certificate kept on the card for the container, installed into "Личные" bound to its
// key (a computer that never saw the enrolment, or a store emptied since).
int Install(app::Services& services, const token::TokenContainer& container, const std::u16string& reader,
            csp::ProviderKind family) {
  // The card's stored certificate is what gets installed; without one there is nothing to bind, so
  // the command fails with 1.
  if (!container.certificate) {
    std::fputs(kNoCertificateOnCarrier, stderr);
    return 1;
  }
  const auto& der = *container.certificate;
  // The catalogue is filled before AcquireForType, which looks the provider up in it.
  services.FillCatalogue();
  // The provider type comes from the family and the certificate's GOST generation. A negative type
  // means no provider fits that pair, and it is reported as a container not found.
  const std::int32_t type = csp::ProviderTypeFor(family, crypto::CertificateGeneration(der));
  auto context = type < 0 ? nullptr
                          : csp::AcquireForType(services.registry, services.catalogue,
                                                csp::FullContainerPath(reader, container.name),
                                                static_cast<std::uint32_t>(type), 0);
  if (!context) {
    std::fprintf(stderr, "%s: %s\n", kErrorCaption, text::ToUtf8(wizard::kContainerNotFound).c_str());
    return 1;
  }
  if (!wizard::InstallInPersonalStore(services.stores, *context, der)) {
    std::fprintf(stderr, "%s: %s\n", kErrorCaption, text::ToUtf8(wizard::kStoreInstallFailed).c_str());
    return 1;
  }
  std::puts("Сертификат установлен в хранилище \"Личные\" текущего пользователя с привязкой к ключу на носителе.");
  return 0;
}

}  // namespace

int RunContainers(const std::vector<std::string>& args, ToolEnv& env) {
  auto options = ReadOptions(args);
  if (!options) return 2;
  const auto services = env.Services(std::move(options->pin));
  if (options->pin) csp::store::Wipe(*options->pin);  // what the move left behind
  // Listing logs in to the card through the services' PIN prompt, which gets the --pin value or
  // asks on the terminal.
  token::CarrierAdmin admin(services->tokens, services->pinPrompt, options->reader);
  auto listed = admin.List(nullptr);
  if (!listed) {
    std::fprintf(stderr, "%s: %s\n", kErrorCaption, text::ToUtf8(wizard::ContainersErrorText(listed.Error())).c_str());
    return 1;
  }
  // The current user's "MY" store lets each row tell whether its certificate is installed. When
  // the store cannot be opened, the rows are built without it.
  const auto personal = services->stores("MY", platform::StoreLocation::CurrentUser, true);
  platform::CertStore* store = personal ? personal->get() : nullptr;
  std::printf("Носитель: %s (%s)\n", text::ToUtf8(text::ShowableText(options->reader)).c_str(),
              text::ToUtf8(text::ShowableText(admin.Label())).c_str());
  PrintRows(wizard::ContainerRows(*listed, store));
  // --install goes through Chosen with its one name, so that name must match exactly one listed
  // container.
  if (options->install) {
    const auto chosen = Chosen(*listed, {*options->install});
    return chosen ? Install(*services, chosen->front(), options->reader, options->family) : 1;
  }
  // Without --remove the command only lists the containers and returns 0.
  if (options->remove.empty()) return 0;

  const auto chosen = Chosen(*listed, options->remove);
  if (!chosen) return 1;
  if (!Confirmed(*chosen, options->yes)) return 1;
  // Remove returns the containers left on the card, and these are listed again after the removal.
  const auto after = admin.Remove(*chosen);
  if (!after) {
    std::fprintf(stderr, "%s: %s\n", kErrorCaption, text::ToUtf8(wizard::ContainersErrorText(after.Error())).c_str());
    return 1;
  }
  std::puts("Удалено. Теперь на носителе:");
  PrintRows(wizard::ContainerRows(*after, store));
  return 0;
}

}  // namespace orvane::tool
