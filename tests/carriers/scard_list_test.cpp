// The reader list: rebuild, every poll case, lookup and refresh, on the fake PC/SC stack.
#include "carriers/scard_list.h"

#include <gtest/gtest.h>

#include "fake_pcsc.h"
#include "text/text.h"

namespace orvane::carriers {
namespace {

using test::FakePcsc;
namespace pcsc = platform::pcsc;

const std::u16string kR0 = u"Reader 0";
const std::u16string kR1 = u"Reader 1";
const std::u16string kR2 = u"Reader 2";

// Builds a virtual Rutoken ECP with the given serial; the tests expect its display to be "RUTOKEN
// ECP" and the serial padded to ten digits, so serial 5 shows as "RUTOKEN ECP 0000000005".
std::shared_ptr<vtoken::VirtualCard> Rutoken(std::uint32_t serial) {
  vtoken::CardOptions o;
  o.serial = serial;
  return test::Card("rutoken-ecp", o);
}

class ReaderList : public ::testing::Test {
 protected:
  // The list is built from Services(), which takes the addresses of fake and noModules; both are
  // declared before list, so they already exist when its constructor runs.
  ReaderList() : list(Services()) {}
  CarrierServices Services() {
    CarrierServices s;
    s.pcsc = &fake;
    s.pkcs11 = &noModules;
    return s;
  }
  // The scoped context is open for one Rebuild and released on return, which TearDown then checks
  // through openContexts().
  void RebuildNow() {
    platform::ScopedPcscContext context(fake, pcsc::kScopeUser);
    ASSERT_TRUE(context);
    list.Rebuild(context.get());
  }
  std::string Display(const std::u16string& reader) {
    const auto item = list.Find(reader);
    if (!item || !item->carrier) return "<none>";
    return text::ToUtf8(item->carrier->display);
  }
  // The readers plugged in in this order, each with its card (nullptr: none), then the list
  // built.
  void Readers(const std::vector<std::pair<std::u16string, std::shared_ptr<vtoken::VirtualCard>>>& readers) {
    // Readers are added in the vector's order, and the list is expected to keep that order.
    for (const auto& [name, card] : readers) {
      fake.AddReader(name);
      if (card) fake.Insert(name, card);
    }
    RebuildNow();
  }
  // Every context opened by the list or by RebuildNow must be released by the end of each test,
  // whatever path Poll or Rebuild took.
  void TearDown() override { EXPECT_EQ(fake.openContexts(), 0) << "every context is released"; }

