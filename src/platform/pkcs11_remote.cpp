/*
 * Drives the program side of an out-of-process module. StartPkcs11Host spawns the host with one
 * end of a socket pair, waits for its hello and wraps the connection in RemotePkcs11Calls. Each
 * PKCS#11 call is encoded with Writer and sent with its entry number by Exchange under a per-call
 * deadline; the reply's return value and outputs are decoded back into the caller's pointers. Any
 * I/O failure, timeout or malformed reply goes through FaultOf, which kills or reaps the host,
 * closes the socket and records a ModuleFault; after that every call returns CKR_MODULE_FAILED.
 */
#include "platform/pkcs11_remote.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/pkcs11_host.h"
#include "platform/pkcs11_wire.h"

// Passed to posix_spawn so the host gets this process's environment.
extern char** environ;

namespace orvane::platform {
namespace {

using namespace cryptoki;
using Entry = Pkcs11Calls::Entry;
using wire::IoStatus;
using wire::Reader;
using wire::Writer;

// An output of a call as the host answers it: its length, and its bytes when the caller gave
// room for them (copied into out, which holds room bytes); none when the answer is not one
// (bytes given no room for, or more than the room, or other than the length says).
std::optional<CK_ULONG> ReadOutput(Reader& in, void* out, CK_ULONG room) {
  // E.g. room 128 and a reply of length 72 with 72 bytes copies them and returns 72; length 300
  // with no bytes returns 300, the size the caller needs.
  std::uint64_t length = 0;
  Reader::BlobView value;
  if (!in.U64(length) || !in.Blob(value)) return std::nullopt;
  if (value.present) {
    // Bytes are accepted only into a buffer the caller gave, only as many as the length states and
    // only within the room, so a reply never writes past out.
    if (out == nullptr || value.size != length || length > room) return std::nullopt;
    if (value.size != 0) std::memcpy(out, value.data, value.size);
  }
  return static_cast<CK_ULONG>(length);
}

// A socket closed when the object goes.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return fd_; }
  // Close may run more than once, since the descriptor is set to -1 after the first.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The host process: reaped when it ends, stopped when it does not.
class HostProcess {
 public:
  explicit HostProcess(pid_t pid) : pid_(pid) {}
  ~HostProcess() { Stop(std::chrono::milliseconds(2000)); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Waits up to `grace` for the process to end by itself, then kills it. Returns its wait
  // status (0 when it was already reaped).
  int Stop(std::chrono::milliseconds grace) {
    // A pid of 0 or less, after an earlier stop or for a connection with no process, returns the
    // last status without waiting.
    if (pid_ <= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + grace;
    for (;;) {
      // Polls without blocking every 5 ms until the process ends or the grace runs out; with a
      // grace of 0 it checks once and then kills.
      const pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid_, SIGKILL);
        // After SIGKILL the wait blocks, retrying only on EINTR, so the process is reaped.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return status_;
  }
  void Kill() {
    // Sends SIGKILL without reaping; Stop does the reaping.
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int status_ = 0;
};

// Slot, token and session queries get queryDeadline; login, signing, key generation, object and
// attribute work and any other entry get workDeadline.
std::chrono::milliseconds DeadlineOf(Entry entry, const Pkcs11HostOptions& o) {
  switch (entry) {
    case Entry::GetInfo:
    case Entry::GetSlotList:
    case Entry::GetSlotInfo:
    case Entry::GetTokenInfo:
    case Entry::GetMechanismList:
    case Entry::OpenSession:
    case Entry::CloseSession:
      return o.queryDeadline;
    default:
      return o.workDeadline;
  }
}

int Seconds(std::chrono::milliseconds d) {
  // Whole seconds rounded up, at least 1: 10000 ms gives 10, 1500 ms gives 2, 0 ms gives 1.
  return static_cast<int>(std::max<long long>(1, (d.count() + 999) / 1000));
}

class RemotePkcs11Calls final : public Pkcs11Calls {
 public:
  RemotePkcs11Calls(std::unique_ptr<Socket> socket, std::unique_ptr<HostProcess> process, std::string file,
                    Pkcs11HostOptions options)
      : socket_(std::move(socket)),
        process_(std::move(process)),
        file_(std::move(file)),
        options_(std::move(options)) {}
  ~RemotePkcs11Calls() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The finalize request goes only to a host without a fault, bounded by queryDeadline for both
    // the write and the reply, and the reply's content is not examined.
    if (!fault_) {
      Writer request;
      request.U8(wire::kFinalize);
      std::vector<std::uint8_t> reply;
      const auto deadline = wire::NowMs() + options_.queryDeadline.count();
      if (wire::WriteMessage(socket_->Get(), request.Bytes(), deadline) == IoStatus::Ok)
        wire::ReadMessage(socket_->Get(), reply, deadline);
    }
    // Closing the socket first lets a host blocked on a read see the end of the stream and exit
    // within the 2 s grace before it is killed.
    socket_->Close();
    process_->Stop(std::chrono::milliseconds(2000));
  }

  // The hello: what the host loaded. None when it loaded nothing.
  Result<std::uint64_t, std::optional<ModuleFault>> Hello() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> reply;
    // The hello must be the first message: the kHello tag, the load result and the offered mask,
    // with nothing after.
    const IoStatus s = wire::ReadMessage(socket_->Get(), reply, wire::NowMs() + options_.queryDeadline.count());
    if (s != IoStatus::Ok) return Failure(std::optional(FaultOf(s, options_.queryDeadline)));
    Reader in(reply);
    std::uint8_t tag = 0;
    std::uint64_t rv = 0;
    if (!in.U8(tag) || tag != wire::kHello || !in.U64(rv) || !in.U64(offered_) || !in.AtEnd())
      return Failure(std::optional(FaultOf(IoStatus::Broken, {})));
    // Every failing hello leaves fault_ set, here directly and above through FaultOf, so
    // destruction sends no finalize request; code 2 matches the host's exit status after a failed
    // load, while the caller gets an empty fault.
    if (rv != CKR_OK) {
      fault_ = ModuleFault{ModuleFault::Kind::Exited, file_, 2};  // nothing to finalise
      return Failure(std::optional<ModuleFault>());
    }
    return offered_;
  }

  // Read without the lock because offered_ is written only by Hello, before the object is handed
  // out.
  bool Offers(Entry entry) const override { return (offered_ >> static_cast<unsigned>(entry) & 1) != 0; }
  std::optional<ModuleFault> Fault() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_;
  }

