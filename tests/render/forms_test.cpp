// The forms end to end: real head-CA roots and requests made by the cryptographic core become
// XML documents and HTML forms; the HTML itself is parsed and its content checked.
#include "render/form_render.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "crypto/der.h"
#include "csp/catalogue.h"
#include "csp/csp_test_env.h"
#include "keys/pkcs10.h"
#include "render/messages.h"
#include "render/stylesheets.h"
#include "render/xml_documents.h"
#include "support/pem.h"
#include "support/scripted_ui.h"
#include "text/text.h"

using namespace orvane;
using namespace orvane::render;
namespace der = orvane::crypto::der;

namespace {

// Contact lines passed into every rendered form. RequestFormHtml looks for both strings in the
// parsed page, so changing them changes what that test must find.
const FormContacts kContacts{"Удостоверяющий центр для проверки, а/я 1, Москва", "8 800 555-00-11"};
// One renderer shared by all tests. Each call passes either the fixture's ui or a local
// ScriptedUi, and that object receives the messages.
const FormRenderer kForms(kContacts);

// Lets std::unique_ptr release libxml2 documents with xmlFreeDoc on every return path, including
// the early return in ParseHtml.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// The message for an input that is not the document it was read as.
std::string Unreadable(const char16_t* readAs, const std::u16string& why) {
  // Builds the expected error line: the shared unreadable prefix, what the input was read as, a
  // colon and space, then the reason, all in UTF-8. For example, Unreadable(kReadAsCertificate,
  // kInputTooLarge) is what an oversized certificate input must report.
  return text::ToUtf8(kDocumentUnreadable + (readAs + (u": " + why)));
}

// Turns windows-1251 output from the document builders into UTF-8 so it can be matched against
// this file's UTF-8 literals. Empty input maps to an empty string without calling the converter,
// which also covers a failed build passed through value_or("").
std::string Utf8(std::string_view cp1251) {
  return cp1251.empty() ? std::string() : text::ToUtf8(*text::Cp1251ToWide(cp1251));
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector rather than an error. A missing data file
  // therefore shows up as a failed decode or render.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> DataFile(const std::string& name) {
  // Test data is located relative to ORVANE_TEST_DATA_DIR, a macro set at build time.
  return ReadFile(std::string(ORVANE_TEST_DATA_DIR) + "/" + name);
}

// The parsed HTML: the title, the text of every paragraph and heading in document order, and
// the class attributes seen.
struct Html {
  // If more than one title element occurs, the last one wins, because Walk overwrites this field.
  std::string title;
  // Holds the full text of each p, h1 and h2 element, including text in nested children. A nested
  // block also gets its own later entry.
  std::vector<std::string> blocks;
  // Every class attribute value on any element, in document order, with duplicates kept.
  std::vector<std::string> classes;
  // All text under the root element. It is used for content that is spread over several blocks.
  std::string all;

