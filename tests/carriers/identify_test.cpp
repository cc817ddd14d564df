// Carrier records, ATR matching, type names and the direct APDU readers of every family.
#include "carriers/identify.h"

#include <gtest/gtest.h>

#include <fstream>

#include "carriers/card_readers.h"
#include "carriers/messages.h"
#include "config/deployment_config.h"
#include "fake_pcsc.h"
#include "support/scripted_ui.h"
#include "text/text.h"

namespace orvane::carriers {
namespace {

using test::Bytes;
using test::FakePcsc;
using test::ScriptedCard;
namespace pcsc = platform::pcsc;

// A carrier type by the number records and the tool give it.
constexpr CarrierType Type(std::int32_t number) {
  // Casts any number, even one with no row such as -1, 0 or 42, so tests can reach values outside
  // the enum's named types.
  return static_cast<CarrierType>(number);
}

// The first ATR of a family's row.
const char* FirstAtr(CarrierType type) {
  // Dereferences FamilyOf without a check, so only types that have a row may be passed.
  return FamilyOf(type)->atrs[0].atr;
}

std::string U8(const std::optional<std::u16string>& s) {
  return s ? text::ToUtf8(*s) : std::string("<none>");
}

// --- tokenInfo and helpers ---

TEST(TokenInfo, NewRecordHasNothingAndTypeMinusOne) {
  tokenInfo t;
  // A fresh record has every optional text unset, both memory figures at 0 and type Unknown.
  EXPECT_FALSE(t.reader || t.label || t.model || t.serial || t.serialRaw);
  EXPECT_EQ(t.totalMemory, 0);
  EXPECT_EQ(t.freeMemory, 0);
  EXPECT_EQ(t.type, CarrierType::Unknown);
}

// The device-list text of a record: its model, serial and reader, and the text.
struct DisplayCase {
  const char* name;
  std::optional<std::u16string> model, serial, reader;
  std::string display;
};

// gtest calls PrintTo to show a parameter in failure output. This one prints the three inputs and
// the expected text.
void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << U8(c.model) << " / " << U8(c.serial) << " / " << U8(c.reader) << " -> \"" << c.display << '"';
}

class TokenInfoDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(TokenInfoDisplay, IsBuiltFromModelSerialAndReader) {
  tokenInfo t;
  t.model = GetParam().model;
  t.serial = GetParam().serial;
  t.reader = GetParam().reader;
  // BuildDisplay must be called after the fields are set, since the display is derived from model,
  // serial and reader at that moment.
  t.BuildDisplay();
  EXPECT_EQ(text::ToUtf8(t.display), GetParam().display);
}

// Only Latin letters are upper-cased: the Cyrillic word stays as it is while ecp and x1 become ECP
// and X1. Without a serial the display is the reader name. Without a model only the separating
// blank remains before the serial, giving " 12".
INSTANTIATE_TEST_SUITE_P(
    TokenInfo, TokenInfoDisplay,
    ::testing::Values(DisplayCase{"ModelAndSerialInUpperCase", u"eToken PRO 72k", u"00abcdef", u"Reader 0",
                                  "ETOKEN PRO 72K 00ABCDEF"},
                      DisplayCase{"OnlyLatinLettersRaised", u"Рутокен ecp", u"x1", std::nullopt, "Рутокен ECP X1"},
                      DisplayCase{"WithoutSerialTheReader", u"JaCarta LT", std::nullopt, u"Virtual PCD 00 01",
                                  "Virtual PCD 00 01"},
                      DisplayCase{"WithoutModelABlankFirst", std::nullopt, u"12", u"Virtual PCD 00 01", " 12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenInfo, CopyIsDeep) {
  tokenInfo t;
  t.label = u"a";
  t.serial = u"1";
  t.freeMemory = 5;
  t.type = Type(4);
  // After the copy, the original's label is lengthened and its serial reset. The copy keeping "a"
  // and "1" shows that the optionals are held by value.
  tokenInfo copy = t;
  t.label->append(u"bc");
  t.serial.reset();
  EXPECT_EQ(U8(copy.label), "a");
  EXPECT_EQ(U8(copy.serial), "1");
  EXPECT_EQ(copy.freeMemory, 5);
  EXPECT_EQ(copy.type, Type(4));
}

// --- ATR table ---

TEST(MatchAtr, EveryRowMatchesItselfInOrder) {
  // Counts the rows up to each family's first null ATR. The total of 12 pins the table's size, so
  // adding or removing an ATR means changing this number.
  int rows = 0;
  for (const CarrierFamily& family : CarrierFamilies()) {
    for (const CarrierAtr& known : family.atrs) {
      if (known.atr == nullptr) break;
      ++rows;
      const auto bytes = AtrBytes(known.atr);
      // Each row's own bytes must give back that very row, by type and by name, so no earlier row
      // may match a later row's ATR.
      const auto found = MatchAtr(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      ASSERT_TRUE(found) << known.name;
      EXPECT_EQ(found->type, family.type);
      EXPECT_STREQ(found->name, known.name);
    }
  }
  EXPECT_EQ(rows, 12);
}

TEST(MatchAtr, ETokenRevBIsTypeOne) {
  const Bytes atr = {0x3b, 0xd5, 0x18, 0x00, 0x81, 0x31, 0x3a, 0x7d, 0x80, 0x73, 0xc8, 0x21, 0x10, 0x30};
  // A literal ATR, written apart from the table text, must still match its row by type and name.
  const auto row = MatchAtr(atr.data(), static_cast<std::uint32_t>(atr.size()));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, Type(1));
  EXPECT_STREQ(row->name, "eToken PRO Java 72k rev.B");
}

TEST(MatchAtr, BothRutokenEcp2mAtrsAreTypeFour) {
  const Bytes longAtr = {0x3B, 0x1A, 0x96, 0x72, 0x75, 0x74, 0x6F, 0x6B, 0x65, 0x6E, 0x6D, 0x73, 0x63};
  // The short ATR is the first 11 bytes of the long one, and both are in the table.
  const Bytes shortAtr(longAtr.begin(), longAtr.begin() + 11);
  ASSERT_TRUE(MatchAtr(longAtr.data(), 13));
  ASSERT_TRUE(MatchAtr(shortAtr.data(), 11));
  EXPECT_EQ(MatchAtr(longAtr.data(), 13)->type, Type(4));
  EXPECT_EQ(MatchAtr(shortAtr.data(), 11)->type, Type(4));
  // The first 11 bytes of the long ATR with length 11 are the short one; length 12 is nothing.
  EXPECT_FALSE(MatchAtr(longAtr.data(), 12));
}

TEST(MatchAtr, LengthAndBytesMustBothAgree) {
  auto atr = AtrBytes(FirstAtr(CarrierType::RutokenEcp));
  EXPECT_TRUE(MatchAtr(atr.data(), static_cast<std::uint32_t>(atr.size())));
  // Flipping the lowest bit of the last byte breaks the match, so every byte is compared and not
  // just a prefix.
  atr.back() ^= 1;
  EXPECT_FALSE(MatchAtr(atr.data(), static_cast<std::uint32_t>(atr.size())));
  // A null pointer matches nothing, whatever length is given.
  EXPECT_FALSE(MatchAtr(nullptr, 0));
  EXPECT_FALSE(MatchAtr(nullptr, 5));
}

TEST(MatchAtr, AtrTextReadsEitherCaseAndKeepsLowByte) {
  // Hex is read in either case, and a field with more than two digits keeps its last byte, so 1a0
  // gives A0.
  EXPECT_EQ(AtrBytes("3b,FF,1a0"), (Bytes{0x3B, 0xFF, 0xA0}));
  EXPECT_EQ(AtrBytes("3B,6F,00"), (Bytes{0x3B, 0x6F, 0x00}));
}

// --- type names ---

// A type's name ignoring case, and the name of a type; types without a name of their own are
// "SCARD_TYPE_USER", which is no type.
struct TypeName {
  // Either side may be unset: an unset name means no name was given, and an unset type means no
  // type is found.
  std::optional<std::u16string> name;
  std::optional<CarrierType> type;
};

void PrintTo(const TypeName& c, std::ostream* os) {
  *os << U8(c.name) << " ~ " << (c.type ? std::to_string(CarrierTypeNumber(*c.type)) : std::string("<none>"));
}

class CarrierTypeOfName : public ::testing::TestWithParam<TypeName> {};

// Case is ignored, and SCARD_TYPE_USER maps to no type. A shortened name such as
// SCARD_TYPE_RUTOKEN_EC matches nothing, so the whole name must agree.
TEST_P(CarrierTypeOfName, IgnoresCase) {
  EXPECT_EQ(CarrierTypeFromName(GetParam().name), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(CarrierTypeNames, CarrierTypeOfName,
                         ::testing::Values(TypeName{u"SCARD_TYPE_RUTOKEN_ECP", Type(4)},
                                           TypeName{u"scard_type_etoken_java", Type(1)},
                                           TypeName{u"SCARD_TYPE_JACARTA_PRO", Type(7)},
                                           TypeName{u"SCARD_TYPE_USER", std::nullopt},
                                           TypeName{std::nullopt, std::nullopt}, TypeName{u"", std::nullopt},
                                           TypeName{u"SCARD_TYPE_RUTOKEN_EC", std::nullopt}));

class CarrierNameOfType : public ::testing::TestWithParam<TypeName> {};

TEST_P(CarrierNameOfType, UserWithoutAName) {
  // Types 2, 8 and 9, which lack a name of their own, and values with no row (-1, 0, 42) all give
  // SCARD_TYPE_USER.
  EXPECT_EQ(text::ToUtf8(CarrierTypeName(*GetParam().type)), text::ToUtf8(*GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    CarrierTypeNames, CarrierNameOfType,
    ::testing::Values(TypeName{u"SCARD_TYPE_RUTOKEN_LITE", Type(5)}, TypeName{u"SCARD_TYPE_JACARTA_LT", Type(6)},
                      TypeName{u"SCARD_TYPE_USER", Type(2)}, TypeName{u"SCARD_TYPE_USER", Type(8)},
                      TypeName{u"SCARD_TYPE_USER", Type(9)}, TypeName{u"SCARD_TYPE_USER", Type(-1)},
                      TypeName{u"SCARD_TYPE_USER", Type(0)}, TypeName{u"SCARD_TYPE_USER", Type(42)}));

// --- direct readers ---

class DirectReader : public ::testing::Test {
 protected:
  // Each test gets one empty reader and an open context. The ASSERT stops the test if the context
  // cannot be made.
  void SetUp() override {
    fake.AddReader(reader);
    ASSERT_EQ(fake.EstablishContext(pcsc::kScopeUser, &context), pcsc::kSuccess);
  }
  void TearDown() override {
    fake.ReleaseContext(context);
    // Every direct reader must disconnect whatever the outcome, so no test may end with a card
    // connection open.
    EXPECT_EQ(fake.openCards(), 0) << "every card connection is closed";
  }
  std::shared_ptr<ScriptedCard> Scripted(const char* atrText) {
    // A scripted card answers only the commands its test puts into answers. Any other command gets
    // the fallback status of ScriptedCard.
    auto card = std::make_shared<ScriptedCard>(AtrBytes(atrText));
    fake.Insert(reader, card);
    return card;
  }

  FakePcsc fake;
  std::u16string reader = u"Reader 0";
  platform::PcscContextHandle context = 0;
};

// Exact command bytes that the scripted tests use as answer keys. kFree and kSerial are sent both
// by ReadRutokenEcp and by ReadRutokenS.
const Bytes kEcpSelect = {0x00, 0xA4, 0x08, 0x00, 0x06, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00};
const Bytes kEcpRead = {0x00, 0xB0, 0x00, 0x00, 0x00};
const Bytes kFree = {0x00, 0xCA, 0x01, 0x8A, 0x04};
const Bytes kSerial = {0x00, 0xCA, 0x01, 0x81, 0x08};

TEST_F(DirectReader, ETokenSerialAndDisplay) {
  vtoken::CardOptions o;
  // Serial 0x00ABCDEF comes back as eight lower-case hex digits, 00abcdef. The display upper-cases
  // it together with the model.
  o.serial = 0x00ABCDEF;
  // The blanks on both sides of the label are trimmed.
  o.label = "  Signing key ";
  o.freeMemory = 40000;
  fake.Insert(reader, test::Card("etoken-java", o));
  const auto t = ReadETokenJava(fake, context, reader);
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->serial), "00abcdef");
  EXPECT_EQ(text::ToUtf8(t->display), "ETOKEN PRO 72K 00ABCDEF");
  EXPECT_EQ(U8(t->label), "Signing key");
  EXPECT_EQ(U8(t->model), "eToken PRO 72k");
  EXPECT_EQ(t->totalMemory, 73728);
  EXPECT_EQ(t->freeMemory, 40000);
  EXPECT_EQ(U8(t->reader), "Reader 0");
  // The read takes six commands over one shared connection, and the card is left as it is on
  // disconnect.
  EXPECT_EQ(fake.commands().size(), 6u);
  EXPECT_EQ(fake.shareModes(), std::vector<std::uint32_t>{pcsc::kShareShared});
  EXPECT_EQ(fake.dispositions(), std::vector<std::uint32_t>{pcsc::kLeaveCard});
}

TEST_F(DirectReader, AllBitsSetIsMemoryNotReported) {
  vtoken::CardOptions o;
  // A free-memory answer with all 32 bits set is reported as -1, both by ReadETokenJava and by
  // ReadRutokenEcp.
  o.freeMemory = 0xFFFFFFFF;
  fake.Insert(reader, test::Card("etoken-java", o));
  const auto etoken = ReadETokenJava(fake, context, reader);
  ASSERT_TRUE(etoken);
  EXPECT_EQ(etoken->freeMemory, -1);
  fake.Insert(reader, test::Card("rutoken-ecp", o));
  const auto rutoken = ReadRutokenEcp(fake, context, reader, Type(4));
  ASSERT_TRUE(rutoken);
  EXPECT_EQ(rutoken->freeMemory, -1);
}

TEST_F(DirectReader, ETokenShortSerialAnswerGivesNoSerial) {
  auto card = Scripted(FirstAtr(CarrierType::ETokenJava));
  // Only the commands the reader sends before its queries are answered with success status. The
  // serial answer carries too few data bytes.
  for (const Bytes& c : {Bytes{0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x03, 0x12, 0x02, 0x02, 0x00},
                         Bytes{0x00, 0xA4, 0x08, 0x0C, 0x06, 0x66, 0x66, 0x50, 0x00, 0x00, 0x02, 0x00}}) {
    card->answers[c] = {0x90, 0x00};
  }
  card->answers[{0x80, 0x18, 0x00, 0x00, 0x04, 0x0E, 0x02, 0x00, 0x00, 0x00}] = {0x90, 0x00};
  // This answer holds three data bytes, too few for a serial. serial therefore stays unset, and
  // the display falls back to the reader name.
  card->answers[{0x00, 0xCA, 0x01, 0x07, 0x00}] = {0x01, 0x07, 0x00, 0x90, 0x00};
  const auto t = ReadETokenJava(fake, context, reader);
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->label), "");
  EXPECT_FALSE(t->serial);
  EXPECT_EQ(t->freeMemory, -1) << "a figure the card did not send is not reported";
  EXPECT_EQ(text::ToUtf8(t->display), "Reader 0");
}

TEST_F(DirectReader, RutokenEcpEightByteSerialUsesBytesFourToSeven) {
  vtoken::CardOptions o;
  o.serial = 1234567;
  // With an 8-byte answer the serial is bytes 4 to 7. 1234567 in decimal is padded to ten digits,
  // giving 0001234567.
  o.serialAnswerBytes = 8;
  o.label = "Мой";  // bytes are characters of the same codes
  fake.Insert(reader, test::Card("rutoken-ecp", o));
  const auto t = ReadRutokenEcp(fake, context, reader, Type(4));
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->serial), "0001234567") << "seven digits get three leading zeros";
  EXPECT_EQ(text::ToUtf8(t->display), "RUTOKEN ECP 0001234567");
  EXPECT_EQ(t->totalMemory, 32768);
  EXPECT_EQ(t->freeMemory, 20000);
  // Each label byte becomes one character, so the label has as many characters as the UTF-8 text
  // has bytes, which is 6.
  EXPECT_EQ(t->label->size(), std::string("Мой").size());
}

TEST_F(DirectReader, RutokenEcpFourByteSerialUsesBytesZeroToThree) {
  vtoken::CardOptions o;
  // 4000000000 is above the largest signed 32-bit value, so the exact ten-digit result shows that
  // the four bytes are read unsigned.
  o.serial = 4000000000u;
  o.serialAnswerBytes = 4;
  fake.Insert(reader, test::Card("rutoken-ecp", o));
  const auto t = ReadRutokenEcp(fake, context, reader, Type(4));
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->serial), "4000000000");
}

