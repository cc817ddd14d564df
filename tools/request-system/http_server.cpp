// The only file that includes Boost.Beast and Asio: the library is header-only and heavy to
// compile, so it stays in this one translation unit behind http_server.h.
#include "http_server.h"

#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "text/text.h"

namespace orvane::refsys {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = beast::error_code;
// Sockets bound to their loop's own executor type (not the type-erased default), and the TLS
// stream over them.
using Socket = asio::basic_stream_socket<Tcp, asio::io_context::executor_type>;
using TlsStream = beast::ssl_stream<Socket>;
using std::chrono::milliseconds;

// After a refusal: how long, and how much of what the client still sends, is read and dropped
// before the connection closes, so that the refusal reaches it instead of a reset.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1 << 20;
// Closing a connection after its last reply: how long the TLS close exchange may take.
constexpr auto kCloseExchange = std::chrono::seconds(1);
// Memory goes back to the system when at most this many connections are open after at least
// kManyConnections were, or after kLargeBodies bytes of bodies were held at once.
constexpr std::size_t kQuietConnections = 4;
constexpr std::size_t kManyConnections = 32;
constexpr std::size_t kLargeBodies = 1 << 20;
// How often deadlines are checked (they are kept to within this), and memory every tenth time.
constexpr auto kTick = milliseconds(100);
constexpr int kTicksPerTrimCheck = 10;
constexpr auto kAcceptRetry = milliseconds(100);

// Where a connection is: new and silent so far (no TLS state yet), kept alive and waiting for
// its next request, reading one, or being answered. The first two are idle.
enum class Phase { Fresh, Idle, Reading, Busy };

// The order in which connections give way (lowest first); Busy never does.
int GiveWayRank(Phase phase) {
  return phase == Phase::Reading ? 1 : 0;
}

class Session;

Clock::rep Ticks(Clock::time_point t) {
  return t.time_since_epoch().count();
}

// Every open connection with its phase and deadline, for the connection limits and the
// deadlines; any thread. Membership changes under the lock; a connection's phase and deadline
// are written by its own loop without it (atomics), and read under it by whoever chooses a
// connection to give way or looks for those past their deadline.
class ConnectionTable {
 public:
  struct Entry {
    explicit Entry(std::weak_ptr<Session> s) : session(std::move(s)) {}
    std::weak_ptr<Session> session;
    std::atomic<Phase> phase{Phase::Fresh};
    std::atomic<Clock::rep> since{Ticks(Clock::now())};                 // in this phase
    std::atomic<Clock::rep> deadline{Ticks(Clock::time_point::max())};  // of what it waits for
    bool leaving = false;                                               // chosen to give way (under the lock)
    std::atomic<bool> expiring{false};                                  // found past its deadline, being closed
  };
  using Slot = std::list<Entry>::iterator;

