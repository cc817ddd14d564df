// A scripted PC/SC stack for unit tests: readers that can be plugged and unplugged, cards
// (the virtual carriers of orvane-virtual-token or scripted answer tables) that can be
// inserted and removed, failures on demand, and a record of every call.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "card_model.h"
#include "carriers/token_info.h"
#include "platform/pcsc_api.h"

namespace orvane::test {

namespace pcsc = platform::pcsc;
using Bytes = std::vector<std::uint8_t>;

// A card answering from a table; commands not in it get 6D 00.
class ScriptedCard : public vtoken::VirtualCard {
 public:
  // The ATR is fixed at construction, but answers may be changed between calls. A lookup needs the
  // exact whole command, so one differing byte gets 6D 00.
  explicit ScriptedCard(Bytes atr) : atr_(std::move(atr)) {}
  Bytes Atr() const override { return atr_; }
  Bytes Answer(std::span<const std::uint8_t> command) override {
    const auto it = answers.find(Bytes(command.begin(), command.end()));
    return it == answers.end() ? Bytes{0x6D, 0x00} : it->second;
  }
  std::map<Bytes, Bytes> answers;

 private:
  Bytes atr_;
};

class FakePcsc : public platform::PcscApi {
 public:
  // The state of one reader slot. card is null while the reader is empty.
  struct Reader {
    std::u16string name;
    std::shared_ptr<vtoken::VirtualCard> card;
    std::uint32_t protocol = pcsc::kProtocolT1;
    bool statusFails = false;
    std::uint32_t events = 0;  // insertions and removals
  };

  // --- scripting (any thread) ---
  void AddReader(const std::u16string& name) {
    std::lock_guard l(m_);
    // A new reader starts empty. Names are not checked for duplicates, and FindLocked then finds
    // only the first reader with a name.
    readers_.push_back(Reader{name, nullptr});
  }
  void RemoveReader(const std::u16string& name) {
    std::lock_guard l(m_);
    // Removes every reader with the name. Open connections keep their own card pointer, so
    // Transmit on them still answers.
    std::erase_if(readers_, [&](const Reader& r) { return r.name == name; });
  }
  void Insert(const std::u16string& name, std::shared_ptr<vtoken::VirtualCard> card,
              std::uint32_t protocol = pcsc::kProtocolT1) {
    std::lock_guard l(m_);
    // An unknown reader name is ignored. Each call bumps events, including the call made by Eject,
    // and GetStatusChange reports that count in the upper 16 bits.
    if (Reader* r = FindLocked(name)) {
      r->card = std::move(card);
      r->protocol = protocol;
      ++r->events;
    }
  }
  void Eject(const std::u16string& name) { Insert(name, nullptr); }
  // The card in the reader changes its contents (no card event).
  void Replace(const std::u16string& name, std::shared_ptr<vtoken::VirtualCard> card) {
    std::lock_guard l(m_);
    // Only the reader slot changes. A connection that is already open keeps answering from the
    // card it was made with, because Connection holds its own pointer.
    if (Reader* r = FindLocked(name)) r->card = std::move(card);
  }
  void SetStatusFails(const std::u16string& name, bool fails) {
    std::lock_guard l(m_);
    if (Reader* r = FindLocked(name)) r->statusFails = fails;
  }
  // Transmit fails for the n-th command (0-based) of every connection; -1: never.
  void FailTransmitAt(int n) {
    std::lock_guard l(m_);
    // The index counts per connection, since Connect starts each Connection at sent 0. With n = 2,
    // the third command of every connection fails.
    failTransmitAt_ = n;
  }
  void SetEstablishFails(bool v) {
    std::lock_guard l(m_);
    establishFails_ = v;
  }
  void SetDisconnectFails(bool v) {
    std::lock_guard l(m_);
    disconnectFails_ = v;
  }
  void SetConnectFails(bool v) {
    std::lock_guard l(m_);
    connectFails_ = v;
  }

