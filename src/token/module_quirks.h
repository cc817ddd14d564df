// What PKCS#11 modules do differently, in one table: each row names a module by what its
// C_GetInfo says (manufacturer, the start of the library description, a library version
// range) and the ways it departs from what the token provider otherwise expects. The provider
// asks the table instead of testing for particular modules where it works.
#pragma once

#include <string>
#include <vector>

#include "platform/cryptoki.h"

namespace orvane::token {

struct ModuleQuirks {
  // Certificate objects whose key is a GOST R 34.10-2012 one are written but never listed
  // again, and every certificate object after such a one on the card vanishes from the
  // object search with it. A certificate of a 2012 key is kept as a data object instead.
  bool hidesCertificatesOf2012Keys = false;
  // 2012-256 keys are made only on the CryptoPro parameter sets (A, B, C); a tc26 set is
  // refused.
  bool only2001ParamSets = false;
  // A Streebog hash parameter in the key templates is refused: 2012 keys are asked for
  // without one.
  bool refusesStreebogHashParams = false;
  // No 2012-512 keys, whatever the mechanism list says.
  bool no512 = false;
  // A key generation that finds no free key file on the card answers CKR_GENERAL_ERROR, not
  // CKR_DEVICE_MEMORY: on a card still present, that answer means the carrier is full.
  bool fullCardAsGeneralError = false;

  bool Any() const {
    return hidesCertificatesOf2012Keys || only2001ParamSets || refusesStreebogHashParams || no512 ||
           fullCardAsGeneralError;
  }
  // The quirks in words, one per line, for reports.
  std::vector<std::string> Describe() const;
};

// A module's row of the table: what C_GetInfo gives, matched against the table.
struct ModuleIdentity {
  std::string manufacturer;  // manufacturerID, trimmed
  std::string description;   // libraryDescription, trimmed
  unsigned major = 0;        // libraryVersion
  unsigned minor = 0;
};
ModuleIdentity IdentityOf(const platform::cryptoki::CK_INFO& info);

// The quirks of the module that identifies itself so; none for modules the table lacks.
ModuleQuirks QuirksOf(const ModuleIdentity& module);

}  // namespace orvane::token