TEST_F(DirectReader, RutokenLabelFileMissingStillReadsMemoryAndSerial) {
  vtoken::CardOptions o;
  // Without the label file the select fails, so the reader sends only the select, the free-memory
  // query and the serial query.
  o.labelFile = false;
  o.serial = 77;
  fake.Insert(reader, test::Card("rutoken-lite", o));
  const auto t = ReadRutokenEcp(fake, context, reader, Type(5));
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->label), "");
  EXPECT_EQ(U8(t->model), "Rutoken Lite");
  EXPECT_EQ(U8(t->serial), "0000000077");
  const auto sent = fake.commands();
  ASSERT_EQ(sent.size(), 3u) << "the read of the label is skipped";
  EXPECT_EQ(sent[1], kFree);
  EXPECT_EQ(sent[2], kSerial);
}

TEST_F(DirectReader, RutokenLabelShorterThanTenBytesIsEmpty) {
  auto card = Scripted(FirstAtr(CarrierType::RutokenEcp));
  card->answers[kEcpSelect] = {0x90, 0x00};
  // Seven data bytes are fewer than ten, so the label comes out empty.
  card->answers[kEcpRead] = {1, 2, 3, 4, 5, 6, 7, 0x90, 0x00};
  // Free memory 00 00 10 00 read big-endian is 4096. Serial 00 00 00 2A is 42, shown as
  // 0000000042.
  card->answers[kFree] = {0x00, 0x00, 0x10, 0x00, 0x90, 0x00};
  card->answers[kSerial] = {0x00, 0x00, 0x00, 0x2A, 0x90, 0x00};
  // The type argument only picks the model text, and type 9 gives the plain model name.
  const auto t = ReadRutokenEcp(fake, context, reader, Type(9));
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->label), "");
  EXPECT_EQ(U8(t->model), "Rutoken");
  EXPECT_EQ(t->freeMemory, 4096);
  EXPECT_EQ(U8(t->serial), "0000000042");
}

