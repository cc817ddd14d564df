// The reference system's HTTPS server: HTTP/1.1 over TLS on Boost.Beast (Asio + OpenSSL), so
// that the TLS stack is the project's own OpenSSL with the gost engine. Every connection is
// served by event loops (a few threads, one per core), never by a thread of its own, so slow,
// silent or idle clients cost a little memory each and no one's turn:
//  - Deadlines, not per-receive limits: the TLS handshake, request line and headers within
//    headerDeadline of the connection's start (of the next request's first byte on a kept-alive
//    connection), the body within bodyDeadline plus time in proportion to its announced length,
//    the reply within writeDeadline. Trickling bytes does not move a deadline.
//  - Bounded requests: the head is refused beyond headBytes or maxHeaders (431), a body beyond
//    bodyBytes as soon as it passes it, chunked or not (413), and the bodies of all connections
//    together beyond bodyBytesInFlight (503). A request that is not plain HTTP/1.1 framing
//    (Content-Length with Transfer-Encoding, a transfer coding other than chunked, a broken
//    head) is refused (400). After a refusal the connection is closed: what follows on it
//    cannot be told apart from the rest of the refused request.
//  - At most maxConnections open, and maxActiveConnections past their first byte: a connection
//    beyond either makes the one idle longest give way. A silent connection holds no TLS state
//    (the TLS stream is made when its first bytes come), so thousands of them cost little.
//  - Memory given back: once the server is quiet again after many connections or large bodies,
//    the allocator returns its free pages to the system.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection_limits.h"
#include "unique_fd.h"

namespace orvane::refsys {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;   // the target's path, percent-decoded
  std::string query;  // after "?", as sent
  HttpFields headers;
  std::string body;
  // The query's fields, then those of a form body (application/x-www-form-urlencoded), decoded.
  HttpFields params;
  // The route pattern's captures ([0]: the whole path), filled by the dispatcher.
  std::vector<std::string> matches;

  // The first header of that name (any case); "" without one.
  std::string Header(std::string_view name) const;
  bool HasParam(std::string_view name) const;
  // The first value of the field; "" without one.
  std::string Param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType;  // sent with a non-empty body
  HttpFields headers;
  // The head announces a body that never comes and the connection closes after it (a reply
  // that breaks off, for the clients' tests).
  bool breakOff = false;
  // What the handler has to say in the server's log about the exchange, if anything.
  std::string logLine;

  void SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

class HttpServer {
 public:
  // Runs on the event loops' threads, several at once.
  using Handler = std::function<void(HttpRequest&, HttpResponse&)>;
  using Log = std::function<void(const std::string&)>;

  HttpServer(ConnectionLimits limits, Log log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The TLS certificate (PEM, with its chain) and key; TLS 1.2 and newer with OpenSSL's
  // default cipher suites, or with gostOnly (a certificate with a GOST key) TLS 1.2 with the
  // GOST cipher suites alone. False with error set.
  bool LoadTls(const std::string& certFile, const std::string& keyFile, bool gostOnly, std::string& error);
  void SetHandler(Handler handler);
  // The socket to serve on, already bound and listening.
  bool Adopt(tools::UniqueFd listening, std::string& error);
  // Accepts and serves connections until Shutdown (blocking); false when accepting failed.
  bool Serve();
  // Stops accepting and closes every open connection at once; any thread, any number of times.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes "a=1&b=%41" (a form body or a query; "+" is a space) onto fields.
void ParseFormFields(std::string_view text, HttpFields& fields);

}  // namespace orvane::refsys
