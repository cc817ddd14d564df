/*
 * Checks the building of a PKCS#10 certificate request together with its key container.
 * CreateKeyAndRequest takes KeyRequestInputs, a provider catalogue and the registry, creates the
 * key in a container through the provider, and returns either the DER request or an error code.
 * The fixture's provider environment supplies six GOST providers, a container store, a PIN prompt
 * and a selected carrier. Each request is checked both by OpenSSL's req and asn1parse and by the
 * local DER reader Parse. TemplateOidFor, PolicyOidsFor, SignatureToolText, ParseRequestDate,
 * EncodeNameValuePairs and EncodeSubjectName are also tested on their own, as are refused inputs
 * that must leave no container behind.
 */
#include "keys/pkcs10.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "crypto/der.h"
#include "csp/container_store.h"
#include "csp/csp_test_env.h"
#include "support/timed_provider.h"
#include "text/text.h"

using namespace orvane;
using namespace orvane::crypto;
using namespace orvane::keys;
using request::AttributeList;

namespace {

// One extension as read from the request; value holds the contents of its OCTET STRING, which is
// the extension's own DER.
struct ParsedExtension {
  std::string oid;
  bool critical = false;
  Bytes value;
};

// ok is set only when Parse reaches its end. subject keeps, for each RDN, the OID and the string
// tag of its first value.
struct ParsedRequest {
  bool ok = false;
  std::string signatureOid;
  Bytes spki;
  std::vector<std::pair<std::string, std::uint8_t>> subject;  // OID, string tag
  std::vector<std::pair<std::string, std::vector<Bytes>>> attributes;
  std::vector<ParsedExtension> extensions;
};

Bytes ToBytes(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// Takes a request apart with our reader (openssl checks it independently below).
ParsedRequest Parse(const Bytes& request) {
  // The top element must span the whole input and hold exactly three parts: request info,
  // signature algorithm and signature. The info must hold four: version, subject, public key and
  // the [0] attributes, tag 0xA0.
  ParsedRequest p;
  auto top = der::Read(request);
  if (!top || top->whole.size() != request.size()) return p;
  auto parts = der::Children(*top);
  if (!parts || parts->size() != 3) return p;
  auto alg = der::Children((*parts)[1]);
  p.signatureOid = der::OidText((*alg)[0].contents).value_or("");
  auto info = der::Children((*parts)[0]);
  if (!info || info->size() != 4) return p;
  const auto rdns = der::Children((*info)[1]);
  // Only the first attribute of each RDN is read.
  for (const auto& rdn : *rdns) {
    const auto rdnKids = der::Children(rdn);
    auto atv = der::Children((*rdnKids)[0]);
    p.subject.emplace_back(*der::OidText((*atv)[0].contents), (*atv)[1].tag);
  }
  p.spki = ToBytes((*info)[2].whole);
  if ((*info)[3].tag != 0xA0) return p;
  const auto attrs = der::Children((*info)[3]);
  // Each attribute is an OID plus a SET of values, kept as whole DER elements.
  for (const auto& attr : *attrs) {
    auto kids = der::Children(attr);
    std::vector<Bytes> values;
    const auto valueSet = der::Children((*kids)[1]);
    for (const auto& v : *valueSet) values.push_back(ToBytes(v.whole));
    p.attributes.emplace_back(*der::OidText((*kids)[0].contents), values);
  }
  for (const auto& [oid, values] : p.attributes) {
    // Extensions are read only from this attribute, from its first value, which is a SEQUENCE of
    // extensions.
    if (oid != "1.3.6.1.4.1.311.2.1.14") continue;
    auto seq = der::Read(values[0]);
    const auto exts = der::Children(*seq);
    for (const auto& ext : *exts) {
      auto k = der::Children(ext);
      ParsedExtension e;
      e.oid = *der::OidText((*k)[0].contents);
      // An extension with three children carries the critical field and is counted as critical.
      // The value is always taken from the last child's contents.
      e.critical = k->size() == 3;
      e.value = ToBytes(k->back().contents);
      p.extensions.push_back(e);
    }
  }
  p.ok = true;
  return p;
}

std::vector<std::string> ExtensionOids(const ParsedRequest& p) {
  std::vector<std::string> out;
  for (const auto& e : p.extensions) out.push_back(e.oid);
  return out;
}

const ParsedExtension* FindExtension(const ParsedRequest& p, const std::string& oid) {
  for (const auto& e : p.extensions) {
    if (e.oid == oid) return &e;
  }
  return nullptr;
}

// The name-value pairs as (name, value) texts.
std::vector<std::pair<std::u16string, std::u16string>> Pairs(const ParsedRequest& p) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  for (const auto& [oid, values] : p.attributes) {
    if (oid != "1.3.6.1.4.1.311.13.2.1") continue;
    for (const auto& v : values) {
      // Each value is a SEQUENCE of two BMPStrings, the name and then the value.
      auto kids = der::Children(*der::Read(v));
      auto bmp = [](const der::Element& e) {
        std::u16string s;
        // BMPString is big-endian UTF-16, two bytes per unit with the high byte first; a trailing
        // odd byte is dropped.
        for (std::size_t i = 0; i + 1 < e.contents.size(); i += 2) {
          s.push_back(static_cast<char16_t>(e.contents[i] << 8 | e.contents[i + 1]));
        }
        return s;
      };
      out.emplace_back(bmp((*kids)[0]), bmp((*kids)[1]));
    }
  }
  return out;
}

AttributeList Attrs(const std::u16string& text) {
  // Dereferences the parse result, so every text passed here must parse.
  return *request::ParseAttributeList(text);
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two families times three generations give the six providers that every test here relies on.
    csp::EnumerateGostProviders(&catalogue, env.registry);
    ASSERT_EQ(catalogue.size(), 6u);
  }

