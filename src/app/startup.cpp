/*
 * Runs the start-up checks in a fixed order and reports the first failure with one message through
 * WizardUi. RunStartup fills the provider catalogue, probes the temporary folder and
 * libxml2/libxslt, and applies the CryptoPro version gate to the catalogue's first entry. It then
 * ensures the head-CA roots, refuses if no provider was found, and finally branches on the request
 * system's version check. Each step is a std::function in StartupSteps, so tests can replace it;
 * SystemStartupSteps captures Services by reference, so the Services must outlive the steps.
 */
#include "app/startup.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/head_ca_roots.h"
#include "app/messages.h"
#include "app/services.h"
#include "platform/temp_file.h"
#include "text/format.h"
#include "text/text.h"

namespace orvane::app {
namespace {

// Turns the UTF-8 text that Format produces into the UTF-16 text WizardUi shows.
std::u16string W(const std::string& utf8) {
  return text::FromUtf8(utf8);
}

using text::Format;

// The system's text for an errno value, in Russian when such a locale is installed.
std::string ErrorText(int err) {
  // A fresh locale is made on each call; if ru_RU.UTF-8 is not installed, newlocale returns null
  // and the default strerror text is used.
  locale_t ru = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ru_RU.UTF-8", static_cast<locale_t>(nullptr));
  std::string text;
  if (ru != static_cast<locale_t>(nullptr)) {
    // The text is copied into a std::string before freelocale runs.
    text = strerror_l(err, ru);
    freelocale(ru);
  } else {
    text = std::strerror(err);
  }
  return text;
}

// Deleters so that unique_ptr frees libxml documents and libxslt stylesheets on every early
// return.
struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct SheetDeleter {
  void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};

}  // namespace

bool ProbeTemporaryFolder(std::string& folder, std::string& errorText) {
  // Set before the probe, so the failure message can name the folder.
  folder = platform::TempDirectory();
  int err = 0;
  auto probe = platform::TempFile::Create("TVK-", "", &err);
  if (!probe) {
    errorText = ErrorText(err);
    return false;
  }
  return true;  // the probe file is deleted with the object
}

bool ProbeXml() {
  // A one-template stylesheet applied to an empty document; success shows the libraries can parse,
  // compile and transform.
  static constexpr char kSheet[] =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><p/></xsl:template></xsl:stylesheet>";
  std::unique_ptr<xmlDoc, DocDeleter> sheetDoc(
      xmlReadMemory(kSheet, static_cast<int>(sizeof kSheet - 1), "probe.xsl", nullptr, XML_PARSE_NONET));
  if (!sheetDoc) return false;
  // If compiling fails, sheetDoc still owns the document and frees it.
  std::unique_ptr<xsltStylesheet, SheetDeleter> sheet(xsltParseStylesheetDoc(sheetDoc.get()));
  if (!sheet) return false;
  sheetDoc.release();  // owned by the stylesheet now
  std::unique_ptr<xmlDoc, DocDeleter> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  if (!doc) return false;
  std::unique_ptr<xmlDoc, DocDeleter> out(xsltApplyStylesheet(sheet.get(), doc.get(), nullptr));
  return out != nullptr;
}

bool CheckCryptoProCompatibility(WizardUi& ui, const csp::providerCatalogue& catalogue,
                                 const std::optional<WindowsVersion>& os) {
  // Only the first catalogue entry is judged; an empty catalogue, a null first entry or a first
  // provider of another kind passes.
  if (catalogue.empty() || !catalogue.front() || catalogue.front()->kind != csp::kKindCryptoPro) return true;
  const auto& e = *catalogue.front();
  // Accepted versions are 3.6 from build 7777, any 3.8 or 3.9, and any 4.x or 5.x; for example
  // 3.6.7776, 3.7.x and 6.0 are refused.
  const bool supported = (e.major == 3 && e.minor == 6 && e.build >= 7777) || (e.major == 3 && e.minor == 8) ||
                         (e.major == 3 && e.minor == 9) || e.major == 4 || e.major == 5;
  if (!supported) {
    ui.ShowError(nullptr, W(Format(kCryptoProUnsupported, e.major, e.minor, e.build)));
    return false;
  }
  // Without a Windows version record, only the version gate applies.
  if (!os) return true;
  const char* incompatibleWith = nullptr;
  // Windows 6.3 or later within major 6 rejects every 3.6 build, so 3.6.7777 passes the gate above
  // but is refused here.
  if (os->major == 6 && os->minor >= 3 && e.major == 3 && e.minor == 6) incompatibleWith = "Windows 8.1";
  // On major 10 the refused versions are any 3.6, 3.9 below build 8323 and 4.0 below 9606; 3.8 and
  // 5.x pass.
  if (os->major == 10 && ((e.major == 3 && e.minor == 6) || (e.major == 3 && e.minor == 9 && e.build < 8323) ||
                          (e.major == 4 && e.minor == 0 && e.build < 9606))) {
    incompatibleWith = "Windows 10";
  }
  if (incompatibleWith == nullptr) return true;
  ui.ShowError(nullptr, W(Format(kCryptoProIncompatible, e.major, e.minor, e.build, incompatibleWith)));
  return false;
}

StartupOutcome RunStartup(WizardUi& ui, StartupSteps& steps) {
  // Filled first so the CryptoPro check sees the catalogue; without fillCatalogue the count is 0
  // and start-up later ends with the no-provider message.
  const int providers = steps.fillCatalogue ? steps.fillCatalogue() : 0;

  std::string folder, error;
  if (!steps.probeTemp(folder, error)) {
    ui.ShowError(nullptr, W(Format(kTempFolderUnusable, folder.c_str(), error.c_str())));
    return StartupOutcome::Refused;
  }
  if (!steps.probeXml()) {
    ui.ShowError(nullptr, kNoDocumentModel);
    return StartupOutcome::Refused;
  }
  // The operating-system gate passes on Linux; the Windows-release rules of the CryptoPro
  // check do not apply (no Windows version record).
  if (!CheckCryptoProCompatibility(ui, steps.catalogue ? *steps.catalogue : csp::providerCatalogue{}, std::nullopt)) {
    return StartupOutcome::Refused;
  }
  // A missing ensureRoots step counts as passed; the step shows its own messages, so none is shown
  // here.
  if (steps.ensureRoots && !steps.ensureRoots()) return StartupOutcome::Refused;
  // This refusal comes after the roots step, so the roots are offered even on a machine without a
  // GOST provider.
  if (providers == 0) {
    ui.ShowError(nullptr, kNoGostProvider);
    return StartupOutcome::Refused;
  }
  const net::VersionCheckResult version = steps.checkVersion ? steps.checkVersion() : net::VersionCheckResult{};
  if (!version.received) {
    // The outcome is DiagnosticsOffered whether the user answers Yes or No and whether or not
    // diagnostics were run.
    if (ui.AskErrorYesNo(nullptr, kRequestSystemUnreachable) && steps.runDiagnostics) {
      steps.runDiagnostics();
    }
    return StartupOutcome::DiagnosticsOffered;
  }
  if (version.accepted) {
    if (steps.runMainWindow) steps.runMainWindow();
    return StartupOutcome::MainWindow;
  }
  // A version that was received but not accepted means the program is outdated.
  ui.ShowError(nullptr, kOutdatedProgramMessage);
  // openUrl is optional; without it the message is still shown and DownloadOpened is returned.
  if (steps.openUrl) steps.openUrl(steps.downloadSite);
  return StartupOutcome::DownloadOpened;
}

StartupSteps SystemStartupSteps(Services& services) {
  StartupSteps steps;
  steps.fillCatalogue = [&services] { return services.FillCatalogue(); };
  // Points at the same catalogue that fillCatalogue fills, so the CryptoPro check reads the filled
  // entries.
  steps.catalogue = &services.catalogue;
  steps.ensureRoots = [&services] { return EnsureHeadCaRoots(services.ui, services.stores); };
  steps.checkVersion = [&services] { return services.requestSystem.CheckVersion(); };
  steps.openUrl = [&services](const std::u16string& url) { services.ui.OpenUrl(url); };
  // Converted once here, so openUrl receives UTF-16 text.
  steps.downloadSite = text::FromUtf8(services.deployment.downloadSite);
  return steps;
}

}  // namespace orvane::app
