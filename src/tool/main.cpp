// orvane-tool: the command-line front for support and scripting.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "csp/container_store.h"
#include "platform/process_protection.h"
#include "tool/commands.h"
#include "tool/messages.h"

namespace {

// A PIN given with --pin is taken out of the command line the system shows to every user
// (ps, /proc/<pid>/cmdline) as soon as it has been copied; the copy is wiped when the command
// is done.
void HidePinArguments(int argc, char** argv) {
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pin") == 0) std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
  }
}

void WipePinArguments(std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--pin") orvane::csp::store::Wipe(args[i + 1]);
  }
}

void PrintUsage() {
  std::fputs(
      "Использование: orvane-tool КОМАНДА [ПАРАМЕТРЫ]\n"
      "Команды:\n",
      stderr);
  for (const auto& c : orvane::tool::Commands()) std::fprintf(stderr, "  %-16s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
  // PINs, SMS codes and access tokens pass through this process's memory: no core dump of it.
  orvane::platform::ProtectProcessMemory();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    PrintUsage();
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  HidePinArguments(argc, argv);
  for (const auto& c : orvane::tool::Commands()) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // The deployment configuration, loaded once; `config` prints its problems itself.
    orvane::tool::ToolEnv env{orvane::config::LoadDeploymentConfig(), {}};
    if (std::strcmp(c.name, "config") != 0) {
      for (const auto& e : env.loaded.errors) std::fprintf(stderr, "%s\n", e.c_str());
    }
    const int status = c.run(args, env);
    WipePinArguments(args);
    // Output that could not be written (a full disk, a closed pipe) is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fputs(orvane::tool::kStdoutNotWritten, stderr);
      return status != 0 ? status : 1;
    }
    return status;
  }
  std::fprintf(stderr, orvane::tool::kUnknownCommand, argv[1]);
  PrintUsage();
  return 2;
}