  // The block must match whole, so a missing or extra trailing space makes the check fail.
  bool HasBlock(const std::string& text) const { return std::find(blocks.begin(), blocks.end(), text) != blocks.end(); }
  bool Contains(const std::string& text) const { return all.find(text) != std::string::npos; }
  // Position of the first block that starts with the text, or -1.
  int IndexOf(const std::string& prefix) const {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Calling rfind with position 0 only tests whether the block starts with the prefix. The
      // result is an int so that callers can compare a missing block (-1) with real positions.
      if (blocks[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
};

// Returns the concatenated text of the node and all its descendants in UTF-8 and frees the libxml2
// buffer. A null result becomes "".
std::string Content(xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = c != nullptr ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return out;
}

// Pre-order walk over a sibling chain. Only element nodes are examined and descended into, so text
// reaches the blocks only through Content of the enclosing element.
void Walk(xmlNode* node, Html& html) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) {
      const std::string name = reinterpret_cast<const char*>(node->name);
      if (name == "title") html.title = Content(node);
      if (name == "p" || name == "h1" || name == "h2") html.blocks.push_back(Content(node));
      // xmlGetProp returns an allocated copy that must be freed. Elements without a class
      // attribute add nothing.
      if (xmlChar* cls = xmlGetProp(node, reinterpret_cast<const xmlChar*>("class"))) {
        html.classes.push_back(reinterpret_cast<const char*>(cls));
        xmlFree(cls);
      }
      Walk(node->children, html);
    }
  }
}

Html ParseHtml(const std::string& bytes) {
  Html html;
  // The input encoding is forced to windows-1251, so the form's raw bytes come out as UTF-8 text
  // in the tree. Errors and warnings are silenced and network access is disabled.
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                                      "windows-1251",
                                                      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  // An unparseable input gives an empty Html, so the checks that follow fail instead of crashing.
  if (!doc) return html;
  Walk(xmlDocGetRootElement(doc.get()), html);
  // Read from the root after the walk, so every check that uses all sees the whole page text at
  // once.
  html.all = Content(xmlDocGetRootElement(doc.get()));
  return html;
}

bool WellFormed(const std::string& xml) {
  // Strict XML parse with no encoding override, so the document's own windows-1251 declaration is
  // honoured. The result is true only when libxml2 builds a tree.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  return doc != nullptr;
}

std::string ReadText(const std::u16string& path) {
  // Form paths are UTF-16 and are converted to UTF-8 for the filesystem. The returned bytes are
  // left as they are, still windows-1251.
  const auto bytes = ReadFile(text::ToUtf8(path));
  return std::string(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> Ascii(std::string_view s) {
  // Views the string's bytes as the byte span the renderers accept, without copying. The string
  // must outlive the span, as the PEM and base64 locals do.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Acknowledgement sentence for a qualified certificate. The tests expect exactly one of the two
// sentences on a form, chosen by the qualified flag.
const std::string kQualified =
    "С информацией, содержащейся в квалифицированном сертификате, ознакомлен, руководство по обеспечению "
    "безопасности использования квалифицированной ЭП и средств квалифицированной ЭП получил:";
const std::string kNonQualified =
    "С информацией, содержащейся в сертификате, ознакомлен, руководство по обеспечению безопасности использования "
    "ЭП и средств ЭП получил:";

// A certificate made with our DER writer: the public key of root B, a made-up signature
// (nothing here verifies it).
struct CertFields {
  // The defaults give serial 01 and validity from 5 March 2024 09:30:00 to 31 December 2025
  // 23:59:59 UTC, which CertificateDocumentConventions expects to see rendered.
  Bytes serial = {0x01};
  // Left empty, MakeCertificate substitutes a default issuer name.
  Bytes issuer;
  // DER tag 0x17 is UTCTime with a two-digit year and 0x18 is GeneralizedTime with a four-digit
  // year, so both time forms pass through the decoder.
  Bytes notBefore = der::Tlv(0x17, Ascii("240305093000Z"));
  Bytes notAfter = der::Tlv(0x18, Ascii("20251231235959Z"));
  // Each entry is a complete extension SEQUENCE. With none, the explicit [3] block is left out.
  std::vector<Bytes> extensions;
};

Bytes CnName(const std::string& cn, const std::string& org = "Организация") {
  std::vector<Bytes> rdns = {der::Set({der::Sequence({*der::Oid("2.5.4.10"), der::Utf8String(org)})})};
  if (!cn.empty()) rdns.push_back(der::Set({der::Sequence({*der::Oid("2.5.4.3"), der::Utf8String(cn)})}));
  return der::Sequence(rdns);
}

Bytes MakeCertificate(const CertFields& fields) {
  const auto rootB = DataFile("head-ca/rootB.cer");
  const auto top = der::Read(rootB);
  // The first child of the certificate is the TBS. In a TBS with an explicit version, child 6 is
  // the subject public key info, which is copied whole.
  const auto tbsKids = der::Children((*der::Children(*top))[0]);
  const Bytes spki((*tbsKids)[6].whole.begin(), (*tbsKids)[6].whole.end());
  // The same algorithm identifier is used inside the TBS and in the outer signature algorithm, as
  // X.509 requires them to match.
  const auto alg = der::Sequence({*der::Oid("1.2.643.7.1.1.3.2")});
  // The fields follow X.509 TBS order. Version value 2 is expected to appear as 3 in the XML.
  std::vector<Bytes> tbs = {der::ContextExplicit(0, der::Integer(2)),
                            der::Tlv(der::tag::kInteger, fields.serial),
                            alg,
                            fields.issuer.empty() ? CnName("Тестовый УЦ") : fields.issuer,
                            der::Sequence({fields.notBefore, fields.notAfter}),
                            CnName("Иванов Иван Иванович"),
                            spki};
  if (!fields.extensions.empty()) tbs.push_back(der::ContextExplicit(3, der::Sequence(fields.extensions)));
  std::vector<std::uint8_t> signature(64);
  // The signature bytes are simply 0 to 63, since nothing in these tests verifies them.
  for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<std::uint8_t>(i);
  return der::Sequence({der::Sequence(tbs), alg, der::BitString(signature)});
}

Bytes Extension(const char* oid, const Bytes& value, bool critical = false) {
  // Criticality is written only when true, because DER leaves out a BOOLEAN that equals its
  // DEFAULT FALSE.
  if (critical) return der::Sequence({*der::Oid(oid), der::Boolean(true), der::OctetString(value)});
  return der::Sequence({*der::Oid(oid), der::OctetString(value)});
}

std::string CertificateXml(const Bytes& certificate) {
  // A decode failure is recorded as a test failure, and a failed build yields "" through value_or.
  X509Certificate cert(certificate);
  EXPECT_TRUE(cert.Decoded());
  return Utf8(cert.BuildCertificateXml().value_or(""));
}

// Fixture that renders forms through ui, records every written path, and deletes those files after
// each test.
class FormsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Stored paths are UTF-16 and are converted to UTF-8 before removal.
    for (const auto& p : made) std::filesystem::remove(text::ToUtf8(p));
  }
  std::optional<std::u16string> Certificate(std::span<const std::uint8_t> bytes) {
    // Every rendered file is recorded here so TearDown removes it. A failed render records
    // nothing.
    auto path = kForms.RenderCertificateForm(ui, nullptr, bytes);
    if (path) made.push_back(*path);
    return path;
  }
  std::optional<std::u16string> Request(std::span<const std::uint8_t> bytes) {
    auto path = kForms.RenderRequestForm(ui, nullptr, bytes);
    if (path) made.push_back(*path);
    return path;
  }

  // Collects the messages the renderer reports. Tests check that it stays empty on success and
  // holds the exact text on failure.
  test::ScriptedUi ui;
  std::vector<std::u16string> made;
};

}  // namespace

// ---- Certificates ----

TEST_F(FormsTest, HeadCaRootAIsAQualifiedCertificateForm) {
  const auto path = Certificate(DataFile("head-ca/rootA.cer"));
  ASSERT_TRUE(path);
  // A successful render reports nothing to the user.
  EXPECT_TRUE(ui.messages.empty());
  struct stat st {};
  ASSERT_EQ(::stat(text::ToUtf8(*path).c_str(), &st), 0);
  // The written form must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(text::ToUtf8(*path).ends_with(".html"));
  // The file name starts with the fixed TVK- prefix and carries the .html suffix.
  EXPECT_NE(text::ToUtf8(*path).find("/TVK-"), std::string::npos);

  const std::string bytes = ReadText(*path);
  EXPECT_NE(bytes.find("charset=windows-1251"), std::string::npos);
  // Searching the raw bytes for windows-1251 text shows the file really is in that code page, not
  // merely declared so.
  EXPECT_NE(bytes.find(Cp1251("Серийный номер")), std::string::npos);  // written in windows-1251
  const Html html = ParseHtml(bytes);
  EXPECT_EQ(html.title, "Информация, содержащаяся в сертификате ключа проверки электронной подписи");
  EXPECT_TRUE(html.HasBlock("Удостоверяющий центр ООО «Talvik»"));
  EXPECT_TRUE(html.HasBlock("Кому выдан: Головной удостоверяющий центр"));
  EXPECT_TRUE(html.HasBlock("Кем выдан: Головной удостоверяющий центр"));
  // The serial number is shown as space-separated upper-case hex pairs in encoded byte order.
  EXPECT_TRUE(html.HasBlock("Серийный номер: 34 68 1E 40 CB 41 EF 33 A9 A0 B7 C8 76 92 9A 29"));
  EXPECT_TRUE(
      html.HasBlock("Срок действия: Действителен с 20 июля 2012 г. 12:31:14 UTC по 17 июля 2027 г. 12:31:14 UTC"));
  EXPECT_TRUE(html.HasBlock("4. Расширение 2.5.29.15 (критическое)"));
  EXPECT_TRUE(html.HasBlock(" (06)"));
  EXPECT_TRUE(
      html.Contains("[1]Идентификатор политики=Класс средства ЭП КС1 [2]Идентификатор политики=Класс "
                    "средства ЭП КС2"));
  EXPECT_TRUE(html.HasBlock("Название: ГОСТ Р 34.10-2001, идентификатор: 1.2.643.2.2.19"));
  EXPECT_TRUE(html.HasBlock("Подпись Удостоверяющего центра:"));
  EXPECT_TRUE(html.HasBlock(kQualified));
  EXPECT_FALSE(html.HasBlock(kNonQualified));
  // The signature and date lines are matched exactly, including their underscore counts.
  EXPECT_TRUE(html.HasBlock("УЦ Talvik: ____________________________/__________________________________"));
  EXPECT_TRUE(html.HasBlock("\"_____\" _____________________________ 20____ г."));
  // The version element is not shown.
  EXPECT_EQ(html.IndexOf("Версия"), -1);
}

TEST_F(FormsTest, CertificateFormCarriesTheGuideAfterAPageBreak) {
  const auto path = Certificate(DataFile("head-ca/rootA.cer"));
  ASSERT_TRUE(path);
  const Html html = ParseHtml(ReadText(*path));
  // At least one element must carry the class more.
  EXPECT_NE(std::find(html.classes.begin(), html.classes.end(), "more"), html.classes.end());
  const int heading = html.IndexOf(
      "Руководство по обеспечению безопасности использования электронной подписи и средств электронной подписи.");
  // The guide heading must come after the qualified acknowledgement. If the heading is missing, -1
  // makes this fail.
  ASSERT_GT(heading, html.IndexOf(kQualified));
  const char* sections[] = {"1.\tОбщие рекомендации.",
                            "2.\tУсловия и порядок использования электронной подписи и средств электронной подписи.",
                            "3.\tМеры, необходимые для обеспечения безопасности ключа электронной подписи",
                            "4.\tДействия при компрометации или подозрении на компрометацию ключевой информации",
                            "5.\tРиски, связанные с использованием электронной подписи.",
                            "6.\tЗаключительные положения."};
  // Each section heading must appear after the previous one, starting from the guide heading. A
  // missing section gives -1, and the failure names that section.
  int last = heading;
  for (const char* s : sections) {
    const int at = html.IndexOf(s);
    EXPECT_GT(at, last) << s;
    last = at;
  }
  // Subsections 6.5 and 6.6 must both exist and appear in order; if both are missing, -1 is not
  // greater than -1. Subsection 1.1 must come after the guide heading.
  EXPECT_GT(html.IndexOf("6.6. "), html.IndexOf("6.5. "));
  EXPECT_GT(html.IndexOf("1.1. "), heading);
}

TEST_F(FormsTest, HeadCaRootBFromBase64) {
  // A text file holding base64 is accepted as input in the same way as DER.
  const auto path = Certificate(DataFile("head-ca/rootB.b64"));
  ASSERT_TRUE(path);
  const Html html = ParseHtml(ReadText(*path));
  EXPECT_TRUE(html.HasBlock("Серийный номер: 4E 6D 47 8B 26 F2 7D 65 7F 76 8E 02 5C E3 D3 93"));
  EXPECT_TRUE(
      html.HasBlock("Срок действия: Действителен с 6 июля 2018 г. 12:18:06 UTC по 1 июля 2036 г. 12:18:06 UTC"));
  EXPECT_TRUE(html.HasBlock("Кому выдан: Минкомсвязь России"));
  EXPECT_TRUE(html.HasBlock(kQualified));
  EXPECT_TRUE(html.HasBlock("Название: ГОСТ Р 34.11/34.10-2012-256, идентификатор: 1.2.643.7.1.1.3.2"));
}

TEST_F(FormsTest, DerPemAndBase64GiveTheSameCertificateForm) {
  const auto derBytes = DataFile("head-ca/rootB.cer");
  const std::string b64 = text::Base64Encode(derBytes);
  // PEM with CRLF line ends. Byte-identical HTML from all three inputs shows the input's encoding
  // leaves no trace in the form.
  const std::string pem = test::Pem(derBytes, "CERTIFICATE", "\r\n");
  const auto a = kForms.RenderCertificateHtml(ui, nullptr, derBytes);
  const auto b = kForms.RenderCertificateHtml(ui, nullptr, Ascii(pem));
  const auto c = kForms.RenderCertificateHtml(ui, nullptr, Ascii(b64));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
}

TEST_F(FormsTest, CertificateDocumentConventions) {
  CertFields fields;
  // The serial must be shown in encoded byte order, 03 02 01, not as a reduced integer.
  fields.serial = {0x03, 0x02, 0x01};
  fields.issuer = CnName("Test CA", "Рога & Копыта");
  const std::string xml = CertificateXml(MakeCertificate(fields));
  // The XML is first checked after conversion to UTF-8. The declaration must still name
  // windows-1251 and be followed by the certificate element on the next line.
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n<certificate xmlns=\""));
  EXPECT_NE(xml.find(std::string("xmlns=\"") + kDocumentNamespace + "\" xmlns:pki=\"" + kDocumentNamespace + "\">"),
            std::string::npos);
  EXPECT_NE(xml.find("<version pki:value=\"2\">3</version>\n"), std::string::npos);
  EXPECT_NE(xml.find("<serial-number>03 02 01</serial-number>\n"), std::string::npos);
  // An ampersand in a value is written as the numeric reference &#x26;.
  EXPECT_NE(xml.find("<value>Рога &#x26; Копыта</value>"), std::string::npos);
  // UTCTime 240305093000Z is read as the year 2024. The GeneralizedTime is shown as written.
  EXPECT_NE(xml.find("<notBefore>5 марта 2024 г. 09:30:00 UTC</notBefore>"), std::string::npos);
  EXPECT_NE(xml.find("<notAfter>31 декабря 2025 г. 23:59:59 UTC</notAfter>"), std::string::npos);
  // The issuer CN Test CA gives qualified=no, and with no extensions the extensions element holds
  // only a newline.
  EXPECT_NE(xml.find("<qualified pki:value=\"no\" />"), std::string::npos);
  EXPECT_NE(xml.find("<extensions>\n</extensions>\n"), std::string::npos);
  EXPECT_TRUE(xml.ends_with("</attributes>\n</certificate>\n"));

  const auto html = kForms.RenderCertificateHtml(ui, nullptr, MakeCertificate(fields));
  ASSERT_TRUE(html);
  const Html parsed = ParseHtml(*html);
  EXPECT_TRUE(parsed.HasBlock(kNonQualified));
  // In HTML the ampersand reads literally, and the issuer lists O before CN in encoded order.
  EXPECT_TRUE(parsed.HasBlock("Издатель сертификата: O=Рога & Копыта, CN=Test CA"));
  EXPECT_TRUE(parsed.HasBlock("Кем выдан: Test CA"));
}