TEST_F(DirectReader, RutokenLabelStopsAtZeroByteAndIsTrimmed) {
  auto card = Scripted(FirstAtr(CarrierType::RutokenEcp));
  card->answers[kEcpSelect] = {0x90, 0x00};
  // The label stops at the zero byte, dropping the Z after it, and the blanks around Ab are
  // trimmed.
  card->answers[kEcpRead] = {0, 0, 0, 0, 0, 0, 0, 0, ' ', 'A', 'b', ' ', 0, 'Z', 0x90, 0x00};
  card->answers[kFree] = {0x00, 0x00, 0x10, 0x00, 0x90, 0x00};
  card->answers[kSerial] = {0x00, 0x00, 0x00, 0x01, 0x90, 0x00};
  const auto t = ReadRutokenEcp(fake, context, reader, Type(4));
  ASSERT_TRUE(t);
  EXPECT_EQ(U8(t->label), "Ab");
}

TEST_F(DirectReader, RutokenSReadsLittleEndian) {
  vtoken::CardOptions o;
  o.serial = 0x01020304;
  o.freeMemory = 0x00001234;
  // The card is inserted with kProtocolT0, which ReadRutokenS connects with.
  fake.Insert(reader, test::Card("rutoken-s", o), pcsc::kProtocolT0);
  const auto t = ReadRutokenS(fake, context, reader);
  ASSERT_TRUE(t);
  // Read little-endian, the four bytes give 0x01020304 = 16909060, padded to 0016909060.
  EXPECT_EQ(U8(t->serial), "0016909060");
  EXPECT_EQ(t->freeMemory, 0x1234);
  EXPECT_EQ(U8(t->label), "");
  EXPECT_EQ(U8(t->model), "Rutoken S");
}

