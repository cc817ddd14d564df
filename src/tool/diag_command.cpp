// orvane-tool diag: the diagnostics report, as the wizard shows it, in UTF-8 on stdout.
#include <cstdio>

#include "csp/catalogue.h"
#include "diag/diagnostics.h"
#include "text/text.h"
#include "tool/commands.h"

namespace orvane::tool {
namespace {

// Diagnostics window on the terminal: notices and progress go to the standard error, so the
// standard output carries only the report.
class TerminalDiagnosticsUi : public diag::DiagnosticsUi {
 public:
  void Begin(WindowHandle) override { std::fputs("Производится диагностика системы.\n", stderr); }
  // The percentage printed is half the position given, e.g. 120 prints "60%"; the carriage return
  // makes each update overwrite the last.
  void SetProgress(int position) override { std::fprintf(stderr, "  %d%%\r", position / 2); }
  // Ends the line the progress kept rewriting.
  void End() override { std::fputs("\n", stderr); }
  void ShowReport(WindowHandle, const std::u16string& text) override {
    // Control characters and direction marks in the report are shown as visible escapes.
    std::printf("%s\n", text::ToUtf8(text::ShowableText(text)).c_str());
  }
};

}  // namespace

int RunDiag(const std::vector<std::string>& args, ToolEnv& env) {
  if (!args.empty()) {
    std::fputs("Использование: orvane-tool diag\n", stderr);
    return 2;
  }
  const auto services = env.Services();
  services->FillCatalogue();
  TerminalDiagnosticsUi ui;
  // No owner window is passed; the report reaches stdout only through ui.ShowReport.
  diag::RunDiagnostics(nullptr, diag::SystemEnvironment(services->deployment, services->catalogue, services->tokens),
                       ui);
  return 0;
}

}  // namespace orvane::tool