TEST_F(FormsTest, QualifiedFlagFollowsTheIssuerCommonName) {
  // Builds a certificate with the given issuer and reports whether its XML marks it as qualified.
  auto flag = [&](const Bytes& issuer) {
    CertFields fields;
    fields.issuer = issuer;
    const std::string xml = CertificateXml(MakeCertificate(fields));
    return xml.find("<qualified pki:value=\"yes\" />") != std::string::npos;
  };
  // Of these four issuers, only the first is marked qualified. A name without any CN counts as not
  // qualified.
  EXPECT_TRUE(flag(CnName("УЦ № 1, «Тест»")));
  EXPECT_FALSE(flag(CnName("Test CA")));
  EXPECT_FALSE(flag(CnName("УЦ z")));
  EXPECT_FALSE(flag(CnName("")));  // no common name at all
}

TEST_F(FormsTest, TwelveExtensionsInCertificateOrder) {
  CertFields fields;
  for (int i = 1; i <= 12; ++i) {
    fields.extensions.push_back(Extension(("1.2.3." + std::to_string(i)).c_str(), der::Integer(i), i == 5));
  }
  const std::string xml = CertificateXml(MakeCertificate(fields));
  std::size_t pos = 0;
  for (int i = 1; i <= 12; ++i) {
    const std::string entry = "<extension pki:order=\"" + std::to_string(i) + "\" pki:id=\"1.2.3." + std::to_string(i) +
                              "\" pki:critical=\"" + (i == 5 ? "yes" : "no") + "\">\n";
    // Each search starts at the previous match, so entries must appear in certificate order.
    // Ordering by string, which would put 10 before 2, would fail at i = 2.
    const std::size_t at = xml.find(entry, pos);
    ASSERT_NE(at, std::string::npos) << entry;
    pos = at;
  }
}

