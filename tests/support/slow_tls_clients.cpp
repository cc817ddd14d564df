/*
 * Drives the planned trickling, silent and idle client connections from one background thread that
 * the constructor starts and the destructor stops. The thread opens every connection at once, then
 * loops. Each pass polls every socket for what its state machine last asked for, with a timeout no
 * later than the next trickled byte, and advances each connection one step. When the server closes
 * a connection, its close and lifetime go into counts_ under mutex_, which WaitEstablished and
 * Snapshot read from other threads, and the connection is then replaced or dropped.
 */
#include "support/slow_tls_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "unique_fd.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Lets unique_ptr release a connection's SSL object with SSL_free.
struct SslDel {
  void operator()(SSL* s) const { SSL_free(s); }
};

// The one request each idle connection sends; any bytes of its answer count that connection as
// established.
constexpr std::string_view kRequest =
    "GET /a/get_version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mutual-Passthru: enable\r\n\r\n";

}  // namespace

// Each connection's state machine: Connecting until the non-blocking connect completes,
// Handshaking during SSL_connect, Requesting while an idle connection waits for its answer, and
// Holding from then on. Silent connections go from Connecting straight to Holding.
struct SlowClients::Connection {
  enum class Type { Trickling, Silent, Idle };
  enum class State { Connecting, Handshaking, Requesting, Holding };
  Type type;
  State state = State::Connecting;
  tools::UniqueFd fd;
  std::unique_ptr<SSL, SslDel> ssl;
  // Starts as POLLOUT because a non-blocking connect reports its completion as writability.
  short wants = POLLOUT;  // what the socket is polled for
  Clock::time_point started;
  // When a holding trickling connection writes its next byte; it advances by byteInterval from its
  // own previous value, not from now.
  Clock::time_point nextByte;
  // Index into plan_.trickle of the next byte to send.
  std::size_t sent = 0;
};

SlowClients::SlowClients(std::uint16_t port, const std::string& caFile, const Plan& plan)
    : port_(port), plan_(plan), ctx_(SSL_CTX_new(TLS_client_method())) {
  // Throws before the thread is started, so a failed construction leaves nothing to join.
  if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1) {
    throw std::runtime_error("SlowClients: cannot load " + caFile);
  }
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx_.get()), "127.0.0.1");
  // Started last, so every member the thread uses is already set.
  thread_ = std::thread([this] { Run(); });
}