  // --- observation ---
  int openContexts() const {
    // Each observer reads or copies under the lock, so a test may observe while another thread
    // drives the fake.
    std::lock_guard l(m_);
    return static_cast<int>(contexts_.size());
  }
  int openCards() const {
    std::lock_guard l(m_);
    return static_cast<int>(cards_.size());
  }
  int connects() const {
    std::lock_guard l(m_);
    return connects_;
  }
  std::vector<Bytes> commands() const {
    std::lock_guard l(m_);
    return commands_;
  }
  std::vector<std::uint32_t> shareModes() const {
    std::lock_guard l(m_);
    return shareModes_;
  }
  std::vector<std::uint32_t> dispositions() const {
    std::lock_guard l(m_);
    return dispositions_;
  }
  std::vector<std::uint32_t> statusTimeouts() const {
    std::lock_guard l(m_);
    return statusTimeouts_;
  }
  // Clears commands, connects, share modes and dispositions, but leaves statusTimeouts as it is.
  void ClearLog() {
    std::lock_guard l(m_);
    commands_.clear();
    connects_ = 0;
    shareModes_.clear();
    dispositions_.clear();
  }

  // --- PcscApi ---
  platform::PcscResult EstablishContext(std::uint32_t, platform::PcscContextHandle* context) override {
    std::lock_guard l(m_);
    if (establishFails_) return pcsc::kNoService;
    *context = ++lastHandle_;
    // The handle comes from lastHandle_, which card handles share. The first handle is therefore
    // 1, and no context handle ever equals a card handle.
    contexts_.push_back(*context);
    return pcsc::kSuccess;
  }
  platform::PcscResult ReleaseContext(platform::PcscContextHandle context) override {
    std::lock_guard l(m_);
    const auto it = std::find(contexts_.begin(), contexts_.end(), context);
    // Releasing an unknown or already released context fails, so a double release is visible to
    // tests.
    if (it == contexts_.end()) return pcsc::kInvalidHandle;
    contexts_.erase(it);
    return pcsc::kSuccess;
  }
  platform::PcscResult ListReaders(platform::PcscContextHandle context, std::vector<std::u16string>* readers) override {
    std::lock_guard l(m_);
    if (!ValidLocked(context)) return pcsc::kInvalidHandle;
    readers->clear();
    for (const auto& r : readers_) readers->push_back(r.name);
    // The output list is cleared first, so on kNoReadersAvailable the caller gets an empty list.
    return readers->empty() ? pcsc::kNoReadersAvailable : pcsc::kSuccess;
  }
  platform::PcscResult GetStatusChange(platform::PcscContextHandle context, std::uint32_t timeoutMs,
                                       std::span<platform::PcscReaderState> states) override {
    std::lock_guard l(m_);
    if (!ValidLocked(context)) return pcsc::kInvalidHandle;
    // Every call's timeout is logged, even when the call then fails. The fake never waits,
    // whatever the timeout.
    statusTimeouts_.push_back(timeoutMs);
    for (auto& s : states) {
      const Reader* r = FindLocked(s.reader);
      // The first unknown or failing reader ends the call, and states before it are already filled
      // in.
      if (r == nullptr) return pcsc::kUnknownReader;
      if (r->statusFails) return pcsc::kReaderUnavailable;
      // As pcsc-lite: the upper 16 bits count the card events of the reader.
      s.eventState = pcsc::kStateChanged | (r->card ? pcsc::kStatePresent : pcsc::kStateEmpty) | (r->events << 16);
      // eventState always carries kStateChanged. For example, a reader with three card events and
      // a card gives kStateChanged | kStatePresent | 0x30000. An empty reader reports an empty
      // ATR.
      s.atr = r->card ? r->card->Atr() : Bytes{};
    }
    return pcsc::kSuccess;
  }
  platform::PcscResult Connect(platform::PcscContextHandle context, const std::u16string& reader,
                               std::uint32_t shareMode, std::uint32_t preferred, platform::PcscCardHandle* card,
                               std::uint32_t* active) override {
    std::lock_guard l(m_);
    if (!ValidLocked(context)) return pcsc::kInvalidHandle;
    // connects_ and the share mode are recorded before any check, so failed connects also appear
    // in connects() and shareModes().
    ++connects_;
    shareModes_.push_back(shareMode);
    const Reader* r = FindLocked(reader);
    if (r == nullptr) return pcsc::kUnknownReader;
    if (!r->card) return pcsc::kNoSmartcard;
    if (connectFails_) return pcsc::kSharingViolation;
    // A reader whose protocol is kProtocolRaw connects whatever is preferred, and reports Raw as
    // the active protocol. Any other protocol needs its bit in preferred.
    if ((preferred & r->protocol) == 0 && r->protocol != pcsc::kProtocolRaw) return pcsc::kProtoMismatch;
    *card = ++lastHandle_;
    *active = r->protocol;
    // The connection gets its own card pointer and a command count of 0. The card is reset on
    // every successful connect.
    cards_[*card] = Connection{r->card, 0};
    r->card->Reset();
    return pcsc::kSuccess;
  }
  platform::PcscResult Transmit(platform::PcscCardHandle card, std::uint32_t, std::span<const std::uint8_t> command,
                                std::span<std::uint8_t> receive, std::size_t* receivedLength) override {
    std::lock_guard l(m_);
    const auto it = cards_.find(card);
    if (it == cards_.end()) return pcsc::kInvalidHandle;
    commands_.emplace_back(command.begin(), command.end());
    // The command is logged before the failure check, so a failed command still shows in
    // commands(). sent counts every command, the failed ones too.
    if (it->second.sent++ == failTransmitAt_) return pcsc::kCommError;
    const Bytes answer = it->second.card->Answer(command);
    // An answer larger than the caller's buffer fails the call instead of being cut short.
    if (answer.size() > receive.size()) return pcsc::kInsufficientBuffer;
    std::copy(answer.begin(), answer.end(), receive.begin());
    *receivedLength = answer.size();
    return pcsc::kSuccess;
  }
  platform::PcscResult Disconnect(platform::PcscCardHandle card, std::uint32_t disposition) override {
    std::lock_guard l(m_);
    // The disposition is logged even for an unknown handle. With disconnectFails_ the connection
    // is still removed, so openCards drops while the call reports kCommError.
    dispositions_.push_back(disposition);
    if (cards_.erase(card) == 0) return pcsc::kInvalidHandle;
    return disconnectFails_ ? pcsc::kCommError : pcsc::kSuccess;
  }

