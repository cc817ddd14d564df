// Certificates on a card that the module serving it does not show: OpenSC's PKCS#11 layer
// stops listing certificate objects at the first one whose key is a GOST R 34.10-2012 key,
// so that one and every certificate after it vanish for every PKCS#11 application. Its own
// PKCS#15 tool (pkcs15-tool, package opensc) still lists them; what it lists and the module
// does not show is hidden. docs/carriers.md says how to repair such a card.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "token/token_slots.h"

namespace orvane::token {

struct HiddenCertificate {
  std::string label;
  std::string id;  // hexadecimal, as pkcs15-tool prints it
};

// The hidden certificates of the token; none when it cannot be told (a module without the
// quirk, no pkcs15-tool, the card busy or gone).
std::optional<std::vector<HiddenCertificate>> HiddenCertificates(const TokenSlot& token);

// "Модуль <file> не показывает сертификаты носителя в считывателе \"<reader>\": ...", with
// how to make them visible again; for reports.
std::string HiddenCertificatesWarning(const std::string& module, const std::u16string& reader,
                                      const std::vector<std::string>& hidden);

// The certificates of a pkcs15-tool --list-certificates listing.
std::vector<HiddenCertificate> ParsePkcs15Certificates(const std::string& listing);

}  // namespace orvane::token