  CK_RV C_GetInfo(CK_INFO* info) const override {
    Writer out;
    return Exchange(Entry::GetInfo, out, [&](Reader& in) { return in.Raw(info, sizeof *info); });
  }
  CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* slotList, CK_ULONG* count) const override {
    Writer out;
    out.U8(tokenPresent);
    return ListCall(Entry::GetSlotList, out, slotList, count);
  }
  CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) const override {
    Writer out;
    out.U64(slot);
    return Exchange(Entry::GetSlotInfo, out, [&](Reader& in) { return in.Raw(info, sizeof *info); });
  }
  CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) const override {
    Writer out;
    out.U64(slot);
    return Exchange(Entry::GetTokenInfo, out, [&](Reader& in) { return in.Raw(info, sizeof *info); });
  }
  CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) const override {
    Writer out;
    out.U64(slot);
    return ListCall(Entry::GetMechanismList, out, list, count);
  }
  CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE* session) const override {
    // An application pointer or notify callback cannot reach the host's module, so either is
    // refused here without contacting the host.
    if (application != nullptr || notify != nullptr || session == nullptr) return CKR_ARGUMENTS_BAD;
    Writer out;
    out.U64(slot);
    out.U64(flags);
    return Exchange(Entry::OpenSession, out, [&](Reader& in) { return in.Ulong(*session); });
  }
  CK_RV C_CloseSession(CK_SESSION_HANDLE session) const override { return Simple(Entry::CloseSession, session); }
  CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLen) const override {
    Writer out;
    out.U64(session);
    out.U64(user);
    // A null PIN is sent as an absent blob, so the host passes null rather than an empty PIN.
    out.Blob(pin, pin != nullptr ? pinLen : 0, pin != nullptr);
    return Exchange(Entry::Login, out, nullptr);
  }
  CK_RV C_Logout(CK_SESSION_HANDLE session) const override { return Simple(Entry::Logout, session); }
  CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                       CK_OBJECT_HANDLE* object) const override {
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    Writer out;
    out.U64(session);
    out.Template(templ, count);
    return Exchange(Entry::CreateObject, out, [&](Reader& in) { return in.Ulong(*object); });
  }
  CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) const override {
    Writer out;
    out.U64(session);
    out.U64(object);
    return Exchange(Entry::DestroyObject, out, nullptr);
  }
  CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                            CK_ULONG count) const override;
  CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) const override {
    Writer out;
    out.U64(session);
    out.Template(templ, count);
    return Exchange(Entry::FindObjectsInit, out, nullptr);
  }
  CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                      CK_ULONG* count) const override {
    // objects may be null only when maxCount is 0.
    if (count == nullptr || (objects == nullptr && maxCount > 0)) return CKR_ARGUMENTS_BAD;
    Writer out;
    out.U64(session);
    out.U64(maxCount);
    return Exchange(Entry::FindObjects, out, [&](Reader& in) {
      CK_ULONG n = 0;
      // A count above maxCount makes the reply malformed, which stops the host; otherwise exactly
      // n handles are copied.
      if (!in.Ulong(n) || n > maxCount) return false;
      *count = n;
      return in.Raw(objects, n * sizeof(CK_OBJECT_HANDLE));
    });
  }
  CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) const override {
    return Simple(Entry::FindObjectsFinal, session);
  }
  CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) const override {
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    Writer out;
    out.U64(session);
    PutMechanism(out, *mechanism);
    out.U64(key);
    return Exchange(Entry::SignInit, out, nullptr);
  }
  CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature,
               CK_ULONG* signatureLen) const override;
  CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                          CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) const override {
    if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr) return CKR_ARGUMENTS_BAD;
    Writer out;
    out.U64(session);
    PutMechanism(out, *mechanism);
    out.Template(publicTemplate, publicCount);
    out.Template(privateTemplate, privateCount);
    return Exchange(Entry::GenerateKeyPair, out,
                    [&](Reader& in) { return in.Ulong(*publicKey) && in.Ulong(*privateKey); });
  }

 private:
  // A null pParameter is sent as an absent blob, which the host's ReadMechanism turns back into a
  // null parameter.
  static void PutMechanism(Writer& out, const CK_MECHANISM& m) {
    out.U64(m.mechanism);
    out.Blob(m.pParameter, m.pParameter != nullptr ? m.ulParameterLen : 0, m.pParameter != nullptr);
  }
  CK_RV Simple(Entry entry, CK_SESSION_HANDLE session) const {
    Writer out;
    out.U64(session);
    return Exchange(entry, out, nullptr);
  }
  // A list call: the caller's room (or a size query) out, the count and entries back.
  CK_RV ListCall(Entry entry, Writer& out, CK_ULONG* list, CK_ULONG* count) const {
    // *count is the caller's room when list is non-null; a size query sends room 0.
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_ULONG room = *count;
    out.U8(list != nullptr ? 1 : 0);
    out.U64(list != nullptr ? room : 0);
    bool ok = true;
    const CK_RV rv = Exchange(entry, out, [&](Reader& in) {
      CK_ULONG n = 0;
      if (!in.Ulong(n)) return false;
      *count = n;
      // A reply that ends after the count is accepted: the host sends entries only on CKR_OK with
      // a list, so e.g. CKR_BUFFER_TOO_SMALL arrives as rv and count alone.
      if (list == nullptr || in.AtEnd()) return true;
      // Entries beyond the room would overrun the caller's list; clearing ok also makes the call
      // report CKR_GENERAL_ERROR below.
      if (n > room) return ok = false;
      return in.Raw(list, n * sizeof(CK_ULONG));
    });
    // A list filled (CKR_OK) never holds more than the room it was given.
    if (ok && rv == CKR_OK && list != nullptr && *count > room) ok = false;
    if (!ok) *count = 0;
    return ok ? rv : CKR_GENERAL_ERROR;
  }

  ModuleFault FaultOf(IoStatus s, std::chrono::milliseconds deadline) const;
  // Sends the request and reads the reply; the return value comes first, the rest is read
  // by `read` (only when the reply has more). A host that fails is stopped for good.
  template <typename Read>
  CK_RV Exchange(Entry entry, Writer& request, Read read) const;

  mutable std::mutex mutex_;  // one call at a time
  std::unique_ptr<Socket> socket_;
  std::unique_ptr<HostProcess> process_;
  std::string file_;
  Pkcs11HostOptions options_;
  std::uint64_t offered_ = 0;
  // Set by FaultOf or by a failed hello and never cleared; once it is set, Exchange does no
  // further I/O.
  mutable std::optional<ModuleFault> fault_;
};

