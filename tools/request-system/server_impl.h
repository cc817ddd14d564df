// The reference system's state behind Server: the applications, logins and operators' tokens
// under one mutex, what the handlers share (replies, faults, the application of a request, the
// operator's token, issuing, signature checks, SMS codes), and one handler per route. The
// handlers live beside their host: operations.cpp ("/a/"), login_host.cpp ("/login/"),
// admin.cpp ("/admin/", "/ca/"); server.cpp sets the server up and routes to them.
#pragma once

#include <pthread.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "crypto/ossl.h"
#include "http_server.h"
#include "loopback_tls.h"
#include "seed.h"
#include "server.h"
#include "test_ca.h"
#include "types/types.h"

namespace orvane::refsys {

// The state's lock. The handlers hold it for microseconds, from several event loops at once: a
// waiter spins a moment before it sleeps (glibc's adaptive mutex) instead of going to the
// kernel at nearly every meeting, as a plain mutex does under load.
class StateMutex {
 public:
  StateMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~StateMutex() { pthread_mutex_destroy(&mutex_); }
  StateMutex(const StateMutex&) = delete;
  StateMutex& operator=(const StateMutex&) = delete;
  // The standard library's spelling, for std::lock_guard.
  void lock() { pthread_mutex_lock(&mutex_); }      // NOLINT(readability-identifier-naming)
  void unlock() { pthread_mutex_unlock(&mutex_); }  // NOLINT(readability-identifier-naming)

 private:
  pthread_mutex_t mutex_;
};

// Runtime state of one application.
struct AppState {
  Application app;
  // "/a/get_subject"'s reply when no fault applies: made once from the seeded application,
  // which stays as it is while the server runs, so it is read without the state's lock.
  HttpResponse subjectReply;
  // Held while the application's SMS code is written to the outbox: its lines keep the order
  // its codes were given in, while other applications' codes are written meanwhile.
  std::mutex sending;
  bool killed = false;
  std::string smsCode;
  Bytes request;
  std::string container;
  Bytes certificate;
  bool refused = false;
  int polls = 0;
  std::chrono::steady_clock::time_point requestedAt;  // when the request arrived
  bool confirmed = false;
  std::string documentHash;  // base64 of the hash handed out for the operator's signature
  std::string pdfUuid;
  std::string documentToken;
};

// One login at the authentication host, by its request id.
struct Login {
  std::string correlationId;
  ossl::X509Ptr cert;
  Bytes hash;
  bool verified = false;
  std::string userId;
};

struct Server::Impl {
  using Request = HttpRequest;
  using Response = HttpResponse;

  ServerOptions options;
  std::unique_ptr<HttpServer> http;
  std::optional<TestCa> ca;
  tools::LoopbackTlsFiles tls;
  std::vector<Operator> operators;
  std::map<std::string, AppState> apps;  // by access token
  std::map<std::string, Fault> adminFaults;
  std::map<std::string, Login> logins;              // by request id
  std::map<std::string, std::string> authTokens;    // token -> thumbprint
  std::map<std::string, ossl::X509Ptr> knownCerts;  // thumbprint -> certificate
  StateMutex mutex;
  int port = 0;
  // <state>/outbox.txt, open for appending (mode 0600): one line per SMS code (see
  // SendSmsCode).
  tools::UniqueFd outbox;

  // ---- Shared by the handlers (server_impl.cpp) ----

  // The exchange's line for the log (method, path, status, note), kept in the reply and written
  // by the dispatcher once the handler has let go of the state's lock.
  static void Log(const Request& req, Response& res, const std::string& note);
  static void Reply(Response& res, int status, const std::string& body, const char* type = "text/plain; charset=utf-8");
  // A reply document around inner (elements without attributes), in the shape asked for.
  static void Xml(Response& res, const std::string& inner, const std::vector<std::string>& shape = {});

  // A fault configured for the operation (application's own first, then the admin's).
  const Fault* FaultFor(const AppState* app, const std::string& op);
  // Applies a status fault; true when the reply has been written.
  static bool ApplyStatusFault(const Fault* f, Response& res);

  AppState* FindApp(const std::string& token);
  // The application of the "marker" field, or a 403 written into res.
  AppState* RequireApp(const Request& req, Response& res);
  // Operator fields: when "hash" is sent, the token ("authtoken" or "auth_uuid") must have
  // come from a login with that certificate.
  bool CheckOperator(const Request& req, Response& res, const char* tokenField);