  Slot Add(std::weak_ptr<Session> session) {
    std::lock_guard lock(mutex_);
    entries_.emplace_front(std::move(session));
    peak_ = std::max(peak_, entries_.size());
    return entries_.begin();
  }
  void Remove(Slot slot) {
    std::lock_guard lock(mutex_);
    if (slot->phase != Phase::Fresh) --active_;
    entries_.erase(slot);
  }
  struct Activation {
    bool admitted = false;
    std::shared_ptr<Session> giving;  // the connection that gives way for it, if any
  };
  // A fresh connection's first bytes have come: it may hold TLS state and a request if fewer
  // than maxActive do, else when one of those that are idle or reading gives way for it
  // (chosen as GiveWay chooses).
  Activation Activate(Slot slot, std::size_t maxActive) {
    std::lock_guard lock(mutex_);
    Activation out;
    if (active_ >= maxActive) {
      Entry* chosen = Choose([](const Entry& e) { return e.phase != Phase::Fresh; });
      if (chosen == nullptr) return out;
      chosen->leaving = true;
      out.giving = chosen->session.lock();
    }
    ++active_;
    slot->since = Ticks(Clock::now());
    slot->phase = Phase::Reading;
    out.admitted = true;
    return out;
  }
  // By the connection's own loop: its phase and deadline now.
  static void Arm(Slot slot, Phase phase, Clock::time_point deadline) {
    if (slot->phase.load(std::memory_order_relaxed) != phase) slot->since = Ticks(Clock::now());
    slot->phase = phase;
    slot->deadline = Ticks(deadline);
    slot->expiring = false;
  }
  // By the connection's own loop: it was found past a deadline that has moved on since.
  static void StillDue(Slot slot) { slot->expiring = false; }
  // The connections whose deadline has passed, marked so that they are handed out once.
  std::vector<std::shared_ptr<Session>> Overdue(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Session>> out;
    for (Entry& e : entries_) {
      if (e.deadline.load() > Ticks(now) || e.expiring.exchange(true)) continue;
      if (auto s = e.session.lock()) out.push_back(std::move(s));
    }
    return out;
  }
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // Room for a newcomer: the connection idle longest, else the one reading its request
  // longest, is marked to leave and returned (null when it is already ending); nothing when
  // every connection is being answered.
  std::optional<std::shared_ptr<Session>> GiveWay() {
    std::lock_guard lock(mutex_);
    Entry* chosen = Choose([](const Entry&) { return true; });
    if (chosen == nullptr) return std::nullopt;
    chosen->leaving = true;
    return chosen->session.lock();
  }
  std::vector<std::shared_ptr<Session>> All() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Session>> out;
    for (const Entry& e : entries_) {
      if (auto s = e.session.lock()) out.push_back(std::move(s));
    }
    return out;
  }
  // The most connections open at once since the last call.
  std::size_t TakePeak() {
    std::lock_guard lock(mutex_);
    return std::exchange(peak_, entries_.size());
  }

 private:
  // Among the entries that may be chosen: idle longest, else reading longest; never one being
  // answered or already leaving. Called with the lock held.
  template <class Eligible>
  Entry* Choose(Eligible eligible) {
    Entry* chosen = nullptr;
    for (Entry& e : entries_) {
      if (e.leaving || e.phase == Phase::Busy || !eligible(e)) continue;
      if (chosen == nullptr || std::pair(GiveWayRank(e.phase), e.since.load()) <
                                   std::pair(GiveWayRank(chosen->phase), chosen->since.load())) {
        chosen = &e;
      }
    }
    return chosen;
  }

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  std::size_t active_ = 0;  // past their first byte
  std::size_t peak_ = 0;
};