// Timeouts and malformed replies kill the host at once, and a timeout's code is the deadline in
// whole seconds.
ModuleFault RemotePkcs11Calls::FaultOf(IoStatus s, std::chrono::milliseconds deadline) const {
  ModuleFault fault;
  fault.file = file_;
  if (s == IoStatus::TimedOut) {
    process_->Kill();
    process_->Stop(std::chrono::milliseconds(0));
    fault.kind = ModuleFault::Kind::TimedOut;
    fault.code = Seconds(deadline);
  } else if (s == IoStatus::Broken) {
    process_->Kill();
    process_->Stop(std::chrono::milliseconds(0));
    fault.kind = ModuleFault::Kind::BrokenReply;
  } else {
    // The host went: how it ended tells a crash from an exit. A host that closed its end but
    // lives on is stopped.
    const int status = process_->Stop(std::chrono::milliseconds(1000));
    // With no process to watch, as after ConnectPkcs11Host, Stop returns status 0, which reads as
    // an exit with code 0.
    if (WIFSIGNALED(status)) {
      fault.kind = ModuleFault::Kind::Crashed;
      fault.code = WTERMSIG(status);
    } else {
      fault.kind = ModuleFault::Kind::Exited;
      fault.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
  }
  // The socket is closed in every case, so no later call can read a stale reply.
  socket_->Close();
  fault_ = fault;
  return fault;
}

template <typename Read>
CK_RV RemotePkcs11Calls::Exchange(Entry entry, Writer& request, Read read) const {
  // The lock spans the whole exchange, so requests and replies from different threads never
  // interleave on the single socket.
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault_) return CKR_MODULE_FAILED;
  // The entry's number goes first: it is written last into a buffer of its own.
  Writer framed;
  framed.U8(static_cast<std::uint8_t>(entry));
  framed.Raw(request.Bytes().data(), request.Bytes().size());
  const auto deadlineTime = DeadlineOf(entry, options_);
  // One deadline covers both the write and the read, so a host that is slow to take the request
  // has less time left to answer.
  const std::int64_t deadline = wire::NowMs() + deadlineTime.count();
  IoStatus s = wire::WriteMessage(socket_->Get(), framed.Bytes(), deadline);
  std::vector<std::uint8_t> reply;
  if (s == IoStatus::Ok) s = wire::ReadMessage(socket_->Get(), reply, deadline);
  if (s != IoStatus::Ok) {
    FaultOf(s, deadlineTime);
    return CKR_MODULE_FAILED;
  }
  Reader in(reply);
  std::uint64_t rv = 0;
  bool ok = in.U64(rv);
  // Calls with no outputs pass nullptr as `read`, which this branch compiles out; their reply must
  // then be the return value alone.
  if constexpr (!std::is_same_v<Read, std::nullptr_t>) {
    // A refused request answers its return value alone.
    if (ok && !in.AtEnd()) ok = read(in);
  }
  // Bytes left over make the reply malformed.
  ok = ok && in.AtEnd();
  // Replies may carry attribute values or signatures, so the copy is wiped.
  OPENSSL_cleanse(reply.data(), reply.size());
  if (!ok) {
    // A malformed reply is treated like a broken socket: the host is killed and the module fails
    // from then on.
    FaultOf(IoStatus::Broken, deadlineTime);
    return CKR_MODULE_FAILED;
  }
  return static_cast<CK_RV>(rv);
}

