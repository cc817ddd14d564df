/*
 * Pixel-layout helpers for dialogs: growing a fixed-size dialog to fit its children, the screen
 * room a window may take, labels and buttons placed by dialog units or rectangles, and the program
 * icon painted in code.
 */
#include "gui/dialog_units.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace orvane::gui {

// The dialog only grows, never shrinks. For example, a child at x 100 and 100 wide has right()
// 199, so with margin 8 it needs a width of 208.
void GrowToFitChildren(QWidget* dialog, int margin) {
  int right = dialog->width(), bottom = dialog->height();
  for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Child windows, such as popups parented to the dialog, are not part of its layout.
    if (child->isWindow()) continue;
    right = std::max(right, child->geometry().right() + 1 + margin);
    bottom = std::max(bottom, child->geometry().bottom() + 1 + margin);
  }
  // The size is fixed only when it changed, so a dialog that already fits keeps its existing
  // constraints.
  if (right != dialog->width() || bottom != dialog->height()) dialog->setFixedSize(right, bottom);
}

QSize ScreenRoom(const QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  // With no screen at all, the largest widget size is returned so that boundedTo leaves sizes
  // unchanged.
  if (screen == nullptr) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  const int border = 4;
  const int title = 2 * window->fontMetrics().height();
  // With an available area of 1920x1040 and a font height of 16, this gives 1912 by 1040 - 32 - 8
  // = 1000.
  return screen->availableGeometry().size() - QSize(2 * border, title + 2 * border);
}

QIcon AppIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x5f, 0x9f));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(4, 4, 56, 56, 10, 10);
  p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPoint(24, 32), 11, 11);
  p.drawLine(35, 32, 54, 32);
  p.drawLine(46, 32, 46, 40);
  p.drawLine(52, 32, 52, 38);
  return QIcon(pixmap);
}

QLabel* DialogLabel(QWidget* parent, const QString& text, const DialogUnits& du, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->move(du.X(x), du.Y(y));
  label->adjustSize();
  return label;
}

void NameByLabel(QLabel* label, QWidget* control) {
  label->setBuddy(control);
  control->setAccessibleName(label->text());
}

QPushButton* DialogButton(QWidget* parent, const QString& text, const char* id, const QRect& r) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setGeometry(r);
  button->setAutoDefault(false);
  return button;
}

}  // namespace orvane::gui
