#include "gui/static_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvane::gui {
namespace {

// WCAG relative luminance and contrast.
double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Mix(const QColor& from, const QColor& to, double t) {
  auto part = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return QColor(part(from.red(), to.red()), part(from.green(), to.green()), part(from.blue(), to.blue()));
}

// What assistive technologies see of a CStaticLabel: its text as the name; a link with a press
// action while a click does something, static text otherwise.
class StaticLabelAccessible : public QAccessibleWidget {
 public:
  explicit StaticLabelAccessible(CStaticLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QAccessible::Role role() const override { return Label()->Clickable() ? QAccessible::Link : QAccessible::StaticText; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && Label()->accessibleName().isEmpty()) return Label()->text();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (Label()->Clickable()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (name == pressAction() && Label()->Clickable()) {
      Label()->Activate();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  CStaticLabel* Label() const { return static_cast<CStaticLabel*>(widget()); }
};

QAccessibleInterface* StaticLabelAccessibleFactory(const QString& /*className*/, QObject* object) {
  auto* label = qobject_cast<CStaticLabel*>(object);
  return label != nullptr ? new StaticLabelAccessible(label) : nullptr;  // Qt's cache owns it
}

}  // namespace

QColor PanelGrey(const QPalette& palette) {
  // 80/239: black text on the usual 239 grey gives the panel's 80,80,80.
  return Mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 80.0 / 239.0);
}

QColor ReadableOn(const QColor& colour, const QPalette& palette) {
  const QColor background = palette.color(QPalette::Window);
  if (background.lightness() >= 128) return colour;
  QColor c = colour;
  for (int step = 1; step <= 10 && Contrast(c, background) < 4.5; ++step) c = Mix(colour, Qt::white, step / 10.0);
  return c;
}

CStaticLabel::CStaticLabel(QWidget* parent) : QLabel(parent) {
  // Qt keeps a list of accessibility factories for the process: ours is added to it once.
  static std::once_flag factory;
  std::call_once(factory, [] { QAccessible::installFactory(&StaticLabelAccessibleFactory); });
  setTextFormat(Qt::PlainText);
  setAttribute(Qt::WA_TranslucentBackground);
  ApplyColour();
}

void CStaticLabel::SetFont(int height, int weight) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(height);
  // Windows weights (100-900) map onto Qt's scale one to one.
  f.setWeight(static_cast<QFont::Weight>(weight));
  setFont(f);
  adjustSize();
}

void CStaticLabel::SetColour(const QColor& colour) {
  colour_ = colour;
  ApplyColour();
}

QColor CStaticLabel::Colour() const {
  return palette().color(QPalette::WindowText);
}

void CStaticLabel::ApplyColour() {
  // The window's palette decides (the label's own carries only the text colour it sets here).
  const QPalette window = parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette();
  const QColor c = colour_.isValid() ? ReadableOn(colour_, window) : PanelGrey(window);
  QPalette p = palette();
  if (p.color(QPalette::WindowText) == c) return;
  p.setColor(QPalette::WindowText, c);
  applying_ = true;
  setPalette(p);
  applying_ = false;
}

void CStaticLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A new palette (a dark theme chosen while the program runs): the colour derived again.
  if (event->type() == QEvent::PaletteChange && !applying_) ApplyColour();
}

void CStaticLabel::SetText(const QString& text) {
  setText(text.left(1024));
  adjustSize();
}

void CStaticLabel::SetAddress(const QString& address) {
  address_ = address;
  UpdateCursor();
}

void CStaticLabel::SetClick(std::function<void()> click) {
  click_ = std::move(click);
  UpdateCursor();
}

void CStaticLabel::UpdateCursor() {
  if (Clickable()) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  } else {
    unsetCursor();
    setFocusPolicy(Qt::NoFocus);
  }
}

void CStaticLabel::Activate() {
  if (!address_.isEmpty()) QDesktopServices::openUrl(QUrl(address_));
  if (click_) click_();
}

void CStaticLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Activate();
  QLabel::mousePressEvent(event);
}

void CStaticLabel::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (Clickable() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    event->accept();
    Activate();
    return;
  }
  QLabel::keyPressEvent(event);
}

void CStaticLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  // The keyboard's place: the style's focus frame around the text.
  QStylePainter painter(this);
  QStyleOptionFocusRect focus;
  focus.initFrom(this);
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

}  // namespace orvane::gui
