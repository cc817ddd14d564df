#include "platform/pkcs11_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvane::platform::wire {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
IoStatus Wait(int fd, short events, std::optional<std::int64_t> deadlineMs) {
  for (;;) {
    int timeout = -1;
    if (deadlineMs) {
      const std::int64_t left = *deadlineMs - NowMs();
      if (left <= 0) return IoStatus::TimedOut;
      timeout = static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoStatus::Broken;
    if (n == 0) return IoStatus::TimedOut;
    return IoStatus::Ok;  // readable, writable, or hung up: the next call tells
  }
}

// Each side tries the socket first and waits only when it would block: a reply is usually
// there at once, and every poll is a system call on every call of the module.
IoStatus WriteAll(int fd, const std::uint8_t* p, std::size_t n, std::optional<std::int64_t> deadlineMs) {
  while (n > 0) {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not a SIGPIPE for the program.
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const IoStatus s = Wait(fd, POLLOUT, deadlineMs); s != IoStatus::Ok) return s;
      continue;
    }
    if (k < 0) return errno == EPIPE || errno == ECONNRESET ? IoStatus::Closed : IoStatus::Broken;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return IoStatus::Ok;
}

IoStatus ReadAll(int fd, std::uint8_t* p, std::size_t n, std::optional<std::int64_t> deadlineMs) {
  while (n > 0) {
    const ssize_t k = recv(fd, p, n, MSG_DONTWAIT);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const IoStatus s = Wait(fd, POLLIN, deadlineMs); s != IoStatus::Ok) return s;
      continue;
    }
    if (k < 0) return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Broken;
    if (k == 0) return IoStatus::Closed;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return IoStatus::Ok;
}

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

IoStatus WriteMessage(int fd, const std::vector<std::uint8_t>& payload, std::optional<std::int64_t> deadlineMs) {
  if (payload.size() > kMaxMessage) return IoStatus::Broken;
  // Length and payload in one piece: one send, one wake-up of the peer.
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> framed(sizeof length + payload.size());
  std::memcpy(framed.data(), &length, sizeof length);
  if (!payload.empty()) std::memcpy(framed.data() + sizeof length, payload.data(), payload.size());
  const IoStatus s = WriteAll(fd, framed.data(), framed.size(), deadlineMs);
  OPENSSL_cleanse(framed.data(), framed.size());
  return s;
}

IoStatus ReadMessage(int fd, std::vector<std::uint8_t>& payload, std::optional<std::int64_t> deadlineMs) {
  std::uint32_t length = 0;
  if (const IoStatus s = ReadAll(fd, reinterpret_cast<std::uint8_t*>(&length), sizeof length, deadlineMs);
      s != IoStatus::Ok)
    return s;
  if (length > kMaxMessage) return IoStatus::Broken;
  payload.assign(length, 0);
  return ReadAll(fd, payload.data(), payload.size(), deadlineMs);
}

}  // namespace orvane::platform::wire
