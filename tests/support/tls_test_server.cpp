#include "support/tls_test_server.h"

#include "loopback_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace orvane::test {
namespace {

// Lets unique_ptr free each accepted connection's SSL object when Run resets it.
struct SslDel {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Casts each char through unsigned char because std::tolower takes only values representable as
// unsigned char or EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp rewrites the trailing six X's in place, which is why the pattern is a mutable
  // std::string passed through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

TestCertificates MakeTestCertificates(const std::string& dir, const std::string& prefix, bool subjectAltName) {
  const auto files = tools::MakeLoopbackTls(dir, prefix, subjectAltName);
  // An empty caFile is taken as failure and turned into an exception, so a test cannot go on
  // without certificates.
  if (files.caFile.empty()) throw std::runtime_error("cannot write test certificates");
  return {files.caFile, files.certFile, files.keyFile};
}

std::string RawRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    // Both names are lower-cased on each comparison and the first match wins; an absent header
    // gives an empty string, which ReadRequest treats as no body.
    if (Lower(n) == Lower(name)) return v;
  }
  return {};
}

std::string HttpResponse(int status, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  // The reason phrase is the word Status for every code, so HttpResponse(404, body) starts with
  // HTTP/1.1 404 Status.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  // These two headers follow the caller's headers, so callers pass only other headers; the length
  // is body.size() in bytes.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

class ConnectionImpl : public Connection {
 public:
  // ssl is null for plain TCP; fd and ssl stay owned by Run, which frees and closes them after the
  // handler returns.
  ConnectionImpl(RawServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}

  bool Send(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // Chunks of at most 1 << 20 = 1048576 bytes keep the size within the int that SSL_write
      // takes, so a 3 MiB reply takes at least three writes.
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      const int n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + done, chunk)
                                    : static_cast<int>(::send(fd_, bytes.data() + done, chunk, MSG_NOSIGNAL));
      // Zero or less means the peer closed or the write failed; some bytes may already have gone
      // out.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Ends early when the server stops or the client goes away.
  void Pause(std::chrono::milliseconds d) override {
    const auto until = std::chrono::steady_clock::now() + d;
    // Reads the server's stop flag through the friend declaration; each poll waits at most 50 ms.
    while (!server_.stop_ && std::chrono::steady_clock::now() < until) {
      // A client sends nothing more for its one request: any input (a TLS alert, the end
      // of the stream) means it has given up.
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 50) > 0 && p.revents != 0) return;
    }
  }

  // Reads one request: head up to the blank line, then Content-Length bytes of body.
  bool ReadRequest(RawRequest& req) {
    std::string data;
    char buf[16384];
    std::size_t headEnd;
    // Receives until the blank line that ends the head; a peer that closes first gives false, and
    // the request is not recorded.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = Recv(buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    // The head keeps its final blank line; whatever follows it in data is already body.
    req.head = data.substr(0, headEnd + 4);
    std::size_t lineEnd = req.head.find("\r\n");
    const std::string requestLine = req.head.substr(0, lineEnd);
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.find(' ', sp1 + 1);
    req.method = requestLine.substr(0, sp1);
    req.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // Each line up to headEnd is a header, split at its first colon with the value's leading
    // spaces dropped: Host:  a:1 gives Host and a:1.
    std::size_t pos = lineEnd + 2;
    while (pos < headEnd) {
      const auto end = req.head.find("\r\n", pos);
      const std::string line = req.head.substr(pos, end - pos);
      const auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
      pos = end + 2;
    }
    const std::string cl = req.Header("Content-Length");
    // With no Content-Length the body is only what arrived together with the head.
    const std::size_t length = cl.empty() ? 0 : std::stoul(cl);
    req.body = data.substr(headEnd + 4);
    // Bytes beyond length that arrive in the last read stay in body.
    while (req.body.size() < length) {
      const int n = Recv(buf, sizeof buf);
      if (n <= 0) return false;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  // SSL_read when the connection has an SSL object, recv otherwise; both report through an int.
  int Recv(char* buf, int size) {
    return ssl_ != nullptr ? SSL_read(ssl_, buf, size) : static_cast<int>(::recv(fd_, buf, size, 0));
  }

  RawServer& server_;
  int fd_;
  SSL* ssl_;
};

RawServer::RawServer(Handler handler, const std::string& certFile, const std::string& keyFile)
    : handler_(std::move(handler)) {
  // An empty certFile leaves sslCtx_ null, so Run speaks plain TCP and keyFile is never read.
  if (!certFile.empty()) {
    sslCtx_.reset(SSL_CTX_new(TLS_server_method()));
    if (SSL_CTX_use_certificate_chain_file(sslCtx_.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(sslCtx_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("server certificate");
    }
  }
  // The zeroed sockaddr leaves port 0, so the kernel picks a free port and getsockname reads it
  // back into port_.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last because Run reads listenFd_ and sslCtx_.
  thread_ = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  Stop();
}

void RawServer::Stop() {
  // The flag is set first so Run's poll loop ends, then the thread is joined, and only then is the
  // listening socket closed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  // A second Stop, such as the destructor's after an explicit call, then skips the close.
  listenFd_ = -1;
}

std::vector<RawRequest> RawServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::Run() {
  // A client that hangs up mid-reply makes SSL_write raise SIGPIPE on this thread: blocked
  // here, the write fails instead of ending the test process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout lets the loop see stop_ even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::unique_ptr<SSL, SslDel> ssl;
    bool ok = true;
    if (sslCtx_) {
      ssl.reset(SSL_new(sslCtx_.get()));
      SSL_set_fd(ssl.get(), fd);
      // After a failed handshake the request is skipped, but the SSL object is still freed and the
      // socket closed below.
      ok = SSL_accept(ssl.get()) == 1;
    }
    if (ok) {
      // One connection at a time: a handler that pauses delays the next accept.
      ConnectionImpl conn(*this, fd, ssl.get());
      RawRequest req;
      if (conn.ReadRequest(req)) {
        {
          std::lock_guard lock(mutex_);
          // Recorded before the handler runs, so the request shows in Requests even if no reply
          // follows.
          requests_.push_back(req);
        }
        handler_(req, conn);
      }
      if (ssl) SSL_shutdown(ssl.get());
    }
    // Empties OpenSSL's per-thread error queue so this connection's errors do not carry over to
    // the next.
    ERR_clear_error();
    // Freed before close(fd), since the SSL object was bound to that descriptor.
    ssl.reset();
    ::close(fd);
  }
}

}  // namespace orvane::test
