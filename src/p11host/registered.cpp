/*
 * Sends p11-kit's registered modules as one wire message: first the count, then each module's name
 * and file as blobs, in list order.
 */
#include "p11host/registered.h"

#include "platform/pkcs11_wire.h"

namespace orvane::p11host {

int ListRegisteredModules(int fd) {
  const auto names = RegisteredNames();
  platform::wire::Writer out;
  out.U64(names.size());
  for (const auto& n : names) {
    out.Blob(n.name.data(), n.name.size());
    out.Blob(n.file.data(), n.file.size());
  }
  // Exit status 0 when the message was written, 1 otherwise.
  return platform::wire::WriteMessage(fd, out.Bytes(), std::nullopt) == platform::wire::IoStatus::Ok ? 0 : 1;
}

}  // namespace orvane::p11host
