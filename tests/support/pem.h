// PEM and wrapped Base64 texts of DER bytes, as certificates and requests arrive in files.
#pragma once

#include <string>

#include "text/text.h"
#include "types/types.h"

namespace orvane::test {

// The Base64 of the bytes in lines of 64 characters, each line ended by eol.
inline std::string Base64Lines(const Bytes& der, const std::string& eol = "\n") {
  const std::string b64 = text::Base64Encode(der);
  std::string lines;
  for (std::size_t i = 0; i < b64.size(); i += 64) lines += b64.substr(i, 64) + eol;
  return lines;
}

// "-----BEGIN <label>-----", the Base64 lines and "-----END <label>-----", each line ended by
// eol.
inline std::string Pem(const Bytes& der, const std::string& label = "CERTIFICATE", const std::string& eol = "\n") {
  return "-----BEGIN " + label + "-----" + eol + Base64Lines(der, eol) + "-----END " + label + "-----" + eol;
}

}  // namespace orvane::test
