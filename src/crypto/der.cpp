/*
 * Encodes and decodes DER. Every builder ends in Tlv, which wraps finished contents in a tag and
 * length and returns an owned byte vector. Read and Children walk a buffer without copying, so an
 * Element's spans point into the caller's data and are valid only while that data lives.
 * PublicKeyBits and PublicKeyAlgorithm use the readers to take a SubjectPublicKeyInfo apart.
 */
#include "crypto/der.h"

namespace orvane::crypto::der {

// Lengths below 0x80 take one byte. Longer ones take 0x80 or'ed with the byte count, then the
// length big-endian with no leading zero byte. For example, 300 contents bytes give the length
// bytes 82 01 2C.
Bytes Tlv(std::uint8_t tagByte, std::span<const std::uint8_t> contents) {
  Bytes out;
  out.reserve(contents.size() + 6);
  out.push_back(tagByte);
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    std::uint8_t len[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t v = n; v != 0; v >>= 8) len[count++] = static_cast<std::uint8_t>(v);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    for (int i = count - 1; i >= 0; --i) out.push_back(len[i]);
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Children are joined in the order given, unchanged, and the joined body is wrapped once.
Bytes Constructed(std::uint8_t tagByte, std::initializer_list<std::span<const std::uint8_t>> children) {
  Bytes body;
  for (const auto& c : children) body.insert(body.end(), c.begin(), c.end());
  return Tlv(tagByte, body);
}

Bytes Constructed(std::uint8_t tagByte, const std::vector<Bytes>& children) {
  Bytes body;
  for (const auto& c : children) body.insert(body.end(), c.begin(), c.end());
  return Tlv(tagByte, body);
}

// Only the low five bits of n are kept, so n = 3 gives the tag 0xA3.
Bytes ContextExplicit(unsigned n, std::span<const std::uint8_t> encoded) {
  return Tlv(static_cast<std::uint8_t>(0xA0 | (n & 0x1F)), encoded);
}

Bytes ContextConstructed(unsigned n, const std::vector<Bytes>& children) {
  return Constructed(static_cast<std::uint8_t>(0xA0 | (n & 0x1F)), children);
}

// DER encodes TRUE as 0xFF and FALSE as 0x00.
Bytes Boolean(bool value) {
  const std::uint8_t v = value ? 0xFF : 0x00;
  return Tlv(tag::kBoolean, std::span<const std::uint8_t>(&v, 1));
}

Bytes Integer(std::int64_t value) {
  Bytes bytes;
  // Two's complement, minimal length.
  for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  // A leading 0x00 before a byte below 0x80 is redundant, as is a leading 0xFF before a byte of
  // 0x80 or more, so these are dropped while at least one byte stays. For example, 128 stays 00 80
  // (02 02 00 80), -1 shrinks to FF and 0 shrinks to 00.
  std::size_t start = 0;
  while (start < 7 && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                       (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0))) {
    ++start;
  }
  return Tlv(tag::kInteger, std::span<const std::uint8_t>(bytes).subspan(start));
}

Bytes Null() {
  return {tag::kNull, 0x00};
}

Bytes OctetString(std::span<const std::uint8_t> contents) {
  return Tlv(tag::kOctetString, contents);
}

// The first contents byte is the count of unused bits in the last byte. It is written as given.
Bytes BitString(std::span<const std::uint8_t> contents, std::uint8_t unusedBits) {
  Bytes body;
  body.reserve(contents.size() + 1);
  body.push_back(unusedBits);
  body.insert(body.end(), contents.begin(), contents.end());
  return Tlv(tag::kBitString, body);
}

// Returns none for an empty arc, a non-digit, an arc over 64 bits, fewer than two arcs, a first
// arc above 2, or a second arc of 40 or more under a first arc of 0 or 1.
std::optional<Bytes> Oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::uint64_t current = 0;
  bool haveDigit = false;
  for (char c : dotted) {
    if (c == '.') {
      if (!haveDigit) return std::nullopt;
      arcs.push_back(current);
      current = 0;
      haveDigit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before current * 10 + 9 could pass UINT64_MAX.
    if (current > (UINT64_MAX - 9) / 10) return std::nullopt;
    current = current * 10 + static_cast<unsigned>(c - '0');
    haveDigit = true;
  }
  if (!haveDigit) return std::nullopt;
  arcs.push_back(current);
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return std::nullopt;
  // Keeps 40 * a + b within 64 bits when the first arc is 2.
  if (arcs[1] > UINT64_MAX - 80) return std::nullopt;
  Bytes body;
  auto put = [&body](std::uint64_t v) {
    std::uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    for (int i = n - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(tmp[i] | (i != 0 ? 0x80 : 0)));
  };
  // The first two arcs share one value, 40 * a + b. Each value is written base-128 big-endian,
  // with the high bit set on every byte but the last. For example, 1.2.840 gives 06 03 2A 86 48.
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return Tlv(tag::kOid, body);
}

Bytes Utf8String(std::string_view utf8) {
  return Tlv(tag::kUtf8String, AsBytes(utf8));
}

// Each UTF-16 unit becomes two bytes, high byte first.
Bytes BmpString(std::u16string_view text) {
  Bytes body;
  body.reserve(text.size() * 2);
  for (char16_t c : text) {
    body.push_back(static_cast<std::uint8_t>(c >> 8));
    body.push_back(static_cast<std::uint8_t>(c));
  }
  return Tlv(tag::kBmpString, body);
}

namespace {
// Only the low byte of each character is kept, so the predicate decides what fits. The result is
// none at the first character it refuses.
std::optional<Bytes> Restricted(std::uint8_t tagByte, std::u16string_view text, bool (*allowed)(char16_t)) {
  Bytes body;
  body.reserve(text.size());
  for (char16_t c : text) {
    if (!allowed(c)) return std::nullopt;
    body.push_back(static_cast<std::uint8_t>(c));
  }
  return Tlv(tagByte, body);
}
}  // namespace

bool IsPrintableStringChar(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  switch (c) {
    case u' ':
    case u'\'':
    case u'(':
    case u')':
    case u'+':
    case u',':
    case u'-':
    case u'.':
    case u'/':
    case u':':
    case u'=':
    case u'?':
      return true;
    default:
      return false;
  }
}

std::optional<Bytes> NumericString(std::u16string_view text) {
  return Restricted(tag::kNumericString, text, [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u' '; });
}

// Counts the universal character-string tags as strings, including those without a named constant.
bool IsStringTag(std::uint8_t tag) {
  switch (tag) {
    case tag::kUtf8String:
    case tag::kNumericString:
    case tag::kPrintableString:
    case tag::kTeletexString:
    case 0x15:  // VideotexString
    case tag::kIa5String:
    case 0x19:  // GraphicString
    case 0x1A:  // VisibleString
    case 0x1B:  // GeneralString
    case tag::kUniversalString:
    case tag::kBmpString:
      return true;
    default:
      return false;
  }
}

std::optional<Bytes> PrintableString(std::u16string_view text) {
  return Restricted(tag::kPrintableString, text, IsPrintableStringChar);
}

std::optional<Bytes> Ia5String(std::u16string_view text) {
  return Restricted(tag::kIa5String, text, [](char16_t c) { return c < 0x80; });
}

// Reads only the first element and ignores bytes after it. Contents exclude the tag and length;
// whole includes them. For example, 04 02 AA BB CC gives contents AA BB and a whole of four bytes.
// High tag numbers, the indefinite form 0x80, and lengths running past data are refused.
std::optional<Element> Read(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::nullopt;
  Element e;
  e.tag = data[0];
  if ((e.tag & 0x1F) == 0x1F) return std::nullopt;  // high tag numbers are not used here
  std::size_t pos = 1;
  std::size_t len = data[pos++];
  if (len & 0x80) {
    const std::size_t count = len & 0x7F;
    if (count == 0 || count > sizeof(std::size_t) || pos + count > data.size()) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < count; ++i) len = (len << 8) | data[pos++];
  }
  // Compares against the bytes left rather than pos + len, so a huge length cannot wrap the sum.
  if (len > data.size() - pos) return std::nullopt;
  e.contents = data.subspan(pos, len);
  e.whole = data.subspan(0, pos + len);
  return e;
}

