/*
 * Turns DER values and program literals into the windows-1251 text the request and certificate
 * documents carry. Name bytes are walked with the DER reader into (OID, text) pairs, with each
 * value decoded by its string tag. Wide text and UTF-8 literals become windows-1251 through a fast
 * path for ASCII and Cyrillic letters, falling back to the general text conversion. The results
 * are escaped for XML, and DER elements and signatures are rendered in three hexadecimal styles.
 * Certificate times are written in Russian, with month names in the genitive.
 */
#include "render/document_text.h"

#include <cstdio>

#include "crypto/der.h"
#include "text/format.h"
#include "text/text.h"

namespace orvane::render {

namespace der = crypto::der;

std::optional<NameAttributes> ReadNameAttributes(std::span<const std::uint8_t> nameDer) {
  const auto top = der::Read(nameDer);
  // The top element must be a SEQUENCE that uses up every input byte, so trailing bytes after a
  // Name make the whole read fail.
  if (!top || top->tag != der::tag::kSequence || top->whole.size() != nameDer.size()) return std::nullopt;
  const auto rdns = der::Children(*top);
  if (!rdns) return std::nullopt;
  NameAttributes out;
  for (const auto& rdn : *rdns) {
    // One malformed RDN or attribute rejects the whole Name rather than skipping it. Every RDN
    // must be a SET.
    if (rdn.tag != der::tag::kSet) return std::nullopt;
    const auto atvs = der::Children(rdn);
    if (!atvs) return std::nullopt;
    for (const auto& atv : *atvs) {
      const auto parts = der::Children(atv);
      // Each attribute must be a SEQUENCE of exactly two children, an OID and a value. The value's
      // tag is not checked here and is left to StringValueText.
      if (atv.tag != der::tag::kSequence || !parts || parts->size() != 2 || (*parts)[0].tag != der::tag::kOid) {
        return std::nullopt;
      }
      auto oid = der::OidText((*parts)[0].contents);
      if (!oid) return std::nullopt;
      // Attributes of a multi-valued RDN are appended one by one, so the RDN grouping is lost.
      out.push_back({std::move(*oid), StringValueText((*parts)[1].tag, (*parts)[1].contents)});
    }
  }
  return out;
}

std::u16string StringValueText(std::uint8_t tag, std::span<const std::uint8_t> contents) {
  std::u16string out;
  switch (tag) {
    case der::tag::kUtf8String:
      if (!contents.empty()) {
        // Invalid UTF-8 yields an empty text rather than a partial one.
        out = text::Utf8ToUtf16(AsText(contents)).value_or(u"");
      }
      break;
    case der::tag::kBmpString:
      // Two bytes per big-endian code unit. A final odd byte is dropped.
      for (std::size_t i = 0; i + 1 < contents.size(); i += 2) {
        out.push_back(static_cast<char16_t>(contents[i] << 8 | contents[i + 1]));
      }
      break;
    case 0x1C:  // UniversalString
      for (std::size_t i = 0; i + 3 < contents.size(); i += 4) {
        const std::uint32_t c = static_cast<std::uint32_t>(contents[i]) << 24 |
                                static_cast<std::uint32_t>(contents[i + 1]) << 16 |
                                static_cast<std::uint32_t>(contents[i + 2]) << 8 | contents[i + 3];
        // Four bytes per big-endian code point. Points above 0xFFFF and surrogate values become
        // '?', and a trailing group of fewer than four bytes is dropped.
        out.push_back(c <= 0xFFFF && (c < 0xD800 || c > 0xDFFF) ? static_cast<char16_t>(c) : u'?');
      }
      break;
    default:
      // Any other tag, including PrintableString or IA5String, is taken byte by byte as
      // windows-1251.
      for (std::uint8_t b : contents) out.push_back(text::Cp1251Char(b));
      break;
  }
  return out;
}

std::string ToCp1251(std::u16string_view text) {
  // The output has one byte per UTF-16 code unit, so a surrogate pair gives two bytes, each
  // converted alone.
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0x100) {
      // Code units below 0x100 are stored as their own byte value.
      out[i] = static_cast<char>(u);
    } else if (u >= 0x410 && u <= 0x44F) {  // А-я, the bulk of the texts
      // The contiguous block maps by a fixed offset, e.g. U+0410 'А' becomes 0x410 - 0x350 = 0xC0.
      out[i] = static_cast<char>(u - 0x350);
    } else {
      // Other characters go through the general converter one unit at a time, and "?" is used when
      // it has no result.
      out[i] = text::WideToCp1251(&text[i], 1).value_or("?")[0];
    }
  }
  return out;
}

std::string Cp1251(std::string_view utf8) {
  // Fast path for ASCII and the Cyrillic letters of this program's own texts; anything else
  // goes through the general conversion.
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Decodes a two-byte sequence, e.g. D0 90 gives (0x10 << 6) | 0x10 = 0x410, which becomes
      // 0xC0.
      const unsigned u = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      if (u >= 0x410 && u <= 0x44F) {
        out.push_back(static_cast<char>(u - 0x350));
        ++i;
        continue;
      }
    }
    // The first character outside the fast path discards the partial output and reconverts the
    // whole input from the start.
    return ToCp1251(text::FromUtf8(utf8));
  }
  return out;
}

