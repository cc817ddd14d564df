// OpenSSL's gost engine, loaded in code once per process (no OPENSSL_CONF needed) and made
// the default for the algorithms it brings. Everything GOST in the program goes through it:
// the providers' keys, signatures and digests, and the transport's TLS, where libssl offers
// the GOST cipher suites and verifies GOST-signed certificate chains only when the engine's
// algorithms are there at the moment a TLS context is made.
#pragma once

#include <openssl/types.h>

namespace orvane::crypto {

// The engine, loaded and made the default on the first call; null when it is not installed.
// The reference is kept for the life of the process.
ENGINE* GostEngine();

}  // namespace orvane::crypto