TEST_F(FormsTest, ExtensionTextsReachTheFormEscaped) {
  CertFields fields;
  // A directoryName ([4], constructed) inside a subject alternative name, with <, & and > in its
  // organisation value.
  const auto dirName = der::Sequence({der::ContextConstructed(
      4, {der::Sequence({der::Set({der::Sequence({*der::Oid("2.5.4.10"), der::Utf8String("A<B & C>")})})})})});
  fields.extensions.push_back(Extension("2.5.29.17", dirName));
  fields.extensions.push_back(Extension("1.2.643.100.114", der::Integer(0x1F)));  // raw control byte
  const Bytes cert = MakeCertificate(fields);
  const std::string xml = CertificateXml(cert);
  // The XML escapes all three characters as numeric references, while the parsed HTML shows them
  // literally.
  EXPECT_NE(xml.find("<value>[1]Имя каталога: O=A&#x3C;B &#x26; C&#x3E; </value>"), std::string::npos);
  // The control byte inside this extension's value is shown as ?.
  EXPECT_NE(xml.find("<name>Тип идентификации при выдаче сертификата</name><value>?</value>"), std::string::npos);
  const auto html = kForms.RenderCertificateHtml(ui, nullptr, cert);
  ASSERT_TRUE(html);
  EXPECT_TRUE(ParseHtml(*html).HasBlock("[1]Имя каталога: O=A<B & C> "));
}

TEST_F(FormsTest, SubjectAttributesOfACertificate) {
  X509Certificate cert(DataFile("head-ca/rootA.cer"));
  const auto attrs = cert.SubjectAttributes();
  ASSERT_TRUE(attrs);
  // Root A's subject has nine attributes, with CN last. Bytes that do not decode give no list at
  // all.
  ASSERT_EQ(attrs->size(), 9u);
  EXPECT_EQ(attrs->back().oid, "2.5.4.3");
  EXPECT_EQ(attrs->back().value, u"Головной удостоверяющий центр");
  EXPECT_FALSE(X509Certificate(Ascii("junk")).SubjectAttributes());
}

// ---- Hostile input ----

TEST_F(FormsTest, EveryTruncationOfACertificateFailsCleanly) {
  const auto cert = DataFile("head-ca/rootA.cer");
  // Prefix lengths 1, 8, 15 and so on, up to but never including the full size, must all be
  // refused by the decoder.
  for (std::size_t n = 1; n < cert.size(); n += 7) {
    const std::span<const std::uint8_t> prefix(cert.data(), n);
    EXPECT_FALSE(X509Certificate(prefix).Decoded()) << n;
  }
  // A local ui keeps the fixture's message list untouched.
  test::ScriptedUi local;
  EXPECT_FALSE(
      kForms.RenderCertificateHtml(local, nullptr, std::span<const std::uint8_t>(cert.data(), cert.size() / 2)));
  // Half a certificate produces exactly one Error message, giving the not-a-certificate reason
  // followed by a full stop.
  ASSERT_EQ(local.messages.size(), 1u);
  EXPECT_EQ(local.messages[0].Utf8(), Unreadable(kReadAsCertificate, kNotACertificate + std::u16string(u".")));
  EXPECT_EQ(local.messages[0].kind, MessageKind::Error);
}

