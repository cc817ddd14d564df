// A form's HTML put into Qt's rich-text document as a browser shows it: CSS "font:" shorthands,
// which the text browser ignores, written out as longhands; headings at the size the style
// sheet gives them, or at the browser's heading scale of the text around them instead of Qt's
// own fixed heading sizes; and the page breaks and whole signature blanks of printing
// (rich_text_print.h) prepared.
#pragma once

#include <QString>

class QTextDocument;

namespace orvane::gui {

// The form's HTML with every CSS "font:" shorthand (in style elements and style attributes)
// written out as font-style, font-variant, font-weight, font-size, line-height and font-family
// declarations, which the text browser understands.
QString ExpandFontShorthands(const QString& html);

// Puts the form's HTML into the document sized as a browser sizes it: font shorthands expanded,
// and headings at the size the style sheet gives them, or else at the browser's heading scale of
// the text around them (Qt would otherwise use its own fixed heading sizes).
void SetFormHtml(QTextDocument& document, const QString& html);

}  // namespace orvane::gui