// The bytes of request bodies held by all connections together.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  bool Take(std::size_t n) {
    const std::size_t held = held_.fetch_add(n) + n;
    if (held > limit_) {
      held_.fetch_sub(n);
      return false;
    }
    std::size_t peak = peak_.load();
    while (held > peak && !peak_.compare_exchange_weak(peak, held)) {
    }
    return true;
  }
  void Give(std::size_t n) { held_.fetch_sub(n); }
  // The most bytes held at once since the last call.
  std::size_t TakePeak() { return peak_.exchange(held_.load()); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

// One request read into an HttpRequest, within the limits: the head's size (Beast's header
// limit) and field count, the body's size whatever its framing (Beast's body limit counts
// chunks too) and the server's body budget. Beast itself refuses Content-Length together with
// Transfer-Encoding; a transfer coding other than "chunked" is refused here, since the body's
// end could not be known.
class RequestParser final : public http::basic_parser<true> {
 public:
  RequestParser(const ConnectionLimits& limits, BodyBudget& budget) : maxHeaders_(limits.maxHeaders), budget_(budget) {
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.headBytes, UINT32_MAX)));
    body_limit(limits.bodyBytes);
  }
  ~RequestParser() override { budget_.Give(held_); }
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  HttpRequest& Request() { return request_; }
  const std::string& Target() const { return target_; }
  unsigned Version() const { return version_; }
  // The status that refuses a request the parser stopped at with ec.
  int RefusalStatus(const ErrorCode& ec) const {
    if (budgetSpent_) return 503;
    if (ec == http::error::header_limit) return 431;
    if (ec == http::error::body_limit) return 413;
    return 400;
  }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       ErrorCode&) override {
    request_.method.assign(method.data(), method.size());
    target_.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast::string_view, int, ErrorCode& ec) override { ec = http::error::bad_method; }
  void on_field_impl(http::field field, beast::string_view name, beast::string_view value, ErrorCode& ec) override {
    if (request_.headers.size() >= maxHeaders_) {
      ec = http::error::header_limit;
      return;
    }
    if (field == http::field::transfer_encoding && !beast::iequals(value, "chunked")) {
      ec = http::error::bad_transfer_encoding;
      return;
    }
    request_.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(ErrorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
  std::size_t on_body_impl(beast::string_view body, ErrorCode& ec) override { return Append(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, ErrorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, ErrorCode& ec) override {
    return Append(body, ec);
  }
  void on_finish_impl(ErrorCode&) override {}

  std::size_t Append(beast::string_view data, ErrorCode& ec) {
    if (!budget_.Take(data.size())) {
      budgetSpent_ = true;
      ec = http::error::body_limit;
      return 0;
    }
    held_ += data.size();
    request_.body.append(data.data(), data.size());
    return data.size();
  }

  const std::size_t maxHeaders_;
  BodyBudget& budget_;
  HttpRequest request_;
  std::string target_;
  unsigned version_ = 11;
  std::size_t held_ = 0;  // taken from the budget
  bool budgetSpent_ = false;
};

// The path (percent-decoded), the query and the fields of both query and form body.
void CompleteRequest(HttpRequest& req, const std::string& target) {
  const auto question = target.find('?');
  const std::string path = target.substr(0, question);
  req.path = text::PercentDecode(path.c_str()).value_or(path);
  if (question != std::string::npos) req.query = target.substr(question + 1);
  ParseFormFields(req.query, req.params);
  std::string type = req.Header("Content-Type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type.starts_with("application/x-www-form-urlencoded")) ParseFormFields(req.body, req.params);
}

const char* RefusalText(int status) {
  switch (status) {
    case 431:
      return "Заголовок запроса слишком велик";
    case 413:
      return "Тело запроса слишком велико";
    case 503:
      return "Сервер занят, повторите запрос позже";
    default:
      return "Запрос не соответствует HTTP/1.1";
  }
}

// The limits, with at most as many connections as the process may open descriptors for (less
// a few for everything else): beyond them it makes room instead of failing to accept.
ConnectionLimits WithinDescriptors(ConnectionLimits limits) {
  constexpr rlim_t kOtherDescriptors = 64;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = files.rlim_cur > 2 * kOtherDescriptors ? files.rlim_cur - kOtherDescriptors : kOtherDescriptors;
    limits.maxConnections = std::min<std::size_t>(limits.maxConnections, room);
  }
  return limits;
}

// What the connections share.
struct Context {
  Context(ConnectionLimits l, HttpServer::Log g)
      : limits(WithinDescriptors(l)), log(std::move(g)), budget(l.bodyBytesInFlight) {}
  void Note(const std::string& line) const {
    if (log) log(line);
  }

  const ConnectionLimits limits;
  const HttpServer::Log log;
  HttpServer::Handler handler;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  ConnectionTable table;
  BodyBudget budget;
  std::atomic<bool> stopping{false};
};

// One connection, served on the event loop it was accepted onto: every step is an
// asynchronous operation whose handler starts the next one, under the deadline of what is
// being read or written (the server's tick closes the socket once it has passed). No timer per
// operation: a deadline is a time in the connection table.
class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket socket, Context& context)
      : context_(context),
        executor_(socket.get_executor()),
        plain_(std::in_place, std::move(socket)),
        buffer_(context.limits.headBytes + 16 * 1024) {}
  ~Session() {
    if (registered_) context_.table.Remove(slot_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const asio::io_context::executor_type& Executor() const { return executor_; }
  void Register() {
    slot_ = context_.table.Add(weak_from_this());
    registered_ = true;
  }
  void Start();
  // Closed for a newcomer beyond the connection limit.
  void GiveWay() {
    context_.Note(peer_ + " closed: " + std::to_string(context_.table.Size()) +
                  " connections open, the one idle longest gives way");
    Close();
  }
  void Close() {
    ErrorCode ignored;
    Lowest().shutdown(Tcp::socket::shutdown_both, ignored);
    Lowest().close(ignored);
  }
  // Closed when its deadline has passed (it may have moved on since it was found overdue).
  void Expire() {
    if (Clock::now() < deadline_) return ConnectionTable::StillDue(slot_);
    if (reading_ != nullptr) context_.Note(peer_ + " closed: " + reading_ + " not complete in time");
    Close();
  }

 private:
  Socket& Lowest() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }
  // What the connection waits for now, and until when; reading names it in the log when the
  // deadline passes (null: an idle wait or a closing, not worth a line).
  void Arm(Phase phase, Clock::time_point deadline, const char* reading) {
    deadline_ = deadline;
    reading_ = reading;
    ConnectionTable::Arm(slot_, phase, deadline);
  }
  // A completion handler that keeps the session alive and calls the step with the outcome.
  auto Bind(void (Session::*step)(ErrorCode, std::size_t)) {
    return [self = shared_from_this(), step](ErrorCode ec, std::size_t n) { (self.get()->*step)(ec, n); };
  }

  void OnFirstBytes(ErrorCode ec);
  void OnHandshake(ErrorCode ec);
  void BeginRequest();
  void ReadHead();
  void OnHeadBytes(ErrorCode ec, std::size_t);
  void ReadBody();
  void OnBody(ErrorCode ec, std::size_t);
  void Answer();
  void Reply(const HttpResponse& res, unsigned version, bool keepAlive);
  void OnReplied(ErrorCode ec, bool keepAlive, bool breakOff);
  void Refuse(int status);
  void Drain();
  void Ended(ErrorCode ec);

  Context& context_;
  const asio::io_context::executor_type executor_;
  std::optional<Socket> plain_;  // until the first bytes come: then inside tls_
  std::optional<TlsStream> tls_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<http::response<http::string_body>> reply_;
  ConnectionTable::Slot slot_;
  bool registered_ = false;
  std::string peer_;
  const char* reading_ = nullptr;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point started_;
  std::size_t served_ = 0;
  bool awaitingFirstByte_ = false;
  std::size_t drained_ = 0;
};

void Session::Start() {
  started_ = Clock::now();
  ErrorCode ec;
  const auto remote = plain_->remote_endpoint(ec);
  peer_ = ec ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
  Arm(Phase::Fresh, started_ + context_.limits.headerDeadline, "request head");
  plain_->async_wait(Socket::wait_read, [self = shared_from_this()](ErrorCode e) { self->OnFirstBytes(e); });
}

// The first bytes have come: only now, when the connection may hold TLS state and a request
// (at most maxActiveConnections do), is the TLS stream made.
void Session::OnFirstBytes(ErrorCode ec) {
  if (ec) return Ended(ec);
  const auto activation = context_.table.Activate(slot_, context_.limits.maxActiveConnections);
  if (!activation.admitted) {
    context_.Note(peer_ + " closed: every connection with a request is being answered");
    return Close();
  }
  if (const auto& giving = activation.giving) asio::post(giving->Executor(), [giving] { giving->GiveWay(); });
  Arm(Phase::Reading, started_ + context_.limits.headerDeadline, "request head");
  tls_.emplace(std::move(*plain_), context_.tls);
  plain_.reset();
  tls_->async_handshake(asio::ssl::stream_base::server,
                        [self = shared_from_this()](ErrorCode e) { self->OnHandshake(e); });
}

void Session::OnHandshake(ErrorCode ec) {
  if (ec) return Ended(ec);
  BeginRequest();
}

// The first request's head is due by the connection's deadline; a later one waits idle until
// its first byte, and its head is due from then.
void Session::BeginRequest() {
  parser_.emplace(context_.limits, context_.budget);
  awaitingFirstByte_ = false;
  if (served_ == 0) {
    Arm(Phase::Reading, started_ + context_.limits.headerDeadline, "request head");
  } else if (buffer_.size() > 0) {
    Arm(Phase::Reading, Clock::now() + context_.limits.headerDeadline, "request head");
  } else {
    Arm(Phase::Idle, Clock::now() + context_.limits.keepAliveIdle, nullptr);
    awaitingFirstByte_ = true;
  }
  ReadHead();
}

void Session::ReadHead() {
  http::async_read_some(*tls_, buffer_, *parser_, Bind(&Session::OnHeadBytes));
}

void Session::OnHeadBytes(ErrorCode ec, std::size_t) {
  if (ec) return Ended(ec);
  if (awaitingFirstByte_) {
    awaitingFirstByte_ = false;
    Arm(Phase::Reading, Clock::now() + context_.limits.headerDeadline, "request head");
  }
  if (!parser_->is_header_done()) return ReadHead();
  if (parser_->is_done()) return Answer();
  ReadBody();
}

void Session::ReadBody() {
  const ConnectionLimits& l = context_.limits;
  const auto announced = parser_->content_length().value_or(0);
  const auto extra = milliseconds(announced * 1000 / std::max<std::size_t>(l.bodyBytesPerSecond, 1));
  Arm(Phase::Reading, Clock::now() + std::min(l.bodyDeadline + extra, l.bodyDeadlineMax), "request body");
  http::async_read(*tls_, buffer_, *parser_, Bind(&Session::OnBody));
}

void Session::OnBody(ErrorCode ec, std::size_t) {
  if (ec) return Ended(ec);
  Answer();
}

void Session::Answer() {
  Arm(Phase::Busy, Clock::now() + context_.limits.writeDeadline, "reply");
  HttpRequest& req = parser_->Request();
  CompleteRequest(req, parser_->Target());
  HttpResponse res;
  try {
    context_.handler(req, res);
  } catch (const std::exception& e) {
    context_.Note(req.method + " " + req.path + " failed: " + e.what());
    res = HttpResponse{500, "Внутренняя ошибка сервера", "text/plain; charset=utf-8", {}, false, {}};
  }
  ++served_;
  const bool keepAlive = parser_->keep_alive() && served_ < context_.limits.maxRequestsPerConnection && !res.breakOff &&
                         !context_.stopping;
  const unsigned version = parser_->Version();
  parser_.reset();  // gives the body's bytes back to the budget
  Reply(res, version, keepAlive);
}

void Session::Reply(const HttpResponse& res, unsigned version, bool keepAlive) {
  auto& reply = reply_.emplace();
  reply.result(static_cast<unsigned>(res.status));
  reply.version(version);
  for (const auto& [name, value] : res.headers) reply.insert(name, value);
  if (!res.body.empty() && !res.contentType.empty()) reply.set(http::field::content_type, res.contentType);
  reply.body() = res.body;
  if (res.breakOff) {
    reply.content_length(1000);
    reply.body().clear();
  } else {
    reply.prepare_payload();
  }
  reply.keep_alive(keepAlive);
  http::async_write(*tls_, reply,
                    [self = shared_from_this(), keepAlive, breakOff = res.breakOff](ErrorCode ec, std::size_t) {
                      self->OnReplied(ec, keepAlive, breakOff);
                    });
}

void Session::OnReplied(ErrorCode ec, bool keepAlive, bool breakOff) {
  reply_.reset();
  if (ec) return Ended(ec);
  if (breakOff) return Close();
  if (keepAlive) return BeginRequest();
  // The last reply: close_notify, and the socket closed once the client answers it or the
  // short deadline passes.
  Arm(Phase::Busy, Clock::now() + kCloseExchange, nullptr);
  tls_->async_shutdown([self = shared_from_this()](ErrorCode) { self->Close(); });
}

// A refused request is answered with its status and the connection closed: the client's
// further bytes are read and dropped for a moment first, so the answer is not lost to a reset.
void Session::Refuse(int status) {
  context_.Note(peer_ + " refused (" + std::to_string(status) + "): " + RefusalText(status));
  parser_.reset();
  auto& reply = reply_.emplace();
  reply.result(static_cast<unsigned>(status));
  reply.version(11);
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.body() = RefusalText(status);
  reply.prepare_payload();
  reply.keep_alive(false);
  Arm(Phase::Busy, Clock::now() + context_.limits.writeDeadline, nullptr);
  http::async_write(*tls_, reply, [self = shared_from_this()](ErrorCode ec, std::size_t) {
    self->reply_.reset();
    if (ec) return self->Close();
    ErrorCode ignored;
    self->Lowest().shutdown(Tcp::socket::shutdown_send, ignored);
    self->buffer_.clear();
    self->buffer_.shrink_to_fit();
    self->Arm(Phase::Busy, Clock::now() + kLinger, nullptr);
    self->Drain();
  });
}

void Session::Drain() {
  Lowest().async_read_some(buffer_.prepare(4096), [self = shared_from_this()](ErrorCode ec, std::size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > kLingerBytes) return self->Close();
    self->Drain();
  });
}

