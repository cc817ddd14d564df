#include "tls_http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane::refsys {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct SslDel {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Workers started as connections arrive (one connection per worker while it is open), up to a
// limit; a worker without work for a minute ends unless it is one of the first few. Counts the
// open connections (queued or served) and raises the busy flag while there are many.
class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t maxWorkers, std::size_t busyMark, EventFlag& busy, const TlsHttpServer::Log& log)
      : maxWorkers_(std::max<std::size_t>(maxWorkers, 1)), busyMark_(busyMark), busy_(busy), log_(log) {}
  ~WorkerPool() override { shutdown(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override {
    std::list<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
      ++open_;
      UpdateBusy();
      // Each waiting worker takes one job: start another when the queue outgrows them.
      if (jobs_.size() > idle_ && threads_.size() < maxWorkers_) threads_.emplace_back([this] { Work(); });
      ended.swap(ended_);
    }
    wake_.notify_one();
    for (auto& t : ended) t.join();
  }

  // Serves what is queued (the stopping server closes it at once), then ends every worker.
  void shutdown() override {
    std::list<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      all.swap(threads_);
      all.splice(all.end(), ended_);
    }
    wake_.notify_all();
    for (auto& t : all) t.join();
  }

 private:
  static constexpr std::size_t kKeptWorkers = 16;
  static constexpr std::chrono::seconds kIdleEnd{60};

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        if (stopping_) return;
        ++idle_;
        const bool woken = wake_.wait_for(lock, kIdleEnd, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woken && threads_.size() > kKeptWorkers) {
          // Joined by the next enqueue (or shutdown): a thread cannot join itself.
          const auto self = std::find_if(threads_.begin(), threads_.end(),
                                         [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
          if (self != threads_.end()) {
            ended_.splice(ended_.end(), threads_, self);
            return;
          }
        }
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      --open_;
      UpdateBusy();
    }
  }

  // Called with the lock held.
  void UpdateBusy() {
    if (!busyNow_ && busyMark_ > 0 && open_ >= busyMark_) {
      busyNow_ = true;
      busy_.Raise();
      if (log_) log_(std::to_string(open_) + " connections open: idle kept-alive connections are closed");
    } else if (busyNow_ && open_ < busyMark_ * 3 / 4) {
      busyNow_ = false;
      busy_.Clear();
      if (log_) log_(std::to_string(open_) + " connections open: kept-alive connections wait again");
    }
  }

  const std::size_t maxWorkers_;
  const std::size_t busyMark_;
  EventFlag& busy_;
  const TlsHttpServer::Log& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;  // workers that ended after idling, not yet joined
  std::size_t idle_ = 0;          // workers waiting for a job
  std::size_t open_ = 0;          // connections queued or being served
  bool busyNow_ = false;
  bool stopping_ = false;
};

// One connection's TLS stream for cpp-httplib's request parser, on a non-blocking socket. Every
// wait ends at the deadline of what is being read or written (or when the server stops), so a
// peer that trickles bytes gains nothing. It follows the request head as it is read (the
// parser reads it byte by byte) to know where the body starts and how long it is announced.
class TlsStream final : public httplib::Stream {
 public:
  TlsStream(int fd, SSL* ssl, int stopFd, const ConnectionLimits& limits)
      : fd_(fd), ssl_(ssl), stopFd_(stopFd), limits_(limits) {}

  // A new request, whose head must be complete by headDeadline.
  void BeginRequest(Clock::time_point headDeadline) {
    inHead_ = true;
    lines_ = 0;
    line_.clear();
    contentLength_ = 0;
    readDeadline_ = headDeadline;
    reading_ = "request head";
    writeDeadline_.reset();
    ERR_clear_error();
  }