SlowClients::~SlowClients() {
  // Run checks stop_ once per pass and a pass waits about 50 ms at most, so the join returns soon.
  // Joining here, before ctx_ is destroyed, frees every SSL object made from it first.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool SlowClients::WaitEstablished(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Uses >= because counts only grow and reopened connections raise established again, so with
      // reopen the totals can pass the plan.
      if (counts_.trickling.established >= plan_.trickling && counts_.silent.established >= plan_.silent &&
          counts_.idle.established >= plan_.idle) {
        return true;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SlowClients::Counts SlowClients::Snapshot() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void SlowClients::Run() {
  // A write to a connection the server has closed fails with EPIPE instead of a signal: the
  // signal is blocked in this thread only.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  using Type = Connection::Type;
  using State = Connection::State;
  // Returns a reference into counts_, so every use must hold mutex_.
  auto kindOf = [this](Type t) -> Kind& {
    return t == Type::Trickling ? counts_.trickling : t == Type::Silent ? counts_.silent : counts_.idle;
  };
  auto open = [this](Type type) {
    auto c = std::make_unique<Connection>();
    c->type = type;
    c->started = Clock::now();
    c->fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(c->fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return c;
  };
  std::vector<std::unique_ptr<Connection>> all;
  for (int i = 0; i < plan_.trickling; ++i) all.push_back(open(Type::Trickling));
  for (int i = 0; i < plan_.silent; ++i) all.push_back(open(Type::Silent));
  for (int i = 0; i < plan_.idle; ++i) all.push_back(open(Type::Idle));

  auto established = [&](Connection& c) {
    std::lock_guard lock(mutex_);
    ++kindOf(c.type).established;
  };
  // An SSL call that returned r: true while the connection lives (wants set for the next wait).
  auto pending = [](Connection& c, int r) {
    // Any other result, such as a clean TLS close or a socket error, ends the connection. The
    // error queue is cleared so a stale entry cannot affect the next SSL call on this thread.
    const int e = SSL_get_error(c.ssl.get(), r);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ) c.wants = POLLIN;
    if (e == SSL_ERROR_WANT_WRITE) c.wants = POLLOUT;
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
  };
  // One step for a connection whose socket reported revents (0 for a timer); false once the
  // server has closed it.
  auto step = [&](Connection& c, short revents) -> bool {
    char scratch[4096];
    switch (c.state) {
      case State::Connecting: {
        // revents is 0 on a timer wakeup or when another socket woke poll; the connect has not
        // finished then.
        if (revents == 0) return true;
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the non-blocking connect; a refused connect ends the
        // connection just like a server close.
        if (::getsockopt(c.fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
        if (c.type == Type::Silent) {
          c.state = State::Holding;
          c.wants = POLLIN;
          established(c);
          return true;
        }
        c.ssl.reset(SSL_new(ctx_.get()));
        SSL_set_fd(c.ssl.get(), c.fd.Get());
        SSL_set_connect_state(c.ssl.get());
        c.state = State::Handshaking;
        // Falls through so that the first SSL_connect is tried at once, without another poll.
        [[fallthrough]];
      }
      case State::Handshaking: {
        const int r = SSL_connect(c.ssl.get());
        if (r != 1) return pending(c, r);
        if (c.type == Type::Trickling) {
          const auto& opening = plan_.opening;
          // A trickling connection counts as established right after the handshake and the opening
          // write. Its first trickled byte is due at once because nextByte is set to now.
          if (!opening.empty() && SSL_write(c.ssl.get(), opening.data(), static_cast<int>(opening.size())) <= 0) {
            return false;
          }
          c.state = State::Holding;
          c.wants = POLLIN;
          c.nextByte = Clock::now();
          established(c);
          return true;
        }
        // Idle connections send kRequest in one write, then wait in Requesting.
        if (SSL_write(c.ssl.get(), kRequest.data(), static_cast<int>(kRequest.size())) <= 0) return false;
        c.state = State::Requesting;
        c.wants = POLLIN;
        return true;
      }
      case State::Requesting: {
        if (revents == 0) return true;
        const int r = SSL_read(c.ssl.get(), scratch, sizeof scratch);
        // Any answer bytes, even a partial read, establish the idle connection; the rest is
        // drained in Holding.
        if (r <= 0) return pending(c, r);
        c.state = State::Holding;
        established(c);
        return true;
      }
      case State::Holding: {
        // Runs on every pass, timer passes included. Adding byteInterval to the old nextByte keeps
        // a fixed schedule: with 500 ms and a pass that comes 30 ms late, the next byte is due 470
        // ms later. Once plan_.trickle is used up, 'a' is sent.
        if (c.type == Type::Trickling && Clock::now() >= c.nextByte) {
          const char byte = c.sent < plan_.trickle.size() ? plan_.trickle[c.sent] : 'a';
          if (SSL_write(c.ssl.get(), &byte, 1) != 1) return false;
          ++c.sent;
          c.nextByte += plan_.byteInterval;
        }
        if (revents == 0) return true;
        if (c.type == Type::Silent) {
          const auto n = ::recv(c.fd.Get(), scratch, sizeof scratch, MSG_DONTWAIT);
          // A silent connection never starts TLS, so it reads raw bytes. Data or EAGAIN keep it
          // open; 0 (the server's close) or any other error ends it.
          return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        for (;;) {  // whatever the server sends is read; its close ends the connection
          const int r = SSL_read(c.ssl.get(), scratch, sizeof scratch);
          if (r <= 0) return pending(c, r);
        }
      }
    }
    return true;
  };

  std::vector<pollfd> fds;
  while (!stop_) {
    const auto now = Clock::now();
    // Waits at most 50 ms so that stop_ is seen soon, or less when a trickled byte falls due
    // earlier.
    auto wake = now + std::chrono::milliseconds(50);
    fds.clear();
    for (const auto& c : all) {
      fds.push_back({c->fd.Get(), c->wants, 0});
      if (c->type == Type::Trickling && c->state == State::Holding) wake = std::min(wake, c->nextByte);
    }
    // Rounds up so poll does not wake just before a byte is due: 12.3 ms left gives 13. An overdue
    // byte gives a negative value, which is clamped to 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait, 0))) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < all.size(); ++i) {
      Connection& c = *all[i];
      // false means the server closed this connection. It is counted before its slot is reused,
      // and c is not touched afterwards because replacing the slot destroys it.
      if (step(c, fds[i].revents)) continue;
      {
        std::lock_guard lock(mutex_);
        Kind& kind = kindOf(c.type);
        ++kind.closed;
        // The lifetime runs from when the connection was opened, not from its handshake.
        kind.lifetimesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.started).count());
      }
      // The slot is refilled (a persistent client) or emptied; fds[i] stays in step with it.
      all[i] = plan_.reopen ? open(c.type) : nullptr;
    }
    // Emptied slots are removed only after the pass, so during it fds[i] and all[i] stay aligned.
    all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
  }
}

}  // namespace orvane::test
