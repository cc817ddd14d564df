/*
 * Keeps the PC/SC readers with each one's card state and carrier, and finds changes one at a time.
 * Rebuild lists every reader afresh, Poll compares readers with stored items, and RefreshReader
 * re-reads one reader. Each of them stores state through StoreState and identifies the card again.
 * Driver offers made during identification collect in offers_, which Poll hands out with its
 * change and TakeDriverOffers empties.
 */
#include "carriers/scard_list.h"

#include <algorithm>
#include <utility>

namespace orvane::carriers {

namespace pcsc = platform::pcsc;
using platform::PcscContextHandle;

// Pointing driverOffers at the list's own vector makes IdentifyCarrier queue prompts instead of
// showing them from this thread.
SCardList::SCardList(CarrierServices services) : services_(std::move(services)) {
  services_.driverOffers = &offers_;
}

std::optional<SCardList::ReaderReading> SCardList::QueryReader(PcscContextHandle context,
                                                               const std::u16string& reader) const {
  platform::PcscReaderState state;
  state.reader = reader;
  state.currentState = pcsc::kStateUnaware;
  // A zero timeout with an unaware current state returns the reader's present state at once,
  // without waiting for an event.
  if (services_.pcsc->GetStatusChange(context, 0, std::span(&state, 1)) != pcsc::kSuccess) return std::nullopt;
  ReaderReading reading;
  reading.present = (state.eventState & pcsc::kStatePresent) != 0;
  reading.atr = std::move(state.atr);
  // The upper 16 bits of the event state carry the reader's event count. A card removed and
  // reinserted between polls therefore still differs.
  reading.events = state.eventState >> 16;
  return reading;
}

void SCardList::StoreState(SCardItem& item, const ReaderReading& reading) {
  item.cardPresent = reading.present;
  item.events = reading.events;
  if (reading.present) {
    item.atrLength = static_cast<std::uint32_t>(std::min(reading.atr.size(), kMaxAtrLength));
    std::copy_n(reading.atr.begin(), item.atrLength, item.atr.begin());
  } else {
    item.atrLength = 0;  // the old ATR bytes stay, as the reader-state query leaves them
  }
}

// An absent card on both sides counts as unchanged, whatever the events or old ATR bytes. With a
// card present, the event count, length and ATR bytes must all match.
bool SCardList::Unchanged(const SCardItem& item, const ReaderReading& reading) {
  if (item.cardPresent != reading.present) return false;
  if (!reading.present) return true;
  const std::size_t length = std::min(reading.atr.size(), kMaxAtrLength);
  return item.events == reading.events && item.atrLength == length &&
         std::equal(reading.atr.begin(), reading.atr.begin() + static_cast<std::ptrdiff_t>(length), item.atr.begin());
}

std::optional<tokenInfo> SCardList::Identify(const SCardItem& item) {
  return IdentifyCarrier(&item, services_);
}

void SCardList::Rebuild(PcscContextHandle context) {
  if (context == 0) {
    count_ = 0;
    return;
  }
  std::vector<std::u16string> readers;
  if (services_.pcsc->ListReaders(context, &readers) != pcsc::kSuccess || readers.empty()) {
    count_ = 0;
    return;
  }
  // Clearing and refilling leaves items already handed out alive through their shared pointers.
  if (items_) {
    items_->clear();
  } else {
    items_.emplace();
  }
  for (const auto& name : readers) {
    const auto reading = QueryReader(context, name);
    if (!reading) continue;
    auto item = std::make_shared<SCardItem>();
    item->reader = name;
    StoreState(*item, *reading);
    if (reading->present) item->carrier = Identify(*item);
    items_->push_back(std::move(item));
  }
  count_ = static_cast<std::uint32_t>(items_->size());
}

// Returns at the first reader that differs, so several changes come out over successive polls.
std::optional<SCardChange> SCardList::Poll() {
  platform::ScopedPcscContext context(*services_.pcsc, pcsc::kScopeUser);
  if (!context) return std::nullopt;
  std::vector<std::u16string> readers;
  if (services_.pcsc->ListReaders(context.get(), &readers) != pcsc::kSuccess || readers.empty()) return std::nullopt;

  // Offers gathered by earlier calls stay for their own takers; this cycle reports its own.
  std::vector<CarrierType> earlier = std::exchange(offers_, {});
  auto finish = [&](std::optional<SCardChange> change) {
    if (change) change->driverOffers = std::exchange(offers_, {});
    offers_.insert(offers_.begin(), earlier.begin(), earlier.end());
    return change;
  };

  std::uint32_t seen = 0;
  for (const auto& name : readers) {
    const auto reading = QueryReader(context.get(), name);
    if (!reading) continue;
    const auto item = Find(&name);
    if (item && Unchanged(*item, *reading)) {
      ++seen;
      continue;
    }
    if (item) {
      StoreState(*item, *reading);
      item->carrier.reset();
      item->carrier = Identify(*item);
      SCardChange change;
      // A removed card gives a change without a reader name.
      if (reading->present) change.reader = name;
      return finish(change);
    }
    // A reader not yet in the list with a card in it causes a full rebuild. A new empty reader is
    // only counted.
    if (reading->present) {
      SCardChange change;
      change.reader = name;
      Rebuild(context.get());
      return finish(change);
    }
    ++seen;
  }
  // Fewer readers matched than stored means some went away, so the list is rebuilt and the change
  // names no reader.
  if (seen < count_) {
    Rebuild(context.get());
    return finish(SCardChange{});
  }
  return finish(std::nullopt);
}

std::shared_ptr<SCardItem> SCardList::Find(const std::u16string* reader) const {
  if (reader == nullptr || !items_) return nullptr;
  for (const auto& item : *items_) {
    if (item->reader == *reader) return item;
  }
  return nullptr;
}

// Does nothing when no context opens, the reader cannot be queried, or the reader is not in the
// list.
void SCardList::RefreshReader(const std::u16string& reader) {
  platform::ScopedPcscContext context(*services_.pcsc, pcsc::kScopeUser);
  if (!context) return;
  const auto reading = QueryReader(context.get(), reader);
  if (!reading) return;
  const auto item = Find(&reader);
  if (!item) return;
  StoreState(*item, *reading);
  item->carrier.reset();
  item->carrier = Identify(*item);
}

std::vector<CarrierType> SCardList::TakeDriverOffers() {
  return std::exchange(offers_, {});
}

}  // namespace orvane::carriers
