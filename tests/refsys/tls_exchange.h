// A TLS client for the reference system's tests that sends exactly the bytes a test gives it
// (malformed, oversized or several requests at once) and reads what comes back, so that a
// test sees what the server answered and whether it closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace orvane::test {

class TlsExchange {
 public:
  struct Reply {
    int status = 0;
    std::string head;
    std::string body;
  };

  // Connects to 127.0.0.1:port and completes the handshake, trusting caFile.
  TlsExchange(std::uint16_t port, const std::string& caFile) : ctx_(SSL_CTX_new(TLS_client_method())) {
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1) return;
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx_.get()), "127.0.0.1");
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), fd_.Get());
    connected_ = SSL_connect(ssl_.get()) == 1;
  }

  bool Connected() const { return connected_; }

  // False once the server has closed the connection (or reset it).
  bool Send(std::string_view bytes) {
    while (connected_ && !bytes.empty()) {
      const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return connected_;
  }

  // One reply (head and Content-Length body) within the time; none when the connection ended
  // or the time passed first.
  std::optional<Reply> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return std::nullopt;
    }
    Reply r;
    r.head = buffer_.substr(0, headEnd + 4);
    r.status = std::atoi(r.head.c_str() + 9);
    std::size_t length = 0;
    if (const auto at = Lower(r.head).find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(r.head.c_str() + at + 17, nullptr, 10);
    }
    while (buffer_.size() < headEnd + 4 + length) {
      if (!Fill(deadline)) return std::nullopt;
    }
    r.body = buffer_.substr(headEnd + 4, length);
    buffer_.erase(0, headEnd + 4 + length);
    return r;
  }

  // True when the server closes the connection within the time without sending anything more.
  bool ClosedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::size_t before = buffer_.size();
    while (Fill(deadline)) {
    }
    return !connected_ && buffer_.size() == before;
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Reads what is there, waiting until the deadline; false when nothing came (closed, or time).
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    while (connected_) {
      if (SSL_pending(ssl_.get()) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd_.Get(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      }
      char chunk[16384];
      const int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      const int error = SSL_get_error(ssl_.get(), n);
      ERR_clear_error();
      if (error != SSL_ERROR_WANT_READ) connected_ = false;
    }
    return false;
  }

  struct CtxDel {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslDel {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  std::unique_ptr<SSL_CTX, CtxDel> ctx_;
  tools::UniqueFd fd_;
  std::unique_ptr<SSL, SslDel> ssl_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace orvane::test
