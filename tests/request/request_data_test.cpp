/*
 * Tests how a request-data XML reply is read into a remoteRequestData record, and tests the reply
 * reader beneath it. Each request test builds XML text, reads it through Read and checks the
 * record's fields: text as UTF-16, flags by truthiness, enumerations as small integers, numbers
 * from leading digits and hash_quoted as hex bytes. The digest tests compute the expected hash
 * with OpenSSL SHA-1 over the subject, key-usage and export texts, turned into uppercase hex by
 * Hex. This lets DigestMatches be checked against both matching and changed data. The ReplyReader
 * tests call ReadReplyDocument, IsTruthy and LeadingNumber directly.
 */
#include "request/request_data.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <map>

#include "io/reply_reader.h"
#include "text/text.h"

using namespace orvane;
using request::ReadRequestData;

namespace {

// Puts the XML text in a fresh buffer and hands it to ReadRequestData; a null result means the
// document was refused.
std::shared_ptr<request::remoteRequestData> Read(const std::string& xml) {
  io::ASVariableBuffer body;
  body.Append(xml);
  return ReadRequestData(body);
}

// Two uppercase hex digits per byte, high nibble first: the byte 0x5A gives "5A", so n bytes give
// 2n characters.
std::string Hex(const unsigned char* d, std::size_t n) {
  static const char* k = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 15]);
  }
  return s;
}

// The 20-byte SHA-1 of the string's bytes as 40 uppercase hex characters, the form hash_quoted
// takes in these documents.
std::string Sha1Hex(const std::string& s) {
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return Hex(d, 20);
}

}  // namespace

