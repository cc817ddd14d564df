// How long the reference system waits for each part of a connection, how large a request may
// be and how many connections it keeps open (see http_server.h for how they are enforced).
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
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keepAliveIdle{5000};
  std::size_t maxRequestsPerConnection = 1000;
  // Request line and headers together (431 beyond), and how many header fields (431 beyond).
  std::size_t headBytes = 64 * 1024;
  std::size_t maxHeaders = 100;
  // One request's body, whatever its framing (413 as soon as it is passed), and the bodies of
  // every connection together (503 beyond): what clients can make the server hold.
  std::size_t bodyBytes = 4 << 20;
  std::size_t bodyBytesInFlight = 64 << 20;
  // Connections open at once, and how many of them past their first byte (holding TLS state
  // and a request). A connection beyond either makes one give way: the one idle longest (a
  // kept-alive one waiting for its next request, or for the first limit also a new one that has
  // sent nothing yet), else the one reading its request longest; when every one is being
  // answered the newcomer is closed itself. A silent connection costs a descriptor and a few
  // hundred bytes, one with TLS state up to some 130 KiB.
  std::size_t maxConnections = 4000;
  std::size_t maxActiveConnections = 1000;
  // Event loops, one thread each; 0: one per core, at least two.
  unsigned threads = 0;
};

}  // namespace orvane::refsys
