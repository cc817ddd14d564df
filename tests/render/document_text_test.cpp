/*
 * Tests the helpers that turn certificate data into document text. They cover XML escaping of
 * CP1251 byte strings, hex renderings of single DER elements, reversed signature hex, Russian
 * certificate dates, and reading a DER Name into attributes. Renderer output is CP1251 bytes, so
 * expectations are either built with Cp1251 or compared after converting the output to UTF-8 with
 * the local helper. Malformed DER is expected to give a refusal or a fallback, never a read past
 * the end.
 */
#include "render/document_text.h"

#include <gtest/gtest.h>

#include "crypto/der.h"
#include "text/text.h"

using namespace orvane;
using namespace orvane::render;
namespace der = orvane::crypto::der;

namespace {

// Converts the CP1251 bytes a renderer returns into UTF-8 so they can be compared with the
// literals in this file. Empty input returns empty without converting.
std::string Utf8(const std::string& cp1251) {
  return cp1251.empty() ? std::string() : text::ToUtf8(*text::Cp1251ToWide(std::string_view(cp1251)));
}

}  // namespace

TEST(DocumentText, EscapingUsesHexCharacterReferences) {
  // The five XML special characters become hex character references with uppercase digits.
  EXPECT_EQ(EscapeXmlText("a<b>&\"c'"), "a&#x3C;b&#x3E;&#x26;&#x22;c&#x27;");
  EXPECT_EQ(EscapeXmlText(Cp1251("Рога & Копыта")), Cp1251("Рога &#x26; Копыта"));
  // Tab, LF and CR pass through unchanged.
  EXPECT_EQ(EscapeXmlText("tab\tline\ncr\r"), "tab\tline\ncr\r");
}

TEST(DocumentText, EscapingReplacesBytesXmlCannotCarry) {
  // Other control bytes and NUL each become '?'. So does 0x98, which has no character in CP1251,
  // while 0xC0 and 0xFF pass through.
  EXPECT_EQ(EscapeXmlText(std::string("a\x01z\x07", 4)), "a?z?");
  EXPECT_EQ(EscapeXmlText(std::string("\0", 1)), "?");
  EXPECT_EQ(EscapeXmlText("\x98"), "?");
  EXPECT_EQ(EscapeXmlText("\xC0\xFF"), "\xC0\xFF");
}

TEST(DocumentText, HexRenderings) {
  const std::uint8_t two[] = {0x04, 0x02, 0xAB, 0xCD};
  // HexDumpLower writes every byte of the element, tag and length included, in lowercase with
  // single spaces.
  EXPECT_EQ(HexDumpLower(two), "04 02 ab cd");
  const std::uint8_t four[] = {0x04, 0x04, 0x01, 0x02, 0x03, 0x04};
  // HexPairsUpper groups the whole element in two-byte uppercase groups. With three content bytes
  // the lone last byte is dropped, so 04 03 01 02 03 gives "0403 0102".
  EXPECT_EQ(HexPairsUpper(four), "0404 0102 0304");
  const std::uint8_t odd[] = {0x04, 0x03, 0x01, 0x02, 0x03};
  EXPECT_EQ(HexPairsUpper(odd), "0403 0102");
  const std::uint8_t empty[] = {0x05, 0x00};
  EXPECT_EQ(HexDumpLower(empty), "05 00");
  // A length above 255 is written in full.
  Bytes big = der::OctetString(std::vector<std::uint8_t>(300, 0x11));
  // Worked: 300 is 0x12c, so the length prints as the number "12c" rather than the long-form bytes
  // 82 01 2c.
  EXPECT_EQ(HexDumpLower(big).substr(0, 10), "04 12c 11 ");
  // Not one DER element: dumped byte by byte, never read past the end.
  const std::uint8_t truncated[] = {0x30, 0x7F, 0x01};
  // 0x7F announces 127 bytes but only one follows. The dump falls back to the raw bytes, while the
  // pair form gives nothing.
  EXPECT_EQ(HexDumpLower(truncated), "30 7f 01");
  EXPECT_EQ(HexPairsUpper(truncated), "");
}

TEST(DocumentText, SignatureRenderingReversesTheLast64Bytes) {
  // SignatureHex takes at most the last 64 bytes, reverses them, and writes two-byte groups, each
  // followed by a space. Here the leading 0x00 is the 65th byte from the end and is dropped. Bytes
  // 1..64 reversed start "403F", and 32 groups of 5 characters make 160.
  std::vector<std::uint8_t> contents = {0x00};
  for (int i = 1; i <= 64; ++i) contents.push_back(static_cast<std::uint8_t>(i));
  const std::string h3 = SignatureHex(contents);
  EXPECT_EQ(h3.substr(0, 10), "403F 3E3D ");
  EXPECT_EQ(h3.substr(h3.size() - 10), "0403 0201 ");
  EXPECT_EQ(h3.size(), 32u * 5u);

  std::vector<std::uint8_t> long512 = {0x00};
  for (int i = 0; i < 128; ++i) long512.push_back(static_cast<std::uint8_t>(i));
  // Of 128 bytes only the last 64, 0x40..0x7F, are used, reversed from 7F down to 40.
  const std::string h512 = SignatureHex(long512);
  EXPECT_EQ(h512.size(), 32u * 5u);  // only 64 of the 128 bytes
  EXPECT_EQ(h512.substr(0, 5), "7F7E ");
  EXPECT_EQ(h512.substr(h512.size() - 5), "4140 ");

  const std::uint8_t shortSig[] = {0x00, 0x01, 0x02};
  // Fewer than 64 bytes are all reversed. The odd leftover byte forms its own group, still
  // followed by a space.
  EXPECT_EQ(SignatureHex(shortSig), "0201 00 ");
  EXPECT_EQ(SignatureHex({}), "");
}