TEST_F(DirectReader, SameCommandsBigEndianForEcpLittleEndianForS) {
  auto card = Scripted(FirstAtr(CarrierType::RutokenS));
  // The same answers are read by both readers. 01 00 00 00 is 1 for ReadRutokenS but 0x01000000 =
  // 16777216 for ReadRutokenEcp. 02 00 00 00 gives serial 2, or 0x02000000 = 33554432.
  card->answers[kFree] = {0x01, 0x00, 0x00, 0x00, 0x90, 0x00};
  card->answers[kSerial] = {0x02, 0x00, 0x00, 0x00, 0x90, 0x00};
  const auto s = ReadRutokenS(fake, context, reader);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->freeMemory, 1);
  EXPECT_EQ(U8(s->serial), "0000000002");
  // The select gets a non-success status, so ReadRutokenEcp skips the label and still reads memory
  // and serial from the same card.
  card->answers[kEcpSelect] = {0x6A, 0x82};
  const auto e = ReadRutokenEcp(fake, context, reader, Type(4));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->freeMemory, 0x01000000);
  EXPECT_EQ(U8(e->serial), "0033554432");
}

TEST_F(DirectReader, JaCartaFullInformationGivesSerial) {
  vtoken::CardOptions o;
  o.serial = 0xDEADBEEF;
  o.freeMemory = 0x1234;
  o.label = "JC token";
  fake.Insert(reader, test::Card("jacarta-lt", o));
  const auto t = ReadJaCartaLT(fake, context, reader);
  ASSERT_TRUE(t);
  // The serial is sixteen upper-case hex digits, and its last eight are the card's serial option.
  EXPECT_EQ(U8(t->serial), "4A430000DEADBEEF");
  EXPECT_EQ(U8(t->label), "JC token");
  EXPECT_EQ(t->totalMemory, 65535);
  EXPECT_EQ(t->freeMemory, 0x1234);
  EXPECT_EQ(text::ToUtf8(t->display), "JACARTA LT 4A430000DEADBEEF");
}