  // The application's data as "/a/get_subject" answers them, with their digest. Reads only the
  // seeded application, which does not change while the server runs: built without the lock.
  static std::string SubjectDocument(const Application& a, const Fault* fault);
  // The CRL distribution point and the root's address (AIA) of every certificate issued.
  IssueOptions IssuerAddresses() const;
  // Issues the certificate of the application's request and keeps it under issued/.
  bool IssueFor(AppState& s, std::string& error);
  // Verifies an attached PKCS#7 signature of content by a certificate issued by the test CA
  // whose thumbprint is expected.
  bool VerifySignedMessage(const std::string& b64, const Bytes& content, const std::string& thumbprint);
  // A fresh six-digit SMS code, made before the state's lock is taken (the random generator
  // has locks of its own).
  static std::string NewSmsCode();
  // Gives the application its new code and sends it to the outbox; the line for the log.
  // Called under the state's lock, which it lets go before the write: the application's
  // sending lock, taken first, keeps its outbox lines in the order its codes were given, so its
  // last line is its valid code. The caller touches no state afterwards.
  std::string SendSmsCode(AppState& a, const std::string& code, std::unique_lock<StateMutex>& state);
  // Adds a line to what the exchange writes into the log.
  static void AddLogLine(Response& res, const std::string& line);
  // The login named by the request's id field whose correlation cookie the request carries.
  Login* LoginOf(const Request& req, const char* idField);

  // ---- The request system's operations (operations.cpp) ----

  void GetVersion(const Request& req, Response& res);
  void GetSubject(const Request& req, Response& res);
  void GetPincode(const Request& req, Response& res);
  void SetRequest(const Request& req, Response& res);
  void CheckAutoenroll(const Request& req, Response& res);
  void GetCertificate(const Request& req, Response& res);
  void SetCertificate(const Request& req, Response& res);
  void GetDocumentHash(const Request& req, Response& res);
  void SetDocumentSign(const Request& req, Response& res);
  void KillMarker(const Request& req, Response& res);
  void CertVerify(const Request& req, Response& res);

  // ---- The authentication host (login_host.cpp) ----

  void LoginRequest(const Request& req, Response& res);
  void LoginCertificatePage(const Request& req, Response& res);
  void ComputeHashForSignature(const Request& req, Response& res);
  void VerifySignature(const Request& req, Response& res);
  void LoginUsers(const Request& req, Response& res);
  void Authorize(const Request& req, Response& res);

  // ---- Administration for tests and the demo, and the CA's roots (admin.cpp) ----

  void AdminFault(const Request& req, Response& res);
  void AdminIssue(const Request& req, Response& res);
  void CaRoots(const Request& req, Response& res);

  // set_request's checks of the request against the application; true when none refused it.
  bool RequestAcceptable(const Request& req, Response& res, const AppState& a, const std::optional<Bytes>& der);
  // Keeps an accepted request and issues or checks it as the application prescribes.
  void AcceptRequest(const Request& req, Response& res, AppState& a, const Bytes& der);

  // ---- Set-up (server.cpp) ----

  // The state folder's subfolders, and the administration secret: the one given, else a
  // random one written to <state>/admin-secret (mode 0600).
  bool PrepareStateFolder(std::string& error);
  // The applications and operators of the seed file.
  bool LoadApplications(std::string& error);
  // The test CA (its roots also written to <state>/ca/roots.pem).
  bool OpenCa(std::string& error);
  // The TLS material and the HTTPS server on it.
  bool StartHttps(std::string& error);

  using Handler = void (Impl::*)(const Request&, Response&);
  // How a route is reached: a GET; a POST whose form must be strictly percent-encoded; an
  // administration POST that must carry the secret.
  enum class Access { Get, Form, Admin };
  struct Route {
    Access access;
    const char* pattern;
    Handler handler;
  };
  // Every route of the server, one handler each, in the order they are matched.
  static std::span<const Route> RouteTable();
  // The route table's patterns with captures, compiled once (Routes), in its order; the others
  // are matched as they are written.
  std::vector<std::optional<std::regex>> patterns;
  void Routes();
  // One request: handled, then its line written to the log (outside the state's lock).
  void Dispatch(Request& req, Response& res);
  // The refusal of requests the client never sends, then the first route whose method and
  // pattern match, through its guard to its handler; 404 when none matches.
  void Handle(Request& req, Response& res);
  // A route's guard: true when its handler may run, else the refusal is written into res.
  bool Admitted(Access access, const Request& req, Response& res);
};

}  // namespace orvane::refsys