CK_RV RemotePkcs11Calls::C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                             CK_ULONG count) const {
  // Each attribute is sent as its type, whether a buffer is given, and its room taken from
  // ulValueLen; the host answers every attribute with a length and optional bytes.
  if (templ == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
  Writer out;
  out.U64(session);
  out.U64(object);
  out.U64(count);
  for (CK_ULONG i = 0; i < count; ++i) {
    out.U64(templ[i].type);
    out.U8(templ[i].pValue != nullptr ? 1 : 0);
    out.U64(templ[i].pValue != nullptr ? templ[i].ulValueLen : 0);
  }
  return Exchange(Entry::GetAttributeValue, out, [&](Reader& in) {
    std::uint64_t n = 0;
    // The reply must cover exactly the attributes that were sent.
    if (!in.U64(n) || n != count) return false;
    for (CK_ULONG i = 0; i < count; ++i) {
      const auto length = ReadOutput(in, templ[i].pValue, templ[i].ulValueLen);
      if (!length) return false;
      // ulValueLen takes the host's length as the module reported it, which may be
      // CK_UNAVAILABLE_INFORMATION or a size larger than the buffer.
      templ[i].ulValueLen = *length;
    }
    return true;
  });
}

CK_RV RemotePkcs11Calls::C_Sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature,
                                CK_ULONG* signatureLen) const {
  if (signatureLen == nullptr) return CKR_ARGUMENTS_BAD;
  Writer out;
  out.U64(session);
  out.Blob(data, data != nullptr ? dataLen : 0, data != nullptr);
  out.U8(signature != nullptr ? 1 : 0);
  out.U64(signature != nullptr ? *signatureLen : 0);
  // The room is captured before the exchange because *signatureLen is overwritten with the
  // reported length.
  const CK_ULONG room = *signatureLen;
  return Exchange(Entry::Sign, out, [&](Reader& in) {
    const auto length = ReadOutput(in, signature, room);
    if (length) *signatureLen = *length;
    return length.has_value();
  });
}