TEST_F(DirectReader, JaCartaErrorStatusListsWithoutSerial) {
  vtoken::CardOptions o;
  // An information answer with an error status still yields a record: no serial, both memory
  // figures at 0, and the reader name as the display.
  o.jacartaInfo = "error";
  fake.Insert(reader, test::Card("jacarta-lt", o));
  const auto t = ReadJaCartaLT(fake, context, reader);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->serial);
  EXPECT_EQ(t->totalMemory, 0);
  EXPECT_EQ(t->freeMemory, 0);
  EXPECT_EQ(U8(t->model), "JaCarta LT");
  EXPECT_EQ(text::ToUtf8(t->display), "Reader 0");
}

TEST_F(DirectReader, JaCartaSerialNeverComesFromEarlierAnswers) {
  // The label answer (32 bytes) fills the buffer first; the information block has only the
  // 24 bytes asked for, so bytes 22-29 were never sent in it.
  vtoken::CardOptions o;
  o.jacartaInfo = "short";
  o.label = std::string(32, 'L');
  fake.Insert(reader, test::Card("jacarta-lt", o));
  const auto t = ReadJaCartaLT(fake, context, reader);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->serial);
  EXPECT_EQ(t->totalMemory, 65535);
  EXPECT_EQ(text::ToUtf8(t->display), "Reader 0");
}

