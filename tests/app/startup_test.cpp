/*
 * Drives app::RunStartup through a StartupRun harness whose step callbacks are test lambdas, and
 * checks which StartupOutcome each situation gives and which messages the ScriptedUi records.
 * StartupRun holds the knobs that its lambdas read at call time: the provider count, the roots
 * result and the version answer. A test therefore sets them before calling Go(). Separate tests
 * cover the provider compatibility table through app::CheckCryptoProCompatibility and the real
 * temporary-folder and XML probes.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/messages.h"
#include "support/scripted_ui.h"
#include "support/tls_test_server.h"
#include "text/format.h"

using namespace orvane;
using app::StartupOutcome;

namespace {

// Builds one catalogue entry with the given kind and version. The type field takes one of two
// values, chosen only by whether kind is kKindCryptoPro.
std::shared_ptr<csp::cryptoProviderData> Entry(csp::ProviderKind kind, int major, int minor, int build) {
  auto e = std::make_shared<csp::cryptoProviderData>();
  e->kind = kind;
  e->major = major;
  e->minor = minor;
  e->build = build;
  e->type = kind == csp::kKindCryptoPro ? 80 : 77;
  return e;
}

// The lambdas in steps capture this, so a StartupRun must stay where it was built. Copying or
// moving it would leave the steps reading and writing the old object.
struct StartupRun {
  test::ScriptedUi ui;
  app::StartupSteps steps;
  int providers = 1;
  bool rootsOk = true;
  // The default answer passes the version check, as AcceptedVersionRunsTheMainWindow shows.
  // VersionOutcomes shows that {} leads to DiagnosticsOffered and that a false second flag leads
  // to DownloadOpened.
  net::VersionCheckResult version{true, true, u"1.36.0", {}};
  // These count how often the diagnostics and main-window steps ran, which tells a test the path
  // RunStartup took.
  int diagnostics = 0, mainWindow = 0;
  std::vector<std::u16string> opened;
  csp::providerCatalogue catalogue;

  StartupRun() {
    steps.catalogue = &catalogue;
    // Refills the shared catalogue on every call and returns providers as the count. With
    // providers set to 0 the catalogue is left empty, and startup refuses with kNoGostProvider
    // without reaching the main window.
    steps.fillCatalogue = [this] {
      catalogue.clear();
      if (providers > 0) catalogue.push_back(Entry(csp::kKindCryptoPro, 5, 0, 12000));
      return providers;
    };
    steps.ensureRoots = [this] { return rootsOk; };
    steps.checkVersion = [this] { return version; };
    steps.runDiagnostics = [this] { ++diagnostics; };
    steps.runMainWindow = [this] { ++mainWindow; };
    steps.openUrl = [this](const std::u16string& u) { opened.push_back(u); };
    steps.downloadSite = u"https://download.example/";
  }
  StartupOutcome Go() { return app::RunStartup(ui, steps); }
};

}  // namespace

TEST(Startup, AcceptedVersionRunsTheMainWindow) {
  StartupRun r;
  EXPECT_EQ(r.Go(), StartupOutcome::MainWindow);
  EXPECT_EQ(r.mainWindow, 1);
  EXPECT_TRUE(r.ui.messages.empty());
}

TEST(Startup, EachRefusalShowsOneMessage) {
  {
    StartupRun r;
    // A failing probeTemp shows that the message is kTempFolderUnusable formatted with the folder
    // first and the error text second.
    r.steps.probeTemp = [](std::string& folder, std::string& error) {
      folder = "/nonexistent";
      error = "Нет такого файла или каталога";
      return false;
    };
    EXPECT_EQ(r.Go(), StartupOutcome::Refused);
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].Utf8(),
              text::Format(app::kTempFolderUnusable, "/nonexistent", "Нет такого файла или каталога"));
  }
  {
    StartupRun r;
    r.steps.probeXml = [] { return false; };
    EXPECT_EQ(r.Go(), StartupOutcome::Refused);
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].text, app::kNoDocumentModel);
  }
  {
    StartupRun r;
    r.providers = 0;
    EXPECT_EQ(r.Go(), StartupOutcome::Refused);
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].text, app::kNoGostProvider);
    EXPECT_EQ(r.mainWindow, 0);
  }
  {
    StartupRun r;
    r.rootsOk = false;  // the roots check shows its own message (or none when declined)
    EXPECT_EQ(r.Go(), StartupOutcome::Refused);
    EXPECT_TRUE(r.ui.messages.empty());
  }
  {
    StartupRun r;
    // Version 3.7.0 passes the provider count but fails the compatibility check. The message is
    // kCryptoProUnsupported formatted with the three version parts.
    r.steps.fillCatalogue = [&r] {
      r.catalogue.clear();
      r.catalogue.push_back(Entry(csp::kKindCryptoPro, 3, 7, 0));
      return 1;
    };
    EXPECT_EQ(r.Go(), StartupOutcome::Refused);
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].Utf8(), text::Format(app::kCryptoProUnsupported, 3, 7, 0));
  }
}

TEST(Startup, VersionOutcomes) {
  StartupRun noVersion;
  noVersion.version = {};
  // answers holds the scripted replies to yes/no questions. true accepts the offer, so the
  // diagnostics step runs once, while false in the next case leaves it unrun.
  noVersion.ui.answers = {true};
  EXPECT_EQ(noVersion.Go(), StartupOutcome::DiagnosticsOffered);
  ASSERT_EQ(noVersion.ui.messages.size(), 1u);
  EXPECT_EQ(noVersion.ui.messages[0].kind, MessageKind::ErrorYesNo);
  EXPECT_EQ(noVersion.ui.messages[0].text, app::kRequestSystemUnreachable);
  EXPECT_EQ(noVersion.diagnostics, 1);
  EXPECT_EQ(noVersion.mainWindow, 0);

  StartupRun declined;
  declined.version = {};
  declined.ui.answers = {false};
  EXPECT_EQ(declined.Go(), StartupOutcome::DiagnosticsOffered);
  EXPECT_EQ(declined.diagnostics, 0);

  StartupRun outdated;
  outdated.version = {true, false, u"1.37", {}};
  EXPECT_EQ(outdated.Go(), StartupOutcome::DownloadOpened);
  ASSERT_EQ(outdated.ui.messages.size(), 1u);
  EXPECT_EQ(outdated.ui.messages[0].text, app::kOutdatedProgramMessage);
  EXPECT_EQ(outdated.opened, std::vector<std::u16string>{u"https://download.example/"});
  EXPECT_EQ(outdated.mainWindow, 0);
}

TEST(CryptoProCompatibility, VersionAndOsTable) {
  test::ScriptedUi ui;
  // Each call builds a one-entry catalogue. ui is shared across calls, so messages.back() is the
  // message of the latest failing call.
  auto check = [&](csp::ProviderKind kind, int major, int minor, int build, std::optional<app::WindowsVersion> os) {
    csp::providerCatalogue c{Entry(kind, major, minor, build)};
    return app::CheckCryptoProCompatibility(ui, c, os);
  };
  const app::WindowsVersion win7{6, 1, 7601}, win81{6, 3, 9600}, win10{10, 0, 19045};
  // Worked rows: 3.6.7777 passes only on 6.1, and build 7776 fails even there. On 10.0 a 3.9 needs
  // build 8323 and a 4.0 needs build 9606, while 3.8.1 passes. 6.0.0 fails on 6.1.
  EXPECT_TRUE(check(csp::kKindCryptoPro, 3, 6, 7777, win7));
  EXPECT_FALSE(check(csp::kKindCryptoPro, 3, 6, 7777, win81));
  EXPECT_EQ(ui.messages.back().Utf8(), text::Format(app::kCryptoProIncompatible, 3, 6, 7777, "Windows 8.1"));
  EXPECT_FALSE(check(csp::kKindCryptoPro, 3, 6, 7777, win10));
  EXPECT_FALSE(check(csp::kKindCryptoPro, 3, 6, 7776, win7));
  EXPECT_FALSE(check(csp::kKindCryptoPro, 3, 9, 8322, win10));
  EXPECT_TRUE(check(csp::kKindCryptoPro, 3, 9, 8323, win10));
  EXPECT_FALSE(check(csp::kKindCryptoPro, 4, 0, 9605, win10));
  EXPECT_TRUE(check(csp::kKindCryptoPro, 4, 0, 9606, win10));
  EXPECT_TRUE(check(csp::kKindCryptoPro, 3, 8, 1, win10));
  EXPECT_FALSE(check(csp::kKindCryptoPro, 6, 0, 0, win7));
  EXPECT_TRUE(check(csp::kKindCryptoPro, 3, 6, 7777, std::nullopt));  // no Windows record (Linux)
  EXPECT_TRUE(check(csp::kKindVipnet, 1, 0, 0, win10));               // only a CryptoPro first entry is checked
  // An empty catalogue has no first entry to check and passes.
  csp::providerCatalogue empty;
  EXPECT_TRUE(app::CheckCryptoProCompatibility(ui, empty, win10));
}

TEST(StartupProbes, TemporaryFolderAndXml) {
  EXPECT_TRUE(app::ProbeXml());
  test::TempDir dir;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may not stay valid once setenv changes
  // TMPDIR.
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", dir.Path().c_str(), 1);
  std::string folder, error;
  // The probe reports the folder it used, which follows TMPDIR here.
  EXPECT_TRUE(app::ProbeTemporaryFolder(folder, error));
  EXPECT_EQ(folder, dir.Path());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));  // the probe file does not remain
  // A folder that does not exist makes the probe fail. The folder is still reported, and error
  // carries a non-empty reason.
  setenv("TMPDIR", (dir.Path() + "/missing").c_str(), 1);
  EXPECT_FALSE(app::ProbeTemporaryFolder(folder, error));
  EXPECT_EQ(folder, dir.Path() + "/missing");
  EXPECT_FALSE(error.empty());
  // Restores TMPDIR to its old value, or removes it if it was unset, so later tests see the
  // original environment.
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}
