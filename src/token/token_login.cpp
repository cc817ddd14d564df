#include "token/token_login.h"

#include <algorithm>

#include "csp/container_store.h"

namespace orvane::token {
namespace {

using namespace ck;

Failure<LoginFailure> Fail(std::uint32_t error) {
  return Failure(LoginFailure{error, std::nullopt});
}
Failure<LoginFailure> FailRv(CK_RV rv) {
  return Failure(LoginFailure{0, rv});
}

csp::PinRequest PromptFor(const TokenSlot& token, const LoginRequest& request, CK_FLAGS flags, int wrongPins) {
  csp::PinRequest prompt;
  prompt.readerName = token.reader;
  prompt.containerName = request.containerName;
  prompt.attempt = std::min(wrongPins, csp::kPinAttempts - 1) + 1;
  if ((flags & CKF_USER_PIN_FINAL_TRY) != 0) {
    prompt.warning = csp::PinWarning::LastTry;
  } else if ((flags & CKF_USER_PIN_COUNT_LOW) != 0) {
    prompt.warning = csp::PinWarning::FewTriesLeft;
  }
  return prompt;
}

bool PinLocked(CK_FLAGS flags) {
  return (flags & CKF_USER_PIN_LOCKED) != 0;
}

// The card's answers to a PIN that was not the right one.
bool WrongPin(CK_RV rv) {
  return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE;
}

// Given up after a wrong PIN, the wrong PIN is what the user is told about.
Failure<LoginFailure> GivenUp(int wrongPins) {
  return Fail(wrongPins > 0 ? csp::SCARD_W_WRONG_CHV : csp::SCARD_W_CANCELLED_BY_USER);
}

// The PIN typed on the reader's own keypad: nothing is asked on screen.
Result<std::unique_ptr<TokenSession>, LoginFailure> LogInOnKeypad(const TokenSlot& token) {
  auto session = TokenSession::OpenLoggedIn(token, true, std::nullopt);
  if (!session) return FailRv(session.Error());
  return std::move(*session);
}

}  // namespace

Result<std::unique_ptr<TokenSession>, LoginFailure> LogIn(const TokenSlot& token, csp::PinPrompt* prompt,
                                                          const LoginRequest& request, int& wrongPins) {
  CK_FLAGS flags = 0;
  if (!TokenStillPresent(token, &flags)) return FailRv(CKR_TOKEN_NOT_PRESENT);
  if (request.silent) return Fail(csp::NTE_SILENT_CONTEXT);
  if (PinLocked(flags)) return Fail(csp::SCARD_W_CHV_BLOCKED);
  if ((flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) return LogInOnKeypad(token);
  if (prompt == nullptr) return Fail(csp::SCARD_W_CANCELLED_BY_USER);
  for (int i = 0; i < request.attempts; ++i) {
    if (i > 0 && !TokenStillPresent(token, &flags)) return FailRv(CKR_TOKEN_NOT_PRESENT);
    if (PinLocked(flags)) return Fail(csp::SCARD_W_CHV_BLOCKED);
    auto answer = prompt->AskPin(request.owner, PromptFor(token, request, flags, wrongPins));
    if (!answer) return GivenUp(wrongPins);
    if (answer->empty()) {
      // Nothing entered is no guess: the card is not asked and no wrong PIN announced; it
      // still uses up this call's prompts, so that a prompt that keeps answering nothing ends.
      if (i + 1 == request.attempts) return GivenUp(wrongPins);
      continue;
    }
    auto session = TokenSession::OpenLoggedIn(token, true, *answer);
    csp::store::Wipe(*answer);
    if (session) {
      wrongPins = 0;
      return std::move(*session);
    }
    if (!WrongPin(session.Error())) return FailRv(session.Error());
    ++wrongPins;
  }
  if (TokenStillPresent(token, &flags) && PinLocked(flags)) return Fail(csp::SCARD_W_CHV_BLOCKED);
  return Fail(csp::SCARD_W_WRONG_CHV);
}

}  // namespace orvane::token