// One full document with Cyrillic text. The expected hash_quoted is SHA-1 over the subject, both
// oid texts in order and the export text "2", so DigestMatches holds although "2" is not read as
// true. The oid 9.9.9 outside eku must not join the key usages.
TEST(RequestData, FieldsAndConversions) {
  const std::string subject = "2.5.4.3=Иванов Иван,2.5.4.6=RU";
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><request_id>Заявка-7</request_id>"
      "<TEMPLATE>Квалифицированная</TEMPLATE><subject_quoted>" +
      subject +
      "</subject_quoted><eku><oid>1.3.6.1.5.5.7.3.2</oid><oid>1.3.6.1.5.5.7.3.4</oid></eku>"
      "<oid>9.9.9</oid><export>2</export><egais>true</egais><license>yes</license>"
      "<cryptoStandart>GOST2012-512</cryptoStandart><cryptoProvider>ViPNet</cryptoProvider>"
      "<ord>12abc</ord><identificationKind></identificationKind><token_type>SCARD_TYPE_USER"
      "</token_type><certPeriod>P1Y</certPeriod><hash_quoted>" +
      Sha1Hex(subject + "1.3.6.1.5.5.7.3.2" + "1.3.6.1.5.5.7.3.4" + "2") + "</hash_quoted></response>";
  const auto r = Read(xml);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->request_id, u"Заявка-7");
  EXPECT_EQ(r->template_, u"Квалифицированная");
  EXPECT_EQ(r->subject_quoted, text::FromUtf8(subject));
  ASSERT_TRUE(r->eku);
  EXPECT_EQ(*r->eku, (std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2", u"1.3.6.1.5.5.7.3.4"}));
  EXPECT_FALSE(r->export_);  // "2" is not truthy, but entered the digest
  EXPECT_TRUE(r->egais);
  EXPECT_TRUE(r->license);
  // "GOST2012-512" and "ViPNet" both map to 2. The other tests map "gost2001" to 0, "gost2015" to
  // 1, an empty cryptoProvider to 0 and "cryptopro" to 1.
  EXPECT_EQ(r->cryptoStandart, 2);
  EXPECT_EQ(r->cryptoProvider, 2);
  // Only the leading digits of "12abc" are read, giving 12.
  EXPECT_EQ(r->ord, 12u);
  // An empty identificationKind leaves the optional unset; the text "x" in EnumsFlagsAndNumbers
  // sets it to 0.
  EXPECT_FALSE(r->identificationKind);
  EXPECT_EQ(r->token_type, "SCARD_TYPE_USER");
  EXPECT_EQ(r->certPeriod, "P1Y");
  // hashLength counts decoded bytes: 40 hex characters give 20.
  EXPECT_EQ(r->hashLength, 20);
  EXPECT_TRUE(r->HasRequiredFields());
  EXPECT_TRUE(r->DigestMatches());
}

// Every element of the record's document read back into its own field, the digest over the
// subject, the key usages and "export" only; and the element list is exactly these elements.
TEST(RequestData, EveryElementReadsBackIntoItsField) {
  // The pairs are listed in the order RequestDataElements must return, and the loop writes the
  // document in that same order.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"request_id", "R-1"},
      {"template", "Шаблон"},
      {"subject_quoted", "CN=s"},
      {"code", "C-2"},
      {"hash_quoted", "00ff"},
      {"export", "1"},
      {"license", "1"},
      {"embedCPLicense", "1"},
      {"certStartDate", "D-start"},
      {"certExpirationDate", "D-end"},
      {"certPeriod", "P2Y"},
      {"policyLevel", "L-3"},
      {"nonqualified", "1"},
      {"egais", "1"},
      {"token_type", "T-4"},
      {"cryptoStandart", "gost2001"},
      {"cryptoProvider", "cryptopro"},
      {"templateOid", "1.2.5"},
      {"ord", "7"},
      {"identificationKind", "2"},
      {"subjectAltName", "2.5.4.3=alt"},
      {"oid", "1.3.6"},
  };
  std::vector<std::string> names;
  std::string xml = "<r>";
  for (const auto& [name, value] : values) {
    names.push_back(name);
    const std::string element = "<" + name + ">" + value + "</" + name + ">";
    // The oid element is nested in eku because key usages are taken only from there; a top-level
    // oid is ignored, as MissingOidAndMalformedDocuments shows.
    xml += name == "oid" ? "<eku>" + element + "</eku>" : element;
  }
  EXPECT_EQ(request::RequestDataElements(), names);
  const auto r = Read(xml + "</r>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->request_id, u"R-1");
  EXPECT_EQ(r->template_, u"Шаблон");
  EXPECT_EQ(r->subject_quoted, u"CN=s");
  EXPECT_EQ(r->code, u"C-2");
  // "00ff" decodes to 0x00 and 0xFF, so lowercase hex is accepted and hashLength is 2.
  EXPECT_EQ(r->hash_quoted, (std::vector<std::uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(r->hashLength, 2);
  EXPECT_TRUE(r->export_);
  EXPECT_TRUE(r->license);
  EXPECT_TRUE(r->embedCPLicense);
  EXPECT_EQ(r->certStartDate, "D-start");
  EXPECT_EQ(r->certExpirationDate, "D-end");
  EXPECT_EQ(r->certPeriod, "P2Y");
  EXPECT_EQ(r->policyLevel, "L-3");
  EXPECT_TRUE(r->nonqualified);
  EXPECT_TRUE(r->egais);
  EXPECT_EQ(r->token_type, "T-4");
  // The lowercase names map too: "gost2001" to 0 and "cryptopro" to 1, as "CryptoPro" does in
  // EnumsFlagsAndNumbers.
  EXPECT_EQ(r->cryptoStandart, 0);
  EXPECT_EQ(r->cryptoProvider, 1);
  EXPECT_EQ(r->templateOid, "1.2.5");
  EXPECT_EQ(r->ord, 7u);
  EXPECT_EQ(r->identificationKind, 2u);
  EXPECT_EQ(r->subjectAltName, u"2.5.4.3=alt");
  EXPECT_EQ(r->eku, (std::vector<std::u16string>{u"1.3.6"}));
  // In document order: the subject, "export", then the key usage.
  EXPECT_EQ(Hex(r->subjectDigest.data(), r->subjectDigest.size()), Sha1Hex("CN=s" + std::string("1") + "1.3.6"));
}

// Each document differs from the reference only in its subject, export text or hash text, checked
// against SHA-1 over "CN=a" + "1.2.3" + "0".
TEST(RequestData, DigestCatchesChangedData) {
  const std::string good = Sha1Hex(
      "CN=a"
      "1.2.3"
      "0");
  auto doc = [&](const std::string& subject, const std::string& exp, const std::string& hash) {
    return "<r><subject_quoted>" + subject +
           "</subject_quoted><request_id>1</request_id><eku><oid>1.2.3</oid>"
           "</eku><export>" +
           exp + "</export><hash_quoted>" + hash + "</hash_quoted></r>";
  };
  EXPECT_TRUE(Read(doc("CN=a", "0", good))->DigestMatches());
  // The same 40 characters lowercased still match, so the hex comparison ignores case.
  EXPECT_TRUE(Read(doc(
                       "CN=a", "0",
                       good.substr(0, 0) +
                           [&] {
                             std::string lower = good;
                             for (char& c : lower) c = static_cast<char>(std::tolower(c));
                             return lower;
                           }()))
                  ->DigestMatches());
  EXPECT_FALSE(Read(doc("CN=b", "0", good))->DigestMatches());                // subject changed
  EXPECT_FALSE(Read(doc("CN=a", "1", good))->DigestMatches());                // export 0 -> 1
  // 38 hex characters decode to 19 bytes, one short of SHA-1's 20, so the comparison fails.
  EXPECT_FALSE(Read(doc("CN=a", "0", good.substr(0, 38)))->DigestMatches());  // 19 bytes
  // An odd number of hex characters cannot be decoded: hash_quoted stays unset, hashLength is 0
  // and the digest cannot match.
  const auto odd = Read(doc("CN=a", "0", good + "A"));                        // 41 characters
  EXPECT_FALSE(odd->hash_quoted);
  EXPECT_EQ(odd->hashLength, 0);
  EXPECT_FALSE(odd->DigestMatches());
}

// Edge cases of conversion: "gost2015" gives 1, an empty cryptoProvider 0, "YES" counts as true
// and an empty ord gives 0.
TEST(RequestData, EnumsFlagsAndNumbers) {
  auto r = Read(
      "<r><cryptoStandart>gost2015</cryptoStandart><cryptoProvider></cryptoProvider>"
      "<export>YES</export><ord></ord><identificationKind>x</identificationKind></r>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cryptoStandart, 1);
  EXPECT_EQ(r->cryptoProvider, 0);
  EXPECT_TRUE(r->export_);
  EXPECT_EQ(r->ord, 0u);
  EXPECT_EQ(r->identificationKind, 0u);  // text present, no digits
  // None of request_id, subject_quoted or eku is present here, and HasRequiredFields is false.
  EXPECT_FALSE(r->HasRequiredFields());
  // 99999999999 exceeds 4294967295, the largest 32-bit value, so ord takes that maximum.
  r = Read(
      "<r><cryptoStandart>gost2001</cryptoStandart><cryptoProvider>CryptoPro</cryptoProvider>"
      "<identificationKind>3</identificationKind><ord>99999999999</ord></r>");
  EXPECT_EQ(r->cryptoStandart, 0);
  EXPECT_EQ(r->cryptoProvider, 1);
  EXPECT_EQ(r->identificationKind, 3u);
  EXPECT_EQ(r->ord, 0xFFFFFFFFu);  // saturates instead of wrapping
}

// An eku with no oid child leaves eku unset even with an oid beside it. Unclosed, empty or non-XML
// documents and undefined entities all yield null.
TEST(RequestData, MissingOidAndMalformedDocuments) {
  auto r = Read("<r><request_id>1</request_id><subject_quoted>CN=a</subject_quoted><eku></eku><oid>1.2</oid></r>");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->eku);
  EXPECT_FALSE(r->HasRequiredFields());
  EXPECT_FALSE(Read("<r><request_id>1</request_id>"));
  EXPECT_FALSE(Read(""));
  EXPECT_FALSE(Read("not xml at all"));
  EXPECT_FALSE(Read("<r>&undefined;</r>"));
  // Entity expansion bombs are refused by the parser, not expanded.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity refers ten times to the one before it, so a has 10 characters, b has 100, and j
  // would expand to 10^10. Read must return null rather than expand it.
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY " + std::string(1, char('a' + i)) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&" + std::string(1, char('a' + i - 1)) + ";";
    bomb += "\">";
  }
  bomb += "]><r><subject_quoted>&j;</subject_quoted></r>";
  EXPECT_FALSE(Read(bomb));
}

// Names match the requested ones regardless of case and prefix. The map keeps the text of the last
// call for each name, so "second" must win over "first".
TEST(ReplyReader, NamesCaseNamespacesLastOccurrenceAndChildText) {
  io::ASVariableBuffer body;
  body.Append(
      std::string("<x:reply xmlns:x=\"urn:r\"><X:CERT>first</X:CERT><cert>second</cert>"
                  "<container>a<b>inner</b>tail</container><undeclared:signer_name>S</undeclared:signer_name>"
                  "</x:reply>"));
  std::map<std::string, std::string> seen;
  // An undeclared prefix is not a namespace error for this reader.
  ASSERT_TRUE(io::ReadReplyDocument(
      body, {"cert", "container", "signer_name"},
      [&](const std::string& n, io::ASVariableBuffer& t) { seen[n] = t.ReadAllText().value_or("?"); }));
  EXPECT_EQ(seen["cert"], "second");
  EXPECT_EQ(seen["container"], "inner");  // only the text after the last child's start
  EXPECT_EQ(seen["signer_name"], "S");
}

// A 70,000-character cert follows a 100,000-character pad, and the cert text must come back whole.
TEST(ReplyReader, LargeDocumentAcrossChunksAndWindows1251) {
  io::ASVariableBuffer body;
  const std::string filler(100000, 'z');
  body.Append("<r><pad>" + filler + "</pad><cert>" + std::string(70000, 'Q') + "</cert></r>");
  std::string cert;
  ASSERT_TRUE(io::ReadReplyDocument(
      body, {"cert"}, [&](const std::string&, io::ASVariableBuffer& t) { cert = t.ReadAllText().value_or(""); }));
  EXPECT_EQ(cert, std::string(70000, 'Q'));

  // The declaration names windows-1251, so the single-byte request_id bytes are converted to
  // UTF-16 by that encoding.
  io::ASVariableBuffer cp;
  cp.Append(
      std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><request_id>\xC7\xE0\xFF\xE2\xEA\xE0"
                  "</request_id></r>"));
  const auto r = ReadRequestData(cp);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->request_id, u"Заявка");
}

// IsTruthy accepts "TRUE", "Yes" and "1" whatever their case, but not a leading space or empty
// text. LeadingNumber reads digits only from the start, so "x42" gives 0.
TEST(ReplyReader, TruthyAndNumbers) {
  EXPECT_TRUE(io::IsTruthy("TRUE"));
  EXPECT_TRUE(io::IsTruthy("Yes"));
  EXPECT_TRUE(io::IsTruthy("1"));
  EXPECT_FALSE(io::IsTruthy(" 1"));
  EXPECT_FALSE(io::IsTruthy(""));
  EXPECT_EQ(io::LeadingNumber("42x"), 42u);
  EXPECT_EQ(io::LeadingNumber("x42"), 0u);
}
