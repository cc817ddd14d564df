// orvane-virtual-token: one virtual key carrier in a reader of pcscd's vpcd driver.
//
//   orvane-virtual-token --family NAME [--label TEXT] [--serial N] [--free N] [--port P]
//                        [--host A] [--total N] [--no-label-file] [--serial-bytes 4|8]
//                        [--jacarta-info full|short|error] [--removed] [--state FILE] [--verbose]
//
// The card is inserted at start (unless --removed) and removed at exit (SIGINT, SIGTERM).
// A Rutoken ECP with --state keeps its content (files, PINs, counters, keys) in FILE, loaded
// at start and written after every change; its free memory is --free less what its files
// take. --verbose reports unknown commands on stderr.
// Lines on standard input control it: "insert", "remove", "quit". End of input is ignored,
// so the tool also runs with its input closed.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "card_model.h"
#include "vpcd_link.h"

namespace {

void Usage() {
  std::fputs(
      "Использование: orvane-virtual-token --family СЕМЕЙСТВО [--label ТЕКСТ] [--serial N] [--free N]\n"
      "       [--port ПОРТ] [--host АДРЕС] [--total N] [--no-label-file] [--serial-bytes 4|8]\n"
      "       [--jacarta-info full|short|error] [--removed] [--state ФАЙЛ] [--verbose]\n"
      "Семейства:",
      stderr);
  for (const auto& f : orvane::vtoken::FamilyNames()) std::fprintf(stderr, " %s", f.c_str());
  std::fputs("\nКоманды на стандартном входе: insert, remove, quit\n", stderr);
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

// What the command line asks for.
struct Arguments {
  std::string family;
  std::string host = "127.0.0.1";
  unsigned long port = 35963;
  bool startRemoved = false;
  orvane::vtoken::CardOptions options;
};

// An option of the command line: a text, a number up to its limit, or a switch, and what it
// sets.
struct Option {
  enum class Kind { kText, kNumber, kSwitch };
  const char* name;
  Kind kind;
  unsigned long max;  // of a number
  void (*set)(Arguments& args, const char* text, unsigned long number);
};

constexpr Option kOptions[] = {
    {"--family", Option::Kind::kText, 0, [](Arguments& a, const char* t, unsigned long) { a.family = t; }},
    {"--label", Option::Kind::kText, 0, [](Arguments& a, const char* t, unsigned long) { a.options.label = t; }},
    {"--host", Option::Kind::kText, 0, [](Arguments& a, const char* t, unsigned long) { a.host = t; }},
    {"--state", Option::Kind::kText, 0, [](Arguments& a, const char* t, unsigned long) { a.options.statePath = t; }},
    {"--jacarta-info", Option::Kind::kText, 0,
     [](Arguments& a, const char* t, unsigned long) { a.options.jacartaInfo = t; }},
    {"--serial", Option::Kind::kNumber, 0xFFFFFFFFul,
     [](Arguments& a, const char*, unsigned long n) { a.options.serial = static_cast<std::uint32_t>(n); }},
    {"--free", Option::Kind::kNumber, 0xFFFFFFFFul,
     [](Arguments& a, const char*, unsigned long n) { a.options.freeMemory = static_cast<std::uint32_t>(n); }},
    {"--total", Option::Kind::kNumber, 0xFFFFFFFFul,
     [](Arguments& a, const char*, unsigned long n) { a.options.totalMemory = static_cast<std::uint32_t>(n); }},
    {"--port", Option::Kind::kNumber, 65535, [](Arguments& a, const char*, unsigned long n) { a.port = n; }},
    {"--serial-bytes", Option::Kind::kNumber, 8,
     [](Arguments& a, const char*, unsigned long n) { a.options.serialAnswerBytes = static_cast<int>(n); }},
    {"--no-label-file", Option::Kind::kSwitch, 0,
     [](Arguments& a, const char*, unsigned long) { a.options.labelFile = false; }},
    {"--verbose", Option::Kind::kSwitch, 0, [](Arguments& a, const char*, unsigned long) { a.options.verbose = true; }},
    {"--removed", Option::Kind::kSwitch, 0, [](Arguments& a, const char*, unsigned long) { a.startRemoved = true; }},
};

// Reads the command line; none with the exit code when the program should end (help, a bad
// option or value). A text option without its text is not understood; a number missing or
// out of range is named.
std::optional<Arguments> ReadArguments(int argc, char** argv, int& exitCode) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    const auto* option =
        std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option& o) { return a == o.name; });
    if (option == std::end(kOptions) || (option->kind == Option::Kind::kText && value == nullptr)) {
      Usage();
      exitCode = a == "--help" ? 0 : 2;
      return std::nullopt;
    }
    unsigned long number = 0;
    if (option->kind == Option::Kind::kNumber && !ParseNumber(value, option->max, &number)) {
      std::fprintf(stderr, "orvane-virtual-token: недопустимое значение %s\n", a.c_str());
      exitCode = 2;
      return std::nullopt;
    }
    option->set(args, value, number);
    if (option->kind != Option::Kind::kSwitch) ++i;
  }
  return args;
}