TEST_F(DirectReader, JaCartaLabelWithErrorStatusFails) {
  auto card = Scripted(FirstAtr(CarrierType::JaCartaLT));
  card->answers[{0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x03, 0x01}] = {0x90, 0x00};
  // A label answer that ends in an error status fails the whole read, unlike an error on the
  // information block.
  card->answers[{0x80, 0x30, 0x10, 0x00, 0x20}] = {'A', 0x69, 0x82};
  EXPECT_FALSE(ReadJaCartaLT(fake, context, reader));
  card->answers[{0x80, 0x30, 0x10, 0x00, 0x20}] = {0x90};
  EXPECT_FALSE(ReadJaCartaLT(fake, context, reader)) << "an answer shorter than 2 bytes";
}

TEST_F(DirectReader, TransmitFailureDropsThePartialRecord) {
  fake.Insert(reader, test::Card("rutoken-ecp"));
  // Failing any one of the first four commands drops the record, so ReadRutokenEcp depends on each
  // of them.
  for (int n = 0; n < 4; ++n) {
    fake.FailTransmitAt(n);
    EXPECT_FALSE(ReadRutokenEcp(fake, context, reader, Type(4))) << n;
  }
  fake.FailTransmitAt(2);  // the information block of JaCarta may fail
  fake.Insert(reader, test::Card("jacarta-lt"));
  const auto t = ReadJaCartaLT(fake, context, reader);
  ASSERT_TRUE(t);
  // The failed information block costs only the serial.
  EXPECT_FALSE(t->serial);
}

TEST_F(DirectReader, DisconnectFailureGivesNone) {
  fake.Insert(reader, test::Card("etoken-java"));
  fake.SetDisconnectFails(true);
  // Even with every command answered, a failed disconnect discards the record.
  EXPECT_FALSE(ReadETokenJava(fake, context, reader));
}

TEST_F(DirectReader, OtherProtocolSendsNothing) {
  // With kProtocolRaw no command is sent and no record is made.
  fake.Insert(reader, test::Card("rutoken-ecp"), pcsc::kProtocolRaw);
  EXPECT_FALSE(ReadRutokenEcp(fake, context, reader, Type(4)));
  EXPECT_TRUE(fake.commands().empty());
}

TEST_F(DirectReader, NoCardOrConnectFailureGivesNone) {
  // The reader is still empty at this point, so Connect reports no card.
  EXPECT_FALSE(ReadRutokenS(fake, context, reader));
  fake.Insert(reader, test::Card("rutoken-s"));
  fake.SetConnectFails(true);
  EXPECT_FALSE(ReadRutokenS(fake, context, reader));
}

// --- IdentifyCarrier without PKCS#11 modules ---

class Identify : public ::testing::Test {
 protected:
  // Each test gets one empty reader and services that point at the fake. The module loader reads
  // from a folder that does not exist. Each driver has a distinct download address, so the address
  // that is opened shows which one was chosen.
  void SetUp() override {
    fake.AddReader(reader);
    services.pcsc = &fake;
    services.pkcs11 = &noModules;
    services.ui = &ui;
    services.downloads.etoken64 = "http://ca.example/64.msi";
    services.downloads.etoken32 = "http://ca.example/32.msi";
    services.downloads.rutoken64 = "http://rt.example/?fid=3";
    services.downloads.rutoken32 = "http://rt.example/?fid=2";
    services.downloads.jacarta = "http://jc.example/?ID=42120";
  }
  // Inserting counts a card event and returns the reader entry as the reader list would give it.
  SCardItem Item(const std::shared_ptr<vtoken::VirtualCard>& card) { return test::InsertedItem(fake, reader, card); }

  FakePcsc fake;
  test::ScriptedUi ui;
  platform::Pkcs11ModuleLoader noModules{"/nonexistent-orvane-module-dir"};
  CarrierServices services;
  std::u16string reader = u"Reader 0";
};

