// The text of a PDF file page by page, as poppler's pdftotext lays it out (-layout), for the
// tests that print forms.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <optional>

namespace orvane::test {

// The text of each page of the PDF file (pdftotext parts pages by form feeds); none without
// pdftotext or when it fails.
inline std::optional<QStringList> PdfPages(const QString& pdf) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return std::nullopt;
  QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

}  // namespace orvane::test