  bool Handshake() {
    for (;;) {
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!AwaitSsl(r, readDeadline_, reading_)) return false;
    }
  }

  // Between requests: true when the next request has started arriving within idle, false when
  // the connection is to be closed (idle too long, the server busy or stopping, the peer gone).
  bool WaitForRequest(int busyFd, milliseconds idle) {
    if (begin_ != end_ || SSL_pending(ssl_) > 0) return true;
    pollfd p[3] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {busyFd, POLLIN, 0}};
    int r;
    do {
      r = ::poll(p, 3, static_cast<int>(idle.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || p[1].revents != 0) return false;
    return p[0].revents != 0;
  }

  // Which deadline closed the connection, or nullptr.
  const char* Expired() const { return expired_; }

  bool is_readable() const override {
    pollfd p{fd_, POLLIN, 0};
    return begin_ != end_ || SSL_pending(ssl_) > 0 || ::poll(&p, 1, 0) > 0;
  }

  bool is_writable() const override { return Await(POLLOUT, WriteDeadline(), "reply"); }

  // The parser reads the head one byte at a time: bytes come from a buffer filled by one
  // SSL_read each, not from one SSL_read per byte.
  ssize_t read(char* ptr, size_t size) override {
    std::size_t n = 0;
    if (begin_ == end_ && size >= buffer_.size()) {
      const ssize_t r = Receive(ptr, size);
      if (r <= 0) return r;
      n = static_cast<std::size_t>(r);
    } else {
      if (begin_ == end_) {
        const ssize_t r = Receive(buffer_.data(), buffer_.size());
        if (r <= 0) return r;
        begin_ = 0;
        end_ = static_cast<std::size_t>(r);
      }
      n = std::min(size, end_ - begin_);
      std::memcpy(ptr, buffer_.data() + begin_, n);
      begin_ += n;
    }
    if (inHead_) FollowHead(ptr, n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const auto deadline = WriteDeadline();
    ERR_clear_error();  // the route's handler ran on this thread since the last SSL call
    const int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
      const int r = SSL_write(ssl_, ptr, n);
      if (r > 0) return r;
      if (!AwaitSsl(r, deadline, "reply")) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Bytes as they come out of TLS: 0 at the peer's close_notify, -1 on a failure or a deadline.
  ssize_t Receive(char* ptr, size_t size) {
    const int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
      const int r = SSL_read(ssl_, ptr, n);
      if (r > 0) return r;
      if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
      }
      if (!AwaitSsl(r, readDeadline_, reading_)) return -1;
    }
  }

  // After an SSL call that returned r: waits for what it wants; false when it failed for good,
  // the deadline passed or the server is stopping. The thread's error queue is left empty, as
  // SSL_get_error needs it for the next call (it is emptied once per request too, in case other
  // code on this thread left something in it).
  bool AwaitSsl(int r, Clock::time_point deadline, const char* what) const {
    const int error = SSL_get_error(ssl_, r);
    ERR_clear_error();
    switch (error) {
      case SSL_ERROR_WANT_READ:
        return Await(POLLIN, deadline, what);
      case SSL_ERROR_WANT_WRITE:
        return Await(POLLOUT, deadline, what);
      default:
        return false;
    }
  }

  bool Await(short events, Clock::time_point deadline, const char* what) const {
    for (;;) {
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        expired_ = what;
        return false;
      }
      pollfd p[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
      const int r = ::poll(p, 2, static_cast<int>(std::min<milliseconds::rep>(left.count(), INT_MAX)));
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      if (p[1].revents != 0) return false;
      // Ready, or an error or hang-up that the next SSL call reports.
      if (p[0].revents != 0) return true;
    }
  }

  Clock::time_point WriteDeadline() const {
    if (!writeDeadline_) writeDeadline_ = Clock::now() + limits_.writeDeadline;
    return *writeDeadline_;
  }

  // The head ends with its first empty line after the request line; a "Content-Length" line
  // on the way sets the body's deadline.
  void FollowHead(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && inHead_; ++i) {
      const char c = data[i];
      if (c != '\n') {
        if (line_.size() < kLineKept) line_.push_back(c);
        continue;
      }
      ++lines_;
      if (lines_ > 1 && line_ == "\r") {
        inHead_ = false;
        const auto extra = std::chrono::duration_cast<milliseconds>(
            std::chrono::duration<double>(static_cast<double>(contentLength_) /
                                          static_cast<double>(std::max<std::size_t>(limits_.bodyBytesPerSecond, 1))));
        readDeadline_ = Clock::now() + std::min(limits_.bodyDeadline + extra, limits_.bodyDeadlineMax);
        reading_ = "request body";
      } else if (lines_ > 1) {
        ReadContentLength();
      }
      line_.clear();
    }
  }

  void ReadContentLength() {
    static constexpr std::string_view kName = "content-length:";
    if (line_.size() <= kName.size()) return;
    for (std::size_t i = 0; i < kName.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line_[i])) != kName[i]) return;
    }
    const auto start = line_.find_first_not_of(" \t", kName.size());
    if (start == std::string::npos) return;
    std::uint64_t value = 0;
    if (std::from_chars(line_.data() + start, line_.data() + line_.size(), value).ec == std::errc()) {
      contentLength_ = value;
    }
  }

  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host;
    port = std::atoi(service);
  }

  static constexpr std::size_t kLineKept = 64;  // enough for "Content-Length: <20 digits>"

  const int fd_;
  SSL* const ssl_;
  const int stopFd_;
  const ConnectionLimits& limits_;
  bool inHead_ = true;
  std::size_t lines_ = 0;
  std::string line_;  // the head line being read, its first kLineKept bytes
  std::uint64_t contentLength_ = 0;
  Clock::time_point readDeadline_{};
  const char* reading_ = "request head";
  std::array<char, 4096> buffer_;  // read from TLS, not yet handed to the parser: [begin_, end_)
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  mutable std::optional<Clock::time_point> writeDeadline_;
  mutable const char* expired_ = nullptr;
};

}  // namespace

