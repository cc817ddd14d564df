// The program's end of a PKCS#11 module run in its host: the replies it reads come from a
// process that runs a vendor's code, which may write anything into the socket. The input is
// the hello and then the replies, each a 2-byte length and that many bytes; the harness makes
// the calls a request makes in their order (slots, token, mechanisms, session, login, object
// search, attributes into caller buffers of fixed sizes, key generation, signature), each
// reading one reply. Whatever the replies say, nothing is written past a caller's buffer
// (AddressSanitizer watches), a count never exceeds the room given, and a reply that is no
// reply stops the module for good (every later call answers CKR_MODULE_FAILED).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pkcs11_remote.h"
#include "platform/pkcs11_wire.h"

using namespace orvane::platform;
using namespace orvane::platform::cryptoki;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Puts the input's messages into the socket as the host would send them.
bool Feed(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    const std::vector<std::uint8_t> payload(data + at + 2, data + at + 2 + length);
    if (wire::WriteMessage(fd, payload, wire::NowMs() + 100) != wire::IoStatus::Ok) return false;
    at += 2 + length;
  }
  return true;
}

void Calls(const Pkcs11Calls& f) {
  CK_SLOT_ID slots[4] = {};
  CK_ULONG count = 4;
  if (f.C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK) Check(count <= 4);
  CK_TOKEN_INFO token;
  f.C_GetTokenInfo(slots[0], &token);
  CK_MECHANISM_TYPE mechanisms[8] = {};
  count = 8;
  if (f.C_GetMechanismList(slots[0], mechanisms, &count) == CKR_OK) Check(count <= 8);
  CK_SESSION_HANDLE session = 0;
  f.C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  f.C_Login(session, CKU_USER, pin, sizeof pin);
  const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE find[] = {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&publicClass), sizeof publicClass}};
  f.C_FindObjectsInit(session, find, 1);
  CK_OBJECT_HANDLE objects[3] = {};
  count = 0;
  if (f.C_FindObjects(session, objects, 3, &count) == CKR_OK) Check(count <= 3);
  f.C_FindObjectsFinal(session);
  std::uint8_t label[16], value[64];
  CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label}, {CKA_VALUE, value, sizeof value}, {CKA_ID, nullptr, 0}};
  f.C_GetAttributeValue(session, objects[0], read, 3);
  CK_MECHANISM generate{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  f.C_GenerateKeyPair(session, &generate, find, 1, find, 1, &publicKey, &privateKey);
  CK_MECHANISM sign{CKM_GOSTR3410, nullptr, 0};
  f.C_SignInit(session, &sign, privateKey);
  std::uint8_t digest[32] = {}, signature[64];
  CK_ULONG signatureLength = sizeof signature;
  f.C_Sign(session, digest, sizeof digest, signature, &signatureLength);
  f.C_Logout(session);
  f.C_CloseSession(session);
  // A module stopped for a broken reply answers nothing more.
  if (f.Fault()) {
    CK_INFO info;
    Check(f.C_GetInfo(&info) == CKR_MODULE_FAILED);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  // Room for every reply at once, so that feeding never waits for the reader.
  const int room = 1 << 20;
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  if (!Feed(ends[1], data, size)) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  Pkcs11HostOptions options;
  options.queryDeadline = std::chrono::milliseconds(20);
  options.workDeadline = std::chrono::milliseconds(20);
  // The peer's end closes once everything is written: a missing reply reads as the host gone.
  shutdown(ends[1], SHUT_WR);
  auto calls = ConnectPkcs11Host(ends[0], "fuzz.so", options);
  if (calls) Calls(**calls);
  calls = orvane::Failure(std::optional<ModuleFault>());  // the calls (and the socket) go before the peer's end
  close(ends[1]);
  return 0;
}
