// A carrier's containers for the user to see and remove (orvane-tool containers, the
// wizard's containers window): finds the token in the reader, logs the user in once and keeps
// that session for the listing and the removals the user then chooses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csp/provider.h"
#include "token/token_containers.h"
#include "token/token_slots.h"
#include "types/result.h"

namespace orvane::token {

class CarrierAdmin {
 public:
  CarrierAdmin(std::shared_ptr<TokenDirectory> tokens, std::shared_ptr<csp::PinPrompt> prompt, std::u16string reader)
      : tokens_(std::move(tokens)), prompt_(std::move(prompt)), reader_(std::move(reader)) {}

  // The containers, after the user's login (asked on the first call). Fails with the provider
  // layer's error: no module serves the carrier (SCARD_E_UNSUPPORTED_FEATURE), the card has
  // gone, a wrong or cancelled PIN, the module failed (kErrorModuleFailed with its words as
  // csp::LastErrorDetail()).
  Result<std::vector<TokenContainer>, std::uint32_t> List(WindowHandle owner);
  // Removes the chosen containers of the last listing (the same name and id; nothing else),
  // then lists again. Fails at the first removal that fails, with what was removed before it
  // gone.
  Result<std::vector<TokenContainer>, std::uint32_t> Remove(const std::vector<TokenContainer>& chosen);

  // The carrier's token label, once found.
  const std::u16string& Label() const { return label_; }

 private:
  std::shared_ptr<TokenDirectory> tokens_;
  std::shared_ptr<csp::PinPrompt> prompt_;
  std::u16string reader_;
  std::optional<TokenSlot> token_;
  std::unique_ptr<TokenSession> session_;
  std::vector<TokenContainer> listed_;
  std::u16string label_;
  int wrongPins_ = 0;
};

}  // namespace orvane::token
