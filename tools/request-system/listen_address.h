// Where the reference system listens. The host is resolved once, every address it resolves
// to is checked, and the socket is bound to one of exactly those addresses, so a name cannot
// pass the check as one address and be bound as another.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace orvane::refsys {

struct ListenAddress {
  std::string host;  // a name or a numeric address, IPv6 without brackets
  int port = 0;      // 0: any free port
};

// "HOST:PORT", "[IPV6]:PORT" or "IPV6:PORT" (the last colon separates the port); nothing when
// the host is empty or the port is not a number from 0 to 65535.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// 127.0.0.0/8, ::1 and 127.0.0.0/8 mapped into IPv6.
bool IsLoopback(const sockaddr& address);

struct ListeningSocket {
  tools::UniqueFd fd;
  int port = 0;  // the bound port (the chosen one when 0 was asked for)
};

// Resolves host and, unless allowRemote, refuses it (error set, nothing returned) when any of
// its addresses is not a loopback one. Binds the first address that binds and listens with
// the system's largest backlog (SOMAXCONN), so a crowd of clients connecting at once is not
// dropped at the door.
std::optional<ListeningSocket> OpenListeningSocket(const ListenAddress& address, bool allowRemote, std::string& error);

}  // namespace orvane::refsys