  KeyRequestInputs Inputs(csp::ProviderKind family, csp::GostGeneration generation, const std::u16string& name) {
    KeyRequestInputs in;
    in.family = family;
    in.generation = generation;
    // The provider name is looked up by the provider type for this family and generation, so each
    // combination uses its own provider.
    in.providerName =
        csp::FindProviderName(static_cast<std::uint32_t>(csp::ProviderTypeFor(family, generation)), catalogue);
    // Six attributes: a CN with a quoted comma, a country, two numeric identifiers, an email and a
    // locality. ContentsOfTheMandatoryParts checks their string types.
    in.subject = Attrs(
        u"2.5.4.3=\"Иванов Иван, ИП\",2.5.4.6=RU,1.2.643.3.131.1.1=771234567890,1.2.643.100.3=12345678901,"
        u"1.2.840.113549.1.9.1=ivanov@example.ru,2.5.4.7=Москва");
    in.eku = std::vector<std::u16string>{u"1.3.6.1.5.5.7.3.2", u"1.3.6.1.5.5.7.3.4"};
    // A full path on Reader A; family-2 cases replace it with the bare name.
    in.containerPath = u"\\\\.\\Reader A\\" + name;
    return in;
  }

  // OpenSSL must verify the signature, print the request and parse the DER, each with exit code 0.
  // The printed text is returned so callers can check its content.
  std::string Verify(const Bytes& request, const std::string& file) {
    const std::string path = env.WriteFile(file, request);
    std::string out;
    EXPECT_EQ(env.OpenSsl("req -inform DER -in " + path + " -verify -noout", &out), 0) << out;
    std::string text;
    EXPECT_EQ(env.OpenSsl("req -inform DER -in " + path + " -text -noout", &text), 0) << text;
    std::string asn1;
    EXPECT_EQ(env.OpenSsl("asn1parse -inform DER -in " + path, &asn1), 0) << asn1;
    return text;
  }

  test::ProviderEnvironment env;
  csp::providerCatalogue catalogue;
};

}  // namespace

TEST_F(RequestTest, EveryFamilyAndGenerationVerifiesWithOpenSsl) {
  env.presence->selected = u"Reader A";
  // Indexed by generation 0, 1 and 2.
  const std::string sigOids[] = {"1.2.643.2.2.3", "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.3.3"};
  for (csp::ProviderKind family : {1, 2}) {
    for (csp::GostGeneration gen : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(family) + "/" + std::to_string(gen));
      const std::u16string name = u"req-" + text::FromUtf8(std::to_string(family * 10 + gen));
      auto in = Inputs(family, gen, family == 1 ? name : name);
      if (family == 2) in.containerPath = name;  // bare name: the selected carrier
      const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
      ASSERT_TRUE(result) << std::hex << result.Error();
      const std::string text = Verify(*result, text::ToUtf8(name) + ".der");
      // OpenSSL's own reading must also show key usage as critical.
      EXPECT_NE(text.find("Key Usage: critical"), std::string::npos) << text;

      const auto p = Parse(*result);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.signatureOid, sigOids[gen]);
      // The four extensions that every request carries, in this order.
      EXPECT_EQ(ExtensionOids(p), (std::vector<std::string>{"2.5.29.15", "2.5.29.37", "2.5.29.14", "1.2.643.100.111"}));
      const auto record = env.store->LoadContainer(u"Reader A", name);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->type, static_cast<std::uint32_t>(csp::ProviderTypeFor(family, gen)));
      // Without in.exportable the stored key is not exportable.
      EXPECT_FALSE(record->exportable);
    }
  }
}

