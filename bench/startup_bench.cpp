// Start-up to the main window shown (offscreen): catalogue built, temporary-folder and XML
// probes, roots present, the version check against the reference request system on
// loopback, the main window constructed and shown. Prints the median over the runs and the
// share spent before the first network call.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/head_ca_roots.h"
#include "app/services.h"
#include "app/startup.h"
#include "config/deployment_config.h"
#include "gui/main_dialog.h"
#include "platform/pcsc_api.h"
#include "support/reference_system.h"
#include "support/scripted_ui.h"
#include "support/tls_test_server.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Times fifteen start-ups against one reference request system started from the sample seed file,
// and returns 1 if that server fails to start or any run ends anywhere but the main window.
int main(int argc, char** argv) {
  // Qt chooses its platform plugin when QApplication is built, so this must come first; the window
  // is then shown without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  test::TempDir dir;
  test::ReferenceSystem system;
  std::string error;
  if (!system.StartWithSeedFile(ORVANE_SOURCE_DIR "/tools/request-system/sample-seed.ini", error)) {
    std::fprintf(stderr, "reference request system: %s\n", error.c_str());
    return 1;
  }

  auto config = system.Deployment();
  // The data folder and both certificate stores lie in the temporary folder, so the runs see only
  // what is installed below.
  config.dataDir = dir.Path() + "/data";
  config.rootStoreDir = dir.Path() + "/ROOT";
  config.myStoreDir = dir.Path() + "/MY";
  const auto stores = platform::FileStores(config.rootStoreDir, config.myStoreDir);
  // Both roots go in once, before the runs, so the timed start-ups find them present and do not
  // install them.
  app::InstallRootCertificate(app::HeadCaRootA().base64, stores);
  app::InstallRootCertificate(app::HeadCaRootB().base64, stores);

  std::vector<double> totals, beforeNetwork;
  for (int run = 0; run < 15; ++run) {
    test::ScriptedUi ui;
    const auto start = Clock::now();
    Clock::time_point firstNetwork{}, shown{};
    app::FrontEndSeams seams;
    seams.ui = &ui;
    const auto services = app::BuildServices(config, std::move(seams));
    app::StartupSteps steps = app::SystemStartupSteps(*services);
    // The original check is copied out first: the new lambda captures by reference, so calling
    // steps.checkVersion inside it would call itself.
    auto check = steps.checkVersion;
    steps.checkVersion = [&] {
      firstNetwork = Clock::now();
      return check();
    };
    steps.runMainWindow = [&] {
      gui::COrvaneDlg::Services window;
      window.ui = &ui;
      window.pcsc = services->pcsc.get();
      window.catalogue = &services->catalogue;
      window.registry = &services->registry;
      gui::COrvaneDlg dialog(window);
      dialog.show();
      // Pending events from show() are handled before the time is taken, so the shown time
      // includes that work.
      QApplication::processEvents();
      shown = Clock::now();
    };
    if (app::RunStartup(ui, steps) != app::StartupOutcome::MainWindow) {
      std::fprintf(stderr, "start-up did not reach the main window (%zu messages)\n", ui.messages.size());
      return 1;
    }
    totals.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
    beforeNetwork.push_back(std::chrono::duration<double, std::milli>(firstNetwork - start).count());
  }
  system.Stop();
  // The vector is taken by value so sorting leaves the samples untouched; with 15 runs, index 7 is
  // the middle value.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double total = median(totals), before = median(beforeNetwork);
  std::printf("start-up to main window shown: median %.1f ms over %zu runs (goal < 400 ms)\n", total, totals.size());
  // For example, 50 ms before the network out of a 200 ms total prints 25 %.
  std::printf("before the first network call: median %.1f ms (%.0f %% of the total)\n", before, 100.0 * before / total);
  return 0;
}
