/*
 * Fills the carrier panel. FillCarrierList rebuilds items from the readers that hold a card and a
 * carrier, then picks a position. ShowCarrier maps that position back to a reader by display text
 * and fills the five panel lines, the create and get flags and the held carrier copy. items must
 * be filled before ShowCarrier runs, because its position indexes items.
 */
#include "wizard/carrier_panel.h"

#include "text/text.h"
#include "wizard/messages.h"

namespace orvane::wizard {

void CarrierPanel::FillCarrierList(const std::vector<std::shared_ptr<carriers::SCardItem>>* readers,
                                   const std::optional<std::u16string>& preferredReader, bool blockOperatorCarrier,
                                   const std::optional<csp::keyLocation>& operatorKey) {
  // Position 0 is the fallback. With items "A" and "B" and the preferred reader behind "B", chosen
  // ends as 1; if several readers match, the last one wins.
  items.clear();
  int chosen = 0;
  if (readers != nullptr) {
    for (const auto& item : *readers) {
      if (!item || !item->cardPresent || !item->carrier) continue;
      if (blockOperatorCarrier && operatorKey && text::EqualsIgnoreCase(item->reader, operatorKey->readerName)) {
        continue;
      }
      if (preferredReader && item->carrier->reader && *preferredReader == *item->carrier->reader) {
        chosen = static_cast<int>(items.size());
      }
      items.push_back(item->carrier->display);
    }
  }
  if (items.empty()) {
    selection = -1;
    // When readers is null, ShowCarrier only drops the held carrier and leaves the panel lines as
    // they were.
    ShowCarrier(readers, -1);
  } else {
    selection = chosen;
    ShowCarrier(readers, chosen);
  }
}

void CarrierPanel::ShowCarrier(const std::vector<std::shared_ptr<carriers::SCardItem>>* readers, int position) {
  if (readers == nullptr) {
    carrier.reset();
    return;
  }
  if (position < 0 || position >= static_cast<int>(items.size())) {
    for (auto& line : lines) line = PanelLine{};
    lines[4] = PanelLine{kInsertCarrier, kPanelRed};
    carrier.reset();
    createEnabled = false;
    getEnabled = false;
    return;
  }
  const std::u16string& text = items[static_cast<std::size_t>(position)];
  std::shared_ptr<carriers::SCardItem> found;
  // Carriers with the same display text all resolve to the first such reader in readers.
  for (const auto& item : *readers) {
    if (item && item->carrier && item->carrier->display == text) {
      found = item;
      break;
    }
  }
  if (!found) {
    carrier.reset();
    createEnabled = false;
    getEnabled = false;
    return;
  }
  auto copy = std::make_shared<carriers::tokenInfo>(*found->carrier);  // deep copy: strings are values
  const auto orEmpty = [](const std::optional<std::u16string>& s) { return s.value_or(std::u16string()); };
  lines[0] = PanelLine{u"Тип: " + orEmpty(copy->model), kPanelGrey};
  lines[1] = PanelLine{u"Метка: " + orEmpty(copy->label), kPanelGrey};
  lines[2] = PanelLine{u"Серийный номер: " + orEmpty(copy->serial), kPanelGrey};
  lines[3] = PanelLine{copy->freeMemory == -1
                           ? std::u16string(u"Доступная память: неизвестно")
                           : u"Доступная память: " + text::FromUtf8(std::to_string(copy->freeMemory)) + u" байт",
                       kPanelGrey};
  // A free memory of -1 (unknown) counts as enough. A known size below kMinimumFreeMemory reddens
  // the memory and state lines and disables creating, while getting stays enabled.
  const bool enough = copy->freeMemory == -1 || copy->freeMemory >= kMinimumFreeMemory;
  if (enough) {
    lines[4] = PanelLine{u"Состояние: ОК", kPanelGrey};
  } else {
    lines[4] = PanelLine{kNotEnoughMemory, kPanelRed};
    lines[3].colour = kPanelRed;
  }
  createEnabled = enough;
  getEnabled = true;
  carrier = std::move(copy);
}

}  // namespace orvane::wizard