// An operation ended with ec: the connection closes, after a refusal when the request broke a
// rule.
void Session::Ended(ErrorCode ec) {
  const bool parsing = ec.category() == http::make_error_code(http::error::need_more).category();
  if (parsing && ec != http::error::end_of_stream && ec != http::error::partial_message && parser_) {
    return Refuse(parser_->RefusalStatus(ec));
  }
  Close();
}

bool TransientAcceptError(const ErrorCode& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) return v;
  }
  return {};
}

bool HttpRequest::HasParam(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::string HttpRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

void ParseFormFields(std::string_view text, HttpFields& fields) {
  auto decode = [](std::string_view part) {
    std::string s(part);
    std::replace(s.begin(), s.end(), '+', ' ');
    return text::PercentDecode(s.c_str()).value_or(std::string());
  };
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    fields.emplace_back(decode(pair.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
  }
}

struct HttpServer::Impl {
  Impl(ConnectionLimits limits, Log log) : context(limits, std::move(log)) {
    unsigned n = limits.threads != 0 ? limits.threads : std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*loops.back()));
    }
  }

  void Accept();
  void OnAccepted(ErrorCode ec, Socket socket);
  void Admit(Socket socket);
  void Tick();
  void TrimWhenQuiet();
  void CloseAll();

  Context context;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::optional<Tcp::acceptor> acceptor;  // on the first loop, as the timers
  std::optional<asio::steady_timer> retry;
  std::optional<asio::steady_timer> tick;
  int ticks = 0;
  std::size_t nextLoop = 0;
  bool acceptFailed = false;
  bool served = false;
};