TEST_F(RequestTest, ContentsOfTheMandatoryParts) {
  auto in = Inputs(1, 1, u"contents");
  const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
  ASSERT_TRUE(result);
  const auto p = Parse(*result);
  // Subject: one attribute per RDN in list order, with the fixed string types.
  ASSERT_EQ(p.subject.size(), 6u);
  EXPECT_EQ(p.subject[0], (std::pair<std::string, std::uint8_t>{"2.5.4.3", der::tag::kUtf8String}));
  EXPECT_EQ(p.subject[1].second, der::tag::kPrintableString);
  EXPECT_EQ(p.subject[2].second, der::tag::kNumericString);
  EXPECT_EQ(p.subject[3].second, der::tag::kNumericString);
  EXPECT_EQ(p.subject[4].second, der::tag::kIa5String);
  EXPECT_EQ(p.subject[5].second, der::tag::kUtf8String);
  // Attributes: enrollment provider first, then the extensions; no pairs without validity.
  ASSERT_EQ(p.attributes.size(), 2u);
  EXPECT_EQ(p.attributes[0].first, "1.3.6.1.4.1.311.13.2.2");
  // This program's provider names what made the key, not the provider type's product.
  const Bytes expectedProvider = der::Sequence(
      {der::Integer(1), der::BmpString(u"Orvane 1.0.7, программный контейнер (ключ в файле, защищённом PIN-кодом)"),
       der::BitString({})});
  // The expected value is a SEQUENCE of INTEGER 1, the provider text as a BMPString and an empty
  // BIT STRING.
  EXPECT_EQ(p.attributes[0].second, std::vector<Bytes>{expectedProvider});
  EXPECT_EQ(p.attributes[1].first, "1.3.6.1.4.1.311.2.1.14");
  // Key usage 0xF0, critical; EKU in the order given.
  EXPECT_TRUE(p.extensions[0].critical);
  // 03 02 04 F0 is a BIT STRING with two content bytes and 4 unused bits, so the usages set are
  // the top four bits of F0.
  EXPECT_EQ(p.extensions[0].value, (Bytes{0x03, 0x02, 0x04, 0xF0}));
  EXPECT_FALSE(p.extensions[1].critical);
  EXPECT_EQ(p.extensions[1].value, der::Sequence({*der::Oid("1.3.6.1.5.5.7.3.2"), *der::Oid("1.3.6.1.5.5.7.3.4")}));
  // Subject key identifier: SHA-1 of the public key bits, computed here with OpenSSL.
  const auto bits = der::PublicKeyBits(p.spki);
  ASSERT_TRUE(bits);
  Bytes sha(20);
  SHA1(bits->data(), bits->size(), sha.data());
  EXPECT_EQ(p.extensions[2].value, der::OctetString(sha));
  // Signature tool: tag 0x0C, one length byte, the UTF-8 text.
  const std::string tool = text::ToUtf8(u"\"Orvane\" (версия 1.0.7)");
  // A single length byte holds only while the UTF-8 text is shorter than 128 bytes.
  Bytes expectedTool{0x0C, static_cast<std::uint8_t>(tool.size())};
  expectedTool.insert(expectedTool.end(), tool.begin(), tool.end());
  EXPECT_EQ(p.extensions[3].value, expectedTool);
}

