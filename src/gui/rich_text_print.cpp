#include "gui/rich_text_print.h"

#include <QAbstractTextDocumentLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvane::gui {
namespace {

// Forced page breaks. Qt honours page-break-before/after only on the blocks an element makes
// itself: on a <div> that holds a table (the form's "more" block before the security guide)
// it is lost. Each element that asks for a break before or after itself therefore gets a
// named anchor where the break belongs (just inside it, or just after its end tag); the
// anchor marks the text that follows, and that text's block (or the table it opens) gets the
// break once the document is built.
QString BreakMarker() {
  return QStringLiteral("orvane-page-break");
}

// Whether CSS declarations force a page break after (or before) their element.
bool ForcesBreak(const QString& declarations, bool after) {
  static const QRegularExpression afterRe(
      QStringLiteral("(?<![\\w-])(?:page-)?break-after\\s*:\\s*(?:always|page|left|right)\\b"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression beforeRe(
      QStringLiteral("(?<![\\w-])(?:page-)?break-before\\s*:\\s*(?:always|page|left|right)\\b"),
      QRegularExpression::CaseInsensitiveOption);
  return (after ? afterRe : beforeRe).match(declarations).hasMatch();
}

struct SimpleSelector {
  QString tag, cls, id;  // empty: any
};

// The simple selectors (tag, .class, #id and their combinations) of the style rules that
// force a page break after (or before) the element; other selectors are left to Qt.
std::vector<SimpleSelector> BreakSelectors(const QString& css, bool after) {
  static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
  static const QRegularExpression simple(QStringLiteral("^([A-Za-z][A-Za-z0-9]*)?(?:\\.([-\\w]+)|#([-\\w]+))?$"));
  std::vector<SimpleSelector> out;
  for (auto it = rule.globalMatch(css); it.hasNext();) {
    const auto m = it.next();
    if (!ForcesBreak(m.captured(2), after)) continue;
    for (const QString& part : m.captured(1).split(QLatin1Char(','))) {
      const auto s = simple.match(part.trimmed());
      if (!s.hasMatch() || s.capturedLength(0) == 0) continue;
      out.push_back({s.captured(1).toLower(), s.captured(2), s.captured(3)});
    }
  }
  return out;
}

QString Attribute(const QString& attributes, const QString& name) {
  const QRegularExpression re(QStringLiteral("\\b%1\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))").arg(name),
                              QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(attributes);
  if (!m.hasMatch()) return {};
  return m.captured(1) + m.captured(2) + m.captured(3);
}

bool Matches(const SimpleSelector& s, const QString& tag, const QString& attributes) {
  if (!s.tag.isEmpty() && s.tag != tag) return false;
  if (!s.id.isEmpty() && Attribute(attributes, QStringLiteral("id")) != s.id) return false;
  if (!s.cls.isEmpty() &&
      !Attribute(attributes, QStringLiteral("class")).simplified().split(QLatin1Char(' ')).contains(s.cls)) {
    return false;
  }
  return true;
}

// Where the element whose start tag ends at `from` ends (after its end tag); -1 without one.
qsizetype ElementEnd(const QString& html, const QString& tag, qsizetype from) {
  const QRegularExpression re(QStringLiteral("<(/?)%1\\b[^>]*?(/?)>").arg(tag),
                              QRegularExpression::CaseInsensitiveOption);
  int depth = 1;
  for (auto it = re.globalMatch(html, from); it.hasNext();) {
    const auto m = it.next();
    if (!m.captured(2).isEmpty()) continue;  // <tag/>
    depth += m.captured(1).isEmpty() ? 1 : -1;
    if (depth == 0) return m.capturedEnd();
  }
  return -1;
}

QString StyleSheetText(const QString& html) {
  static const QRegularExpression styleElement(
      QStringLiteral("<style\\b[^>]*>(.*?)</style\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  QString css;
  for (auto it = styleElement.globalMatch(html); it.hasNext();) css += it.next().captured(1) + QLatin1Char('\n');
  return css;
}

// A format's anchor names without the break marker; false when it had none.
bool TakeMarker(QTextCharFormat& format) {
  QStringList names = format.anchorNames();
  if (names.removeAll(BreakMarker()) == 0) return false;
  if (names.isEmpty()) {
    format.clearProperty(QTextFormat::AnchorName);
    if (format.anchorHref().isEmpty()) format.setAnchor(false);
  } else {
    format.setAnchorNames(names);
  }
  return true;
}

}  // namespace

QString WithPageBreakMarkers(const QString& html) {
  const QString css = StyleSheetText(html);
  const auto before = BreakSelectors(css, false);
  const auto after = BreakSelectors(css, true);
  static const QRegularExpression startTag(QStringLiteral("<([A-Za-z][A-Za-z0-9]*)\\b([^>]*)>"));
  const QString marker = QStringLiteral("<a name=\"%1\"></a>").arg(BreakMarker());
  std::vector<qsizetype> at;
  for (auto it = startTag.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    const QString tag = m.captured(1).toLower();
    if (tag == u"style" || tag == u"head" || tag == u"html" || tag == u"title" || tag == u"meta") continue;
    const QString attributes = m.captured(2);
    const QString style = Attribute(attributes, QStringLiteral("style"));
    const auto any = [&](const std::vector<SimpleSelector>& list) {
      return std::any_of(list.begin(), list.end(), [&](const auto& s) { return Matches(s, tag, attributes); });
    };
    if (ForcesBreak(style, false) || any(before)) at.push_back(m.capturedEnd());
    if (ForcesBreak(style, true) || any(after)) {
      if (const qsizetype end = ElementEnd(html, tag, m.capturedEnd()); end >= 0) at.push_back(end);
    }
  }
  std::sort(at.begin(), at.end(), std::greater<>());
  QString out = html;
  for (const qsizetype position : at) out.insert(position, marker);
  return out;
}

void ApplyPageBreaks(QTextDocument& document) {
  // Qt keeps a named anchor with the text after it, or with the block when the anchor opens it.
  struct Mark {
    int start, end;
    QTextCharFormat format;  // without the marker
  };
  std::vector<Mark> marks;
  std::vector<std::pair<int, QTextCharFormat>> blockMarks;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (QTextCharFormat format = block.charFormat(); TakeMarker(format)) {
      blockMarks.emplace_back(block.position(), format);
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (QTextCharFormat format = fragment.charFormat(); TakeMarker(format)) {
        marks.push_back({fragment.position(), fragment.position() + fragment.length(), format});
      }
    }
  }
  QTextCursor cursor(&document);
  std::vector<int> breaks;
  for (const auto& [position, format] : blockMarks) {
    cursor.setPosition(position);
    cursor.setBlockCharFormat(format);
    breaks.push_back(position);
  }
  for (const auto& mark : marks) {
    cursor.setPosition(mark.start);
    cursor.setPosition(mark.end, QTextCursor::KeepAnchor);
    cursor.setCharFormat(mark.format);
    // Only where the text opens its block: a break cannot come in the middle of a line.
    if (document.findBlock(mark.start).position() == mark.start) breaks.push_back(mark.start);
  }
  for (const int position : breaks) {
    cursor.setPosition(position);
    QTextFrame* opened = nullptr;
    for (QTextFrame* frame = cursor.currentFrame(); frame != nullptr && frame != document.rootFrame();
         frame = frame->parentFrame()) {
      if (frame->firstPosition() != position) break;
      opened = frame;
    }
    if (opened != nullptr) {
      QTextFrameFormat format = opened->frameFormat();
      format.setPageBreakPolicy(format.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysBefore);
      opened->setFrameFormat(format);
    } else {
      QTextBlockFormat format = cursor.blockFormat();
      format.setPageBreakPolicy(format.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysBefore);
      cursor.setBlockFormat(format);
    }
  }
}

void KeepSignatureBlanksWhole(QTextDocument& document) {
  std::vector<int> slashes;  // in document order
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    for (qsizetype at = text.indexOf(u"_/_"); at >= 0; at = text.indexOf(u"_/_", at + 1)) {
      slashes.push_back(block.position() + static_cast<int>(at) + 1);
    }
  }
  QTextCursor cursor(&document);
  const QString joiner(QChar(0x2060));
  for (auto it = slashes.rbegin(); it != slashes.rend(); ++it) {
    cursor.setPosition(*it + 1);
    cursor.insertText(joiner);
    cursor.setPosition(*it);
    cursor.insertText(joiner);
  }
}

void PrintForm(const QTextDocument& form, QPagedPaintDevice& device) {
  QPainter painter(&device);
  if (!painter.isActive()) return;
  const std::unique_ptr<QTextDocument> doc(form.clone());
  QTextOption option = doc->defaultTextOption();
  option.setWrapMode(QTextOption::WordWrap);
  doc->setDefaultTextOption(option);
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  layout->setPaintDevice(&device);

  const QFont numberFont = doc->defaultFont();
  const QFontMetricsF numbers(numberFont, &device);
  const QSizeF page(device.width(), device.height());
  const qreal footer = 2 * numbers.height();  // the page number's line below the text
  QSizeF body(page.width(), page.height() - footer);
  doc->setPageSize(body);
  qreal scale = 1;
  if (const qreal used = layout->documentSize().width(); used > body.width()) {
    scale = body.width() / used;
    body = QSizeF(used, body.height() / scale);
    doc->setPageSize(body);
  }
  const int pages = doc->pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) device.newPage();
    const QRectF view(0, i * body.height(), body.width(), body.height());
    painter.save();
    painter.scale(scale, scale);
    painter.translate(0, -view.top());
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    context.palette.setColor(QPalette::Text, Qt::black);  // not the desktop's text colour on paper
    layout->draw(&painter, context);
    painter.restore();
    const QString number = QString::number(i + 1);
    painter.setFont(numberFont);
    painter.drawText(QPointF(page.width() - numbers.horizontalAdvance(number), page.height() - numbers.descent()),
                     number);
  }
}

}  // namespace orvane::gui