  FakePcsc fake;
  platform::Pkcs11ModuleLoader noModules{"/nonexistent-orvane-module-dir"};
  SCardList list;
};

// Rebuild with context 0 and a rebuild that finds no readers both leave Items() empty and Count()
// at 0; Find with a null name returns nullptr.
TEST_F(ReaderList, ItemsAbsentUntilFirstRebuildWithReaders) {
  EXPECT_FALSE(list.Items());
  list.Rebuild(0);
  EXPECT_FALSE(list.Items());
  EXPECT_EQ(list.Count(), 0u);
  RebuildNow();  // no readers: no list returned
  EXPECT_FALSE(list.Items());
  EXPECT_EQ(list.Find(kR0), nullptr);
  EXPECT_EQ(list.Find(nullptr), nullptr);
}

TEST_F(ReaderList, RebuildKeepsReaderOrderAndIdentifiesCards) {
  Readers({{kR0, nullptr}, {kR1, Rutoken(1)}, {kR2, test::Card("unknown")}});
  ASSERT_TRUE(list.Items());
  ASSERT_EQ(list.Items()->size(), 3u);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ((*list.Items())[0]->reader, kR0);
  EXPECT_EQ((*list.Items())[2]->reader, kR2);
  EXPECT_FALSE((*list.Items())[0]->cardPresent);
  EXPECT_EQ((*list.Items())[0]->atrLength, 0u);
  EXPECT_EQ(Display(kR1), "RUTOKEN ECP 0000000001");
  const auto unknown = list.Find(kR2);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->cardPresent);
  EXPECT_EQ(unknown->atrLength, 13u);
  EXPECT_FALSE(unknown->carrier) << "an unrecognised card stays in the list without a carrier";
  // Every status query of a rebuild uses timeout 0, so building the list never waits for a reader
  // event.
  for (auto t : fake.statusTimeouts()) EXPECT_EQ(t, 0u);
}

// When the reader list cannot be fetched, the old items stay but Count() drops to 0, so Count and
// Items()->size() can differ.
TEST_F(ReaderList, RebuildWithoutReaderListKeepsItemsAndZeroesCount) {
  Readers({{kR0, nullptr}});
  fake.RemoveReader(kR0);
  RebuildNow();
  ASSERT_TRUE(list.Items());
  EXPECT_EQ(list.Items()->size(), 1u);
  EXPECT_EQ(list.Count(), 0u);
}

// A reader whose status query fails is left out rather than listed without a card.
TEST_F(ReaderList, RebuildSkipsReaderWhoseQueryFails) {
  fake.AddReader(kR0);
  fake.AddReader(kR1);
  fake.SetStatusFails(kR0, true);
  RebuildNow();
  ASSERT_EQ(list.Items()->size(), 1u);
  EXPECT_EQ((*list.Items())[0]->reader, kR1);
}

TEST_F(ReaderList, FindIsExactAndCaseSensitive) {
  Readers({{kR0, nullptr}});
  EXPECT_TRUE(list.Find(kR0));
  EXPECT_FALSE(list.Find(u"reader 0"));
  EXPECT_FALSE(list.Find(u"Reader 0 "));
}

TEST_F(ReaderList, NoChangeReportsNothing) {
  Readers({{kR0, Rutoken(5)}, {kR1, nullptr}});
  fake.ClearLog();
  // A poll with nothing changed returns no change, and cards already identified are not connected
  // to again.
  EXPECT_FALSE(list.Poll());
  EXPECT_FALSE(list.Poll());
  EXPECT_EQ(fake.connects(), 0) << "nothing is identified again";
}

TEST_F(ReaderList, InsertIntoKnownReaderIdentifiesOnlyThatReader) {
  Readers({{kR0, Rutoken(5)}, {kR1, nullptr}});
  const auto before = list.Find(kR0);
  fake.ClearLog();
  fake.Insert(kR1, Rutoken(6));
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->changed);
  EXPECT_EQ(change->reader, kR1);
  EXPECT_EQ(fake.connects(), 1) << "only the changed reader is read";
  EXPECT_EQ(Display(kR1), "RUTOKEN ECP 0000000006");
  // Find returns the same item as before, so an insert into a known reader updates that item in
  // place.
  EXPECT_EQ(list.Find(kR0), before) << "no rebuild: the other items stay";
  EXPECT_FALSE(list.Poll());
}

TEST_F(ReaderList, ACardSwappedBetweenTwoPollsIsReadAgain) {
  Readers({{kR0, Rutoken(5)}});
  // Out and another card of the same model in within one period: present before and after,
  // same ATR; the reader's event counter tells.
  fake.Eject(kR0);
  fake.Insert(kR0, Rutoken(6));
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->reader, kR0);
  EXPECT_EQ(Display(kR0), "RUTOKEN ECP 0000000006");
  EXPECT_FALSE(list.Poll());
}

// On removal the change names no reader; the item stays, with no card, no ATR length and no
// carrier.
TEST_F(ReaderList, RemovalReportsChangeWithoutReader) {
  Readers({{kR0, Rutoken(5)}});
  fake.Eject(kR0);
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->reader);
  const auto item = list.Find(kR0);
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->cardPresent);
  EXPECT_EQ(item->atrLength, 0u);
  EXPECT_FALSE(item->carrier);
}

// A new reader with a card forces a full rebuild, so kR0 gets a new item whose card is identified
// again.
TEST_F(ReaderList, NewReaderWithCardRebuildsAndNamesIt) {
  Readers({{kR0, Rutoken(5)}});
  const auto old = list.Find(kR0);
  fake.AddReader(kR1);
  fake.Insert(kR1, test::Card("etoken-java"));
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->reader, kR1);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_NE(list.Find(kR0), old) << "a full rebuild creates every item anew";
  EXPECT_EQ(Display(kR0), "RUTOKEN ECP 0000000005");
  EXPECT_NE(Display(kR1), "<none>");
}

