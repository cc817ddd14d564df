#include "gui/static_label.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>
#include <cmath>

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
  if (!address_.isEmpty() || click_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

void CStaticLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (!address_.isEmpty()) QDesktopServices::openUrl(QUrl(address_));
    if (click_) click_();
  }
  QLabel::mousePressEvent(event);
}

}  // namespace orvane::gui