TEST_F(RequestTest, AllOptionalExtensionsInTheirOrder) {
  auto in = Inputs(2, 2, u"optional");
  // Each optional input switches on one more extension, and they follow the four mandatory ones in
  // the order checked below.
  in.templateOid = "1.2.3.4.5";
  in.nonqualified = true;
  in.policyLevel = "kc2";
  in.identificationKind = 3;
  in.altName = Attrs(u"2.5.4.3=Alt,1.2.643.100.1=1027700132195");
  in.exportable = true;
  const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
  ASSERT_TRUE(result) << std::hex << result.Error();
  const std::string text = Verify(*result, "optional.der");
  EXPECT_NE(text.find("DirName"), std::string::npos) << text;
  const auto p = Parse(*result);
  EXPECT_EQ(ExtensionOids(p),
            (std::vector<std::string>{"2.5.29.15", "2.5.29.37", "2.5.29.14", "1.2.643.100.111", "1.3.6.1.4.1.311.21.7",
                                      "2.5.29.32", "1.2.643.100.114", "2.5.29.17"}));
  // The template extension is the OID followed by INTEGER 1.
  EXPECT_EQ(FindExtension(p, "1.3.6.1.4.1.311.21.7")->value, der::Sequence({*der::Oid("1.2.3.4.5"), der::Integer(1)}));
  // Policy level kc2 gives two policies, each a SEQUENCE holding only its OID.
  EXPECT_EQ(FindExtension(p, "2.5.29.32")->value, der::Sequence({der::Sequence({*der::Oid("1.2.643.100.113.1")}),
                                                                 der::Sequence({*der::Oid("1.2.643.100.113.2")})}));
  // identificationKind 3 is written as a plain INTEGER.
  EXPECT_EQ(FindExtension(p, "1.2.643.100.114")->value, der::Integer(3));
  const auto alt = FindExtension(p, "2.5.29.17");
  // The alternative name is one Name explicitly tagged [4], encoded as EncodeSubjectName encodes
  // it; OpenSSL prints it as DirName.
  EXPECT_EQ(alt->value, der::Sequence({der::ContextExplicit(4, EncodeSubjectName(*in.altName).Value())}));
  const std::string tool = text::ToUtf8(u"\"Orvane\" (версия 1.0.7)");
  EXPECT_EQ(
      Bytes(FindExtension(p, "1.2.643.100.111")->value.begin() + 2, FindExtension(p, "1.2.643.100.111")->value.end()),
      Bytes(tool.begin(), tool.end()));
  // in.exportable reaches the stored container.
  EXPECT_TRUE(env.store->LoadContainer(u"Reader A", u"optional")->exportable);
}

TEST_F(RequestTest, TemplateAndPolicyRules) {
  // Without a given OID the default depends on the two flags: true,false gives ...7.5, true,true
  // gives ...7.6, and false,true gives none. A given OID is returned whatever the flags are.
  EXPECT_EQ(TemplateOidFor(std::nullopt, true, false), "1.2.643.3.227.7.5");
  EXPECT_EQ(TemplateOidFor(std::nullopt, true, true), "1.2.643.3.227.7.6");
  EXPECT_EQ(TemplateOidFor(std::string("1.2.3"), true, true), "1.2.3");
  EXPECT_EQ(TemplateOidFor(std::string("1.2.3"), false, false), "1.2.3");
  EXPECT_FALSE(TemplateOidFor(std::nullopt, false, true));
  // The level is compared without regard to case: KC2 gives both policy OIDs and KC3 only the
  // first.
  EXPECT_EQ(PolicyOidsFor(std::string("KC2")), (std::vector<std::string>{"1.2.643.100.113.1", "1.2.643.100.113.2"}));
  EXPECT_EQ(PolicyOidsFor(std::string("kC2")).size(), 2u);
  EXPECT_EQ(PolicyOidsFor(std::string("KC3")), (std::vector<std::string>{"1.2.643.100.113.1"}));
  EXPECT_TRUE(PolicyOidsFor(std::nullopt).empty());

  // A template OID that is not an OID leaves the extension out, the request still builds.
  auto in = Inputs(1, 1, u"bad-template");
  in.templateOid = "not-an-oid";
  const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
  ASSERT_TRUE(result);
  // Only the four mandatory extensions remain.
  EXPECT_EQ(Parse(*result).extensions.size(), 4u);
}

TEST_F(RequestTest, SignatureToolText) {
  // With this program's catalogue the text names the program; with an empty catalogue it falls
  // back to a fixed text with version 4.0.
  EXPECT_EQ(SignatureToolText(1, catalogue), u"\"Orvane\" (версия 1.0.7)");
  EXPECT_EQ(SignatureToolText(1, csp::providerCatalogue{}), u"\"КриптоПро CSP\" (версия 4.0)");
  // A vendor's provider (no product of this program) is named by its family and version.
  const csp::providerCatalogue vendor{
      std::make_shared<csp::cryptoProviderData>(csp::cryptoProviderData{80, u"Vendor", 5, 0, 12000, 1, {}})};
  // The foreign entry's values 5 and 0 make the version 5.0.
  EXPECT_EQ(SignatureToolText(1, vendor), u"\"КриптоПро CSP\" (версия 5.0)");
}