void HttpServer::Impl::Accept() {
  asio::io_context& loop = *loops[nextLoop++ % loops.size()];
  acceptor->async_accept(loop.get_executor(),
                         [this](ErrorCode ec, Socket socket) { OnAccepted(ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccepted(ErrorCode ec, Socket socket) {
  if (context.stopping || ec == asio::error::operation_aborted) return;
  if (!ec) {
    Admit(std::move(socket));
    return Accept();
  }
  context.Note("accepting a connection failed: " + ec.message());
  if (!TransientAcceptError(ec)) {
    acceptFailed = true;
    for (auto& l : loops) l->stop();
    return;
  }
  // Out of descriptors or memory for a moment: try again shortly instead of spinning.
  retry->expires_after(kAcceptRetry);
  retry->async_wait([this](ErrorCode e) {
    if (!e && !context.stopping) Accept();
  });
}

void HttpServer::Impl::Admit(Socket socket) {
  if (context.table.Size() >= context.limits.maxConnections) {
    const auto room = context.table.GiveWay();
    if (!room) {
      context.Note(std::to_string(context.table.Size()) +
                   " connections open, each being answered: a new one is closed");
      ErrorCode ignored;
      socket.close(ignored);
      return;
    }
    if (const auto& victim = *room) asio::post(victim->Executor(), [victim] { victim->GiveWay(); });
  }
  auto session = std::make_shared<Session>(std::move(socket), context);
  session->Register();
  asio::post(session->Executor(), [session] { session->Start(); });
}

// Every tick the connections past their deadline are closed (on their own loops), and now and
// then memory is given back.
void HttpServer::Impl::Tick() {
  tick->expires_after(kTick);
  tick->async_wait([this](ErrorCode ec) {
    if (ec || context.stopping) return;
    for (auto& session : context.table.Overdue(Clock::now())) {
      asio::post(session->Executor(), [session] { session->Expire(); });
    }
    if (++ticks % kTicksPerTrimCheck == 0) TrimWhenQuiet();
    Tick();
  });
}

// Freed memory stays with the allocator (glibc keeps it in its arenas): once the server is
// quiet after many connections or large bodies, it goes back to the system.
void HttpServer::Impl::TrimWhenQuiet() {
  if (context.table.Size() > kQuietConnections) return;
  const std::size_t peak = context.table.TakePeak();
  const std::size_t bodies = context.budget.TakePeak();
  if (peak >= kManyConnections || bodies >= kLargeBodies) malloc_trim(0);
}

// After the loops stopped: every connection is closed and what was pending on them ends.
void HttpServer::Impl::CloseAll() {
  ErrorCode ignored;
  if (acceptor) acceptor->close(ignored);
  if (retry) retry->cancel();
  if (tick) tick->cancel();
  for (const auto& session : context.table.All()) session->Close();
  for (auto& loop : loops) {
    loop->restart();
    loop->poll();
  }
}

HttpServer::HttpServer(ConnectionLimits limits, Log log) : impl_(std::make_unique<Impl>(limits, std::move(log))) {}

HttpServer::~HttpServer() {
  Shutdown();
}

bool HttpServer::LoadTls(const std::string& certFile, const std::string& keyFile, bool gostOnly, std::string& error) {
  auto& tls = impl_->context.tls;
  SSL_CTX* ctx = tls.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // GOST TLS is TLS 1.2 (the gost engine brings no TLS 1.3 suites): Kuznyechik and Magma with
  // OMAC (RFC 9189), then GOST 28147-89 under its IANA and its earlier code.
  if (gostOnly && (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
                   SSL_CTX_set_cipher_list(ctx,
                                           "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC:GOST2012-MAGMA-MAGMAOMAC:"
                                           "IANA-GOST2012-GOST8912-GOST8912:LEGACY-GOST2012-GOST8912-GOST8912") != 1)) {
    error = "набор шифров ГОСТ недоступен (модуль ГОСТ для OpenSSL не загружен)";
    return false;
  }
  // A renegotiation would be one more exchange inside a request; idle connections keep no
  // TLS buffers; no session cache that clients could fill (tickets still resume).
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  ErrorCode ec;
  tls.use_certificate_chain_file(certFile, ec);
  if (!ec) tls.use_private_key_file(keyFile, asio::ssl::context::pem, ec);
  if (ec) error = ec.message();
  return !ec;
}

void HttpServer::SetHandler(Handler handler) {
  impl_->context.handler = std::move(handler);
}

bool HttpServer::Adopt(tools::UniqueFd listening, std::string& error) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listening.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = "listening socket unusable";
    return false;
  }
  asio::io_context& first = *impl_->loops.front();
  impl_->acceptor.emplace(first);
  impl_->retry.emplace(first);
  impl_->tick.emplace(first);
  ErrorCode ec;
  impl_->acceptor->assign(bound.ss_family == AF_INET6 ? Tcp::v6() : Tcp::v4(), listening.Get(), ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  listening.Release();
  return true;
}

bool HttpServer::Serve() {
  Impl& d = *impl_;
  if (d.context.stopping || !d.acceptor || d.served) return !d.acceptFailed;
  d.served = true;
  d.Accept();
  d.Tick();
  auto run = [this](asio::io_context& loop) {
    for (;;) {
      try {
        loop.run();
        return;
      } catch (const std::exception& e) {
        impl_->context.Note(std::string("event loop: ") + e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < d.loops.size(); ++i) threads.emplace_back([&run, &d, i] { run(*d.loops[i]); });
  run(*d.loops.front());
  for (auto& t : threads) t.join();
  d.CloseAll();
  return !d.acceptFailed;
}

void HttpServer::Shutdown() {
  if (impl_->context.stopping.exchange(true)) return;
  for (auto& loop : impl_->loops) loop->stop();
}

}  // namespace orvane::refsys
