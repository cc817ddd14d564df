// The user's login to a token in a session of its own, kept open by whoever asked: on a PIN
// pad the card asks, otherwise the PIN is asked through the PIN prompt, up to a number of
// entries, with the card's warnings (few tries left, last try) passed on. The entry is wiped
// as soon as the card has seen it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "csp/provider.h"
#include "csp/software_provider.h"
#include "token/token_session.h"
#include "types/result.h"

namespace orvane::token {

struct LoginRequest {
  std::u16string containerName;  // shown in the prompt; empty for the carrier as a whole
  WindowHandle owner = nullptr;
  int attempts = csp::kPinAttempts;  // entries in this call
  bool silent = false;               // asking is not allowed (CRYPT_SILENT)
};

// Why there is no login: the provider layer's error, or a module's return value that the
// caller words itself (it knows whether the card has gone or the module failed).
struct LoginFailure {
  std::uint32_t error = 0;
  std::optional<ck::CK_RV> rv;
};

// A read-write session with the user logged in. `wrongPins` counts wrong entries across calls
// (the prompt shows the entry's number) and is reset by a right one.
Result<std::unique_ptr<TokenSession>, LoginFailure> LogIn(const TokenSlot& token, csp::PinPrompt* prompt,
                                                          const LoginRequest& request, int& wrongPins);

}  // namespace orvane::token
