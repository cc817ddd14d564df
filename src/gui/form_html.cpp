#include "gui/form_html.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>
#include <vector>

#include "gui/rich_text_print.h"

namespace orvane::gui {
namespace {

// One value of a "font:" shorthand written out as longhand declarations; the value itself
// when it is not a shorthand we can take apart (a system font keyword, no size).
QString ExpandFontValue(const QString& value) {
  static const QRegularExpression important(QStringLiteral("\\s*!\\s*important\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression token(QStringLiteral("\\G\\s*(\"[^\"]*\"|'[^']*'|[^\\s,\"']+)"));
  static const QRegularExpression size(
      QStringLiteral("^((?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:pt|px|em|ex|rem|%|cm|mm|in|pc)?|xx-small|x-small|small|medium|"
                     "large|x-large|xx-large|larger|smaller)(?:/(\\S+))?$"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression weight(QStringLiteral("^(bold|bolder|lighter|[1-9]00)$"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression stretch(QStringLiteral("^(ultra-|extra-|semi-)?(condensed|expanded)$"),
                                          QRegularExpression::CaseInsensitiveOption);

  QString body = value.trimmed();
  QString suffix;
  if (const auto m = important.match(body); m.hasMatch()) {
    suffix = QStringLiteral(" !important");
    body.truncate(m.capturedStart());
  }

  QString style = QStringLiteral("normal");
  QString variant = QStringLiteral("normal");
  QString fontWeight = QStringLiteral("normal");
  qsizetype pos = 0;
  while (pos < body.size()) {
    const auto t = token.match(body, pos);
    if (!t.hasMatch()) return value;
    const QString word = t.captured(1);
    const QString lower = word.toLower();
    pos = t.capturedEnd();
    if (lower == u"italic" || lower == u"oblique") {
      style = lower;
    } else if (lower == u"small-caps") {
      variant = lower;
    } else if (weight.match(lower).hasMatch()) {
      fontWeight = lower;
    } else if (lower == u"normal" || stretch.match(lower).hasMatch()) {
      // the initial value, or a width the browser does not know
    } else if (const auto s = size.match(word); s.hasMatch()) {
      QStringList out;
      out << QStringLiteral("font-style: ") + style + suffix << QStringLiteral("font-variant: ") + variant + suffix
          << QStringLiteral("font-weight: ") + fontWeight + suffix
          << QStringLiteral("font-size: ") + s.captured(1) + suffix;
      if (s.hasCaptured(2)) out << QStringLiteral("line-height: ") + s.captured(2) + suffix;
      const QString family = body.mid(pos).trimmed();
      if (!family.isEmpty()) out << QStringLiteral("font-family: ") + family + suffix;
      return out.join(QStringLiteral("; "));
    } else {
      return value;
    }
  }
  return value;
}

QString ExpandInCss(const QString& css) {
  static const QRegularExpression shorthand(QStringLiteral("(?<![\\w-])font\\s*:([^;{}]*)(?=[;}]|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype last = 0;
  for (auto it = shorthand.globalMatch(css); it.hasNext();) {
    const auto m = it.next();
    out += QStringView(css).mid(last, m.capturedStart() - last);
    const QString expanded = ExpandFontValue(m.captured(1));
    out += expanded == m.captured(1) ? m.captured(0) : expanded;
    last = m.capturedEnd();
  }
  out += QStringView(css).mid(last);
  return out;
}

// Replaces capture group `group` of every match of `re` in `text` by f(captured text).
template <typename F>
QString ReplaceGroup(const QString& text, const QRegularExpression& re, int group, F f) {
  QString out;
  qsizetype last = 0;
  for (auto it = re.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    out += QStringView(text).mid(last, m.capturedStart(group) - last);
    out += f(m.captured(group));
    last = m.capturedEnd(group);
  }
  out += QStringView(text).mid(last);
  return out;
}

// The style elements of a form.
const QRegularExpression& StyleElement() {
  static const QRegularExpression re(
      QStringLiteral("<style\\b[^>]*>(.*?)</style\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return re;
}

// Qt sizes headings by its own scale (FontSizeAdjustment), which outweighs any font-size the
// style sheet gives them. A marker size for headings, as the first rule of the form's style
// sheet (so any rule of the form wins over it), tells explicit heading sizes from inherited
// ones. Qt does not order equal rules of different style elements reliably, so the form's
// style elements are joined into one, in their order, where the first of them was.
constexpr qreal kMarkerSize = 997;

QString WithMarkerSheet(const QString& html) {
  static const QRegularExpression head(QStringLiteral("<head\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  QString out;
  QStringList sheets;
  qsizetype first = -1;
  qsizetype last = 0;
  for (auto it = StyleElement().globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    out += QStringView(html).mid(last, m.capturedStart() - last);
    if (first < 0) first = out.size();
    sheets << m.captured(1);
    last = m.capturedEnd();
  }
  out += QStringView(html).mid(last);
  const QString sheet =
      QStringLiteral("<style type=\"text/css\">h1, h2, h3, h4, h5, h6 { font-size: %1pt; }\n%2</style>")
          .arg(QString::number(kMarkerSize), sheets.join(QLatin1Char('\n')));
  if (first >= 0) {
    out.insert(first, sheet);
  } else if (const auto h = head.match(out); h.hasMatch()) {
    out.insert(h.capturedEnd(), sheet);
  } else {
    out.prepend(sheet);
  }
  return out;
}

// What browsers make of a heading without a size of its own, relative to the text around it.
qreal HeadingScale(int level) {
  static constexpr qreal kScale[] = {2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
  return kScale[level - 1];
}

// The heading format's size as a browser would give it: its own when the style sheet sets one
// (the marker is overridden), else the surrounding size (`inherited`, from the document without
// the marker) times the heading scale; without any size Qt's scale stays.
bool ResolveHeadingSize(QTextCharFormat& format, int level, qreal inherited) {
  if (!format.hasProperty(QTextFormat::FontSizeAdjustment) ||
      format.intProperty(QTextFormat::FontSizeAdjustment) != 4 - level) {
    return false;  // not the heading's own scale (e.g. <small> inside it)
  }
  if (format.fontPointSize() == kMarkerSize) {
    if (inherited <= 0) {
      format.clearProperty(QTextFormat::FontPointSize);
      return true;
    }
    format.setFontPointSize(inherited * HeadingScale(level));
  }
  format.clearProperty(QTextFormat::FontSizeAdjustment);
  return true;
}

}  // namespace

QString ExpandFontShorthands(const QString& html) {
  static const QRegularExpression doubleQuoted(QStringLiteral("\\bstyle\\s*=\\s*\"([^\"]*)\""),
                                               QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression singleQuoted(QStringLiteral("\\bstyle\\s*=\\s*'([^']*)'"),
                                               QRegularExpression::CaseInsensitiveOption);
  QString out = ReplaceGroup(html, StyleElement(), 1, ExpandInCss);
  out = ReplaceGroup(out, doubleQuoted, 1, ExpandInCss);
  out = ReplaceGroup(out, singleQuoted, 1, ExpandInCss);
  return out;
}

void SetFormHtml(QTextDocument& document, const QString& html) {
  const QString expanded = WithPageBreakMarkers(ExpandFontShorthands(html));
  QTextDocument plain;
  plain.setDefaultFont(document.defaultFont());
  plain.setHtml(expanded);
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  document.setHtml(WithMarkerSheet(expanded));

  struct Change {
    int start, end;
    QTextCharFormat format;
  };
  std::vector<Change> changes;
  std::vector<std::pair<int, QTextCharFormat>> blockChanges;
  const auto inheritedAt = [&plain](int position) {
    QTextCursor c(&plain);
    c.setPosition(std::min(position + 1, plain.characterCount() - 1));
    return c.charFormat().fontPointSize();
  };
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    if (level < 1 || level > 6) continue;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextCharFormat format = fragment.charFormat();
      if (ResolveHeadingSize(format, level, inheritedAt(fragment.position()))) {
        changes.push_back({fragment.position(), fragment.position() + fragment.length(), format});
      }
    }
    QTextCharFormat blockFormat = block.charFormat();
    const QTextBlock plainBlock = plain.findBlock(block.position());
    if (ResolveHeadingSize(blockFormat, level, plainBlock.charFormat().fontPointSize())) {
      blockChanges.emplace_back(block.position(), blockFormat);
    }
  }
  QTextCursor cursor(&document);
  for (const auto& c : changes) {
    cursor.setPosition(c.start);
    cursor.setPosition(c.end, QTextCursor::KeepAnchor);
    cursor.setCharFormat(c.format);
  }
  for (const auto& [position, format] : blockChanges) {
    cursor.setPosition(position);
    cursor.setBlockCharFormat(format);
  }
  ApplyPageBreaks(document);
  KeepSignatureBlanksWhole(document);
  document.setUndoRedoEnabled(undo);
}

}  // namespace orvane::gui
