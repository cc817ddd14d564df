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

}  // namespace

Result<std::unique_ptr<TokenSession>, LoginFailure> LogIn(const TokenSlot& token, csp::PinPrompt* prompt,
                                                          const LoginRequest& request, int& wrongPins) {
  CK_FLAGS flags = 0;
  if (!TokenStillPresent(token, &flags)) return FailRv(CKR_TOKEN_NOT_PRESENT);
  if (request.silent) return Fail(csp::NTE_SILENT_CONTEXT);
  if ((flags & CKF_USER_PIN_LOCKED) != 0) return Fail(csp::SCARD_W_CHV_BLOCKED);
  if ((flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
    // The PIN is typed on the reader's own keypad: nothing is asked on screen.
    auto session = TokenSession::OpenLoggedIn(token, true, std::nullopt);
    if (!session) return FailRv(session.Error());
    return std::move(*session);
  }
  if (prompt == nullptr) return Fail(csp::SCARD_W_CANCELLED_BY_USER);
  // Given up after a wrong PIN, the wrong PIN is what the user is told about.
  const auto givenUp = [&wrongPins] {
    return Fail(wrongPins > 0 ? csp::SCARD_W_WRONG_CHV : csp::SCARD_W_CANCELLED_BY_USER);
  };
  for (int i = 0; i < request.attempts; ++i) {
    if (i > 0 && !TokenStillPresent(token, &flags)) return FailRv(CKR_TOKEN_NOT_PRESENT);
    if ((flags & CKF_USER_PIN_LOCKED) != 0) return Fail(csp::SCARD_W_CHV_BLOCKED);
    auto answer = prompt->AskPin(request.owner, PromptFor(token, request, flags, wrongPins));
    if (!answer) return givenUp();
    if (answer->empty()) {
      // Nothing entered is no guess: the card is not asked and no wrong PIN announced; it
      // still uses up this call's prompts, so that a prompt that keeps answering nothing ends.
      if (i + 1 == request.attempts) return givenUp();
      continue;
    }
    auto session = TokenSession::OpenLoggedIn(token, true, *answer);
    csp::store::Wipe(*answer);
    if (session) {
      wrongPins = 0;
      return std::move(*session);
    }
    const CK_RV rv = session.Error();
    if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_INVALID && rv != CKR_PIN_LEN_RANGE) return FailRv(rv);
    ++wrongPins;
  }
  if (TokenStillPresent(token, &flags) && (flags & CKF_USER_PIN_LOCKED) != 0) return Fail(csp::SCARD_W_CHV_BLOCKED);
  return Fail(csp::SCARD_W_WRONG_CHV);
}

}  // namespace orvane::token
