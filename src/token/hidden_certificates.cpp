/*
 * Finds certificates on a token that its PKCS#11 module does not list. It runs pkcs15-tool on the
 * reader, parses the listing, and drops each certificate whose ID equals the CKA_ID of a
 * certificate object the module shows. IDs are compared as lowercase hex: the module's are
 * hex-encoded, the tool's are lowercased.
 */
#include "token/hidden_certificates.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/run_program.h"
#include "text/text.h"
#include "token/messages.h"
#include "token/token_session.h"

namespace orvane::token {
namespace {

using namespace ck;

std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    // High nibble first, two lowercase digits per byte: {0x0A, 0xFF} becomes "0aff".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::vector<HiddenCertificate> ParsePkcs15Certificates(const std::string& listing) {
  std::vector<HiddenCertificate> certificates;
  std::istringstream lines(listing);
  std::string line;
  constexpr std::string_view kHead = "X.509 Certificate [";
  bool inCertificate = false;  // the lines of a block belong to the object that heads it
  while (std::getline(lines, line)) {
    // A line starting with a non-space heads a block; only certificate heads open one, and
    // indented lines of other blocks are skipped.
    if (!line.empty() && !std::isspace(static_cast<unsigned char>(line[0]))) {
      inCertificate = line.rfind(kHead, 0) == 0;
      if (!inCertificate) continue;
      const auto end = line.rfind(']');
      const std::size_t length =
          end == std::string::npos || end < kHead.size() ? std::string::npos : end - kHead.size();
      certificates.push_back({line.substr(kHead.size(), length), {}});
      continue;
    }
    const auto colon = line.find(':');
    // inCertificate is only true after a push, so back() is this block's certificate; an indented
    // "ID : 0A 1B" line sets its id to "0a1b".
    if (!inCertificate || colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(std::remove_if(key.begin(), key.end(), [](unsigned char c) { return std::isspace(c); }), key.end());
    if (key != "ID") continue;
    std::string value = line.substr(colon + 1);
    value.erase(std::remove_if(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); }),
                value.end());
    certificates.back().id = Lower(value);
  }
  return certificates;
}

std::string HiddenCertificatesWarning(const std::string& module, const std::u16string& reader,
                                      const std::vector<std::string>& hidden) {
  std::string list;
  for (const auto& h : hidden) list += (list.empty() ? "" : ", ") + h;
  return kHiddenCertificatesModule + text::ShowableUtf8(module) + kHiddenCertificatesReader +
         text::ToUtf8(text::ShowableText(reader)) + "\": " + text::ToUtf8(text::ShowableText(text::FromUtf8(list))) +
         kHiddenCertificatesAdvice;
}

std::optional<std::vector<HiddenCertificate>> HiddenCertificates(const TokenSlot& token) {
  if (!token.quirks.hidesCertificatesOf2012Keys) return std::nullopt;
  const auto listing = platform::RunProgram(
      {"pkcs15-tool", "--reader", text::ToUtf8(token.reader), "--list-certificates"}, std::chrono::seconds(15));
  // A failed tool run, session or object search makes the answer unknown rather than an empty
  // list.
  if (!listing) return std::nullopt;
  const auto opened = TokenSession::Open(token, false);
  if (!opened) return std::nullopt;
  const auto shown = (*opened)->Find({UlongAttribute(CKA_CLASS, CKO_CERTIFICATE)});
  if (!shown) return std::nullopt;
  std::vector<std::string> shownIds;
  for (const auto object : *shown) {
    // A shown certificate without CKA_ID adds no ID, so its tool entry cannot match and counts as
    // hidden.
    if (const auto id = (*opened)->Attribute(object, CKA_ID)) shownIds.push_back(Hex(*id));
  }
  std::vector<HiddenCertificate> hidden;
  for (auto& certificate : ParsePkcs15Certificates(*listing)) {
    if (std::find(shownIds.begin(), shownIds.end(), certificate.id) == shownIds.end())
      hidden.push_back(std::move(certificate));
  }
  return hidden;
}

}  // namespace orvane::token