TEST(ParseRequestDate, ConvertsTheRequestSystemForm) {
  // The dashes, colons and space are removed, date and time pieces are zero-padded to two digits,
  // surrounding whitespace is trimmed, and a zone given as hours alone gets :00.
  EXPECT_EQ(ParseRequestDate(std::string("2025-01-31 23:59:59+03:00")), "20250131235959+03:00");
  EXPECT_EQ(ParseRequestDate(std::string("  2025-1-2 3:4:5-05:30 \n")), "20250102030405-05:30");
  EXPECT_EQ(ParseRequestDate(std::string("2025-01-31 00:00:00+5")), "20250131000000+05:00");
  // Both seconds and a zone are required.
  EXPECT_FALSE(ParseRequestDate(std::string("2025-01-31 23:59:59"))) << "no zone";
  EXPECT_FALSE(ParseRequestDate(std::string("2025-01-31")));
  EXPECT_FALSE(ParseRequestDate(std::string("2025-00-31 23:59:59+03:00")));
  EXPECT_FALSE(ParseRequestDate(std::string("2025-01 23:59:59+03:00")));
  EXPECT_FALSE(ParseRequestDate(std::string("2025-01-31 23:59+03:00")));
  EXPECT_FALSE(ParseRequestDate(std::nullopt));
}

// A date or time that no calendar or clock has is refused, never signed into a request.
TEST(ParseRequestDate, RefusesImpossibleDatesAndTimes) {
  // The code checks the month, the days in each month including leap years, hours 0 to 23, minutes
  // and seconds 0 to 59, zone minutes under 60, and zone offsets from -12 to +14. It also refuses
  // stray characters, more than four year digits and numbers too big to hold.
  for (const char* text : {
           "2026-13-45 99:99:99+99:99",
           "2026-13-01 12:00:00+03:00",
           "2026-04-31 12:00:00+03:00",
           "2025-02-29 12:00:00+03:00",
           "2100-02-29 12:00:00+03:00",
           "2026-01-01 24:00:00+03:00",
           "2026-01-01 12:60:00+03:00",
           "2026-01-01 12:00:60+03:00",
           "2026-01-01 12:00:00+03:60",
           "2026-01-01 12:00:00+15:00",
           "2026-01-01 12:00:00-13:00",
           "2026-01-01 12:00:00+3x",
           "2026-01x-01 12:00:00+03:00",
           "10000-01-01 12:00:00+03:00",
           "99999999999999-1-1 1:1:1+99999999999",
       }) {
    EXPECT_FALSE(ParseRequestDate(std::string(text))) << text;
  }
  // The accepted extremes: a leap day with zone +14:00, and 2000, which is a leap year although
  // divisible by 100, with zone -12:00.
  EXPECT_EQ(ParseRequestDate(std::string("2024-02-29 23:59:59+14:00")), "20240229235959+14:00");
  EXPECT_EQ(ParseRequestDate(std::string("2000-02-29 00:00:00-12:00")), "20000229000000-12:00");
}