TEST_F(FormsTest, EveryDecodableMutationGivesAWellFormedDocument) {
  const auto original = DataFile("head-ca/rootB.cer");
  int decoded = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    // Each byte is XORed with 0x01, 0x80 and 0xFF in turn, giving three mutants per byte. Every
    // mutant that still decodes must produce XML that parses.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bytes = original;
      bytes[i] ^= flip;
      X509Certificate cert(bytes);
      if (!cert.Decoded()) continue;
      ++decoded;
      const auto xml = cert.BuildCertificateXml();
      ASSERT_TRUE(xml);
      ASSERT_TRUE(WellFormed(*xml)) << "byte " << i << " ^ " << int(flip);
    }
  }
  // Requires more than 100 mutants to decode, so the well-formedness check cannot pass by skipping
  // every mutant.
  EXPECT_GT(decoded, 100);
}

TEST_F(FormsTest, OddStringTypesInNamesStayWellFormed) {
  const std::uint8_t chinese[] = {0x4E, 0x2D, 0x04, 0x10};  // no windows-1251 form, then "А"
  const std::uint8_t control[] = {'a', 0x00, 0x01, 0x98, '<'};
  // The CN is a BMPString of two UTF-16BE units. The O is a T61String holding a NUL, a control
  // byte, a high byte and <.
  const auto issuer = der::Sequence({
      der::Set({der::Sequence({*der::Oid("2.5.4.3"), der::Tlv(der::tag::kBmpString, chinese)})}),
      der::Set({der::Sequence({*der::Oid("2.5.4.10"), der::Tlv(0x14, control)})}),  // T61String
  });
  CertFields fields;
  fields.issuer = issuer;
  X509Certificate cert(MakeCertificate(fields));
  ASSERT_TRUE(cert.Decoded());
  const auto xml = cert.BuildCertificateXml();
  ASSERT_TRUE(xml);
  EXPECT_TRUE(WellFormed(*xml));
  // The XML is checked as raw windows-1251 bytes here. The unmappable character becomes ? and the
  // second character stays as a single byte.
  EXPECT_NE(xml->find("<value>?\xC0</value>"), std::string::npos);
  // The three bytes 00, 01 and 98 each become ?, and < becomes &#x3C;.
  EXPECT_NE(xml->find("<value>a???&#x3C;</value>"), std::string::npos);
  const auto html = kForms.RenderCertificateHtml(ui, nullptr, MakeCertificate(fields));
  ASSERT_TRUE(html);
  // After the HTML is parsed, the issuer reads as ? followed by the Cyrillic letter.
  EXPECT_TRUE(ParseHtml(*html).HasBlock("Кем выдан: ?А"));
  // Malformed BMP and Universal strings are refused by the decoder, never read past their end.
  const std::uint8_t oddBmp[] = {0x04, 0x1F, 0x00};
  fields.issuer =
      der::Sequence({der::Set({der::Sequence({*der::Oid("2.5.4.3"), der::Tlv(der::tag::kBmpString, oddBmp)})})});
  X509Certificate odd(MakeCertificate(fields));
  // Decoding a three-byte BMP string may be refused or accepted. The well-formedness check runs
  // only if it is accepted.
  if (odd.Decoded()) {
    EXPECT_TRUE(WellFormed(*odd.BuildCertificateXml()));
  }
}

TEST_F(FormsTest, FailuresAndTheirMessages) {
  // An empty span and a null buffer both fail without adding any message.
  EXPECT_FALSE(kForms.RenderCertificateForm(ui, nullptr, {}));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(kForms.RenderRequestForm(ui, nullptr, static_cast<io::ASVariableBuffer*>(nullptr)));
  EXPECT_TRUE(ui.messages.empty());

  io::ASVariableBuffer empty;
  // An empty buffer fails with the generic unknown-error text as the only message.
  EXPECT_FALSE(kForms.RenderRequestForm(ui, nullptr, &empty));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kUnknownError);

  // Each refused input says why, in a sentence (never an empty platform code).
  EXPECT_FALSE(kForms.RenderRequestForm(ui, nullptr, Ascii("not a request")));
  // A markdown file is not a certificate. A byte count one over kMaxObjectSize is too large. A PEM
  // header followed by non-base64 text counts as damaged.
  EXPECT_FALSE(kForms.RenderCertificateForm(ui, nullptr, DataFile("head-ca/README.md")));
  const std::vector<std::uint8_t> huge(crypto::kMaxObjectSize + 1, 'A');
  EXPECT_FALSE(kForms.RenderCertificateForm(ui, nullptr, huge));
  EXPECT_FALSE(kForms.RenderCertificateForm(ui, nullptr, Ascii("-----BEGIN CERTIFICATE-----\n@@@\n")));
  // A certificate is not a request and a request is not a certificate.
  EXPECT_FALSE(kForms.RenderRequestForm(ui, nullptr, DataFile("head-ca/rootA.cer")));
  const std::u16string notARequest = kNotARequest + std::u16string(u".");
  const std::vector<std::string> expected = {
      Unreadable(kReadAsRequest, notARequest),
      Unreadable(kReadAsCertificate, kNotACertificate + std::u16string(u".")),
      Unreadable(kReadAsCertificate, kInputTooLarge),
      Unreadable(kReadAsCertificate, kInputDamaged),
      Unreadable(kReadAsRequest, notARequest),
  };
  // Five refused inputs add one message each, after the earlier empty-buffer message. That is why
  // expected[i] is compared with messages[i + 1] and the order of calls matters.
  ASSERT_EQ(ui.messages.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ui.messages[i + 1].Utf8(), expected[i]) << i;
}