TEST(DocumentText, CertificateTimes) {
  // The day has no leading zero, the month is in the genitive, and the year is followed by "г.".
  // The time is zero-padded and ends in "UTC".
  EXPECT_EQ(Utf8(*FormatCertificateTime(UtcTime{2025, 12, 31, 23, 59, 59})), "31 декабря 2025 г. 23:59:59 UTC");
  EXPECT_EQ(Utf8(*FormatCertificateTime(UtcTime{2024, 3, 5, 9, 30, 0})), "5 марта 2024 г. 09:30:00 UTC");
  const char* months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  for (int m = 1; m <= 12; ++m) {
    EXPECT_EQ(Utf8(*FormatCertificateTime(UtcTime{2030, m, 1, 0, 0, 0})),
              std::string("1 ") + months[m - 1] + " 2030 г. 00:00:00 UTC");
  }
  EXPECT_FALSE(FormatCertificateTime(std::nullopt));
  // A month outside 1..12 gives no text.
  EXPECT_FALSE(FormatCertificateTime(UtcTime{2030, 13, 1, 0, 0, 0}));
  EXPECT_FALSE(FormatCertificateTime(UtcTime{2030, 0, 1, 0, 0, 0}));
}

TEST(DocumentText, NameAttributesInEncodedOrderWithTheirStringTypes) {
  const std::uint8_t bmp[] = {0x04, 0x1F, 0x04, 0x40};  // "Пр"
  // The second RDN holds two attributes, so the five results are the flattened attributes in
  // encoded order. Strings are decoded by tag: Printable, UTF8, BMP, Numeric and UniversalString
  // (0x1C).
  const auto name = der::Sequence({
      der::Set({der::Sequence({*der::Oid("2.5.4.6"), *der::PrintableString(u"RU")})}),
      der::Set({der::Sequence({*der::Oid("2.5.4.3"), der::Utf8String("Иванов, \"ИП\"")}),
                der::Sequence({*der::Oid("2.5.4.4"), der::Tlv(der::tag::kBmpString, bmp)})}),
      der::Set({der::Sequence({*der::Oid("1.2.643.100.3"), *der::NumericString(u"12345678901")})}),
      der::Set({der::Sequence({*der::Oid("2.5.4.65"), der::Tlv(0x1C, std::vector<std::uint8_t>{0, 0, 0x04, 0x10})})}),
  });
  const auto attrs = ReadNameAttributes(name);
  ASSERT_TRUE(attrs);
  ASSERT_EQ(attrs->size(), 5u);
  EXPECT_EQ((*attrs)[0].oid, "2.5.4.6");
  EXPECT_EQ((*attrs)[0].value, u"RU");
  EXPECT_EQ((*attrs)[1].value, u"Иванов, \"ИП\"");
  EXPECT_EQ((*attrs)[2].oid, "2.5.4.4");
  EXPECT_EQ((*attrs)[2].value, u"Пр");
  EXPECT_EQ((*attrs)[3].value, u"12345678901");
  EXPECT_EQ((*attrs)[4].value, u"А");
}

TEST(DocumentText, MalformedNamesAreRefused) {
  // These are refused: empty input, a SET cut short, an RDN that is a SEQUENCE instead of a SET,
  // and an attribute with no value.
  EXPECT_FALSE(ReadNameAttributes({}));
  const std::uint8_t truncated[] = {0x30, 0x0A, 0x31, 0x08};
  EXPECT_FALSE(ReadNameAttributes(truncated));
  const auto notASet = der::Sequence({der::Sequence({*der::Oid("2.5.4.3"), der::Utf8String("x")})});
  EXPECT_FALSE(ReadNameAttributes(notASet));
  const auto noValue = der::Sequence({der::Set({der::Sequence({*der::Oid("2.5.4.3")})})});
  EXPECT_FALSE(ReadNameAttributes(noValue));
  // Odd string lengths are cut to whole characters, never read past the end.
  const std::uint8_t oddBmp[] = {0x04, 0x1F, 0x04};
  // Three BMP bytes hold one whole character. The odd third byte is ignored.
  EXPECT_EQ(StringValueText(der::tag::kBmpString, oddBmp), u"П");
  const std::uint8_t badUtf8[] = {0xD0};
  // A lone UTF-8 lead byte must not crash. The text itself is not checked.
  EXPECT_NO_FATAL_FAILURE(StringValueText(der::tag::kUtf8String, badUtf8));
  const std::uint8_t astral[] = {0x00, 0x01, 0xF6, 0x00};
  // A UniversalString code point above U+FFFF becomes '?'.
  EXPECT_EQ(StringValueText(0x1C, astral), u"?");
}