TEST(EncodeNameValuePairs, PeriodExpirationAndStartDate) {
  // Decodes each produced pair back into a name and a value so they can be compared as UTF-8 text.
  auto pairs = [](std::optional<std::string> s, std::optional<std::string> e, std::optional<std::string> p) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& v : EncodeNameValuePairs(s, e, p)) {
      auto kids = der::Children(*der::Read(v));
      auto bmp = [](const der::Element& el) {
        std::u16string t;
        for (std::size_t i = 0; i + 1 < el.contents.size(); i += 2)
          t.push_back(static_cast<char16_t>(el.contents[i] << 8 | el.contents[i + 1]));
        return text::ToUtf8(t);
      };
      out.emplace_back(bmp((*kids)[0]), bmp((*kids)[1]));
    }
    return out;
  };
  using P = std::vector<std::pair<std::string, std::string>>;
  // A period given as a number and a unit becomes two pairs; a bare number gets Months as its
  // unit.
  EXPECT_EQ(pairs(std::nullopt, std::nullopt, std::string("12 Months")),
            (P{{"CpRaCertPeriod", "12"}, {"CpRaCertPeriodUnits", "Months"}}));
  EXPECT_EQ(pairs(std::nullopt, std::nullopt, std::string("15")),
            (P{{"CpRaCertPeriod", "15"}, {"CpRaCertPeriodUnits", "Months"}}));
  // A start date that comes with a period is written first.
  EXPECT_EQ(
      pairs(std::string("2025-03-01 10:00:00+05:00"), std::nullopt, std::string("12 Months")),
      (P{{"CpRaStartDate", "20250301100000+05:00"}, {"CpRaCertPeriod", "12"}, {"CpRaCertPeriodUnits", "Months"}}));
  EXPECT_EQ(pairs(std::nullopt, std::string("2026-03-01 23:59:59+03:00"), std::nullopt),
            (P{{"CpRaExpirationDate", "20260301235959+03:00"}}));
  // An empty period adds nothing, so the start and expiration pairs stand alone.
  EXPECT_EQ(pairs(std::string("2025-03-01 10:00:00+05:00"), std::string("2026-03-01 23:59:59+03:00"), std::string("")),
            (P{{"CpRaStartDate", "20250301100000+05:00"}, {"CpRaExpirationDate", "20260301235959+03:00"}}));
  // A start date alone yields no pairs; it is written only together with a period or an
  // expiration.
  EXPECT_TRUE(pairs(std::string("2025-03-01 10:00:00+05:00"), std::nullopt, std::nullopt).empty());
  // Unreadable dates leave their pairs out instead of sending empty values.
  EXPECT_TRUE(pairs(std::nullopt, std::string("2026-03-01 23:59:59"), std::nullopt).empty());
  // An unreadable start date is dropped, while the period's two pairs remain.
  EXPECT_EQ(pairs(std::string("garbage"), std::nullopt, std::string("12 Months")).size(), 2u);
}

TEST_F(RequestTest, NameValuePairsReachTheRequest) {
  auto in = Inputs(1, 0, u"pairs");
  in.startDate = "2025-03-01 10:00:00+05:00";
  in.period = "12 Months";
  const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
  ASSERT_TRUE(result);
  Verify(*result, "pairs.der");
  const auto p = Parse(*result);
  // The pairs form a third attribute, after the provider and extension attributes.
  ASSERT_EQ(p.attributes.size(), 3u);
  EXPECT_EQ(p.attributes[2].first, "1.3.6.1.4.1.311.13.2.1");
  const auto got = Pairs(p);
  // Start date, period and unit, in that order.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<std::u16string, std::u16string>{u"CpRaStartDate", u"20250301100000+05:00"}));
  EXPECT_EQ(got[1].first, u"CpRaCertPeriod");
  EXPECT_EQ(got[2].second, u"Months");
}

// An unstructured name given as "#" and the hexadecimal DER of its value goes into the
// request as that element; anything but one well-formed string element of a type the
// attribute allows refuses the subject.
TEST(EncodeSubjectName, HexUnstructuredNameIsTheElementItWrites) {
  auto valueOf = [](const std::u16string& value) -> std::optional<Bytes> {
    // Each value is tried under 1.2.840.113549.1.9.2, and every refusal must carry
    // CRYPT_E_INVALID_X500_STRING.
    const auto r = EncodeSubjectName(Attrs(u"1.2.840.113549.1.9.2=" + value));
    if (!r) {
      EXPECT_EQ(r.Error(), csp::CRYPT_E_INVALID_X500_STRING) << text::ToUtf8(value);
      return std::nullopt;
    }
    const auto rdns = der::Children(*der::Read(*r));
    const auto atv = der::Children((*der::Children((*rdns)[0]))[0]);
    return ToBytes((*atv)[1].whole);
  };
  // Hex digits are accepted in either case, and the element is written byte for byte. UTF8String,
  // PrintableString and BMPString tags are allowed.
  EXPECT_EQ(valueOf(u"#0C06D09FD0B5D182"), (Bytes{0x0C, 0x06, 0xD0, 0x9F, 0xD0, 0xB5, 0xD1, 0x82}));
  EXPECT_EQ(valueOf(u"#0c06d09fd0b5d182"), (Bytes{0x0C, 0x06, 0xD0, 0x9F, 0xD0, 0xB5, 0xD1, 0x82}));
  EXPECT_EQ(valueOf(u"#1303414243"), (Bytes{0x13, 0x03, 0x41, 0x42, 0x43}));
  EXPECT_EQ(valueOf(u"#1E04041F0435"), (Bytes{0x1E, 0x04, 0x04, 0x1F, 0x04, 0x35}));
  for (const char16_t* refused : {
           u"#0C06D09F",          // the length runs past the bytes
           u"#0C03616263FF",      // a byte after the element
           u"#0C8103616263",      // a length not in its shortest form
           u"#0403616263",        // an OCTET STRING
           u"#1203313233",        // a NumericString: not a type the attribute allows
           u"#1303612A63",        // "*" is no PrintableString character
           u"#0C02C328",          // not UTF-8
           u"#1E03041F04",        // half a BMP character
           u"#0C0361626",         // an odd number of digits
           u"#0C03zz6263", u"#",  // not hexadecimal; nothing
       }) {
    EXPECT_FALSE(valueOf(refused)) << text::ToUtf8(refused);
  }
}

