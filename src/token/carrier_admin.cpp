/*
 * Lets a user list and remove the key containers on one reader's token through a single logged-in
 * session. List looks up the token and logs in only while no session is held, then keeps the
 * token, its label and the listing. Remove needs a session from an earlier List and deletes only
 * from that kept listing. A failed listing, or a removal that finds the card gone or the module
 * failed, drops the session so the next List logs in again.
 */
#include "token/carrier_admin.h"

#include <algorithm>

#include "token/token_login.h"

namespace orvane::token {

Result<std::vector<TokenContainer>, std::uint32_t> CarrierAdmin::List(WindowHandle owner) {
  if (!session_) {
    auto lookup = tokens_ ? tokens_->Lookup(reader_) : TokenLookup{};
    if (!lookup.token && lookup.fault) {
      csp::SetLastErrorDetail(platform::ModuleFaultText(*lookup.fault));
      return Failure(csp::kErrorModuleFailed);
    }
    if (!lookup.token) return Failure(csp::SCARD_E_UNSUPPORTED_FEATURE);
    token_ = std::move(lookup.token);
    label_ = token_->label;
    LoginRequest request;
    request.owner = owner;
    auto session = LogIn(*token_, prompt_.get(), request, wrongPins_);
    if (!session) {
      const auto& failure = session.Error();
      // A PKCS#11 return value is translated for this token; otherwise the login's own provider
      // error is passed on.
      return Failure(failure.rv ? OperationErrorOf(*token_, *failure.rv) : failure.error);
    }
    session_ = std::move(*session);
  }
  auto listed = ListContainers(*session_);
  if (!listed) {
    const std::uint32_t error = OperationErrorOf(*token_, listed.Error());
    session_.reset();  // a card put back, a module started again: the next listing logs in anew
    return Failure(error);
  }
  listed_ = *listed;
  return std::move(*listed);
}

Result<std::vector<TokenContainer>, std::uint32_t> CarrierAdmin::Remove(const std::vector<TokenContainer>& chosen) {
  if (!session_ || !token_) return Failure(csp::NTE_PERM);
  // Walking listed_ rather than chosen means any chosen entry absent from the last listing is
  // ignored.
  for (const auto& container : listed_) {
    const auto same = [&container](const TokenContainer& c) {
      return c.id == container.id && c.name == container.name;
    };
    if (std::none_of(chosen.begin(), chosen.end(), same)) continue;
    const auto rv = RemoveContainer(*session_, container);
    if (rv != ck::CKR_OK) {
      const std::uint32_t error = OperationErrorOf(*token_, rv);
      if (error == csp::SCARD_W_REMOVED_CARD || error == csp::kErrorModuleFailed) session_.reset();
      return Failure(error);
    }
  }
  return List(nullptr);
}

}  // namespace orvane::token