// Spawns the host with its end of the socket as descriptor 3, standard input from /dev/null
// and standard output joined to the program's standard error (a module that prints must not
// write into the socket).
pid_t Spawn(const std::string& host, const std::string& modulePath, int childEnd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The descriptor dup2 places at 3 lacks close-on-exec, so it survives into the host while both
  // socketpair ends, made with SOCK_CLOEXEC, do not.
  posix_spawn_file_actions_adddup2(&actions, childEnd, kPkcs11HostSocket);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output becomes a copy of standard error.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  std::string arg0 = host;
  std::string arg1 = modulePath;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn's own error code is reduced to -1.
  return rc == 0 ? pid : -1;
}

}  // namespace

Result<std::unique_ptr<Pkcs11Calls>, std::optional<ModuleFault>> ConnectPkcs11Host(int socket, const std::string& file,
                                                                                   const Pkcs11HostOptions& options) {
  // The socket is already connected and there is no process, so HostProcess(-1) makes stopping and
  // killing do nothing.
  auto calls = std::make_unique<RemotePkcs11Calls>(std::make_unique<Socket>(socket), std::make_unique<HostProcess>(-1),
                                                   file, options);
  auto hello = calls->Hello();
  if (!hello) return Failure(hello.Error());
  return std::unique_ptr<Pkcs11Calls>(std::move(calls));
}

std::vector<RegisteredModule> RegisteredPkcs11Modules(const Pkcs11HostOptions& options) {
  std::vector<RegisteredModule> modules;
  const std::string host = options.hostPath.empty() ? Pkcs11HostPath() : options.hostPath;
  int ends[2];
  // Every failure in this function gives an empty list rather than an error.
  if (host.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return modules;
  Socket ours(ends[0]);
  Socket theirs(ends[1]);
  const pid_t pid = Spawn(host, "--registered", theirs.Get());
  // The parent closes its copy of the host's end right after spawning, so when the host exits a
  // read here sees the end of the stream instead of waiting on a descriptor this process still
  // holds.
  theirs.Close();
  if (pid <= 0) return modules;
  HostProcess process(pid);
  std::vector<std::uint8_t> reply;
  // The reply is a count of at most 1024, then a name and a file blob for each module; any absent
  // or unreadable pair discards the whole list.
  if (wire::ReadMessage(ours.Get(), reply, wire::NowMs() + options.queryDeadline.count()) != IoStatus::Ok) {
    // The killed host is reaped by HostProcess's destructor.
    process.Kill();
    return modules;
  }
  Reader in(reply);
  std::uint64_t count = 0;
  if (!in.U64(count) || count > 1024) return modules;
  for (std::uint64_t i = 0; i < count; ++i) {
    Reader::BlobView name, file;
    if (!in.Blob(name) || !in.Blob(file) || !name.present || !file.present) return {};
    modules.push_back({std::string(reinterpret_cast<const char*>(name.data), name.size),
                       std::string(reinterpret_cast<const char*>(file.data), file.size)});
  }
  return modules;
}

Result<std::unique_ptr<Pkcs11Calls>, std::optional<ModuleFault>> StartPkcs11Host(const std::string& modulePath,
                                                                                 const std::string& file,
                                                                                 const Pkcs11HostOptions& options) {
  const std::string host = options.hostPath.empty() ? Pkcs11HostPath() : options.hostPath;
  // A missing host program, a failed socket pair and a failed spawn all report NoHost.
  const ModuleFault noHost{ModuleFault::Kind::NoHost, file, 0};
  if (host.empty()) return Failure(std::optional(noHost));
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Failure(std::optional(noHost));
  auto ours = std::make_unique<Socket>(ends[0]);
  Socket theirs(ends[1]);
  const pid_t pid = Spawn(host, modulePath, theirs.Get());
  theirs.Close();
  if (pid <= 0) return Failure(std::optional(noHost));
  // The calls object now owns the host's pid, and its destructor asks the host to finalise and
  // then stops it.
  auto calls = std::make_unique<RemotePkcs11Calls>(std::move(ours), std::make_unique<HostProcess>(pid), file, options);
  auto hello = calls->Hello();
  // A failed hello destroys `calls` with its fault already set, so the host is stopped without a
  // finalize request.
  if (!hello) return Failure(hello.Error());
  return std::unique_ptr<Pkcs11Calls>(std::move(calls));
}

}  // namespace orvane::platform
