/*
 * Turns a "host:port" text into a listening TCP socket: ParseListenAddress splits the text,
 * OpenListeningSocket resolves the host once, checks every resolved address with IsLoopback when
 * remote access is not allowed, then binds and listens on the first address that accepts both.
 * Failures leave a readable message in error and return nothing; the resolved list is freed on
 * every path by AddrInfoDel.
 */
#include "listen_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace orvane::refsys {
namespace {

// Lets a unique_ptr own the getaddrinfo result, so every early return frees it.
struct AddrInfoDel {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Only for error messages, so a failed lookup yields "?" instead of an error.
std::string NumericHost(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = {};
  if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
  return host;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon is the separator, so "::1:80" gives host "::1" and port 80.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // "[::1]:443" becomes host "::1"; a lone "[" or "]" is kept as part of the host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ListenAddress out;
  // The whole port text must be digits: "80x" leaves end short and is refused; from_chars accepts
  // "-1", which the range check then refuses.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || out.port < 0 ||
      out.port > 65535) {
    return std::nullopt;
  }
  out.host = std::string(host);
  return out;
}

bool IsLoopback(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.sa_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    // In a v4-mapped address, byte 12 is the first octet of the IPv4 address.
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

std::optional<ListeningSocket> OpenListeningSocket(const ListenAddress& address, bool allowRemote, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  // An empty host skips the lookup and reports as a name that was not found.
  const int rc = address.host.empty() ? EAI_NONAME : getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  const std::unique_ptr<addrinfo, AddrInfoDel> list(found);
  if (rc != 0) {
    error = "не удалось найти адрес " + address.host + ": " + gai_strerror(rc);
    return std::nullopt;
  }
  // Every address is checked before any bind, so one non-loopback address refuses the whole name.
  if (!allowRemote) {
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
      if (!IsLoopback(*a->ai_addr)) {
        error = "адрес " + address.host + " (" + NumericHost(a->ai_addr, a->ai_addrlen) +
                ") доступен не только с этой машины; для этого задайте --allow-remote";
        return std::nullopt;
      }
    }
  }
  // Holds the last bind or listen failure; a socket() failure leaves it unchanged, and the message
  // then has no system reason.
  int bindErrno = 0;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    tools::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.Valid()) continue;
    const int on = 1, off = 0;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted sockets inherit it: replies are not held back by Nagle's algorithm.
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // "::" with --allow-remote serves IPv4 clients too.
    if (a->ai_family == AF_INET6) ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd.Get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0) {
      bindErrno = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // getsockname reports the port actually bound, which is the one the system chose when port 0
    // was asked for.
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) continue;
    const int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return ListeningSocket{std::move(fd), boundPort};
  }
  // Reached only when no resolved address could be opened, bound and made to listen.
  error = "не удалось занять адрес " + address.host + ":" + port + (bindErrno != 0 ? ": " : "") +
          (bindErrno != 0 ? std::strerror(bindErrno) : "");
  return std::nullopt;
}

}  // namespace orvane::refsys
