// orvane: the desktop wizard.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "gui/app.h"
#include "gui/shown_report.h"
#include "platform/process_protection.h"

int main(int argc, char** argv) {
  // PINs, SMS codes and access tokens pass through this process's memory: no core dump of it.
  orvane::platform::ProtectProcessMemory();
  QApplication application(argc, argv);
  // ORVANE_REPORT_SHOWN (benchmarks): report the main window once it is shown, then close it.
  orvane::gui::ShownReport::InstallIfAsked(application);
  // The toolkit's own dialogs (files, printing) speak Russian like the rest of the wizard.
  QTranslator toolkit;
  if (toolkit.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&toolkit);
  }
  orvane::gui::COrvaneApp app;
  app.InitInstance();
  return 0;
}
