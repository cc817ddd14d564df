// orvane-tool render-request / render-cert: the request and certificate forms from a file
// (DER, PEM or Base64), written as HTML in windows-1251, or their XML documents on standard
// output.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "platform/file_write.h"
#include "render/form_render.h"
#include "render/messages.h"
#include "text/text.h"
#include "tool/commands.h"
#include "tool/terminal_ui.h"

namespace orvane::tool {
namespace {

// The parsed render arguments: the input path, the HTML output path given with -o, and whether
// --xml was given.
struct RenderArgs {
  std::string input;
  std::string output;
  bool xml = false;
};

// Accepts -o with its value, --xml, and one path that does not start with '-'. Any other argument
// makes the result false: a second path, an empty argument, or a final -o with no value.
bool ParseRenderArgs(const std::vector<std::string>& args, RenderArgs& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out.output = args[++i];
    } else if (args[i] == "--xml") {
      out.xml = true;
    } else if (!args[i].empty() && args[i][0] != '-' && out.input.empty()) {
      out.input = args[i];
    } else {
      return false;
    }
  }
  // Exactly one of --xml and -o must be given. With only "-o a.html", xml is false and
  // !output.empty() is true, so they differ and the result is true; with both or neither they
  // match and the result is false.
  return !out.input.empty() && (out.xml != !out.output.empty());
}

// A request or certificate file: a regular file of at most the size the renderer takes.
bool ReadInput(const std::string& path, std::vector<std::uint8_t>& bytes) {
  // Reading stops at the renderer's size limit. Any failure is printed as the platform's error
  // text for this path, converted to UTF-8.
  const auto content = platform::ReadRegularFile(path, crypto::kMaxObjectSize);
  if (!content) {
    std::fprintf(stderr, "orvane-tool: %s\n", text::ToUtf8(platform::FileReadErrorText(path, content.Error())).c_str());
    return false;
  }
  bytes.assign(content->begin(), content->end());
  return true;
}

int RunRender(const std::vector<std::string>& args, bool certificate, ToolEnv& env) {
  const char* usage = certificate ? "Использование: orvane-tool render-cert ФАЙЛ (-o ВЫХОД.html | --xml)\n"
                                  : "Использование: orvane-tool render-request ФАЙЛ (-o ВЫХОД.html | --xml)\n";
  RenderArgs a;
  // A bad command line exits with 2, as main does for an unknown command; read, render and write
  // failures exit with 1.
  if (!ParseRenderArgs(args, a)) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<std::uint8_t> input;
  if (!ReadInput(a.input, input)) return 1;
  const auto services = env.Services();
  TerminalUi& ui = env.ui;
  if (a.xml) {
    const auto xml = certificate ? render::CertificateXmlFromInput(input) : render::RequestXmlFromInput(input);
    if (!xml) {
      ui.ShowError(nullptr, xml.Error());
      return 1;
    }
    std::fwrite(xml->data(), 1, xml->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The HTML renderers are handed the terminal UI, so a failure here returns 1 without a message
  // of its own.
  const auto html = certificate ? services->forms.RenderCertificateHtml(ui, nullptr, input)
                                : services->forms.RenderRequestHtml(ui, nullptr, input);
  if (!html) return 1;
  // Mode 0644: the owner may write the file, and anyone may read it.
  if (!platform::WriteOutputFile(a.output, *html, 0644)) {
    ui.ShowError(nullptr, render::kHtmlNotWritten);
    return 1;
  }
  return 0;
}

}  // namespace

int RunRenderRequest(const std::vector<std::string>& args, ToolEnv& env) {
  return RunRender(args, false, env);
}

int RunRenderCert(const std::vector<std::string>& args, ToolEnv& env) {
  return RunRender(args, true, env);
}

}  // namespace orvane::tool
