// The reference system's HTTPS server: cpp-httplib's routing and request parsing, with the
// connections served by our own code so that slow or idle clients cannot hold the server.
//
// cpp-httplib serves each connection on one worker thread for as long as it stays open, and its
// time limits apply to each receive call separately: a client that sends one byte a second
// never trips them, and a few dozen such clients (or silent ones) occupy every worker while a
// normal client waits in the queue. Here:
//  - Deadlines, not per-receive limits. Each connection is read through our own TLS stream on a
//    non-blocking socket; every wait (poll) ends at the deadline of the part being read: the
//    TLS handshake, request line and headers together within headerDeadline of the
//    connection's start (of the next request's first byte on a kept-alive connection), the body
//    within bodyDeadline plus time in proportion to its announced length, the reply within
//    writeDeadline. Trickling bytes does not move a deadline. The worker that reads enforces
//    its own deadlines, so no watchdog has to reach into another thread's socket.
//  - Workers on demand. A worker is started when a connection arrives and none is free, up to
//    maxWorkers; a free worker is reused, and one left without work for a minute ends. Slow
//    connections therefore cost a sleeping thread each for a few seconds, not a new client's turn.
//  - Idle connections give way. A kept-alive connection waits at most keepAliveIdle for its next
//    request, and not at all while busyConnections or more connections are open: then it is
//    closed, and its worker and descriptor go to clients with something to say.
//  - Stopping wakes every connection at once, so Shutdown does not wait for idle clients.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>

#include "connection_limits.h"
#include "unique_fd.h"

namespace orvane::refsys {

// An eventfd that stays readable while raised: any number of connections can poll it.
class EventFlag {
 public:
  EventFlag();
  void Raise();
  void Clear();
  int Fd() const { return fd_.Get(); }

 private:
  tools::UniqueFd fd_;
};

class TlsHttpServer : public httplib::SSLServer {
 public:
  using Log = std::function<void(const std::string&)>;

  TlsHttpServer(const std::string& certFile, const std::string& keyFile, ConnectionLimits limits, Log log);
  ~TlsHttpServer() override;

  // The socket to serve on, already bound and listening.
  void Adopt(tools::UniqueFd listening);
  // Accepts and serves connections until Shutdown (blocking); false when accepting failed.
  bool Serve();
  // Stops accepting and closes every open connection at once; any thread, any number of times.
  void Shutdown();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  Log log_;
  tools::UniqueFd listening_;
  EventFlag stopping_;
  EventFlag busy_;  // raised by the worker pool while busyConnections or more are open
  std::atomic<bool> stopped_{false};
};

}  // namespace orvane::refsys