TEST_F(FormsTest, AnHtmlFileThatCannotBeWrittenIsAFailure) {
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", "/nonexistent/orvane-forms", 1);
  const auto path = kForms.RenderCertificateForm(ui, nullptr, DataFile("head-ca/rootA.cer"));
  // TMPDIR is restored before any assertion can return early, so later tests never inherit the bad
  // value.
  if (saved != nullptr) {
    ::setenv("TMPDIR", keep.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_FALSE(path);
  ASSERT_EQ(ui.messages.size(), 1u);
  // A file that cannot be written fails with exactly one message, kHtmlNotWritten.
  EXPECT_EQ(ui.messages[0].text, kHtmlNotWritten);
}

// ---- Transformation ----

TEST_F(FormsTest, TransformHonoursTheOutputDeclarationAndForbidsFiles) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n<a>" + Cp1251("Жук") + "</a>";
  const std::string html = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="windows-1251"/>
<xsl:param name="p" select="'-'"/>
<xsl:template match="/"><html><head><title>t</title></head><body><p><xsl:value-of select="a"/>/<xsl:value-of select="$p"/></p></body></html></xsl:template>
</xsl:stylesheet>)";
  // The parameter holds both a single and a double quote, so it cannot be written as one XPath
  // string literal. It must still appear in the output verbatim.
  const auto out = TransformXml(xml, Ascii(html), {{"p", "it's \"quoted\""}});
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<p>" + Cp1251("Жук") + "/it's \"quoted\"</p>"), std::string::npos) << *out;
  // The output keeps the windows-1251 bytes of the input and gets a charset meta from the
  // xsl:output declaration.
  EXPECT_NE(out->find("charset=windows-1251"), std::string::npos);

  const std::string reader = R"X(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text"/>
<xsl:template match="/">[<xsl:value-of select="document('/etc/passwd')"/>]</xsl:template>
</xsl:stylesheet>)X";
  // This stylesheet asks document() for a local file. The check passes if the transform fails or
  // its output lacks the text root.
  const auto leaked = TransformXml(xml, Ascii(reader));
  EXPECT_TRUE(!leaked || leaked->find("root") == std::string::npos);

  // Unbalanced XML, a non-stylesheet and empty input each make TransformXml return nothing.
  EXPECT_FALSE(TransformXml("<a>", Ascii(html)));
  EXPECT_FALSE(TransformXml(xml, Ascii("<not-xslt/>")));
  EXPECT_FALSE(TransformXml("", Ascii(html)));
}

