// The "window shown" report for start-up benchmarks. When the environment variable
// ORVANE_REPORT_SHOWN is set (to anything), the first top-level window other than a splash
// screen to be exposed and painted is reported with one line on standard output,
//   shown <object name> <CPU milliseconds of the process so far>
// and then closed, so that the process ends the way it would if the user closed it. Without
// the variable nothing is installed. Header-only so that the benchmarks' Qt hello-world
// dialog reports the same way.
#pragma once

#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

namespace orvane::gui {

class ShownReport : public QObject {
 public:
  // Installs the report on the application when ORVANE_REPORT_SHOWN is set.
  static void InstallIfAsked(QApplication& application) {
    if (std::getenv("ORVANE_REPORT_SHOWN") == nullptr) return;
    application.installEventFilter(new ShownReport(&application));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (done_ || event->type() != QEvent::Expose) return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (window == nullptr || !window->isExposed()) return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->windowHandle() != window || widget->windowType() == Qt::SplashScreen) continue;
      done_ = true;
      // Queued: the exposure is painted first, the report follows once the loop is idle.
      QTimer::singleShot(0, widget, [widget] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        const double cpuMs = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
        std::printf("shown %s %.1f\n", widget->objectName().toUtf8().constData(), cpuMs);
        std::fflush(stdout);
        widget->close();
      });
      break;
    }
    return false;
  }

 private:
  explicit ShownReport(QObject* parent) : QObject(parent) {}
  bool done_ = false;
};

}  // namespace orvane::gui