EventFlag::EventFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void EventFlag::Raise() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(fd_.Get(), &one, sizeof one);
}

void EventFlag::Clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto n = ::read(fd_.Get(), &count, sizeof count);
}

TlsHttpServer::TlsHttpServer(const std::string& certFile, const std::string& keyFile, ConnectionLimits limits, Log log)
    : httplib::SSLServer(certFile.c_str(), keyFile.c_str()), limits_(limits), log_(std::move(log)) {
  if (SSL_CTX* ctx = ssl_context()) {
    // A renegotiation would be one more exchange to wait for inside a request.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  // cpp-httplib takes ownership of the queue it is handed.
  new_task_queue = [this] {
    return std::make_unique<WorkerPool>(limits_.maxWorkers, limits_.busyConnections, busy_, log_).release();
  };
}

TlsHttpServer::~TlsHttpServer() {
  Shutdown();
}

void TlsHttpServer::Adopt(tools::UniqueFd listening) {
  listening_ = std::move(listening);
  svr_sock_ = listening_.Get();
}

bool TlsHttpServer::Serve() {
  if (stopped_) return true;
  const bool ok = listen_after_bind();
  // cpp-httplib closes the listening socket itself when accepting fails.
  if (!ok) listening_.Release();
  return ok;
}

void TlsHttpServer::Shutdown() {
  if (stopped_.exchange(true)) return;
  stopping_.Raise();
  // The accept loop ends when the socket it waits on is shut down and no longer named.
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) ::shutdown(sock, SHUT_RDWR);
}

bool TlsHttpServer::process_and_close_socket(socket_t sock) {
  const auto started = Clock::now();
  const tools::UniqueFd fd(sock);
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  const std::unique_ptr<SSL, SslDel> ssl(SSL_new(ssl_context()));
  if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) return false;

  TlsStream stream(sock, ssl.get(), stopping_.Fd(), limits_);
  stream.BeginRequest(started + limits_.headerDeadline);
  bool ok = stream.Handshake();
  for (std::size_t served = 0; ok && served < limits_.maxRequestsPerConnection; ++served) {
    if (served > 0) {
      if (!stream.WaitForRequest(busy_.Fd(), limits_.keepAliveIdle)) break;
      stream.BeginRequest(Clock::now() + limits_.headerDeadline);
    }
    bool closed = false;
    const bool last = served + 1 == limits_.maxRequestsPerConnection;
    ok = process_request(stream, last, closed, [&ssl](httplib::Request& req) { req.ssl = ssl.get(); });
    // A body cut off by its deadline is answered (400) by the parser, which would then read
    // the rest of it as the next request: the connection ends instead.
    if (closed || stream.Expired() != nullptr) break;
  }
  if (stream.Expired() != nullptr && log_) {
    std::string ip;
    int port = 0;
    stream.get_remote_ip_and_port(ip, port);
    log_(ip + ":" + std::to_string(port) + " closed: " + stream.Expired() + " not complete in time");
  }
  // close_notify after a clean end, without waiting for the peer's.
  if (ok) SSL_shutdown(ssl.get());
  ::shutdown(sock, SHUT_RDWR);
  return ok;
}

}  // namespace orvane::refsys
