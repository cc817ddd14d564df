#include "gui/request_properties_dlg.h"
#include "gui/control_ids.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <vector>

#include "gui/cell_control.h"
#include "gui/dialog_units.h"
#include "gui/qt_ui.h"

namespace orvane::gui {
namespace {

// A static text sized to itself at the template's left/top corner, so that no text is cut
// whatever the font.
QLabel* Static(QWidget* parent, const QString& text, const DialogUnits& du, int x, int y, const char* id = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (id != nullptr) label->setObjectName(QString::fromLatin1(id));
  label->move(du.X(x), du.Y(y));
  label->adjustSize();
  return label;
}

// The width of the widest word of a label's text: less would cut it.
int WidestWord(const QLabel& label) {
  int widest = 0;
  for (const QString& word : label.text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    widest = std::max(widest, label.fontMetrics().horizontalAdvance(word));
  }
  return widest;
}

// A label at most `width` wide: narrower when its text is shorter, else wrapped between words
// onto as many lines as it needs.
void FitInto(QLabel* label, int width) {
  if (label->width() <= width) return;
  label->setWordWrap(true);
  label->resize(width, label->heightForWidth(width));
}

// The subject rows as a two-column list ("Параметр", "Значение"), one tab stop, read-only.
QTableWidget* RowsTable(QWidget* parent, const request::RequestPropertiesModel& model) {
  auto* table = new QTableWidget(static_cast<int>(model.Rows().size()), 2, parent);
  table->setObjectName(QString::fromLatin1(ids::request_data::kSubject));
  table->setHorizontalHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Значение")});
  table->verticalHeader()->hide();
  table->setShowGrid(true);
  table->setWordWrap(false);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setTabKeyNavigation(false);  // one tab stop: Tab leaves the list, the arrows move in it
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table->horizontalHeader()->setStretchLastSection(true);  // "Значение" takes the rest of the width
  table->setColumnWidth(0, 160);
  int row = 0;
  for (const auto& entry : model.Rows()) {
    table->setItem(row, 0, new QTableWidgetItem(ToQString(entry.label)));
    table->setItem(row, 1, new QTableWidgetItem(ToQString(entry.value)));
    ++row;
  }
  return table;
}

}  // namespace

RequestProperties::RequestProperties(request::RequestPropertiesModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::fromLatin1(ids::request_data::kDialog));
  setWindowTitle(QStringLiteral("Данные запроса пользователя"));
  const DialogUnits du(font());
  // The template's size, or the screen's room when that is less (a scale of 2 on a small
  // screen): the texts then wrap, the list is shorter and scrolls.
  setFixedSize(du.X(455), du.Y(286));
  setFixedSize(size().boundedTo(ScreenRoom(this)));
  model.Initialise();

  // Each line from left to right: a text starts at its template position or just after the
  // text before it, whichever is further right, so that a wider font never overlaps them.
  int next = 0;
  auto place = [&](QLabel* label, int templateX) {
    const int x = std::max(du.X(templateX), next);
    label->move(x, label->y());
    next = x + label->width() + du.X(3);
  };
  place(Static(this, QStringLiteral("Номер заявки:"), du, 7, 9), 7);
  place(Static(this, ToQString(model.numberText), du, 62, 9, ids::request_data::kNumber), 62);
  place(Static(this, QStringLiteral("Тип подписи:"), du, 125, 9), 125);
  // The carrier's text keeps to the right edge of its box, the signature type ends the
  // template's gap before it; either wraps between its words when a wider font needs more room
  // than the line has, and the dialog keeps the template's size.
  const QRect carrierBox(width() - du.X(7 + 101), du.Y(9), du.X(101), du.Y(8));
  auto* carrier = Static(this, ToQString(model.carrierText), du, 347, 9, ids::request_data::kCarrier);
  carrier->setAlignment(Qt::AlignRight | Qt::AlignTop);
  FitInto(carrier, std::max(carrierBox.width(), WidestWord(*carrier)));
  carrier->move(carrierBox.right() + 1 - carrier->width(), carrierBox.top());
  auto* signatureType = Static(this, ToQString(model.signatureTypeText), du, 175, 9, ids::request_data::kSignatureType);
  place(signatureType, 175);
  FitInto(signatureType, std::max(carrier->x() - du.X(10) - signatureType->x(), WidestWord(*signatureType)));
  const int firstLineBottom = std::max(signatureType->geometry().bottom(), carrier->geometry().bottom()) + 1;

  // The second line, lower by as much as the first has grown.
  const int shift = std::max(0, firstLineBottom + du.Y(2) - du.Y(22));
  next = 0;
  std::vector<QLabel*> secondLine;
  // A text that would run past the right edge starts a further line at the left margin.
  int rowShift = 0;
  auto second = [&](QLabel* label, int templateX) {
    place(label, templateX);
    if (label->x() > du.X(7) && label->geometry().right() >= width() - du.X(7)) {
      rowShift += label->height() + du.Y(2);
      next = 0;
      place(label, 7);
    }
    label->move(label->x(), label->y() + shift + rowShift);
    secondLine.push_back(label);
  };
  second(Static(this, QStringLiteral("Экспорт ключа:"), du, 7, 23), 7);
  second(Static(this, ToQString(model.exportText), du, 68, 23, ids::request_data::kExport), 68);
  second(Static(this, QStringLiteral("Криптопровайдер:"), du, 126, 23), 126);
  second(Static(this, ToQString(model.providerText), du, 196, 23, ids::request_data::kProvider), 196);
  second(Static(this, QStringLiteral("ГОСТ:"), du, 266, 22), 266);
  second(Static(this, ToQString(model.gostText), du, 292, 22, ids::request_data::kGost), 292);
  int secondLineBottom = 0;
  for (const QLabel* label : secondLine) secondLineBottom = std::max(secondLineBottom, label->geometry().bottom() + 1);

  table_ = RowsTable(this, model);
  table_->setAccessibleName(windowTitle());  // the list has no label of its own: the window's title
  // The list from its template top (or below the texts) down to its template bottom.
  const int tableTop = std::max(du.Y(38), secondLineBottom + du.Y(2));
  // The buttons keep the template's distance from the bottom edge; the list ends above them.
  const int buttonTop = height() - du.Y(286 - 259);
  table_->setGeometry(du.X(7), tableTop, width() - du.X(14), buttonTop - du.Y(259 - 247) - tableTop);
  connect(table_, &QTableWidget::cellClicked, this, [this](int clicked, int) { ShowCell(clicked); });

  auto* confirm = DialogButton(this, QStringLiteral("Данные верны"), ids::kOk, du.Rect(105, 0, 90, 20));
  auto* cancel = DialogButton(this, QStringLiteral("Отмена"), ids::kCancel, du.Rect(261, 0, 90, 20));
  confirm->move(confirm->x(), buttonTop);
  cancel->move(cancel->x(), buttonTop);
  confirm->setDefault(true);
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void RequestProperties::ShowCell(int row) {
  const QTableWidgetItem* item = table_->item(row, 1);
  if (item == nullptr || item->text().isEmpty()) return;
  CCellControlWnd cells(item->text(), this);
  cells.exec();
}

}  // namespace orvane::gui
