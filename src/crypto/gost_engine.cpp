// The one place that uses OpenSSL's (deprecated) ENGINE API: gost engine 3.0.1 offers GOST
// key generation, signatures and the TLS cipher suites only as an engine. Compiled with
// -Wno-deprecated-declarations (crypto/module.cmake).
#include "crypto/gost_engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>

namespace orvane::crypto {
namespace {

struct EngineHolder {
  ENGINE* engine = nullptr;  // functional reference, kept for the life of the process
  EngineHolder() {
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("gost");
    if (e == nullptr) {
      ERR_clear_error();
      return;
    }
    if (ENGINE_init(e) != 1) {
      ENGINE_free(e);
      ERR_clear_error();
      return;
    }
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    ENGINE_free(e);  // drop the structural reference; the functional one stays
    engine = e;
    ERR_clear_error();
  }
  ~EngineHolder() {
    if (engine != nullptr) ENGINE_finish(engine);
  }
  EngineHolder(const EngineHolder&) = delete;
  EngineHolder& operator=(const EngineHolder&) = delete;
};

}  // namespace

ENGINE* GostEngine() {
  static EngineHolder holder;
  return holder.engine;
}

}  // namespace orvane::crypto
