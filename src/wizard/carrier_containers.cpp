/*
 * Builds the rows of a carrier's container table and the texts shown around it. For each container
 * it is given, ContainerRows parses the name with ReadContainerName to get an application number
 * and a creation time. It also marks whether a certificate is on the carrier and whether a
 * certificate in the personal store names the container, and it copies the key flags. StateText
 * and CertificateText then put those flags into words. The other functions word the removal
 * question, a container error code and a full carrier.
 */
#include "wizard/carrier_containers.h"

#include "csp/provider.h"
#include "text/format.h"
#include "text/text.h"
#include "wizard/messages.h"

namespace orvane::wizard {
namespace {

// True only when s has exactly n characters and all of them are ASCII digits. Called with
// s.size(), it checks only that every character is a digit.
bool Digits(std::u16string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (const char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Splits on '-' and keeps empty fields: "TVK--42" gives TVK, an empty field and 42, and an empty
// string gives one empty field.
std::vector<std::u16string_view> Fields(std::u16string_view s) {
  std::vector<std::u16string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == u'-') {
      fields.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// Whether a certificate of "Личные" names this container (by path or bare name).
bool BoundInStore(const std::vector<CertificatePtr>& personal, const std::u16string& name) {
  for (const auto& certificate : personal) {
    if (!certificate || !certificate->keyProvInfo) continue;
    const std::u16string& path = certificate->keyProvInfo->containerName;
    // Only the part after the last backslash is compared, ignoring case; a path with no backslash
    // is compared whole.
    const std::size_t slash = path.rfind(u'\\');
    const std::u16string bare = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (text::EqualsIgnoreCase(bare, name)) return true;
  }
  return false;
}

}  // namespace

std::u16string ContainerRow::StateText() const {
  if (privateKey && publicKey) return u"ключевая пара";
  if (privateKey) return u"только закрытый ключ (пара не завершена)";
  return u"только открытый ключ (пара не завершена)";
}

std::u16string ContainerRow::CertificateText() const {
  if (certificateOnCarrier && certificateInStore) return u"на носителе и в \"Личные\"";
  if (certificateOnCarrier) return u"на носителе";
  if (certificateInStore) return u"в хранилище \"Личные\"";
  return u"нет";
}

std::optional<NameParts> ReadContainerName(const std::u16string& name) {
  auto f = Fields(name);
  // A negative request number (printed signed) leaves an empty field before its digits.
  bool negative = false;
  // Example: "TVK--42-001-240315-0930" splits into TVK, an empty field, 42 and the rest. Dropping
  // the empty field leaves the usual five fields, and the application becomes "-42".
  if (f.size() > 2 && f[1].empty()) {
    negative = true;
    f.erase(f.begin() + 1);
  }
  // TVK, request (6+ digits), ord, yymmdd, hhmm, and the subject's fields after them.
  if (f.size() < 5 || f[0] != u"TVK") return std::nullopt;
  if (f[1].empty() || !Digits(f[1], f[1].size()) || !Digits(f[2], 3) || !Digits(f[3], 6) || !Digits(f[4], 4))
    return std::nullopt;
  NameParts parts;
  std::u16string number(f[1]);
  while (number.size() > 1 && number.front() == u'0') number.erase(0, 1);
  parts.application = (negative ? u"-" : u"") + number;
  const std::u16string d(f[3]), t(f[4]);
  // yymmdd and hhmm become dd.mm.20yy hh:mm, so "240315" and "0930" give "15.03.2024 09:30".
  parts.made =
      d.substr(4, 2) + u"." + d.substr(2, 2) + u".20" + d.substr(0, 2) + u" " + t.substr(0, 2) + u":" + t.substr(2, 2);
  return parts;
}

std::vector<ContainerRow> ContainerRows(const std::vector<token::TokenContainer>& containers,
                                        platform::CertStore* personal) {
  // Without a store, no certificate counts as bound. An unnamed container is never matched against
  // the store.
  const auto stored = personal != nullptr ? personal->List() : std::vector<CertificatePtr>();
  std::vector<ContainerRow> rows;
  for (const auto& c : containers) {
    ContainerRow row;
    row.name = c.name;
    if (const auto parts = ReadContainerName(c.name)) {
      row.application = parts->application;
      row.made = parts->made;
    }
    row.certificateOnCarrier = c.certificate.has_value();
    row.certificateInStore = !c.name.empty() && BoundInStore(stored, c.name);
    row.privateKey = c.hasPrivateKey;
    row.publicKey = c.hasPublicKey;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::u16string RemovalQuestion(const std::vector<std::u16string>& names) {
  std::u16string text = kRemoveContainersQuestion;
  // One name per line, between the question and the closing text; an empty name is shown as the
  // unnamed-container text.
  for (const auto& name : names) text += (name.empty() ? kUnnamedContainer : name) + u"\n";
  text += kRemovalIsFinal;
  return text;
}

std::u16string ContainersErrorText(std::uint32_t error) {
  switch (error) {
    case csp::kErrorModuleFailed:
      // A module failure puts the last error detail before the generic text. Any code not listed
      // here is shown as a number through kContainersFailedCode.
      return csp::LastErrorDetail() + kContainerListUnavailable;
    case csp::SCARD_W_REMOVED_CARD:
    case csp::SCARD_E_NO_SMARTCARD:
      return kCarrierRemoved;
    case csp::SCARD_W_WRONG_CHV:
      return kWrongCarrierPin;
    case csp::SCARD_W_CHV_BLOCKED:
      return kCarrierBlocked;
    case csp::SCARD_W_CANCELLED_BY_USER:
      return kPinEntryCancelled;
    case csp::SCARD_E_UNSUPPORTED_FEATURE:
      return kCarrierWithoutGostModule;
    default:
      return text::FromUtf8(text::Format(kContainersFailedCode, error));
  }
}

std::u16string CarrierFullText(const std::u16string& carrier) {
  // The carrier's name, in quotes and followed by a space, goes between the two texts only when it
  // is not empty.
  return kCarrierFullOn + (carrier.empty() ? std::u16string() : u"\"" + carrier + u"\" ") + kCarrierFull;
}

}  // namespace orvane::wizard