TEST_F(Identify, RutokenEcpByApdu) {
  vtoken::CardOptions o;
  // 305419896 has nine digits, so the serial shows one leading zero: 0305419896.
  o.serial = 305419896;
  auto item = Item(test::Card("rutoken-ecp", o));
  const auto t = IdentifyCarrier(&item, services);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->type, Type(4));
  EXPECT_EQ(text::ToUtf8(t->display), "RUTOKEN ECP 0305419896");
  EXPECT_EQ(fake.openContexts(), 0) << "the reading context is released";
  EXPECT_TRUE(ui.messages.empty());
}

// Every family read directly: its type and a serial, without a message.
class ReadableFamily : public Identify, public ::testing::WithParamInterface<std::pair<std::string, CarrierType>> {};

// Each listed family must be read directly, with a serial and without a prompt. Both ATR forms of
// rutoken-ecp2m map to type 4.
TEST_P(ReadableFamily, GivesItsTypeAndSerial) {
  auto item = Item(test::Card(GetParam().first));
  const auto t = IdentifyCarrier(&item, services);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->type, GetParam().second);
  EXPECT_TRUE(t->serial);
  EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Identify, ReadableFamily,
    ::testing::Values(std::pair{std::string("etoken-java"), Type(1)}, std::pair{std::string("etoken-java-b"), Type(1)},
                      std::pair{std::string("rutoken-s"), Type(3)}, std::pair{std::string("rutoken-ecp"), Type(4)},
                      std::pair{std::string("rutoken-ecp2m"), Type(4)},
                      std::pair{std::string("rutoken-ecp2m-short"), Type(4)},
                      std::pair{std::string("rutoken-lite"), Type(5)}, std::pair{std::string("jacarta-lt"), Type(6)}),
    [](const auto& info) { return test::FamilyTestName(info.param.first); });

TEST_F(Identify, UnknownAtrGivesNoneWithoutPrompt) {
  // An unknown ATR stops identification before any connect and without a prompt.
  auto item = Item(test::Card("unknown"));
  EXPECT_FALSE(IdentifyCarrier(&item, services));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(fake.connects(), 0);
}

TEST_F(Identify, NoItemOrNoCardGivesNone) {
  EXPECT_FALSE(IdentifyCarrier(nullptr, services));
  auto item = Item(test::Card("rutoken-ecp"));
  // An entry that says no card is present gives none, even though the fake holds a card.
  item.cardPresent = false;
  EXPECT_FALSE(IdentifyCarrier(&item, services));
}

TEST_F(Identify, FamiliesWithoutDirectReadingOfferTheirDriver) {
  auto item = Item(test::Card("jacarta-pro"));
  // Answering yes opens that family's download address. The message has no owner window.
  ui.answers = {true};
  EXPECT_FALSE(IdentifyCarrier(&item, services));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].kind, MessageKind::ErrorYesNo);
  EXPECT_EQ(ui.messages[0].owner, nullptr);
  EXPECT_EQ(ui.messages[0].text, kInstallJaCartaClient);
  EXPECT_EQ(ui.openedUrls, std::vector<std::string>{"http://jc.example/?ID=42120"});

  // esmart-64k and esmart-gost give none without a prompt, so the message count stays at one.
  for (const char* family : {"esmart-64k", "esmart-gost"}) {
    auto esmart = Item(test::Card(family));
    EXPECT_FALSE(IdentifyCarrier(&esmart, services));
  }
  EXPECT_EQ(ui.messages.size(), 1u) << "ESMART families have no prompt";
}

TEST_F(Identify, UnreadableCardOffersDriverAndNoAnswerOpensNothing) {
  auto item = Item(test::Card("etoken-java"));
  // Failing the first command leaves the card unreadable, which leads to the driver offer. The
  // scripted no means no address is opened.
  fake.FailTransmitAt(0);
  ui.answers = {false};
  EXPECT_FALSE(IdentifyCarrier(&item, services));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kInstallETokenClient);
  EXPECT_TRUE(ui.openedUrls.empty());
}

TEST_F(Identify, NoContextOffersDriver) {
  auto item = Item(test::Card("rutoken-s"));
  fake.SetEstablishFails(true);
  // Without a context the offer still appears. With is64BitSystem false, the 32-bit address is the
  // one opened.
  services.downloads.is64BitSystem = false;
  EXPECT_FALSE(IdentifyCarrier(&item, services));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kInstallRutokenDrivers);
  EXPECT_EQ(ui.openedUrls, std::vector<std::string>{"http://rt.example/?fid=2"});
}

