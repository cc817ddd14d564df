/*
 * Reads one request-system reply document into a remoteRequestData record, driven by the
 * kElementRules table. Each rule names an element and either a member pointer (wide text, text as
 * received, or a flag) or a setter lambda, and Apply chooses the write from the variant's
 * alternative. ReadRequestData hands the rule names to io::ReadReplyDocument. In its handler it
 * feeds the raw text of digested elements into SHA-1 in arrival order, then applies them.
 * subjectDigest is written only when the whole document is accepted, and DigestMatches compares it
 * with the hash_quoted bytes that DecodeHashText produced.
 */
#include "request/request_data.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <variant>

#include "crypto/sha1.h"
#include "io/reply_reader.h"
#include "text/text.h"

namespace orvane::request {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Example: 'G' (0x47) gives 7.
  return c & 0x0F;  // not a digit: some value, which then fails the comparison
}

using WideField = std::optional<std::u16string> remoteRequestData::*;
using TextField = std::optional<std::string> remoteRequestData::*;
using FlagField = bool remoteRequestData::*;
using Setter = void (*)(remoteRequestData&, const std::string&);

// One element of the document: the field it sets (wide text, text as received, a flag, or a
// rule of its own) and whether its raw text enters the integrity digest.
struct ElementRule {
  // Compared exactly, case-sensitively, by RuleOf.
  const char* name;
  std::variant<WideField, TextField, FlagField, Setter> field;
  // Only entries marked kDigested feed the SHA-1; all others default to false.
  bool digested = false;
};

constexpr bool kDigested = true;

// The record as read from "/a/get_subject": every element it reads, and only these.
const ElementRule kElementRules[] = {
    {"request_id", &remoteRequestData::request_id},
    {"template", &remoteRequestData::template_},
    {"subject_quoted", &remoteRequestData::subject_quoted, kDigested},
    {"code", &remoteRequestData::code},
    {"hash_quoted",
     [](remoteRequestData& r, const std::string& t) {
       // Forty hex characters give 20 bytes, so hashLength 20. Odd-length text leaves hash_quoted
       // empty and hashLength 0, which DigestMatches rejects.
       r.hash_quoted = DecodeHashText(t);
       r.hashLength = r.hash_quoted ? static_cast<std::int32_t>(r.hash_quoted->size()) : 0;
     }},
    {"export", &remoteRequestData::export_, kDigested},
    {"license", &remoteRequestData::license},
    {"embedCPLicense", &remoteRequestData::embedCPLicense},
    {"certStartDate", &remoteRequestData::certStartDate},
    {"certExpirationDate", &remoteRequestData::certExpirationDate},
    {"certPeriod", &remoteRequestData::certPeriod},
    {"policyLevel", &remoteRequestData::policyLevel},
    {"nonqualified", &remoteRequestData::nonqualified},
    {"egais", &remoteRequestData::egais},
    {"token_type", &remoteRequestData::token_type},
    // Any other generation leaves the default.
    {"cryptoStandart",
     [](remoteRequestData& r, const std::string& t) {
       // The tests are independent and compare case-insensitively, so "GOST2012-512" sets 2.
       if (text::EqualsIgnoreCase(t, "gost2001")) r.cryptoStandart = 0;
       if (text::EqualsIgnoreCase(t, "gost2012-256")) r.cryptoStandart = 1;
       if (text::EqualsIgnoreCase(t, "gost2012-512")) r.cryptoStandart = 2;
     }},
    {"cryptoProvider",
     [](remoteRequestData& r, const std::string& t) {
       // Unlike cryptoStandart, unrecognised text resets the field to 0 rather than keeping its
       // value.
       r.cryptoProvider = text::EqualsIgnoreCase(t, "cryptopro") ? 1 : text::EqualsIgnoreCase(t, "vipnet") ? 2 : 0;
     }},
    {"templateOid", &remoteRequestData::templateOid},
    // Empty numbers leave the field as it is; an absent identification kind stays absent.
    {"ord",
     [](remoteRequestData& r, const std::string& t) {
       if (!t.empty()) r.ord = static_cast<std::uint32_t>(io::LeadingNumber(t));
     }},
    {"identificationKind",
     [](remoteRequestData& r, const std::string& t) {
       if (!t.empty()) r.identificationKind = static_cast<std::uint32_t>(io::LeadingNumber(t));
     }},
    {"subjectAltName", &remoteRequestData::subjectAltName},
    // Counted only inside "eku" (the reader's rule); each one is a key usage of the record.
    {"oid",
     [](remoteRequestData& r, const std::string& t) {
       // eku is created by the first oid, so a document without any oid leaves eku absent and
       // HasRequiredFields false.
       if (!r.eku) r.eku.emplace();
       r.eku->push_back(text::FromUtf8(t));
     },
     kDigested},
};

// Linear search of the table; an unknown element name gives nullptr and is ignored by the handler.
const ElementRule* RuleOf(std::string_view name) {
  for (const ElementRule& rule : kElementRules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

void Apply(const ElementRule& rule, remoteRequestData& r, const std::string& t) {
  if (const auto* wide = std::get_if<WideField>(&rule.field)) {
    // Wide fields are decoded from UTF-8; FromUtf8 gives empty text rather than none.
    r.** wide = text::FromUtf8(t);
  } else if (const auto* plain = std::get_if<TextField>(&rule.field)) {
    r.** plain = t;
  } else if (const auto* flag = std::get_if<FlagField>(&rule.field)) {
    r.** flag = io::IsTruthy(t);
  } else {
    std::get<Setter>(rule.field)(r, t);
  }
}

}  // namespace

// Both the stored length and the vector size must be 20, the SHA-1 size of subjectDigest. An
// absent hash, or a record not read by ReadRequestData, never matches a digest computed by it.
bool remoteRequestData::DigestMatches() const {
  return hash_quoted && hashLength == 20 && hash_quoted->size() == 20 &&
         std::equal(hash_quoted->begin(), hash_quoted->end(), subjectDigest.begin());
}

// Example: "0aFF" gives {0x0A, 0xFF}; empty text gives an empty vector, not none.
std::optional<std::vector<std::uint8_t>> DecodeHashText(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((Nibble(text[2 * i]) << 4) | Nibble(text[2 * i + 1]));
  }
  return out;
}

const std::vector<std::string>& RequestDataElements() {
  // Built once, on the first call, in table order.
  static const std::vector<std::string> elements = [] {
    std::vector<std::string> names;
    for (const ElementRule& rule : kElementRules) names.emplace_back(rule.name);
    return names;
  }();
  return elements;
}

std::shared_ptr<remoteRequestData> ReadRequestData(io::ASVariableBuffer& body) {
  auto record = std::make_shared<remoteRequestData>();
  crypto::CPSha1 sha;
  bool textFailed = false;
  // Every element's text is read, even an unknown one. A read failure is only recorded here and
  // rejects the whole document once reading ends.
  const auto handler = [&](const std::string& name, io::ASVariableBuffer& buffer) {
    const auto raw = buffer.ReadAllText();
    const ElementRule* rule = RuleOf(name);
    if (!raw) textFailed = true;
    if (!raw || rule == nullptr) return;
    // The raw UTF-8 bytes are hashed before conversion, so the digest matches the bytes as sent,
    // in document order.
    if (rule->digested) sha.Update(raw->data(), raw->size());
    Apply(*rule, *record, *raw);
  };
  if (!io::ReadReplyDocument(body, RequestDataElements(), handler) || textFailed) return nullptr;
  // Reached only for an accepted document, so a rejected one never gets a digest.
  sha.Final(record->subjectDigest.data());
  return record;
}

}  // namespace orvane::request