// A new empty reader is not a change: Poll reports nothing and the list keeps one item until the
// next Rebuild.
TEST_F(ReaderList, NewReaderWithoutCardIsNotAddedUntilRebuild) {
  Readers({{kR0, nullptr}});
  fake.AddReader(kR1);
  EXPECT_FALSE(list.Poll());
  EXPECT_FALSE(list.Find(kR1));
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(ReaderList, ReaderGoneRebuildsAndReportsNoReader) {
  Readers({{kR0, Rutoken(5)}, {kR1, Rutoken(6)}});
  fake.RemoveReader(kR1);
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->reader);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_FALSE(list.Find(kR1));
  EXPECT_EQ(Display(kR0), "RUTOKEN ECP 0000000005");
}

// A failing query of a known reader leads to a rebuild that skips that reader, so Count goes from
// 2 to 1.
TEST_F(ReaderList, FailingQueryOfKnownReaderTriggersRebuild) {
  Readers({{kR0, nullptr}, {kR1, nullptr}});
  fake.SetStatusFails(kR1, true);
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->reader);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(ReaderList, LastReaderUnpluggedReportsNothing) {
  Readers({{kR0, Rutoken(5)}});
  fake.RemoveReader(kR0);
  EXPECT_FALSE(list.Poll());
  EXPECT_TRUE(list.Find(kR0)) << "the items stay as they were";
}

// Without a context the insert is not lost: the next poll with a working context still reports it.
TEST_F(ReaderList, NoContextReportsNothing) {
  Readers({{kR0, nullptr}});
  fake.Insert(kR0, Rutoken(5));
  fake.SetEstablishFails(true);
  EXPECT_FALSE(list.Poll());
  fake.SetEstablishFails(false);
  EXPECT_TRUE(list.Poll());
}

// Two inserts are reported one per Poll, in reader order, and a third poll finds nothing.
TEST_F(ReaderList, OneChangePerCycle) {
  Readers({{kR0, nullptr}, {kR1, nullptr}});
  fake.Insert(kR0, Rutoken(1));
  fake.Insert(kR1, Rutoken(2));
  auto first = list.Poll();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reader, kR0);
  auto second = list.Poll();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->reader, kR1);
  EXPECT_FALSE(list.Poll());
}

// A card put into a known reader: the change names the reader; a card the list cannot read
// carries its driver offer with the change (none is left for the caller to take), an unknown
// one none.
struct InsertedCase {
  const char* family;
  bool identified;
  // The offers expected on the change itself; TakeDriverOffers must then be empty, since Poll
  // hands them out with the change.
  std::vector<CarrierType> driverOffers;
};

void PrintTo(const InsertedCase& c, std::ostream* os) {
  *os << c.family << (c.identified ? ", identified" : ", not identified") << ", " << c.driverOffers.size()
      << " driver offer(s)";
}

class InsertedCard : public ReaderList, public ::testing::WithParamInterface<InsertedCase> {};

TEST_P(InsertedCard, IsReportedWithItsDriverOffer) {
  Readers({{kR0, nullptr}});
  fake.Insert(kR0, test::Card(GetParam().family));
  const auto change = list.Poll();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->reader, kR0);
  EXPECT_EQ(list.Find(kR0)->carrier.has_value(), GetParam().identified);
  EXPECT_EQ(change->driverOffers, GetParam().driverOffers);
  EXPECT_TRUE(list.TakeDriverOffers().empty());
}

// Only "rutoken-ecp" is identified; "jacarta-pro" and "etoken-32k" stay unidentified and each
// offers its own type, "unknown" offers nothing.
INSTANTIATE_TEST_SUITE_P(ReaderList, InsertedCard,
                         ::testing::Values(InsertedCase{"unknown", false, {}},
                                           InsertedCase{"jacarta-pro", false, {CarrierType::JaCartaPro}},
                                           InsertedCase{"etoken-32k", false, {CarrierType::EToken32k}},
                                           InsertedCase{"rutoken-ecp", true, {}}),
                         [](const auto& info) { return test::FamilyTestName(info.param.family); });