TEST(EncodeSubjectName, StringTypesAndTheirAlphabets) {
  auto tagOf = [](const std::u16string& text) -> int {
    const auto r = EncodeSubjectName(Attrs(text));
    // A failure returns the negated low byte of its error, so it shows as a negative number rather
    // than a tag.
    if (!r) return -static_cast<int>(r.Error() & 0xFF);
    const auto rdns = der::Children(*der::Read(*r));
    const auto rdnKids = der::Children((*rdns)[0]);
    auto atv = der::Children((*rdnKids)[0]);
    return (*atv)[1].tag;
  };
  // For this attribute PrintableString is chosen when every character fits it, the empty value
  // included; otherwise UTF8String is used.
  EXPECT_EQ(tagOf(u"1.2.840.113549.1.9.2=ABC-1"), der::tag::kPrintableString);
  EXPECT_EQ(tagOf(u"1.2.840.113549.1.9.2=Иванов"), der::tag::kUtf8String);
  EXPECT_EQ(tagOf(u"1.2.840.113549.1.9.2="), der::tag::kPrintableString);
  EXPECT_EQ(tagOf(u"1.2.840.113549.1.9.2=INN/KPP_1@x"), der::tag::kUtf8String)
      << "characters outside PrintableString use UTF8String instead of failing";
  EXPECT_EQ(tagOf(u"1.2.643.100.5=304500116000157"), der::tag::kNumericString);
  EXPECT_EQ(tagOf(u"2.5.4.10=ООО"), der::tag::kUtf8String);

  auto failure = [](const std::u16string& text) {
    const auto r = EncodeSubjectName(Attrs(text));
    return r ? 0u : r.Error();
  };
  // Attributes with a fixed string type fail with that type's error instead of switching to
  // another type; an OID that does not parse gives E_INVALIDARG.
  EXPECT_EQ(failure(u"1.2.643.100.1=10277A"), csp::CRYPT_E_INVALID_NUMERIC_STRING);
  EXPECT_EQ(failure(u"2.5.4.6=R@"), csp::CRYPT_E_INVALID_PRINTABLE_STRING);
  EXPECT_EQ(failure(u"1.2.840.113549.1.9.1=иван@example.ru"), csp::CRYPT_E_INVALID_IA5_STRING);
  EXPECT_EQ(failure(u"x.y=1"), csp::E_INVALIDARG);
  // Astral characters are one 4-byte UTF-8 sequence.
  const auto r = EncodeSubjectName(Attrs(u"2.5.4.3=\U0001F600"));
  ASSERT_TRUE(r);
  // The last 6 bytes are the UTF8String tag, length 4, and the four bytes of U+1F600.
  EXPECT_EQ(Bytes(r->end() - 6, r->end()), (Bytes{0x0C, 0x04, 0xF0, 0x9F, 0x98, 0x80}));
}

TEST_F(RequestTest, MissingInputsCreateNothing) {
  // Each round removes a different required input.
  for (int missing = 0; missing < 3; ++missing) {
    auto in = Inputs(1, 1, u"missing");
    if (missing == 0) in.subject.reset();
    if (missing == 1) in.eku.reset();
    if (missing == 2) in.providerName.reset();
    const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
    EXPECT_FALSE(result.Ok());
    // Error 0 marks inputs refused before any key was made.
    EXPECT_EQ(result.Error(), 0u);
  }
  // None of the three attempts created the store's root folder or asked for a PIN.
  EXPECT_FALSE(std::filesystem::exists(env.store->Root()));
  EXPECT_TRUE(env.pin->requests.empty());
}

TEST_F(RequestTest, BadSubjectValueFailsWithTheEncoderErrorAndCreatesNothing) {
  auto in = Inputs(1, 1, u"bad-subject");
  in.subject = Attrs(u"2.5.4.3=Test,1.2.643.3.131.1.1=77A234567890");
  const auto result = CreateKeyAndRequest(in, catalogue, env.registry);
  EXPECT_FALSE(result.Ok());
  // The encoder's own error is passed up, and the subject is checked before any container is made.
  EXPECT_EQ(result.Error(), csp::CRYPT_E_INVALID_NUMERIC_STRING);
  EXPECT_FALSE(env.store->ContainerExists(u"Reader A", u"bad-subject"));
}