 private:
  struct Connection {
    std::shared_ptr<vtoken::VirtualCard> card;
    int sent = 0;
  };
  // Callers must hold m_. Returns the first reader with the name, or null.
  Reader* FindLocked(const std::u16string& name) {
    for (auto& r : readers_) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }
  bool ValidLocked(platform::PcscContextHandle c) const {
    return std::find(contexts_.begin(), contexts_.end(), c) != contexts_.end();
  }

  // mutable so that the const observers can lock it.
  mutable std::mutex m_;
  std::vector<Reader> readers_;
  std::vector<platform::PcscContextHandle> contexts_;
  std::map<platform::PcscCardHandle, Connection> cards_;
  std::uint64_t lastHandle_ = 0;
  int failTransmitAt_ = -1;
  bool establishFails_ = false;
  bool disconnectFails_ = false;
  bool connectFails_ = false;
  int connects_ = 0;
  std::vector<Bytes> commands_;
  std::vector<std::uint32_t> shareModes_;
  std::vector<std::uint32_t> dispositions_;
  std::vector<std::uint32_t> statusTimeouts_;
};

// The shared_ptr takes ownership of the card MakeCard returns. options defaults to an empty
// CardOptions.
inline std::shared_ptr<vtoken::VirtualCard> Card(const std::string& family, vtoken::CardOptions options = {}) {
  return std::shared_ptr<vtoken::VirtualCard>(vtoken::MakeCard(family, options));
}

// The reader's entry as the reader list makes it, after the card is put into the reader.
inline carriers::SCardItem InsertedItem(FakePcsc& pcsc, const std::u16string& reader,
                                        const std::shared_ptr<vtoken::VirtualCard>& card) {
  // Inserts the card first, which counts one card event. It then builds the SCardItem the
  // identification code takes, copying the card's ATR into the front of the fixed array.
  pcsc.Insert(reader, card);
  carriers::SCardItem item;
  item.reader = reader;
  item.cardPresent = true;
  const auto atr = card->Atr();
  item.atrLength = static_cast<std::uint32_t>(atr.size());
  std::copy(atr.begin(), atr.end(), item.atr.begin());
  return item;
}

// A card family's name as a test name ("rutoken-ecp" -> "rutoken_ecp").
inline std::string FamilyTestName(std::string family) {
  // gtest parameter names may hold only letters, digits and underscores, so the hyphens are
  // replaced.
  std::replace(family.begin(), family.end(), '-', '_');
  return family;
}

}  // namespace orvane::test
