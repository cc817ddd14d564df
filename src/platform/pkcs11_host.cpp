/*
 * Runs inside the host process: loads one PKCS#11 module into this process, sends a hello carrying
 * the load result and a bitmask of the entries the module offers, then reads requests one at a
 * time from the socket. Each request starts with an entry number, and Answer dispatches it to a
 * handler. The handler decodes the arguments with Reader, calls the module through Pkcs11Calls and
 * encodes the return value and outputs with Writer. A request that fails to decode or leaves bytes
 * unread is refused with CKR_ARGUMENTS_BAD alone. A finalize request drops the module and ends the
 * loop.
 */
#include "platform/pkcs11_host.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

#include "platform/pkcs11_calls.h"
#include "platform/pkcs11_module.h"
#include "platform/pkcs11_wire.h"

namespace orvane::platform {
namespace {

using namespace cryptoki;
using Entry = Pkcs11Calls::Entry;
using wire::Reader;
using wire::Writer;

// Longest list and largest attribute value a request may ask room for.
constexpr std::uint64_t kMaxList = 1u << 16;
// Both caps bound what one request can make this process allocate: at most 65536 list entries or
// object handles, and 1 MiB for each attribute or signature buffer.
constexpr std::uint64_t kMaxValue = 1u << 20;

// Reads a list-style request (C_GetSlotList, C_GetMechanismList): whether the caller gives a
// list and its room; answers the count and, when a list was given, the entries.
template <typename Call>
bool AnswerList(Reader& in, Writer& out, Call call) {
  std::uint8_t hasList = 0;
  std::uint64_t room = 0;
  // The room is checked against kMaxList before it sizes the vector, so a request cannot ask for
  // an unbounded allocation.
  if (!in.U8(hasList) || !in.U64(room) || room > kMaxList) return false;
  std::vector<CK_ULONG> list(hasList ? room : 0);
  CK_ULONG count = static_cast<CK_ULONG>(room);
  // Without a list the module gets null and writes the count it needs; with one it gets room
  // entries to fill.
  const CK_RV rv = call(hasList ? list.data() : nullptr, &count);
  // A count above the room on success is clamped, so the count sent never promises entries that
  // were not written; e.g. room 4 and a module count of 6 sends 4 and 4 entries.
  if (hasList && rv == CKR_OK) count = std::min<CK_ULONG>(count, static_cast<CK_ULONG>(room));
  out.U64(rv);
  out.U64(count);
  // On an error such as CKR_BUFFER_TOO_SMALL only rv and count go back, and the caller's ListCall
  // accepts a reply that ends there.
  if (hasList && rv == CKR_OK) {
    const std::size_t n = std::min<std::size_t>(count, list.size());
    out.Raw(list.data(), n * sizeof(CK_ULONG));
  }
  return true;
}

bool AnswerAttributes(const Pkcs11Calls& f, Reader& in, Writer& out) {
  std::uint64_t session = 0, object = 0, count = 0;
  // Each attribute in the request is its type, whether the caller gave a buffer, and that buffer's
  // room; count is capped at wire::kMaxAttributes and each room at kMaxValue, so the buffers
  // allocated here stay bounded.
  if (!in.U64(session) || !in.U64(object) || !in.U64(count) || count > wire::kMaxAttributes) return false;
  std::vector<CK_ATTRIBUTE> templ(count);
  std::vector<std::vector<std::uint8_t>> buffers(count);
  std::vector<std::uint64_t> room(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t type = 0;
    std::uint8_t hasBuffer = 0;
    if (!in.U64(type) || !in.U8(hasBuffer) || !in.U64(room[i]) || room[i] > kMaxValue) return false;
    buffers[i].assign(hasBuffer ? room[i] : 0, 0);
    // ulValueLen starts as the room, and the module overwrites it with the value's length or
    // CK_UNAVAILABLE_INFORMATION.
    templ[i] = CK_ATTRIBUTE{type, hasBuffer ? buffers[i].data() : nullptr, static_cast<CK_ULONG>(room[i])};
    if (hasBuffer && room[i] == 0) templ[i].pValue = buffers[i].data();
  }
  // The per-attribute lengths are sent whatever rv is, because PKCS#11 has the module set
  // ulValueLen for each attribute even when it returns an error such as CKR_BUFFER_TOO_SMALL.
  const CK_RV rv = f.C_GetAttributeValue(session, object, templ.data(), static_cast<CK_ULONG>(count));
  out.U64(rv);
  out.U64(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const CK_ULONG length = templ[i].ulValueLen;
    out.U64(length);
    // Bytes go back only for a buffer the caller gave, with a length that is not
    // CK_UNAVAILABLE_INFORMATION and that fits the room; e.g. room 256 and length 65 sends 65
    // bytes, while length 300 sends the length alone.
    const bool filled = templ[i].pValue != nullptr && length != CK_UNAVAILABLE_INFORMATION && length <= room[i];
    out.Blob(buffers[i].data(), filled ? length : 0, filled);
  }
  // Attribute values may hold key material, so the buffers are wiped before they are freed.
  for (auto& b : buffers) OPENSSL_cleanse(b.data(), b.size());
  return true;
}

bool AnswerSign(const Pkcs11Calls& f, Reader& in, Writer& out) {
  std::uint64_t session = 0, room = 0;
  Reader::BlobView data;
  std::uint8_t hasBuffer = 0;
  // The request is the session, the data as an optional blob, whether a signature buffer is given,
  // and its room, capped at kMaxValue.
  if (!in.U64(session) || !in.Blob(data) || !in.U8(hasBuffer) || !in.U64(room) || room > kMaxValue) return false;
  // An absent blob reaches the module as a null data pointer, which keeps it distinct from empty
  // data.
  std::vector<std::uint8_t> input(data.data, data.data + (data.present ? data.size : 0));
  std::vector<std::uint8_t> signature(hasBuffer ? room : 0);
  CK_ULONG length = static_cast<CK_ULONG>(room);
  const CK_RV rv = f.C_Sign(session, data.present ? input.data() : nullptr, static_cast<CK_ULONG>(data.size),
                            hasBuffer ? signature.data() : nullptr, &length);
  out.U64(rv);
  out.U64(length);
  // Signature bytes are sent only on CKR_OK with a buffer that the reported length fits; a size
  // query with no buffer returns just the needed length.
  const bool filled = hasBuffer && rv == CKR_OK && length <= room;
  out.Blob(signature.data(), filled ? length : 0, filled);
  // The copy of the data to sign is wiped before it is freed.
  OPENSSL_cleanse(input.data(), input.size());
  return true;
}

// The CK_MECHANISM points into `parameter`, so the caller must keep that vector alive and
// unchanged until the module call has returned; an absent blob gives a null parameter.
bool ReadMechanism(Reader& in, CK_MECHANISM& mechanism, std::vector<std::uint8_t>& parameter) {
  std::uint64_t type = 0;
  Reader::BlobView blob;
  if (!in.U64(type) || !in.Blob(blob)) return false;
  parameter.assign(blob.data, blob.data + (blob.present ? blob.size : 0));
  mechanism = CK_MECHANISM{type, blob.present ? parameter.data() : nullptr, static_cast<CK_ULONG>(blob.size)};
  return true;
}

// Answers the return value and both new object handles, which are sent as 0 when the module leaves
// them unset.
bool AnswerGenerate(const Pkcs11Calls& f, Reader& in, Writer& out) {
  std::uint64_t session = 0;
  CK_MECHANISM mechanism{};
  std::vector<std::uint8_t> parameter;
  wire::DecodedTemplate publicTemplate, privateTemplate;
  if (!in.U64(session) || !ReadMechanism(in, mechanism, parameter) || !wire::ReadTemplate(in, publicTemplate) ||
      !wire::ReadTemplate(in, privateTemplate))
    return false;
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  const CK_RV rv = f.C_GenerateKeyPair(session, &mechanism, publicTemplate.Data(), publicTemplate.Count(),
                                       privateTemplate.Data(), privateTemplate.Count(), &publicKey, &privateKey);
  out.U64(rv);
  out.U64(publicKey);
  out.U64(privateKey);
  return true;
}

// The PIN is copied, passed to C_Login and wiped straight after, before the answer is written; an
// absent blob reaches the module as a null PIN.
bool AnswerLogin(const Pkcs11Calls& f, Reader& in, Writer& out) {
  std::uint64_t session = 0, user = 0;
  Reader::BlobView pin;
  if (!in.U64(session) || !in.U64(user) || !in.Blob(pin)) return false;
  std::vector<std::uint8_t> copy(pin.data, pin.data + (pin.present ? pin.size : 0));
  const CK_RV rv = f.C_Login(session, user, pin.present ? copy.data() : nullptr, static_cast<CK_ULONG>(pin.size));
  OPENSSL_cleanse(copy.data(), copy.size());
  out.U64(rv);
  return true;
}

// Requests with fixed arguments and a fixed answer.
bool AnswerSimple(const Pkcs11Calls& f, Entry entry, Reader& in, Writer& out) {
  std::uint64_t a = 0, b = 0;
  switch (entry) {
    // The info answers send the struct's bytes as they lie in memory after the return value, so
    // both ends must share its layout; the zeroed struct is sent even when the call fails.
    case Entry::GetInfo: {
      CK_INFO info{};
      out.U64(f.C_GetInfo(&info));
      out.Raw(&info, sizeof info);
      return true;
    }
    case Entry::GetSlotInfo: {
      CK_SLOT_INFO info{};
      if (!in.U64(a)) return false;
      out.U64(f.C_GetSlotInfo(a, &info));
      out.Raw(&info, sizeof info);
      return true;
    }
    case Entry::GetTokenInfo: {
      CK_TOKEN_INFO info{};
      if (!in.U64(a)) return false;
      out.U64(f.C_GetTokenInfo(a, &info));
      out.Raw(&info, sizeof info);
      return true;
    }
    case Entry::OpenSession: {
      CK_SESSION_HANDLE session = 0;
      if (!in.U64(a) || !in.U64(b)) return false;
      // No application pointer or notify callback crosses the process boundary, and the remote
      // side refuses calls that pass them.
      out.U64(f.C_OpenSession(a, b, nullptr, nullptr, &session));
      out.U64(session);
      return true;
    }
    case Entry::CloseSession:
      if (!in.U64(a)) return false;
      out.U64(f.C_CloseSession(a));
      return true;
    case Entry::Logout:
      if (!in.U64(a)) return false;
      out.U64(f.C_Logout(a));
      return true;
    case Entry::DestroyObject:
      if (!in.U64(a) || !in.U64(b)) return false;
      out.U64(f.C_DestroyObject(a, b));
      return true;
    case Entry::FindObjectsFinal:
      if (!in.U64(a)) return false;
      out.U64(f.C_FindObjectsFinal(a));
      return true;
    // An entry no handler here knows makes the whole request refused.
    default:
      return false;
  }
}

bool AnswerObjects(const Pkcs11Calls& f, Entry entry, Reader& in, Writer& out) {
  std::uint64_t session = 0;
  // Every request handled here starts with a session handle, read once before dispatch.
  if (!in.U64(session)) return false;
  switch (entry) {
    case Entry::CreateObject: {
      wire::DecodedTemplate templ;
      if (!wire::ReadTemplate(in, templ)) return false;
      CK_OBJECT_HANDLE object = 0;
      out.U64(f.C_CreateObject(session, templ.Data(), templ.Count(), &object));
      out.U64(object);
      return true;
    }
    case Entry::FindObjectsInit: {
      wire::DecodedTemplate templ;
      if (!wire::ReadTemplate(in, templ)) return false;
      out.U64(f.C_FindObjectsInit(session, templ.Data(), templ.Count()));
      return true;
    }
    case Entry::FindObjects: {
      std::uint64_t room = 0;
      // The room is capped at kMaxList before it sizes the handle vector.
      if (!in.U64(room) || room > kMaxList) return false;
      std::vector<CK_OBJECT_HANDLE> objects(room);
      CK_ULONG count = 0;
      const CK_RV rv = f.C_FindObjects(session, objects.data(), static_cast<CK_ULONG>(room), &count);
      // On failure no handles are sent; on success a count above the room is clamped, so the bytes
      // written match what was filled.
      count = rv == CKR_OK ? std::min<CK_ULONG>(count, static_cast<CK_ULONG>(room)) : 0;
      out.U64(rv);
      out.U64(count);
      out.Raw(objects.data(), count * sizeof(CK_OBJECT_HANDLE));
      return true;
    }
    case Entry::SignInit: {
      CK_MECHANISM mechanism{};
      std::vector<std::uint8_t> parameter;
      std::uint64_t key = 0;
      if (!ReadMechanism(in, mechanism, parameter) || !in.U64(key)) return false;
      out.U64(f.C_SignInit(session, &mechanism, key));
      return true;
    }
    default:
      return false;
  }
}

// One request answered into `out`; false for a request that makes no sense.
bool Answer(const Pkcs11Calls& f, Entry entry, Reader& in, Writer& out) {
  // GetSlotList's own argument is a tokenPresent flag and GetMechanismList's a slot id, each read
  // before the list encoding that AnswerList then reads.
  switch (entry) {
    case Entry::GetSlotList: {
      std::uint8_t present = 0;
      if (!in.U8(present)) return false;
      return AnswerList(in, out,
                        [&](CK_SLOT_ID* list, CK_ULONG* count) { return f.C_GetSlotList(present, list, count); });
    }
    case Entry::GetMechanismList: {
      std::uint64_t slot = 0;
      if (!in.U64(slot)) return false;
      return AnswerList(
          in, out, [&](CK_MECHANISM_TYPE* list, CK_ULONG* count) { return f.C_GetMechanismList(slot, list, count); });
    }
    case Entry::Login:
      return AnswerLogin(f, in, out);
    case Entry::GetAttributeValue:
      return AnswerAttributes(f, in, out);
    case Entry::Sign:
      return AnswerSign(f, in, out);
    case Entry::GenerateKeyPair:
      return AnswerGenerate(f, in, out);
    case Entry::CreateObject:
    case Entry::FindObjectsInit:
    case Entry::FindObjects:
    case Entry::SignInit:
      return AnswerObjects(f, entry, in, out);
    default:
      // Every other entry goes to AnswerSimple, which refuses any it does not handle.
      return AnswerSimple(f, entry, in, out);
  }
}

// The hello is the first message on the socket and is written with no deadline: the kHello tag,
// the load result and the offered mask.
void SayHello(int fd, CK_RV rv, std::uint64_t offered) {
  Writer hello;
  hello.U8(wire::kHello);
  hello.U64(rv);
  hello.U64(offered);
  wire::WriteMessage(fd, hello.Bytes(), std::nullopt);
}

}  // namespace

int ServePkcs11Module(int fd, const std::string& modulePath) {
  // The module runs here alone: one thread calls it, so its own locking is enough.
  Pkcs11ModuleLoader loader(std::string(), Pkcs11HostOptions::InProcess());
  auto loaded = loader.Load(modulePath);
  if (!loaded) {
    SayHello(fd, CKR_GENERAL_ERROR, 0);
    // Status 2 follows a hello carrying CKR_GENERAL_ERROR, which the remote side records as an
    // exit with code 2.
    return 2;
  }
  const Pkcs11Calls& f = (*loaded)->F();
  std::uint64_t offered = 0;
  // Bit e of the mask is set when entry number e is offered, so the mask holds every entry only
  // while Entry::kCount is at most 64.
  for (unsigned e = 0; e < static_cast<unsigned>(Entry::kCount); ++e) {
    if (f.Offers(static_cast<Entry>(e))) offered |= std::uint64_t{1} << e;
  }
  SayHello(fd, CKR_OK, offered);
  std::vector<std::uint8_t> request;
  for (;;) {
    // A closed or failed socket ends the host with status 0; the module is still released when
    // `loaded` goes out of scope.
    if (wire::ReadMessage(fd, request, std::nullopt) != wire::IoStatus::Ok) return 0;
    Reader in(request);
    std::uint8_t entry = 0;
    Writer out;
    // A request counts as answered only when its entry number is in range, its handler decodes it
    // and no bytes are left over; otherwise whatever the handler wrote to `out` is discarded.
    const bool answered = in.U8(entry) && entry < static_cast<unsigned>(Entry::kCount) &&
                          Answer(f, static_cast<Entry>(entry), in, out) && in.AtEnd();
    // The request is wiped once handled, since it may have carried a PIN or data to sign.
    OPENSSL_cleanse(request.data(), request.size());
    // The finalize check ignores `answered`, so a finalize request is honoured whatever Answer
    // made of it.
    if (entry == wire::kFinalize) {
      loaded->reset();  // C_Finalize when it was ours
      Writer done;
      done.U64(CKR_OK);
      wire::WriteMessage(fd, done.Bytes(), std::nullopt);
      return 0;
    }
    if (!answered) {
      Writer refused;
      // A refusal is the return value alone, which the remote side reads as rv with no further
      // fields.
      refused.U64(CKR_ARGUMENTS_BAD);
      if (wire::WriteMessage(fd, refused.Bytes(), std::nullopt) != wire::IoStatus::Ok) return 0;
      continue;
    }
    if (wire::WriteMessage(fd, out.Bytes(), std::nullopt) != wire::IoStatus::Ok) return 0;
  }
}

}  // namespace orvane::platform
