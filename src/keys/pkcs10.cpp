/*
 * Encodes the DER parts of a PKCS#10 certification request: the subject name with a string type
 * chosen per attribute OID, key usages, the subject key identifier, extensions, request
 * attributes, validity name-value pairs and the signed request. It also derives the texts and OIDs
 * that fill them. Encoders return an EncodeResult holding either the bytes or a provider error
 * code, so callers stop at the first failure and pass its code on. FindRefusedInput repeats the
 * subject and EKU checks to say which input would be refused. ParseRequestDate checks a date with
 * time and zone and rewrites it compactly.
 */
#include "keys/pkcs10.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "crypto/der.h"
#include "crypto/gost.h"
#include "crypto/sha1.h"
#include "text/format.h"
#include "text/text.h"

namespace orvane::keys {

using text::Format;
namespace der = crypto::der;
using crypto::CPSha1;

namespace {

// Each helper builds an EncodeResult: Fail from an error code, Ok from encoded bytes.
EncodeResult Fail(std::uint32_t error) {
  return Failure(error);
}
EncodeResult Ok(Bytes der) {
  return der;
}

// UTF-16 to UTF-8 with surrogate pairs combined, as a UTF8String must carry them; a lone
// surrogate becomes U+FFFD.
std::string ToUtf8String(std::u16string_view s) {
  // Example: the pair D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
  // the bytes F0 9F 98 80. A high surrogate at the end, or one followed by a non-low unit, counts
  // as lone.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<Bytes> OidFromWide(const std::u16string& oid) {
  // Any unit from 0x80 up refuses the OID at once, so only ASCII text reaches der::Oid, which
  // decides the rest.
  std::string narrow;
  for (char16_t c : oid) {
    if (c >= 0x80) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return der::Oid(narrow);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Whether the contents are what the string type allows.
bool StringContentsValid(std::uint8_t tag, std::span<const std::uint8_t> contents) {
  // UniversalString units are four big-endian bytes and must be Unicode scalar values. BMPString
  // is only checked for an even length, and TeletexString contents are all accepted.
  switch (tag) {
    case der::tag::kUtf8String:
      return text::IsValidUtf8(AsText(contents));
    case der::tag::kPrintableString:
      return std::all_of(contents.begin(), contents.end(),
                         [](std::uint8_t c) { return der::IsPrintableStringChar(c); });
    case der::tag::kIa5String:
      return std::all_of(contents.begin(), contents.end(), [](std::uint8_t c) { return c < 0x80; });
    case der::tag::kBmpString:
      return contents.size() % 2 == 0;
    case der::tag::kUniversalString:
      if (contents.size() % 4 != 0) return false;
      for (std::size_t i = 0; i < contents.size(); i += 4) {
        const std::uint32_t c = static_cast<std::uint32_t>(contents[i]) << 24 |
                                static_cast<std::uint32_t>(contents[i + 1]) << 16 |
                                static_cast<std::uint32_t>(contents[i + 2]) << 8 | contents[i + 3];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
      }
      return true;
    case der::tag::kTeletexString:
      return true;
    default:
      return false;  // not a type the unstructured name allows
  }
}

// An unstructured name written as "#" and the hexadecimal digits of its DER (RFC 4514, 2.4):
// that element as it is, when it is exactly one string element in DER of a type the attribute
// allows (IA5String or one of DirectoryString's) with contents its type permits; none
// otherwise.
std::optional<Bytes> UnstructuredNameDer(std::u16string_view value) {
  // Five characters is the minimum: "#" and four digits for a tag byte and a length byte. An odd
  // digit count cannot make whole bytes.
  if (value.size() < 5 || value.front() != u'#' || (value.size() - 1) % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 1; i < value.size(); i += 2) {
    const int hi = HexDigit(value[i]);
    const int lo = HexDigit(value[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  const auto element = der::Read(bytes);
  // Any bytes after the first element refuse the value.
  if (!element || element->whole.size() != bytes.size()) return std::nullopt;
  // DER: the length in its shortest form.
  if (der::Tlv(element->tag, element->contents) != bytes) return std::nullopt;
  if (!StringContentsValid(element->tag, element->contents)) return std::nullopt;
  return bytes;
}

// The string type of a subject attribute and its encoding.
EncodeResult EncodeAttributeValue(const std::u16string& oid, const std::u16string& value) {
  // These five OIDs carry digit-only values as NumericString; a character outside that alphabet
  // fails with the numeric-string error.
  if (oid == u"1.2.643.100.1" || oid == u"1.2.643.100.3" || oid == u"1.2.643.100.4" || oid == u"1.2.643.3.131.1.1" ||
      oid == u"1.2.643.100.5") {
    auto der = der::NumericString(value);
    return der ? Ok(std::move(*der)) : Fail(csp::CRYPT_E_INVALID_NUMERIC_STRING);
  }
  if (oid == u"1.2.840.113549.1.9.1") {
    auto der = der::Ia5String(value);
    return der ? Ok(std::move(*der)) : Fail(csp::CRYPT_E_INVALID_IA5_STRING);
  }
  if (oid == u"2.5.4.6") {
    auto der = der::PrintableString(value);
    return der ? Ok(std::move(*der)) : Fail(csp::CRYPT_E_INVALID_PRINTABLE_STRING);
  }
  if (oid == u"1.2.840.113549.1.9.2") {
    // The request system sends names in other scripts as the hexadecimal DER of the value.
    if (!value.empty() && value.front() == u'#') {
      auto element = UnstructuredNameDer(value);
      return element ? Ok(std::move(*element)) : Fail(csp::CRYPT_E_INVALID_X500_STRING);
    }
    // PrintableString when every character belongs to its alphabet, UTF8String otherwise.
    bool printable = true;
    for (char16_t c : value) printable = printable && der::IsPrintableStringChar(c);
    // An empty value leaves printable true and gets an empty PrintableString.
    if (printable) return Ok(*der::PrintableString(value));
  }
  // Every other OID, and a 9.2 value with a character outside the printable alphabet, becomes a
  // UTF8String.
  return Ok(der::Utf8String(ToUtf8String(value)));
}

Bytes Extension(const RequestExtension& e, const Bytes& oid) {
  std::vector<Bytes> parts{oid};
  // The critical flag is written only when true, since DER leaves out a BOOLEAN equal to its FALSE
  // default.
  if (e.critical) parts.push_back(der::Boolean(true));
  parts.push_back(der::OctetString(e.value));
  return der::Sequence(parts);
}

Bytes NameValuePair(std::string_view name, std::string_view value) {
  // Both the name and the value are BMPStrings converted from UTF-8.
  return der::Sequence({der::BmpString(text::FromUtf8(name)), der::BmpString(text::FromUtf8(value))});
}

// A field of a date: decimal digits only, at least one, at most nine; none otherwise.
std::optional<std::uint32_t> DateField(std::string_view s) {
  // Nine digits at most keeps the value below 10^9, inside uint32_t.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

std::uint32_t DaysInMonth(std::uint32_t year, std::uint32_t month) {
  static const std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12, which ParseRequestDate checks before calling. Year 100 is not a leap
  // year; year 400 is.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Splits at the first two occurrences of sep; false when there are fewer than two.
bool SplitThree(std::string_view s, char sep, std::string_view& a, std::string_view& b, std::string_view& c) {
  // The third part keeps everything after the second separator, so "1-2-3-4" gives c = "3-4",
  // which DateField then refuses.
  const auto p1 = s.find(sep);
  if (p1 == std::string_view::npos) return false;
  const auto p2 = s.find(sep, p1 + 1);
  if (p2 == std::string_view::npos) return false;
  a = s.substr(0, p1);
  b = s.substr(p1 + 1, p2 - p1 - 1);
  c = s.substr(p2 + 1);
  return true;
}

}  // namespace

EncodeResult EncodeSubjectName(const request::AttributeList& attributes) {
  // Each attribute becomes its own single-member SET, one RDN per attribute in list order. Null
  // entries are skipped, and an empty list gives an empty SEQUENCE.
  std::vector<Bytes> rdns;
  for (const auto& entry : attributes) {
    if (!entry) continue;
    const auto oid = OidFromWide(entry->oid);
    // The OID is checked before the value, so a bad OID reports E_INVALIDARG even when the value
    // is bad too.
    if (!oid) return Fail(csp::E_INVALIDARG);
    auto value = EncodeAttributeValue(entry->oid, entry->value);
    if (!value) return value;
    rdns.push_back(der::Set({der::Sequence({*oid, *value})}));
  }
  return Ok(der::Sequence(rdns));
}

std::optional<RefusedInput> FindRefusedInput(const KeyRequestInputs& inputs) {
  // Only the first refused input is reported, and subject entries are checked before key usages.
  if (inputs.subject) {
    for (const auto& entry : *inputs.subject) {
      if (!entry) continue;
      if (!OidFromWide(entry->oid)) {
        return RefusedInput{RefusedInput::Part::SubjectOid, entry->oid, entry->value, csp::E_INVALIDARG};
      }
      if (const auto value = EncodeAttributeValue(entry->oid, entry->value); !value) {
        return RefusedInput{RefusedInput::Part::SubjectValue, entry->oid, entry->value, value.Error()};
      }
    }
  }
  if (inputs.eku) {
    for (const auto& oid : *inputs.eku) {
      // EKU entries have no value, so the value field is left empty.
      if (!OidFromWide(oid)) return RefusedInput{RefusedInput::Part::Eku, oid, {}, csp::E_INVALIDARG};
    }
  }
  return std::nullopt;
}

EncodeResult EncodeEnhancedKeyUsage(const std::vector<std::u16string>& oids) {
  // OIDs keep their order; an empty list gives an empty SEQUENCE.
  std::vector<Bytes> items;
  for (const auto& o : oids) {
    auto oid = OidFromWide(o);
    if (!oid) return Fail(csp::E_INVALIDARG);
    items.push_back(std::move(*oid));
  }
  return Ok(der::Sequence(items));
}

EncodeResult EncodeSubjectKeyIdentifier(const Bytes& subjectPublicKeyInfo) {
  // The SHA-1 digest covers the key bits that der::PublicKeyBits extracts, not the whole
  // SubjectPublicKeyInfo. Key info it cannot read gives E_INVALIDARG.
  const auto bits = der::PublicKeyBits(subjectPublicKeyInfo);
  if (!bits) return Fail(csp::E_INVALIDARG);
  const auto digest = CPSha1::Of(bits->data(), bits->size());
  return Ok(der::OctetString(digest));
}

EncodeResult EncodeRequestExtensions(const std::vector<RequestExtension>& extensions) {
  std::vector<Bytes> items;
  for (const auto& e : extensions) {
    // Extensions keep the order given, and the first OID that der::Oid refuses fails them all.
    const auto oid = der::Oid(e.oid);
    if (!oid) return Fail(csp::E_INVALIDARG);
    items.push_back(Extension(e, *oid));
  }
  return Ok(der::Sequence(items));
}

std::vector<Bytes> EncodeNameValuePairs(const std::optional<std::string>& startDate,
                                        const std::optional<std::string>& expirationDate,
                                        const std::optional<std::string>& period) {
  std::vector<Bytes> pairs;
  bool validity = false;
  // A period takes precedence over an expiration date. Its text is split at the first space into a
  // count and a unit: "24" gives "24" and "Months", and "2 Years" gives "2" and "Years". The count
  // itself is not checked.
  if (period && !period->empty()) {
    const auto space = period->find(' ');
    std::string count = space == std::string::npos ? *period : period->substr(0, space);
    std::string unit = space == std::string::npos ? std::string() : period->substr(space + 1);
    if (unit.empty()) unit = "Months";
    pairs.push_back(NameValuePair("CpRaCertPeriod", count));
    pairs.push_back(NameValuePair("CpRaCertPeriodUnits", unit));
    validity = true;
  } else if (expirationDate && !expirationDate->empty()) {
    // A date that cannot be read leaves its pair out rather than sending an empty value.
    if (const auto date = ParseRequestDate(expirationDate)) {
      pairs.push_back(NameValuePair("CpRaExpirationDate", *date));
      validity = true;
    }
  }
  // A start date is sent only alongside a period or expiration pair, and it goes first. An
  // unreadable start date is left out.
  if (validity && startDate && !startDate->empty()) {
    if (const auto date = ParseRequestDate(startDate)) {
      pairs.insert(pairs.begin(), NameValuePair("CpRaStartDate", *date));
    }
  }
  return pairs;
}

EncodeResult EncodeRequestInfo(const Bytes& subject, const Bytes& subjectPublicKeyInfo,
                               const std::vector<RequestAttribute>& attributes) {
  std::vector<Bytes> encoded;
  for (const auto& a : attributes) {
    const auto oid = der::Oid(a.oid);
    if (!oid) return Fail(csp::E_INVALIDARG);
    // Each attribute is a SEQUENCE of its OID and a SET of its values.
    encoded.push_back(der::Sequence({*oid, der::Set(a.values)}));
  }
  // The order is version 0, subject, key info, then the attributes under context tag [0]; the [0]
  // is present even when there are no attributes.
  return Ok(der::Sequence({der::Integer(0), subject, subjectPublicKeyInfo, der::ContextConstructed(0, encoded)}));
}

EncodeResult EncodeSignedRequest(const Bytes& requestInfo, const std::string& signatureOid, const Bytes& signature) {
  const auto oid = der::Oid(signatureOid);
  // An empty signature is refused. The algorithm identifier carries the OID with no parameters.
  if (!oid || signature.empty()) return Fail(csp::E_INVALIDARG);
  return Ok(der::Sequence({requestInfo, der::Sequence({*oid}), der::BitString(signature)}));
}

Bytes EncodeSignatureTool(const std::u16string& toolText) {
  return der::Utf8String(ToUtf8String(toolText));
}

std::optional<std::string> ParseRequestDate(const std::optional<std::string>& textIn) {
  if (!textIn) return std::nullopt;
  std::string_view s(*textIn);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  // Bytes up to 0x20 are trimmed at both ends first. The date and time are split at the first
  // remaining space, so a second space stays in the seconds field and fails there.
  const auto space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;  // no time part
  const std::string_view datePart = s.substr(0, space);
  const std::string_view timePart = s.substr(space + 1);

  std::string_view ys, ms, ds;
  // Fields must be digits only; a year of 7 passes and is printed as 0007.
  if (!SplitThree(datePart, '-', ys, ms, ds)) return std::nullopt;
  const auto year = DateField(ys), month = DateField(ms), day = DateField(ds);
  // A date that no calendar has is never signed into a request.
  if (!year || !month || !day || *year < 1 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 ||
      *day > DaysInMonth(*year, *month)) {
    return std::nullopt;
  }

  auto signPos = timePart.find('+');
  // A '+' anywhere in the time part is taken first; '-' is searched for only when there is none.
  if (signPos == std::string_view::npos) signPos = timePart.find('-');
  if (signPos == std::string_view::npos) return std::nullopt;
  const char sign = timePart[signPos];
  const std::string_view zone = timePart.substr(signPos + 1);
  std::string_view hs, mins, ss;
  if (!SplitThree(timePart.substr(0, signPos), ':', hs, mins, ss)) return std::nullopt;
  const auto hour = DateField(hs), minute = DateField(mins), second = DateField(ss);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // The zone: hours, and minutes after a colon; offsets run from -12:00 to +14:00.
  const auto zoneColon = zone.find(':');
  const auto zoneHours = DateField(zone.substr(0, zoneColon));
  const auto zoneMinutes =
      zoneColon == std::string_view::npos ? std::optional<std::uint32_t>(0) : DateField(zone.substr(zoneColon + 1));
  // The limits are in minutes: 840 for '+' and 720 for '-'. "+14:30" gives 870 and is refused,
  // while "-12:00" gives 720 and passes. A zone without a colon has 0 minutes, so "+3" becomes
  // "+03:00".
  const std::uint32_t zoneLimit = (sign == '+' ? 14 : 12) * 60;
  if (!zoneHours || !zoneMinutes || *zoneMinutes > 59 || *zoneHours * 60 + *zoneMinutes > zoneLimit)
    return std::nullopt;
  // The result is yyyymmddhhmmss followed by the sign and hh:mm, with every field zero-padded.
  return Format("%04u%02u%02u%02u%02u%02u%c%02u:%02u", *year, *month, *day, *hour, *minute, *second, sign, *zoneHours,
                *zoneMinutes);
}

std::string SignatureAlgorithmFor(csp::GostGeneration generation) {
  // A generation without a signature OID falls back to the one for kGost2001.
  return crypto::SignatureOidFor(generation).value_or(*crypto::SignatureOidFor(crypto::kGost2001));
}

std::u16string SignatureToolText(csp::ProviderKind family, const csp::providerCatalogue& catalogue) {
  const auto entry = csp::FirstOfKind(family, catalogue);
  // This program's own provider is named as itself ("Orvane" (версия 1.36.1642)), not as the
  // product whose provider types it serves.
  if (entry && !entry->product.empty()) {
    // A product without a space is quoted whole, with no version.
    const auto space = entry->product.find(u' ');
    if (space == std::u16string::npos) return u"\"" + entry->product + u"\"";
    return u"\"" + entry->product.substr(0, space) + u"\" (версия " + entry->product.substr(space + 1) + u")";
  }
  // Without a catalogue entry the version shown is 4.0; a family with no display name gives empty
  // quotes.
  const int major = entry ? entry->major : 4;
  const int minor = entry ? entry->minor : 0;
  const std::u16string name = csp::KindDisplayName(family).value_or(u"");
  return u"\"" + name + u"\" (версия " + text::FromUtf8(Format("%d.%d", major, minor)) + u")";
}

std::optional<std::string> TemplateOidFor(const std::optional<std::string>& templateOid, bool nonqualified,
                                          bool embedLicense) {
  // An explicit template OID wins even when nonqualified is set; embedLicense only chooses between
  // the two fixed OIDs.
  if (templateOid) return templateOid;
  if (nonqualified) return std::string(embedLicense ? "1.2.643.3.227.7.6" : "1.2.643.3.227.7.5");
  return std::nullopt;
}

std::vector<std::string> PolicyOidsFor(const std::optional<std::string>& policyLevel) {
  if (!policyLevel) return {};
  std::vector<std::string> oids{"1.2.643.100.113.1"};
  const std::string& l = *policyLevel;
  // Any policy level gives the first OID. Only a three-character "KC2", with the letters in either
  // case, adds the second, so "kc2" gets both and "KC3" only the first.
  if (l.size() == 3 && (l[0] == 'K' || l[0] == 'k') && (l[1] == 'C' || l[1] == 'c') && l[2] == '2') {
    oids.push_back("1.2.643.100.113.2");
  }
  return oids;
}

}  // namespace orvane::keys
