// CStaticLabel: a label that sizes itself to its text, has its own font ("Arial", height and
// weight) and colour, and opens an address or calls a function when clicked (hand cursor).
// Its colour follows the window's palette: without one of its own it is the panel grey mixed
// from the palette's text and background (RGB 80,80,80 on the usual light grey), and a colour of
// its own is lightened on a dark background until it reads (contrast 4.5:1).
// A label that does something when clicked is also a link for the keyboard (a tab stop that
// Space or Enter activates) and for screen readers (the link role with a press action); every
// label is exposed with its text.
#pragma once

#include <QLabel>
#include <QPalette>
#include <functional>

namespace orvane::gui {

// The panel grey of a palette: its text colour a third of the way to its background.
QColor PanelGrey(const QPalette& palette);
// The colour itself on a light background; on a dark one lightened until its contrast with the
// background reaches 4.5:1.
QColor ReadableOn(const QColor& colour, const QPalette& palette);

class CStaticLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CStaticLabel(QWidget* parent);

  void SetFont(int height, int weight);
  // The label's own colour; an invalid colour: the panel grey from the palette.
  void SetColour(const QColor& colour);
  // Sets the text and resizes the label to it, keeping its position.
  void SetText(const QString& text);
  void SetAddress(const QString& address);
  void SetClick(std::function<void()> click);
  // The colour the text is drawn in now.
  QColor Colour() const;
  // Whether a click does something: opens the address or calls the function.
  bool Clickable() const { return !address_.isEmpty() || static_cast<bool>(click_); }
  // What a click does.
  void Activate();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateCursor();
  void ApplyColour();
  QColor colour_;  // own colour; invalid: the panel grey
  bool applying_ = false;
  QString address_;
  std::function<void()> click_;
};

}  // namespace orvane::gui
