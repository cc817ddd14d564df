// Clients that hold connections to a TLS server on 127.0.0.1 without letting it finish with
// them: "trickling" ones complete the TLS handshake, then send a request head (or a body) one
// byte at a time and never end it; "silent" ones connect and send nothing, not even a TLS hello; "idle"
// ones have one request answered and then keep the connection open without a word. One
// thread drives them all over non-blocking sockets, so hundreds of them cost the measuring
// process little. When the server closes one, the close is counted with the connection's
// lifetime (and, if asked, a new one of the same kind takes its place).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

class SlowClients {
 public:
  struct Plan {
    int trickling = 0;
    int silent = 0;
    int idle = 0;
    std::chrono::milliseconds byteInterval{500};  // between a trickling connection's bytes
    // What a trickling connection writes at once after the handshake, and then byte by byte
    // (followed by "a" for ever). By default a request head that never ends.
    std::string opening;
    std::string trickle = "GET /a/get_version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mutual-Passthru: enable\r\nX-Padding: ";
    bool reopen = false;  // replace the connections the server closes
  };
  struct Kind {
    int established = 0;              // handshake done (trickling), connected (silent), answered (idle)
    int closed = 0;                   // closed by the server
    std::vector<double> lifetimesMs;  // of the closed ones, from connect to the close
  };
  struct Counts {
    Kind trickling, silent, idle;
  };

  // Starts the connections at once (trust caFile for the server's certificate).
  SlowClients(std::uint16_t port, const std::string& caFile, const Plan& plan);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Waits until every connection of the plan has been established at least once; false after
  // timeout.
  bool WaitEstablished(std::chrono::milliseconds timeout) const;
  Counts Snapshot() const;

 private:
  struct Connection;
  void Run();

  std::uint16_t port_;
  Plan plan_;
  struct CtxDel {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  std::unique_ptr<SSL_CTX, CtxDel> ctx_;
  mutable std::mutex mutex_;
  Counts counts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvane::test
