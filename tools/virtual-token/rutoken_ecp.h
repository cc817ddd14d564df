// The Rutoken families' identification answers, and the Rutoken ECP as a working card: a
// file system with security attributes, PINs with retry counters, GOST R 34.10 key pairs
// generated and used on the card, and optionally a state file that keeps the whole content
// between runs. The command set is the one OpenSC's Rutoken ECP driver and its pkcs15-init
// module send; see docs/carriers.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card_model.h"

namespace orvane::vtoken {

// The identification commands of the Rutoken families: selection and reading of the label
// file 1000/1000/1000, GET DATA 01 8A (free memory) and 01 81 (serial number). Each answer
// is tied to the exact command bytes the carrier identification sends.
class RutokenIdentification {
 public:
  explicit RutokenIdentification(const CardOptions& options) : o_(options) {}
  // The answer when the command is one of them, nothing otherwise. Any other SELECT
  // ends the label file's selection.
  std::optional<std::vector<std::uint8_t>> Answer(std::span<const std::uint8_t> command);
  void Reset() { labelSelected_ = false; }
  // The serial number's data bytes (4 or 8, as options.serialAnswerBytes says).
  std::vector<std::uint8_t> SerialBytes() const;

 private:
  CardOptions o_;
  bool labelSelected_ = false;
};

// A Rutoken ECP with the ATR given. With options.statePath set the content is loaded from
// that file (a missing file is a new, empty card and is created) and written back after
// every change; null with a reason in *error when the file cannot be read or is damaged.
std::unique_ptr<VirtualCard> MakeRutokenEcp(std::vector<std::uint8_t> atr, const CardOptions& options,
                                            std::string* error);

}  // namespace orvane::vtoken