TEST_F(RequestTest, ExistingContainerIsNotOverwritten) {
  auto in = Inputs(1, 1, u"exists");
  ASSERT_TRUE(CreateKeyAndRequest(in, catalogue, env.registry).Ok());
  const auto before = env.store->LoadContainer(u"Reader A", u"exists");
  const auto again = CreateKeyAndRequest(in, catalogue, env.registry);
  EXPECT_FALSE(again.Ok());
  // The second call reports NTE_EXISTS, and the stored public key stays the one from the first
  // call.
  EXPECT_EQ(again.Error(), csp::NTE_EXISTS);
  EXPECT_EQ(env.store->LoadContainer(u"Reader A", u"exists")->publicKey, before->publicKey);
}

TEST_F(RequestTest, ThreeWrongPinsEndWithWrongChvAndLeaveNoContainer) {
  ASSERT_TRUE(CreateKeyAndRequest(Inputs(1, 1, u"sets-pin"), catalogue, env.registry).Ok());
  // Version 5 entries authenticate through parameter 109; older ones through parameter 8.
  csp::providerCatalogue older = catalogue;
  // The entry is copied into a new object, so changing major affects only older and not the
  // fixture's catalogue.
  auto entry = std::make_shared<csp::cryptoProviderData>(*older[0]);
  entry->major = 4;
  older[0] = entry;
  int n = 0;
  for (const auto* cat : {&catalogue, &older}) {
    // Three answers, each wrong; the prompt must be asked exactly three times before the call
    // gives up with SCARD_W_WRONG_CHV.
    env.pin->answers = {std::string("1"), std::string("2"), std::string("3")};
    // Counting starts from here because the earlier creation and rounds already added requests.
    const std::size_t asked = env.pin->requests.size();
    const std::u16string name = u"wrong-" + text::FromUtf8(std::to_string(n++));
    const auto result = CreateKeyAndRequest(Inputs(1, 1, name), *cat, env.registry);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Error(), csp::SCARD_W_WRONG_CHV);
    EXPECT_EQ(env.pin->requests.size() - asked, 3u);
    EXPECT_FALSE(env.store->ContainerExists(u"Reader A", name)) << "no keyless container is left behind";
  }
  // ViPNet family: the key generation asks for the PIN itself.
  env.pin->answers = {std::string("1"), std::string("2"), std::string("3")};
  auto vipnet = Inputs(2, 1, u"wrong-vipnet");
  const auto result = CreateKeyAndRequest(vipnet, catalogue, env.registry);
  EXPECT_EQ(result.Error(), csp::SCARD_W_WRONG_CHV);
  EXPECT_FALSE(env.store->ContainerExists(u"Reader A", u"wrong-vipnet"));
}

TEST_F(RequestTest, OwnerWindowReachesThePinPrompt) {
  auto in = Inputs(1, 2, u"owner");
  int window = 0;
  in.owner = &window;
  ASSERT_TRUE(CreateKeyAndRequest(in, catalogue, env.registry).Ok());
  ASSERT_FALSE(env.pin->owners.empty());
  EXPECT_EQ(env.pin->owners.back(), &window);
  // Clears the owner window so the registry keeps no address of the local window after the test
  // returns.
  env.registry.SetOwnerWindow(nullptr);
}

// The benchmark's stages, measured from outside by timing the providers' calls: the rest of
// the call is the request's own building.
TEST_F(RequestTest, TimingsAddUp) {
  const auto t = std::make_shared<test::ProviderStageTimes>();
  test::TimeProviderCalls(env.registry, t);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(CreateKeyAndRequest(Inputs(1, 1, u"timed"), catalogue, env.registry).Ok());
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The building share is whatever part of the total was not spent inside provider calls.
  const double derBuilding = total - t->Inside();
  EXPECT_GT(t->keyGeneration, 0);
  EXPECT_GT(t->protection, 0);
  EXPECT_GT(t->signing, 0);
  EXPECT_GT(derBuilding, 0);
  // Since derBuilding is total − Inside(), this holds exactly when the three stages add up to no
  // more than Inside().
  EXPECT_LE(t->keyGeneration + t->protection + t->signing + derBuilding, total);
}
