// Where the time inside the providers goes, measured from outside: every provider of a
// registry is replaced by one that forwards to it and adds the time of each of its contexts'
// calls to the stage the call belongs to. For the benchmarks and their tests; the program
// itself carries no timing.
#pragma once

#include <memory>

#include "csp/provider.h"

namespace orvane::test {

// Seconds spent inside the providers' contexts, by stage. Added to by one thread at a time.
struct ProviderStageTimes {
  // GenKey: the key pair, sealed and stored in its container (for the providers that ask for
  // the PIN only then, the PIN too).
  double keyGeneration = 0;
  // Authentication (the PP_AUTHINFO read and the authenticate parameter): the PIN asked and
  // derived, the carrier record and the new container written.
  double protection = 0;
  // SignCertificate and SignHash.
  double signing = 0;
  // Every other call of a context, and acquiring it.
  double other = 0;

  double Inside() const { return keyGeneration + protection + signing + other; }
};

// Replaces every provider of the registry, in its place, by one that times its calls into
// `times`; the registry's enumeration stays as it was.
void TimeProviderCalls(csp::ProviderRegistry& registry, std::shared_ptr<ProviderStageTimes> times);

}  // namespace orvane::test