// Empty contents give an empty list. Bytes that do not parse as a whole element make the result
// none.
std::optional<std::vector<Element>> Children(const Element& constructed) {
  std::vector<Element> out;
  std::span<const std::uint8_t> rest = constructed.contents;
  while (!rest.empty()) {
    auto e = Read(rest);
    if (!e) return std::nullopt;
    out.push_back(*e);
    rest = rest.subspan(e->whole.size());
  }
  return out;
}

// The first value splits into two arcs: below 80 it gives v / 40 and v % 40, otherwise 2 and v -
// 80. For example, 2A 86 48 gives "1.2.840". A last byte with the continuation bit set gives none.
std::optional<std::string> OidText(std::span<const std::uint8_t> contents) {
  if (contents.empty()) return std::nullopt;
  std::string out;
  std::uint64_t v = 0;
  bool first = true;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // Refuses to shift when the top seven bits are in use, so a value never passes 64 bits.
    if (v > (UINT64_MAX >> 7)) return std::nullopt;
    v = (v << 7) | (contents[i] & 0x7F);
    if (contents[i] & 0x80) {
      if (i + 1 == contents.size()) return std::nullopt;
      continue;
    }
    if (first) {
      const std::uint64_t a = v < 80 ? v / 40 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

// Expects a SEQUENCE of exactly two elements whose second is a BIT STRING. It returns that
// string's contents after the unused-bits byte, whose value is not checked.
std::optional<Bytes> PublicKeyBits(std::span<const std::uint8_t> spki) {
  auto top = Read(spki);
  if (!top || top->tag != tag::kSequence) return std::nullopt;
  auto kids = Children(*top);
  if (!kids || kids->size() != 2 || (*kids)[1].tag != tag::kBitString || (*kids)[1].contents.empty()) {
    return std::nullopt;
  }
  const auto bits = (*kids)[1].contents.subspan(1);
  return Bytes(bits.begin(), bits.end());
}

// Returns the dotted OID that opens the AlgorithmIdentifier. Any parameters after it are ignored.
std::optional<std::string> PublicKeyAlgorithm(std::span<const std::uint8_t> spki) {
  auto top = Read(spki);
  if (!top || top->tag != tag::kSequence) return std::nullopt;
  auto kids = Children(*top);
  if (!kids || kids->size() != 2 || (*kids)[0].tag != tag::kSequence) return std::nullopt;
  auto alg = Children((*kids)[0]);
  if (!alg || alg->empty() || (*alg)[0].tag != tag::kOid) return std::nullopt;
  return OidText((*alg)[0].contents);
}

}  // namespace orvane::crypto::der
