// Printing a form through Qt's rich-text engine as a browser prints the page, where the engine
// on its own would not:
//  - forced page breaks: Qt honours page-break-before/after only on the blocks an element makes
//    itself, and drops them on an element that holds a table (the form's "more" block before
//    the security guide). WithPageBreakMarkers marks where each break belongs in the HTML, and
//    ApplyPageBreaks turns the marks into breaks once the document is built;
//  - signature blanks ("___________/_______________"): Qt breaks the line after the slash on a
//    page narrower than the window; KeepSignatureBlanksWhole keeps each blank on one line;
//  - the page: PrintForm lays the form out over the device's printable area, breaks lines only
//    between words and numbers the pages.
#pragma once

#include <QString>

class QPagedPaintDevice;
class QTextDocument;

namespace orvane::gui {

// The form's HTML with a named anchor wherever its style (a style rule with a tag, class or id
// selector, or the element's style attribute) forces a page break: just inside an element that
// asks for a break before itself, just after the end tag of one that asks for a break after.
QString WithPageBreakMarkers(const QString& html);

// Turns the anchors WithPageBreakMarkers left into page breaks before the text that follows
// them: on its block, or on the table that this text opens (a table starts a page as a whole).
// The anchors go; the document keeps no trace of them.
void ApplyPageBreaks(QTextDocument& document);

// Word joiners (U+2060, not shown) on both sides of the slash of every signature blank
// ("_/_"), which take away the line break Qt would make there; the line may still wrap before
// the blank, at the spaces of the text in front of it.
void KeepSignatureBlanksWhole(QTextDocument& document);

// Prints a form as a browser prints a page: over the device's printable area (Qt's own
// QTextDocument::print adds 2 cm inside the printer's margins, which leaves a form's two
// columns of signature blanks no room), breaking lines only between words (a column holding a
// long blank widens instead of cutting it), scaled down when it is still wider than the page,
// and with the page numbers at the bottom right. Print and "Сохранить в PDF" both use it.
void PrintForm(const QTextDocument& form, QPagedPaintDevice& device);

}  // namespace orvane::gui
