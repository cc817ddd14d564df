// The anchor of the process start-up benchmark: a Qt Widgets hello-world dialog (a label and
// a button) that reports itself shown the way the wizard does (ORVANE_REPORT_SHOWN).
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/shown_report.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  orvane::gui::ShownReport::InstallIfAsked(application);
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("hello"));
  dialog.setWindowTitle(QStringLiteral("Hello"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("Привет, мир!"), &dialog));
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  layout->addWidget(ok);
  dialog.exec();
  return 0;
}