std::string EscapeXmlText(std::string_view cp1251) {
  std::string out;
  AppendEscapedXmlText(out, cp1251);
  return out;
}

void AppendEscapedXmlText(std::string& out, std::string_view cp1251) {
  // Runs of bytes that stay as they are go in with one append each.
  std::size_t run = 0;
  for (std::size_t i = 0; i < cp1251.size(); ++i) {
    const auto c = static_cast<unsigned char>(cp1251[i]);
    const char* replacement = nullptr;
    switch (c) {
      case '"':
        replacement = "&#x22;";
        break;
      case '&':
        replacement = "&#x26;";
        break;
      case '\'':
        replacement = "&#x27;";
        break;
      case '<':
        replacement = "&#x3C;";
        break;
      case '>':
        replacement = "&#x3E;";
        break;
      default:
        // Tab, line feed and carriage return pass through, while other control bytes and 0x98 are
        // replaced. Bytes 0x80 and above are otherwise copied unchanged.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x98) replacement = "?";
    }
    if (replacement == nullptr) continue;
    out.append(cp1251, run, i - run);
    out += replacement;
    run = i + 1;
  }
  // Copies whatever follows the last replacement, or the whole input when nothing was replaced.
  out.append(cp1251, run, cp1251.size() - run);
}

namespace {

// A tag or a length: at least two digits (a length may need more).
void AppendHex(std::string& out, const char* format, unsigned value) {
  out += text::Format(format, value);
}

}  // namespace

std::string HexBytesSpaced(std::span<const std::uint8_t> bytes) {
  return text::HexLower(bytes.data(), bytes.size(), " ");
}

std::string HexDumpLower(std::span<const std::uint8_t> element) {
  const auto e = der::Read(element);
  // When the bytes cannot be read as a DER element, they are dumped plainly with no tag or length
  // prefix.
  if (!e) return HexBytesSpaced(element);
  std::string out;
  out.reserve(e->contents.size() * 3 + 8);
  AppendHex(out, "%02x", e->tag);
  out.push_back(' ');
  // The length is the content length, not the encoded length field. A length over 255 prints more
  // than two digits.
  AppendHex(out, "%02x", static_cast<unsigned>(e->contents.size()));
  if (!e->contents.empty()) {
    out.push_back(' ');
    out += text::HexLower(e->contents.data(), e->contents.size(), " ");
  }
  return out;
}

std::string HexPairsUpper(std::span<const std::uint8_t> element) {
  const auto e = der::Read(element);
  if (!e) return std::string();
  std::string out;
  out.reserve(e->contents.size() * 3 + 8);
  AppendHex(out, "%02X", e->tag);
  AppendHex(out, "%02X", static_cast<unsigned>(e->contents.size()));
  // Content bytes are taken in pairs, e.g. tag 04 with contents AA BB CC gives "0403 AABB" and CC
  // is not written.
  for (std::size_t i = 0; i + 1 < e->contents.size(); i += 2) {
    out.push_back(' ');
    out += text::HexUpper(&e->contents[i], 2);
  }
  return out;
}

std::string SignatureHex(std::span<const std::uint8_t> bitStringContents) {
  const std::size_t n = bitStringContents.size();
  // Only the final 64 bytes are kept, counted from the end of the contents.
  const std::span<const std::uint8_t> tail = n > 64 ? bitStringContents.subspan(n - 64) : bitStringContents;
  std::string out;
  out.reserve(tail.size() * 3);
  std::size_t i = tail.size();
  while (i >= 2) {
    // Pairs are taken from the end with their bytes swapped, so the whole tail comes out
    // byte-reversed. For 01 02 03 04 05 the result is "0504 0302 01 ". Every group, including the
    // last, is followed by a space.
    const std::uint8_t pair[2] = {tail[i - 1], tail[i - 2]};
    out += text::HexUpper(pair, 2);
    out.push_back(' ');
    i -= 2;
  }
  if (i == 1) {
    out += text::HexUpper(&tail[0], 1);
    out.push_back(' ');
  }
  return out;
}

std::optional<std::string> FormatCertificateTime(const std::optional<UtcTime>& time) {
  static const char* const kMonths[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  // The month indexes the name table, so it is checked before use. Other fields are printed as
  // they are.
  if (!time || time->month < 1 || time->month > 12) return std::nullopt;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d %s %04d г. %02d:%02d:%02d UTC", time->day, kMonths[time->month - 1], time->year,
                time->hour, time->minute, time->second);
  // The format string and month names are UTF-8 literals, so the finished line is converted to
  // windows-1251.
  return Cp1251(buf);
}

}  // namespace orvane::render
