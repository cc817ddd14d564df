/*
 * Turns a certificate or request handed over as DER, PEM or bare Base64 into DER bytes.
 * DecodeObjectText tries the forms in a fixed order: one whole DER SEQUENCE, then a PEM frame
 * anywhere in the text, then bare Base64, and otherwise it returns the input unchanged.
 */
#include "crypto/object_text.h"

#include <string_view>

#include "crypto/der.h"
#include "text/text.h"

namespace orvane::crypto {
namespace {

// Empty input counts as Base64 text, and line breaks, tabs and spaces are allowed so that wrapped
// PEM bodies pass.
bool IsBase64Text(std::span<const std::uint8_t> input) {
  for (std::uint8_t c : input) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!ok) return false;
  }
  return true;
}

// One DER element that takes up the whole input.
bool IsWholeDer(std::span<const std::uint8_t> input) {
  const auto e = der::Read(input);
  return e && e->tag == der::tag::kSequence && e->whole.size() == input.size();
}

}  // namespace

std::optional<Bytes> DecodeObjectText(std::span<const std::uint8_t> input) {
  if (input.empty()) return std::nullopt;
  // DER first, by its structure: a certificate's own text may well hold "-----BEGIN ".
  if (IsWholeDer(input)) return Bytes(input.begin(), input.end());
  const std::string_view textView = AsText(input);
  const std::size_t begin = textView.find("-----BEGIN ");
  if (begin != std::string_view::npos) {
    // The body starts after the end of the BEGIN line; any text before BEGIN and after END is
    // ignored.
    const std::size_t bodyStart = textView.find('\n', begin);
    const std::size_t end = textView.find("-----END ", begin);
    if (bodyStart == std::string_view::npos || end == std::string_view::npos || end < bodyStart) {
      return std::nullopt;
    }
    const auto body = input.subspan(bodyStart + 1, end - bodyStart - 1);
    if (!IsBase64Text(body)) return std::nullopt;
    return text::Base64Decode(textView.substr(bodyStart + 1, end - bodyStart - 1));
  }
  if (IsBase64Text(input)) return text::Base64Decode(textView);
  return Bytes(input.begin(), input.end());
}

}  // namespace orvane::crypto
