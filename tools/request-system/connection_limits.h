// How long the reference system waits for each part of a connection, and how many it serves
// at once (see tls_http_server.h for how they are enforced).
#pragma once

#include <chrono>
#include <cstddef>

namespace orvane::refsys {

struct ConnectionLimits {
  // TLS handshake, request line and headers, from the connection's start (the first request) or
  // from the first byte of a later one.
  std::chrono::milliseconds headerDeadline{5000};
  // The body, from the end of the headers: this much, plus one second per bodyBytesPerSecond
  // announced in Content-Length, at most bodyDeadlineMax.
  std::chrono::milliseconds bodyDeadline{10000};
  std::size_t bodyBytesPerSecond = 512 * 1024;
  std::chrono::milliseconds bodyDeadlineMax{20000};
  // Writing a reply, from its first byte.
  std::chrono::milliseconds writeDeadline{10000};
  // How long a kept-alive connection may wait for its next request while the server is not busy.
  std::chrono::milliseconds keepAliveIdle{5000};
  std::size_t maxRequestsPerConnection = 1000;
  // Connections served at once (one worker thread each); more wait for a worker.
  std::size_t maxWorkers = 512;
  // From this many open connections on, idle kept-alive connections are closed (until fewer than
  // three quarters of it are open again).
  std::size_t busyConnections = 384;
};

}  // namespace orvane::refsys