TEST_F(FormsTest, StylesheetsAreWindows1251AndBindTheDocumentNamespace) {
  for (const auto sheet : {RequestStylesheet(), CertificateStylesheet()}) {
    const std::string s(sheet.begin(), sheet.end());
    // Both built-in stylesheets must start with a windows-1251 declaration and bind the pki prefix
    // to the same namespace the XML documents use.
    EXPECT_TRUE(s.starts_with("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
    EXPECT_NE(s.find(std::string("xmlns:pki=\"") + kDocumentNamespace + "\""), std::string::npos);
    EXPECT_NE(s.find("media-type=\"text/html;charset=windows-1251\""), std::string::npos);
    // Only the UTF-8 bytes of one letter are searched for, so this is a spot check rather than a
    // full encoding scan.
    EXPECT_EQ(s.find("\xD0\x90"), std::string::npos);  // no UTF-8 left
  }
}

// ---- Requests ----

namespace {

// env is declared before catalogue, so it is built first. SetUp fills the catalogue from
// env.registry before any request is made.
class RequestFormsTest : public FormsTest {
 protected:
  void SetUp() override { csp::EnumerateGostProviders(&catalogue, env.registry); }

  Bytes MakeRequest(csp::GostGeneration generation, const std::u16string& name, bool withPairs) {
    keys::KeyRequestInputs in;
    in.family = csp::kKindCryptoPro;
    in.generation = generation;
    // The provider name is looked up from the catalogue by the type that matches the family and
    // generation.
    in.providerName =
        csp::FindProviderName(static_cast<std::uint32_t>(csp::ProviderTypeFor(in.family, generation)), catalogue);
    in.subject = *request::ParseAttributeList(
        std::u16string(u"2.5.4.3=\"Иванов Иван, ИП\",2.5.4.10=\"Рога & Копыта\",2.5.4.6=RU,1.2.643.100.3=12345678901,"
                       u"2.5.4.65=x"));
    in.eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2", u"1.2.3.4"};
    // Each test passes its own container name, so its keys go into a separate container under
    // Reader A.
    in.containerPath = u"\\\\.\\Reader A\\" + name;
    if (withPairs) {
      // The period 12 Months is expected to appear as two name-value pairs, CpRaCertPeriod 12 and
      // CpRaCertPeriodUnits Months.
      in.period = "12 Months";
      in.policyLevel = "KC2";
      in.identificationKind = 3;
      in.altName = *request::ParseAttributeList(std::u16string(u"2.5.4.10=\"ООО Рога & Копыта\""));
    }
    const auto result = keys::CreateKeyAndRequest(in, catalogue, env.registry);
    // On failure, the error is recorded in hex and empty Bytes are returned, so the caller's
    // decode then fails as well.
    EXPECT_TRUE(result.Ok()) << std::hex << result.Error();
    return result ? *result : Bytes{};
  }

  test::ProviderEnvironment env;
  csp::providerCatalogue catalogue;
};

std::string RequestXml(const Bytes& request) {
  // Mirrors CertificateXml: a decode failure fails the test, and a failed build gives "".
  X509Request req(request);
  EXPECT_TRUE(req.Decoded());
  return Utf8(req.BuildRequestXml().value_or(""));
}

std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one past each hit, so overlapping matches count. For example, "aa" occurs
  // 3 times in "aaaa".
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(RequestFormsTest, RequestDocumentHasThreeAttributeBlocksInOrder) {
  const std::string xml = RequestXml(MakeRequest(csp::kGost2012_256, u"forms-doc", true));
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n<request xmlns=\""));
  EXPECT_NE(xml.find("<version pki:value=\"0\">1</version>\n"), std::string::npos);
  // With name-value pairs there are exactly three attribute blocks, numbered 1 to 3 in this order.
  const std::size_t a1 = xml.find("<attribute pki:order=\"1\" pki:id=\"1.3.6.1.4.1.311.13.2.2\">");
  const std::size_t a2 = xml.find("<attribute pki:order=\"2\" pki:id=\"1.3.6.1.4.1.311.2.1.14\">");
  const std::size_t a3 = xml.find("<attribute pki:order=\"3\" pki:id=\"1.3.6.1.4.1.311.13.2.1\">");
  ASSERT_NE(a1, std::string::npos);
  ASSERT_NE(a2, std::string::npos);
  ASSERT_NE(a3, std::string::npos);
  EXPECT_LT(a1, a2);
  EXPECT_LT(a2, a3);
  EXPECT_EQ(Count(xml, "<attribute "), 3u);
  EXPECT_NE(xml.find("<key-spec><value>AT_KEYEXCHANGE</value></key-spec><csp-name><value>"), std::string::npos);
  EXPECT_NE(xml.find("<csp-signature></csp-signature>"), std::string::npos);
  EXPECT_NE(xml.find("<name>CN</name><value>Иванов Иван, ИП</value>"), std::string::npos);
  EXPECT_NE(xml.find("<name>O</name><value>Рога &#x26; Копыта</value>"), std::string::npos);
  EXPECT_NE(xml.find("<name>СНИЛС</name><value>12345678901</value>"), std::string::npos);
  EXPECT_NE(xml.find("<rdn-attr pki:id=\"2.5.4.65\"><name>2.5.4.65</name>"), std::string::npos);
  EXPECT_NE(xml.find("<extension pki:order=\"1\" pki:id=\"2.5.29.15\" pki:critical=\"yes\"><name>Использование "
                     "ключа</name><value>Цифровая подпись, Неотрекаемость, Шифрование ключей, Шифрование данных "
                     "(f0)</value></extension>"),
            std::string::npos);
  // Key usage is the only critical extension, and six others are non-critical.
  EXPECT_EQ(Count(xml, "pki:critical=\"yes\""), 1u);
  EXPECT_EQ(Count(xml, "pki:critical=\"no\""), 6u);
  EXPECT_NE(xml.find("Проверка подлинности клиента (1.3.6.1.5.5.7.3.2) 1.2.3.4 (1.2.3.4) "), std::string::npos);
  EXPECT_NE(xml.find("[1]Имя каталога: O=ООО Рога &#x26; Копыта </value>"), std::string::npos);
  EXPECT_NE(xml.find("Без личного присутствия с использованием сведений из ЕСИА и ЕБС"), std::string::npos);
  EXPECT_NE(xml.find("<name-value-pair pki:order=\"1\">\n<name>CpRaCertPeriod</name><value>12</value>"),
            std::string::npos);
  EXPECT_NE(xml.find("<name-value-pair pki:order=\"2\">\n<name>CpRaCertPeriodUnits</name><value>Months</value>"),
            std::string::npos);
  EXPECT_NE(xml.find("<signature-algorithm><name>ГОСТ Р 34.11/34.10-2012-256</name></signature-algorithm>\n"),
            std::string::npos);
  EXPECT_TRUE(xml.ends_with("</signed-content>\n</request>\n"));
  // A second request made with the same inputs must also give well-formed XML.
  EXPECT_TRUE(WellFormed(*X509Request(MakeRequest(csp::kGost2012_256, u"forms-doc2", true)).BuildRequestXml()));
}

TEST_F(RequestFormsTest, RequestFormHtml) {
  const auto path = Request(MakeRequest(csp::kGost2012_256, u"forms-html", true));
  ASSERT_TRUE(path);
  EXPECT_TRUE(ui.messages.empty());
  const Html html = ParseHtml(ReadText(*path));
  EXPECT_EQ(html.title, "Запрос на сертификат X.509");
  EXPECT_TRUE(html.HasBlock("Запрос на сертификат ключа проверки электронной подписи"));
  EXPECT_TRUE(html.HasBlock("Удостоверяющий центр ООО «Talvik»"));
  EXPECT_TRUE(html.HasBlock("Кем выпущен: Иванов Иван, ИП"));
  EXPECT_TRUE(html.HasBlock("Версия: 1 (0x0)"));
  EXPECT_TRUE(html.HasBlock(
      "Субьект запроса на сертификат: CN=Иванов Иван, ИП, O=Рога & Копыта, C=RU, СНИЛС=12345678901, 2.5.4.65=x"));
  // The attribute headings must appear in order 1, 2, 3, and the first must exist.
  const int a1 = html.IndexOf("1. Атрибут 1.3.6.1.4.1.311.13.2.2");
  const int a2 = html.IndexOf("2. Атрибут 1.3.6.1.4.1.311.2.1.14");
  const int a3 = html.IndexOf("3. Атрибут 1.3.6.1.4.1.311.13.2.1");
  EXPECT_GE(a1, 0);
  EXPECT_GT(a2, a1);
  EXPECT_GT(a3, a2);
  EXPECT_TRUE(html.HasBlock("Назначение ключа : ОБМЕН"));
  EXPECT_GE(html.IndexOf("Название провайдера : "), 0);
  EXPECT_TRUE(html.HasBlock("Подпись провайдера : "));
  EXPECT_TRUE(html.HasBlock("1. Расширение 2.5.29.15 (критическое)"));
  EXPECT_TRUE(html.HasBlock("2. Расширение 2.5.29.37"));
  EXPECT_TRUE(html.HasBlock("1. CpRaCertPeriod"));
  EXPECT_TRUE(html.HasBlock("Значение: Months"));
  EXPECT_TRUE(html.HasBlock("Алгоритм подписи: ГОСТ Р 34.11/34.10-2012-256"));
  EXPECT_TRUE(html.HasBlock("Подпись владельца запроса на сертификат: ___________/_______________"));
  EXPECT_TRUE(html.HasBlock("\"___\" ________ 20__ г."));
  EXPECT_TRUE(html.HasBlock("М. П."));
  EXPECT_TRUE(html.HasBlock(
      "Подписанный запрос на сертификат ключа проверки электронной подписи следует переслать по адресу:"));
  // The contacts come straight from kContacts.
  EXPECT_TRUE(html.Contains(kContacts.caAddress));
  EXPECT_TRUE(html.Contains(kContacts.caPhone));
}

TEST_F(RequestFormsTest, PemAndBufferRenderTheSameFormAsDer) {
  const auto request = MakeRequest(csp::kGost2012_512, u"forms-pem", false);
  // PEM with default line ends must render the same HTML as DER.
  const std::string pem = test::Pem(request, "CERTIFICATE REQUEST");
  const auto fromDer = kForms.RenderRequestHtml(ui, nullptr, request);
  const auto fromPem = kForms.RenderRequestHtml(ui, nullptr, Ascii(pem));
  ASSERT_TRUE(fromDer && fromPem);
  EXPECT_EQ(*fromDer, *fromPem);

  io::ASVariableBuffer buffer;
  ASSERT_TRUE(buffer.Append(pem));
  // The buffer overload is called directly, so its path is added to made by hand for cleanup.
  const auto path = kForms.RenderRequestForm(ui, nullptr, &buffer);
  ASSERT_TRUE(path);
  made.push_back(*path);
  // The written file must equal the HTML string byte for byte.
  EXPECT_EQ(ReadText(*path), *fromDer);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(RequestFormsTest, SignatureValueShowsAtMost64Bytes) {
  // Counts spaces between the opening signature value tag and its closing </value>.
  auto signatureGroups = [](const std::string& xml) {
    const std::size_t at = xml.find("<signature-value><value>");
    const std::size_t end = xml.find("</value>", at);
    return Count(xml.substr(at, end - at), " ");
  };
  // Both a 2012-512 key and a 2001 key give 32 spaces, so the shown length does not follow the key
  // size.
  EXPECT_EQ(signatureGroups(RequestXml(MakeRequest(csp::kGost2012_512, u"forms-512", false))), 32u);
  EXPECT_EQ(signatureGroups(RequestXml(MakeRequest(csp::kGost2001, u"forms-2001", false))), 32u);
  const std::string xml = RequestXml(MakeRequest(csp::kGost2012_512, u"forms-512b", false));
  // Without name-value pairs, the request has only two attribute blocks.
  EXPECT_EQ(Count(xml, "<attribute "), 2u);
  // The key parameters are shown as hex starting with 30, a DER SEQUENCE tag.
  EXPECT_NE(xml.find("<name>ГОСТ Р 34.10-2012-512</name><parameters>30 "), std::string::npos);
}

TEST_F(RequestFormsTest, RenderingTwiceGivesTwoFiles) {
  const auto request = MakeRequest(csp::kGost2012_256, u"forms-twice", false);
  const auto a = Request(request);
  const auto b = Request(request);
  ASSERT_TRUE(a && b);
  // Two renders of one request give distinct paths with identical contents.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(ReadText(*a), ReadText(*b));
}

TEST_F(RequestFormsTest, EveryTruncationOfARequestFailsCleanly) {
  const auto request = MakeRequest(csp::kGost2012_256, u"forms-cut", true);
  // Every prefix length is tried here, unlike the certificate test's stride of 7.
  for (std::size_t n = 1; n < request.size(); ++n) {
    EXPECT_FALSE(X509Request(std::span<const std::uint8_t>(request.data(), n)).Decoded()) << n;
  }
  int decoded = 0;
  for (std::size_t i = 0; i < request.size(); ++i) {
    auto bytes = request;
    // Flips the lowest bit of each byte. More than 50 mutants must still decode, and each must
    // give XML that parses.
    bytes[i] ^= 0x01;
    X509Request req(bytes);
    if (!req.Decoded()) continue;
    ++decoded;
    const auto xml = req.BuildRequestXml();
    ASSERT_TRUE(xml);
    ASSERT_TRUE(WellFormed(*xml)) << i;
  }
  EXPECT_GT(decoded, 50);
}

// ---- The command-line front ----

TEST(FormsTool, RenderCertAndRequestCommands) {
  // Uses a fresh directory from mkdtemp. The tool is located under ORVANE_BINARY_DIR.
  char dirTemplate[] = "/tmp/orvane-forms-tool-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string tool = std::string(ORVANE_BINARY_DIR) + "/src/orvane-tool";
  const std::string out = dir + "/rootA.html";
  const std::string cert = std::string(ORVANE_TEST_DATA_DIR) + "/head-ca/rootA.cer";
  // With -o, render-cert writes HTML to the named file and exits with 0.
  EXPECT_EQ(std::system((tool + " render-cert " + cert + " -o " + out + " >/dev/null 2>&1").c_str()), 0);
  const auto bytes = ReadFile(out);
  const Html html = ParseHtml(std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(html.HasBlock("Серийный номер: 34 68 1E 40 CB 41 EF 33 A9 A0 B7 C8 76 92 9A 29"));

  const std::string xml = dir + "/rootB.xml";
  const std::string b64 = std::string(ORVANE_TEST_DATA_DIR) + "/head-ca/rootB.b64";
  // With --xml and no -o, the document goes to standard output and starts with the windows-1251
  // declaration.
  EXPECT_EQ(std::system((tool + " render-cert " + b64 + " --xml > " + xml + " 2>/dev/null").c_str()), 0);
  const auto xmlBytes = ReadFile(xml);
  EXPECT_TRUE(
      std::string(xmlBytes.begin(), xmlBytes.end()).starts_with("<?xml version=\"1.0\" encoding=\"windows-1251\""));

  // Asking render-request to read a certificate fails and leaves no output file behind.
  EXPECT_NE(std::system((tool + " render-request " + cert + " -o " + dir + "/x.html >/dev/null 2>&1").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.html"));
  // A missing input argument fails, and so does combining --xml with -o.
  EXPECT_NE(std::system((tool + " render-cert >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((tool + " render-cert " + cert + " --xml -o " + out + " >/dev/null 2>&1").c_str()), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(FormsTest, DerWhoseTextHoldsAPemHeaderIsReadAsDer) {
  CertFields fields;
  // The issuer's CN text contains a full PEM armour, including newlines.
  fields.issuer = CnName("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----", "Ловушка");
  const auto der = MakeCertificate(fields);
  // The object text decoder must return the DER unchanged rather than decoding the embedded
  // armour.
  const auto decoded = crypto::DecodeObjectText(der);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, der);
  test::ScriptedUi local;
  // That DER must render without any message.
  EXPECT_TRUE(kForms.RenderCertificateHtml(local, nullptr, der));
  EXPECT_TRUE(local.messages.empty());
}