// Offers found by a rebuild stay with the list until TakeDriverOffers, which hands them out once
// and returns an empty vector after.
TEST_F(ReaderList, RebuildOffersAreTakenByTheCaller) {
  Readers({{kR0, test::Card("etoken-32k")}});
  EXPECT_EQ(list.TakeDriverOffers(), std::vector<CarrierType>{CarrierType::EToken32k});
  EXPECT_TRUE(list.TakeDriverOffers().empty());
}

// The ATR holds bytes 1 to 40, so after the cut to 36 bytes the last one kept, atr[35], is 36.
TEST_F(ReaderList, AtrLongerThan36BytesIsCut) {
  std::vector<std::uint8_t> atr(40);
  for (std::size_t i = 0; i < atr.size(); ++i) atr[i] = static_cast<std::uint8_t>(i + 1);
  auto card = std::make_shared<test::ScriptedCard>(atr);
  fake.AddReader(kR0);
  fake.Insert(kR0, card);
  RebuildNow();
  const auto item = list.Find(kR0);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->atrLength, 36u);
  EXPECT_EQ(item->atr[35], 36);
  EXPECT_FALSE(item->carrier);
}

// The item held from before the poll is updated in place: its length becomes 0 while the old ATR
// bytes remain, so readers of an item must go by atrLength.
TEST_F(ReaderList, RemovalKeepsOldAtrBytesButZeroLength) {
  Readers({{kR0, Rutoken(1)}});
  const auto item = list.Find(kR0);
  const std::uint8_t first = item->atr[0];
  fake.Eject(kR0);
  ASSERT_TRUE(list.Poll());
  EXPECT_EQ(item->atrLength, 0u);
  EXPECT_EQ(item->atr[0], first);
}

// Replace changes the card without a presence change, so Poll still shows 1000 and only
// RefreshReader reads 500.
TEST_F(ReaderList, RefreshReaderReadsTheCarrierAgain) {
  fake.AddReader(kR0);
  vtoken::CardOptions o;
  o.freeMemory = 1000;
  auto card = test::Card("rutoken-ecp", o);
  fake.Insert(kR0, card);
  RebuildNow();
  EXPECT_EQ(list.Find(kR0)->carrier->freeMemory, 1000);
  o.freeMemory = 500;  // a key was written: the card now reports less free memory
  fake.Replace(kR0, test::Card("rutoken-ecp", o));
  EXPECT_FALSE(list.Poll()) << "presence did not change";
  EXPECT_EQ(list.Find(kR0)->carrier->freeMemory, 1000);
  list.RefreshReader(kR0);
  EXPECT_EQ(list.Find(kR0)->carrier->freeMemory, 500);
}

// An unlisted reader, a failing status query and a failing context each leave the existing carrier
// as it was.
TEST_F(ReaderList, RefreshReaderOfUnknownOrFailingReaderDoesNothing) {
  Readers({{kR0, Rutoken(1)}});
  list.RefreshReader(u"Reader 9");
  fake.SetStatusFails(kR0, true);
  list.RefreshReader(kR0);
  EXPECT_TRUE(list.Find(kR0)->carrier);
  fake.SetStatusFails(kR0, false);
  fake.SetEstablishFails(true);
  fake.Eject(kR0);
  list.RefreshReader(kR0);
  EXPECT_TRUE(list.Find(kR0)->carrier);
}

// An item returned by Find stays usable with its carrier after a rebuild drops that reader.
TEST_F(ReaderList, HeldItemOutlivesRebuild) {
  Readers({{kR0, Rutoken(3)}});
  const auto held = list.Find(kR0);
  fake.RemoveReader(kR0);
  fake.AddReader(kR1);
  RebuildNow();
  ASSERT_TRUE(held->carrier);
  EXPECT_EQ(text::ToUtf8(held->carrier->display), "RUTOKEN ECP 0000000003");
}

}  // namespace
}  // namespace orvane::carriers
