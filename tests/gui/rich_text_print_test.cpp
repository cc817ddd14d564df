// Printing a form through Qt's rich-text engine: the page breaks the form's style forces (also
// on elements holding a table, where Qt drops them), the signature blanks kept whole, and the
// pages PrintForm lays out and numbers.
#include <gtest/gtest.h>

#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <memory>
#include <optional>

#include "gui/pdf_pages.h"
#include "gui/qt_environment.h"
#include "gui/rich_text_print.h"

using namespace orvane;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_test"));

// The document as the preview builds it: the markers put into the HTML, the breaks made once
// the document is built.
std::unique_ptr<QTextDocument> WithBreaks(const QString& html) {
  auto document = std::make_unique<QTextDocument>();
  document->setHtml(gui::WithPageBreakMarkers(html));
  gui::ApplyPageBreaks(*document);
  return document;
}

QTextBlock BlockStartingWith(const QTextDocument& document, const QString& text) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.text().startsWith(text)) return block;
  }
  return {};
}

// A block's or a table's format.
template <typename Format>
bool BreaksBefore(const Format& format) {
  return (format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) != 0;
}

// Whether any text or block still carries a break marker's anchor.
bool MarkerLeft(const QTextDocument& document) {
  const auto marked = [](const QTextCharFormat& format) {
    return format.anchorNames().join(QLatin1Char(' ')).contains(QStringLiteral("page-break"));
  };
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (marked(block.charFormat())) return true;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (marked(it.fragment().charFormat())) return true;
    }
  }
  return false;
}

}  // namespace

// The form's "more" block holds a table and asks for a break after itself: Qt alone drops it.
TEST(RichTextPrint, BreakAfterADivHoldingATableGoesBeforeWhatFollows) {
  const auto document = WithBreaks(QStringLiteral(
      "<html><head><style type=\"text/css\">div.more { page-break-after: always; }</style></head><body>"
      "<div class=\"more\"><table><tr><td>Подписи</td></tr></table></div><p>Руководство</p></body></html>"));
  const QTextBlock next = BlockStartingWith(*document, QStringLiteral("Руководство"));
  ASSERT_TRUE(next.isValid());
  EXPECT_TRUE(BreaksBefore(next.blockFormat()));
  EXPECT_FALSE(BreaksBefore(BlockStartingWith(*document, QStringLiteral("Подписи")).blockFormat()));
  EXPECT_FALSE(MarkerLeft(*document));
}

// A break before an element that opens with a table goes on the table: it starts a page whole.
TEST(RichTextPrint, BreakBeforeATableGoesOnTheTable) {
  const auto document = WithBreaks(
      QStringLiteral("<html><body><p>Первая</p><div style=\"page-break-before: always\"><table><tr><td>Ячейка</td></tr>"
                     "</table></div></body></html>"));
  const QTextBlock cell = BlockStartingWith(*document, QStringLiteral("Ячейка"));
  ASSERT_TRUE(cell.isValid());
  const QTextTable* table = QTextCursor(cell).currentTable();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(BreaksBefore(table->frameFormat()));
  EXPECT_FALSE(MarkerLeft(*document));
}

// Tag, class and id selectors and the break-before/after spellings force breaks; "avoid" and
// other values do not.
TEST(RichTextPrint, OnlyForcingValuesOfSimpleSelectorsBreak) {
  const auto document = WithBreaks(QStringLiteral(
      "<html><head><style type=\"text/css\">h2 { break-before: page; } #guide { page-break-before: always; }"
      " p.keep { page-break-after: avoid; }</style></head><body><p class=\"keep\">Начало</p><p>Без разрыва</p>"
      "<h2>Раздел</h2><p>Текст</p><div id=\"guide\"><p>Руководство</p></div></body></html>"));
  EXPECT_FALSE(BreaksBefore(BlockStartingWith(*document, QStringLiteral("Без разрыва")).blockFormat()));
  EXPECT_TRUE(BreaksBefore(BlockStartingWith(*document, QStringLiteral("Раздел")).blockFormat()));
  EXPECT_FALSE(BreaksBefore(BlockStartingWith(*document, QStringLiteral("Текст")).blockFormat()));
  EXPECT_TRUE(BreaksBefore(BlockStartingWith(*document, QStringLiteral("Руководство")).blockFormat()));
  EXPECT_FALSE(MarkerLeft(*document));
}

TEST(RichTextPrint, SignatureBlanksGetWordJoinersAroundTheirSlash) {
  QTextDocument document;
  document.setHtml(QStringLiteral("<p>Владелец ____________/______________ дата</p><p>a_/_b, c_/_d; e / f</p>"));
  gui::KeepSignatureBlanksWhole(document);
  const QString joiner(QChar(0x2060));
  EXPECT_EQ(document.begin().text(),
            QStringLiteral("Владелец ____________") + joiner + u'/' + joiner + QStringLiteral("______________ дата"));
  EXPECT_EQ(document.begin().next().text(), QStringLiteral("a_") + joiner + u'/' + joiner + QStringLiteral("_b, c_") +
                                                joiner + u'/' + joiner + QStringLiteral("_d; e / f"));
}

// Two pages for a form with a forced break, each numbered at its foot.
TEST(RichTextPrint, PrintFormKeepsTheBreaksAndNumbersThePages) {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  }
  const auto document = WithBreaks(QStringLiteral(
      "<html><head><style type=\"text/css\">div.more { page-break-after: always; }</style></head><body>"
      "<div class=\"more\"><table><tr><td>Подписи</td></tr></table></div><p>Руководство</p></body></html>"));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pdf = dir.filePath(QStringLiteral("form.pdf"));
  {
    QPdfWriter writer(pdf);
    writer.setPageSize(QPageSize(QPageSize::A4));
    gui::PrintForm(*document, writer);
  }
  const auto pages = test::PdfPages(pdf);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2) << pages->join(QStringLiteral("\n----\n")).toStdString();
  EXPECT_TRUE((*pages)[0].contains(QStringLiteral("Подписи")));
  EXPECT_TRUE((*pages)[1].trimmed().startsWith(QStringLiteral("Руководство")));
  EXPECT_TRUE((*pages)[0].trimmed().endsWith(QLatin1Char('1')));
  EXPECT_TRUE((*pages)[1].trimmed().endsWith(QLatin1Char('2')));
}