TEST_F(Identify, DeferredOffersAreCollectedOncePerType) {
  std::vector<CarrierType> offers;
  // With driverOffers set, offers are collected there instead of being shown. The same type twice
  // is kept once, and esmart-gost adds nothing.
  services.driverOffers = &offers;
  auto a = Item(test::Card("etoken-32k"));
  EXPECT_FALSE(IdentifyCarrier(&a, services));
  EXPECT_FALSE(IdentifyCarrier(&a, services));
  auto b = Item(test::Card("esmart-gost"));
  EXPECT_FALSE(IdentifyCarrier(&b, services));
  EXPECT_EQ(offers, std::vector<CarrierType>{Type(2)});
  EXPECT_TRUE(ui.messages.empty()) << "deferred offers are not shown here";
}

// The driver's address for a carrier type on a 64- or 32-bit system.
struct DriverCase {
  CarrierType type;
  bool is64BitSystem;
  std::optional<std::string> url;
};

void PrintTo(const DriverCase& c, std::ostream* os) {
  *os << "type " << CarrierTypeNumber(c.type) << (c.is64BitSystem ? ", 64-bit -> " : ", 32-bit -> ")
      << c.url.value_or("<none>");
}

class DriverAddress : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverAddress, ByTypeAndWordSize) {
  // Distinct short addresses make it plain which field was chosen.
  DriverDownloads d;
  d.etoken64 = "e64";
  d.etoken32 = "e32";
  d.rutoken64 = "r64";
  d.rutoken32 = "r32";
  d.jacarta = "jc";
  d.is64BitSystem = GetParam().is64BitSystem;
  EXPECT_EQ(DriverDownloadUrl(GetParam().type, d), GetParam().url);
}

// Types 1 and 2 take the etoken addresses, and types 3 and 5 take the rutoken ones. Types 6 and 7
// take the jacarta address for either word size. Types 8 and -1 have no address.
INSTANTIATE_TEST_SUITE_P(DriverDownload, DriverAddress,
                         ::testing::Values(DriverCase{Type(1), true, "e64"}, DriverCase{Type(2), true, "e64"},
                                           DriverCase{Type(5), true, "r64"}, DriverCase{Type(7), true, "jc"},
                                           DriverCase{Type(1), false, "e32"}, DriverCase{Type(3), false, "r32"},
                                           DriverCase{Type(6), false, "jc"}, DriverCase{Type(8), false, std::nullopt},
                                           DriverCase{Type(-1), false, std::nullopt}));

TEST(DriverDownload, NoPromptForATypeWithoutDriver) {
  // Type 9 has no driver prompt text.
  EXPECT_FALSE(DriverPromptText(Type(9)));
}

TEST(DriverDownload, DefaultsArePlainHttpAddresses) {
  const auto d = DriverDownloadsFrom(config::BuiltInDefaults());
  for (const auto* url : {&d.etoken64, &d.etoken32, &d.rutoken64, &d.rutoken32, &d.jacarta}) {
    // rfind from position 0 looks only at the start of the string, so this checks the prefix.
    EXPECT_EQ(url->rfind("http://", 0), 0u) << *url;
  }
  EXPECT_NE(d.etoken64.find("/cp-workspace-install/64bit/PKIClient_x64_5.1_SP1.msi"), std::string::npos);
  EXPECT_NE(d.etoken32.find("/cp-workspace-install/32bit/PKIClient_x32_5.1_SP1.msi"), std::string::npos);
  EXPECT_NE(d.rutoken64.find("/support/download/get/?fid=3"), std::string::npos);
  EXPECT_NE(d.rutoken32.find("/support/download/get/?fid=2"), std::string::npos);
  EXPECT_NE(d.jacarta.find("/support/downloads/get?ID=42120"), std::string::npos);
}

TEST(DriverDownload, AddressesComeFromTheConfigurationFile) {
  const std::string path = ::testing::TempDir() + "orvane-drivers-test.conf";
  {
    std::ofstream out(path);
    // Only jacarta and rutoken_32 are set in the drivers section, so every other address must keep
    // its built-in value.
    out << "[drivers]\njacarta = http://mirror.example/jc\nrutoken_32 = http://mirror.example/rt32\n";
  }
  config::DeploymentConfig config = config::BuiltInDefaults();
  std::vector<std::string> errors;
  ASSERT_TRUE(config::ApplyConfigFile(path, config, errors));
  // The file is removed as soon as it has been applied, before the checks run.
  std::remove(path.c_str());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(config.driverJaCarta, "http://mirror.example/jc");
  EXPECT_EQ(config.driverRutoken32, "http://mirror.example/rt32");
  EXPECT_EQ(config.driverEToken64, config::BuiltInDefaults().driverEToken64);
}

}  // namespace
}  // namespace orvane::carriers
