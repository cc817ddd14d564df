// The GOST providers the program registers: for each type (75/80/81 and 2/77/78) one provider
// under the software provider's name that keeps a container on the token itself when the
// carrier in its reader is served by a PKCS#11 module with GOST mechanisms (the key pair is
// generated on the card, never extractable, guarded by the card's PIN counter) and in the
// software store otherwise (carriers without a module, development, the headless demo). A
// carrier whose module cannot make the key the request asks for gets an error, never a key
// elsewhere. Existing software containers on a carrier that now has a module stay readable.
#pragma once

#include <memory>

#include "csp/provider.h"
#include "csp/software_provider.h"
#include "token/token_slots.h"

namespace orvane::token {

// Registers the providers of the seven software types (in the software providers' order,
// the random source included), each routing between the token and the software store.
void RegisterCarrierProviders(csp::ProviderRegistry& registry, const csp::SoftwareProviderEnvironment& environment,
                              std::shared_ptr<TokenDirectory> tokens, csp::PinKdfCost cost = {});

}  // namespace orvane::token