// The card of the family, or none after saying why.
std::unique_ptr<orvane::vtoken::VirtualCard> MakeCardFor(const Arguments& args) {
  if (!args.options.statePath.empty() && args.family.rfind("rutoken-ecp", 0) != 0) {
    std::fputs("orvane-virtual-token: --state относится только к семействам rutoken-ecp*\n", stderr);
    return nullptr;
  }
  std::string error;
  auto card = orvane::vtoken::MakeCard(args.family, args.options, &error);
  if (!card && !error.empty()) {
    std::fprintf(stderr, "orvane-virtual-token: %s\n", error.c_str());
  } else if (!card) {
    std::fprintf(stderr, "orvane-virtual-token: неизвестное семейство \"%s\"\n", args.family.c_str());
    Usage();
  }
  return card;
}

// Carries out one line of standard input; false for "quit".
bool RunCommand(const std::string& command, orvane::vtoken::VpcdLink& link) {
  if (command == "insert") {
    link.Insert();
    std::puts("inserted");
  } else if (command == "remove") {
    link.Remove();
    std::puts("removed");
  } else if (command == "quit") {
    return false;
  } else if (!command.empty()) {
    std::printf("unknown command: %s\n", command.c_str());
  }
  std::fflush(stdout);
  return true;
}

// Serves commands from standard input until "quit" or a signal (end of input is ignored).
void ServeCommands(int signalFd, orvane::vtoken::VpcdLink& link) {
  bool inputOpen = true;
  std::string line;
  while (true) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    char buffer[256];
    const ssize_t r = read(STDIN_FILENO, buffer, sizeof buffer);
    if (r <= 0) {
      inputOpen = false;
      continue;
    }
    line.append(buffer, static_cast<std::size_t>(r));
    for (std::size_t nl; (nl = line.find('\n')) != std::string::npos;) {
      const std::string command = line.substr(0, nl);
      line.erase(0, nl + 1);
      if (!RunCommand(command, link)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto args = ReadArguments(argc, argv, exitCode);
  if (!args) return exitCode;
  auto card = MakeCardFor(*args);
  if (!card) return 2;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the link's thread starts
  orvane::vtoken::Socket signalFd(signalfd(-1, &signals, SFD_CLOEXEC));

  orvane::vtoken::VpcdLink link(*card, args->host, static_cast<std::uint16_t>(args->port));
  if (!args->startRemoved) link.Insert();
  std::printf("%s %s:%lu\n", args->startRemoved ? "removed" : "inserted", args->host.c_str(), args->port);
  std::fflush(stdout);
  ServeCommands(signalFd.get(), link);
  link.Remove();
  return 0;
}
