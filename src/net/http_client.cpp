#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "crypto/gost_engine.h"
#include "net/messages.h"
#include "platform/messages.h"
#include "text/text.h"

namespace orvane::net {
namespace {

constexpr std::size_t kHeaderLineLimit = 1024;
constexpr std::size_t kHeaderBlockLimit = 32768;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The gost engine comes before the first TLS context: libssl offers a context the GOST
    // cipher suites and signature algorithms only when their algorithms are there as it is
    // made. No OPENSSL_CONF and no change to the user's OpenSSL configuration is needed.
    crypto::GostEngine();
  });
}

// The TLS 1.2 cipher suites offered, in order of preference: OpenSSL's default list of
// standard suites first, so that a server offering both kinds and leaving the choice to the
// client gets a standard one; then the GOST suites of the gost engine, strongest first
// (Kuznyechik and Magma with OMAC, RFC 9189; GOST 28147-89 under its IANA and its earlier
// code; the 2001 one), for servers that speak only those. Names OpenSSL does not know (no gost
// engine) are skipped by it. TLS 1.3 suites are OpenSSL's own (none of them is GOST).
constexpr char kCipherList[] =
    "DEFAULT:-kGOST:-kGOST18:GOST2012-KUZNYECHIK-KUZNYECHIKOMAC:GOST2012-MAGMA-MAGMAOMAC:"
    "IANA-GOST2012-GOST8912-GOST8912:LEGACY-GOST2012-GOST8912-GOST8912:GOST2001-GOST89-GOST89";

// The system trust store as libcurl's built-in hashed certificate directory, when it has one
// that exists: OpenSSL then reads only the certificates a chain needs, instead of parsing
// the whole bundle (about 140 PEM certificates, two thirds of the CPU time of a short
// exchange) on every exchange. Empty: libcurl's built-in bundle file is used.
const std::string& SystemCaDirectory() {
  static const std::string directory = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    struct stat st {};
    if (v == nullptr || v->age < CURLVERSION_SEVENTH || v->capath == nullptr || ::stat(v->capath, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return std::string();
    }
    return std::string(v->capath);
  }();
  return directory;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool Unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string HostForUrl(const std::string& host) {
  // An IPv6 literal needs brackets inside a URL.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

}  // namespace

void AddField(FormFields& form, std::optional<std::string> name, std::optional<std::string> value) {
  form.push_back(std::make_shared<pairValue>(pairValue{std::move(name), std::move(value)}));
}

std::string EncodeForm(const FormFields* form) {
  std::string body;
  if (form == nullptr) return body;
  for (const auto& field : *form) {
    if (!field || !field->name || !field->value) continue;
    if (!body.empty()) body.push_back('&');  // every field written holds "="
    body += *field->name;
    body.push_back('=');
    body += text::PercentEncode(*field->value, [](unsigned char c, std::size_t) { return Unreserved(c); });
  }
  return body;
}

// State of one exchange, reached from libcurl's callbacks.
struct HttpClient::Transfer {
  CurlPtr curl;
  SlistPtr headers;
  bool post = false;
  bool discarded = false;    // GET with a status other than 200: the body is not read
  bool storeFailed = false;  // the reply could not be stored
  // Body bytes gathered from libcurl's chunks (a TLS record, at most 16 KiB, each) and stored
  // kStagedPiece at a time: one write into the spill file per piece instead of one per record
  // costs a third less system time on a large reply.
  std::vector<char> staged;
  static constexpr std::size_t kStagedPiece = 256 * 1024;
  // Moves the staged bytes into the body; false (and storeFailed) when they cannot be stored.
  bool StoreStaged() {
    if (staged.empty()) return true;
    if (!body) body = std::make_unique<ASVariableBuffer>();
    if (!body->Append(staged.data(), static_cast<std::int64_t>(staged.size()))) {
      storeFailed = true;
      return false;
    }
    staged.clear();
    return true;
  }
  std::unique_ptr<ASVariableBuffer> body;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  std::string proxy;    // the proxy of this exchange ("" for direct)
  std::string noProxy;  // its bypass list
  std::string extraCaFile;
  std::string host;         // the name the server's certificate must carry
  HeaderList replyHeaders;  // of the reply being received
  // Limits of the exchange and what tripped them.
  std::chrono::milliseconds receiveTimeout{0};
  std::chrono::milliseconds deadline{0};
  std::int64_t replyLimit = 0;
  std::int64_t lowSpeedBytes = 0;
  std::chrono::milliseconds lowSpeedWindow{0};
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastData;     // when the peer last sent anything
  std::int64_t bodyBytes = 0;                         // reply body bytes received
  std::int64_t headerBytes = 0;                       // reply header bytes received
  bool replyStarted = false;                          // the first byte of the reply has come
  std::chrono::steady_clock::time_point windowStart;  // of the current low-speed window
  std::int64_t windowBytes = 0;                       // bytes received when it started
  FailureKind tripped = FailureKind::kNone;           // the limit that ended the exchange
  std::chrono::milliseconds trippedTime{0};
  // The TLS handshake as the message callback saw it: the fatal alerts either way (-1: none)
  // and, once the server's hello was taken, the version and cipher suite agreed on.
  int alertSent = -1;
  int alertReceived = -1;
  TlsNegotiated tls;

  void Received() {
    const auto now = std::chrono::steady_clock::now();
    lastData = now;
    if (!replyStarted) {
      replyStarted = true;
      windowStart = now;
      windowBytes = 0;
    }
  }
  std::int64_t Total() const { return bodyBytes + headerBytes; }
};

HttpClient::HttpClient(std::shared_ptr<platform::ProxyResolver> resolver, std::string extraCaFile)
    : resolver_(resolver ? std::move(resolver) : platform::SystemProxyResolver()),
      extraCaFile_(std::move(extraCaFile)) {
  GlobalInit();
  if (const auto settings = resolver_->ReadUserSettings()) {
    settingsRead_ = true;
    autoDetect_ = settings->autoDetect;
    if (settings->proxy) {
      proxy_ = text::FromUtf8(*settings->proxy);
      bypass_ = settings->bypass;
    }
  }
}

HttpClient::~HttpClient() = default;

bool HttpClient::Connect(std::u16string_view host, std::uint16_t port) {
  if (host.empty()) return false;
  host_ = host;
  port_ = port;
  connected_ = true;
  return true;
}

void HttpClient::AddRequestHeader(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  requestHeaders_.push_back(
      std::make_shared<pairValueWide>(pairValueWide{text::FromUtf8(name), text::FromUtf8(value)}));
}

HttpReply HttpClient::Get(std::u16string_view path) {
  return Perform(false, path, nullptr);
}

HttpReply HttpClient::PostForm(std::u16string_view path, const FormFields* form) {
  const std::string body = EncodeForm(form);
  return Perform(true, path, &body);
}

void HttpClient::CloseRequest() {
  transfer_.reset();
  connected_ = false;
}

std::optional<std::string> HttpClient::ProxyForUrl(std::u16string_view host, std::u16string_view path) {
  if (!autoDetect_) return std::nullopt;
  const std::string url = "https://" + text::ToUtf8(host) + text::ToUtf8(path);
  auto found = resolver_->Discover(url);
  if (!found) autoDetect_ = false;
  return found;
}

void ParseHeaderLine(HeaderList& headers, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto header = std::make_shared<pairValueWide>();
  header->name = text::FromUtf8(text::TrimSpaces(line.substr(0, colon)));
  header->value = text::FromUtf8(text::TrimSpaces(line.substr(colon + 1)));
  headers.push_back(std::move(header));
}

std::optional<std::u16string> HttpClient::FindCorrelationCookie() const {
  static constexpr std::u16string_view kName = u"CorrelationId";
  for (const auto& h : responseHeaders_) {
    if (!text::EqualsIgnoreCase(h->name, u"Set-Cookie")) continue;
    const auto at = h->value.find(kName);
    if (at == std::u16string::npos) continue;
    const std::size_t start = at + kName.size() + 1;  // past "CorrelationId="
    if (start > h->value.size()) return std::nullopt;
    const auto end = h->value.find(u';', start);
    return h->value.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  }
  return std::nullopt;
}

bool HttpClient::HasAutoEnrollHeader() const {
  return std::any_of(responseHeaders_.begin(), responseHeaders_.end(), [](const auto& h) {
    return text::EqualsIgnoreCase(h->name, u"X-Autoenroll") && text::EqualsIgnoreCase(h->value, u"yes");
  });
}

namespace {

// Headers of a reply beyond this many bytes are no reply this client can use.
constexpr std::int64_t kHeaderBytesLimit = 256 * 1024;

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const size_t n = size * count;
  if (!t->post) {
    long status = 0;
    curl_easy_getinfo(t->curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      t->discarded = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (n == 0) return 0;
  t->Received();
  // The cap is applied while receiving: the bytes past it are neither kept nor written.
  if (t->bodyBytes + static_cast<std::int64_t>(n) > t->replyLimit) {
    t->tripped = FailureKind::kTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  t->bodyBytes += static_cast<std::int64_t>(n);
  t->staged.insert(t->staged.end(), data, data + n);
  if (t->staged.size() >= HttpClient::Transfer::kStagedPiece && !t->StoreStaged()) return CURL_WRITEFUNC_ERROR;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const size_t n = size * count;
  t->Received();
  t->headerBytes += static_cast<std::int64_t>(n);
  if (t->headerBytes > kHeaderBytesLimit) {
    t->tripped = FailureKind::kTooLarge;
    return 0;  // anything but n ends the exchange
  }
  std::string_view line(data, n);
  // A new status line starts a new header block (interim replies, a proxy's CONNECT reply):
  // the list always describes the last reply.
  if (line.starts_with("HTTP/")) {
    t->replyHeaders.clear();
    return n;
  }
  ParseHeaderLine(t->replyHeaders, line);
  return n;
}

// Called by libcurl at least once a second, from the connection on: ends the exchange when
// its deadline has passed, when the peer has sent nothing for the receive time-out, or when
// the reply comes in slower than the low-speed limit over a whole window.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (now - t->started > t->deadline) {
    t->tripped = FailureKind::kTimeout;
    t->trippedTime = t->deadline;
    return 1;
  }
  if (now - t->lastData > t->receiveTimeout) {
    t->tripped = FailureKind::kTimeout;
    t->trippedTime = t->receiveTimeout;
    return 1;
  }
  if (t->replyStarted && now - t->windowStart >= t->lowSpeedWindow) {
    const auto seconds = std::chrono::duration<double>(now - t->windowStart).count();
    if (static_cast<double>(t->Total() - t->windowBytes) < static_cast<double>(t->lowSpeedBytes) * seconds) {
      t->tripped = FailureKind::kTooSlow;
      return 1;
    }
    t->windowStart = now;
    t->windowBytes = t->Total();
  }
  return 0;
}

// Every TLS message of the exchange: fatal alerts sent and received tell why a handshake was
// refused; a handshake message from the server after its hello shows what was agreed on.
void OnTlsMessage(int written, int, int contentType, const void* data, size_t length, SSL* ssl, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (contentType == SSL3_RT_ALERT && length >= 2 && bytes[0] == SSL3_AL_FATAL) {
    (written != 0 ? t->alertSent : t->alertReceived) = bytes[1];
  } else if (contentType == SSL3_RT_HANDSHAKE && written == 0) {
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
      t->tls = {SSL_get_version(ssl), SSL_CIPHER_get_name(cipher)};
    }
  }
}

CURLcode OnSslContext(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  SSL_CTX_set_msg_callback(ctx, OnTlsMessage);
  SSL_CTX_set_msg_callback_arg(ctx, t);
  // The host is checked against the certificate's subjectAltName only: a certificate that
  // names its host in the common name alone is not accepted for it.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const bool hostSet = X509_VERIFY_PARAM_set1_ip_asc(param, t->host.c_str()) == 1 ||
                       X509_VERIFY_PARAM_set1_host(param, t->host.c_str(), t->host.size()) == 1;
  if (!hostSet) return CURLE_SSL_CONNECT_ERROR;
  if (t->extraCaFile.empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // The system store stays; the deployment's CA file is added to it.
  if (X509_STORE_load_file(store, t->extraCaFile.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

namespace {

// Request headers: the caller's first, then the transport's own. curl's Accept and Expect
// headers are suppressed so that the header list is exactly ours. Each line is cut to the
// line limit; lines that would overflow the block are left out.
curl_slist* HeaderLines(HeaderList headers, bool passthru, bool post) {
  if (passthru) headers.push_back(std::make_shared<pairValueWide>(pairValueWide{u"X-Mutual-Passthru", u"enable"}));
  if (post) {
    headers.push_back(
        std::make_shared<pairValueWide>(pairValueWide{u"Content-Type", u"application/x-www-form-urlencoded"}));
  }
  curl_slist* list = nullptr;
  std::size_t blockSize = 0;
  for (const auto& h : headers) {
    std::string line = text::ToUtf8(h->name) + ": " + text::ToUtf8(h->value);
    if (line.size() > kHeaderLineLimit - 2) line.resize(kHeaderLineLimit - 2);  // the line with CR LF fits
    if (blockSize + line.size() + 2 >= kHeaderBlockLimit) break;
    blockSize += line.size() + 2;
    list = curl_slist_append(list, line.c_str());
  }
  list = curl_slist_append(list, "Accept:");
  return curl_slist_append(list, "Expect:");
}

// A header that carries CR, LF or NUL would end its line early and smuggle in lines of its
// own (a server's cookie fed back into the next request, say).
bool HeadersAreClean(const HeaderList& headers) {
  for (const auto& h : headers) {
    for (const std::u16string* part : {&h->name, &h->value}) {
      if (part->find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string::npos) return false;
    }
  }
  return true;
}

FailureKind KindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return FailureKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return FailureKind::kTls;
    case CURLE_WRITE_ERROR:
      return FailureKind::kStore;
    default:
      return FailureKind::kBrokenReply;
  }
}

// How an exchange that gave no complete reply ended, as libcurl's code and the kind of
// failure: a limit of ours that tripped (libcurl then saw only a refused write or an aborted
// transfer), else a reply that could not be stored, a reply cut off with no error from
// libcurl, or libcurl's own failure.
struct Ending {
  CURLcode code;
  FailureKind kind;
};
Ending EndingOf(const HttpClient::Transfer& t, CURLcode rc, bool stored) {
  if (t.tripped == FailureKind::kTimeout || t.tripped == FailureKind::kTooSlow) {
    return {CURLE_OPERATION_TIMEDOUT, t.tripped};
  }
  if (t.tripped == FailureKind::kTooLarge) return {CURLE_FILESIZE_EXCEEDED, t.tripped};
  if (!stored) return {CURLE_WRITE_ERROR, FailureKind::kStore};
  if (rc == CURLE_OK) return {CURLE_WEIRD_SERVER_REPLY, FailureKind::kBrokenReply};
  return {rc, rc == CURLE_FILESIZE_EXCEEDED ? FailureKind::kTooLarge : KindOf(rc)};
}

// The limit of ours that ended the exchange, in words; none when none did.
std::optional<std::string> LimitDetail(const HttpClient::Transfer& t) {
  if (t.tripped == FailureKind::kTooLarge) {
    return kDetailTooLarge + std::to_string(t.replyLimit) + kDetailHeadersLarger + std::to_string(kHeaderBytesLimit) +
           platform::kBytes;
  }
  if (t.tripped == FailureKind::kTooSlow) {
    return kDetailTooSlow + std::to_string(t.lowSpeedBytes) + kDetailBytesPerSecond +
           std::to_string(t.lowSpeedWindow.count()) + kDetailMilliseconds;
  }
  if (t.tripped == FailureKind::kTimeout) {
    return t.trippedTime == t.deadline ? kDetailDeadline + std::to_string(t.deadline.count()) + kDetailDeadlinePassed
                                       : kDetailSilent + std::to_string(t.receiveTimeout.count()) + kDetailMilliseconds;
  }
  return std::nullopt;
}

}  // namespace

void HttpClient::ApplyLimits(Transfer& t) const {
  CURL* c = t.curl.get();
  t.receiveTimeout = receiveTimeout_;
  t.deadline = deadline_;
  t.replyLimit = replyLimit_;
  t.lowSpeedBytes = lowSpeedBytes_;
  t.lowSpeedWindow = lowSpeedWindow_;
  t.started = t.lastData = std::chrono::steady_clock::now();
  const long deadlineMs = static_cast<long>(deadline_.count());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(60000L, deadlineMs));
  // libcurl's own time limit only backs up the progress callback's, which names the cause.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, deadlineMs + 2000L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(replyLimit_));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

// Proxy: direct on request; else discovery per request while auto-detect is on; else the
// static proxy with its bypass list; else direct. An explicit setting keeps libcurl from
// applying environment variables of its own.
void HttpClient::ApplyProxy(Transfer& t, std::u16string_view path) {
  if (!direct_) {
    std::optional<std::string> discovered;
    if (autoDetect_) discovered = ProxyForUrl(host_, path);
    if (discovered) {
      t.proxy = *discovered;
    } else if (proxy_) {
      t.proxy = text::ToUtf8(*proxy_);
      t.noProxy = bypass_.value_or(std::string());
    }
  }
  curl_easy_setopt(t.curl.get(), CURLOPT_PROXY, t.proxy.c_str());
  curl_easy_setopt(t.curl.get(), CURLOPT_NOPROXY, t.noProxy.c_str());  // "" : no bypass, and no environment
}

HttpReply HttpClient::Perform(bool post, std::u16string_view path, const std::string* body) {
  HttpReply reply;
  lastError_ = 0;
  lastErrorText_.clear();
  lastFailure_ = {};
  lastTls_ = {};
  if (!connected_ || !HeadersAreClean(requestHeaders_)) {
    // No host, or a header that would smuggle lines: nothing is sent.
    lastError_ = connected_ ? CURLE_BAD_FUNCTION_ARGUMENT : CURLE_FAILED_INIT;
    lastErrorText_ = connected_ ? kHeaderRefused : kNoServerNamed;
    lastFailure_.kind = FailureKind::kConnect;
    lastFailure_.detail = lastErrorText_;
    return reply;
  }
  transfer_ = std::make_unique<Transfer>();
  Transfer& t = *transfer_;
  t.curl.reset(curl_easy_init());
  t.post = post;
  t.extraCaFile = extraCaFile_;
  t.host = text::ToUtf8(host_);
  if (!t.curl) {
    lastError_ = CURLE_FAILED_INIT;
    lastFailure_.kind = FailureKind::kConnect;
    return reply;
  }
  CURL* c = t.curl.get();
  t.headers.reset(HeaderLines(requestHeaders_, passthru_, post));

  const std::string url = std::string(secure_ ? "https://" : "http://") + HostForUrl(t.host) + ":" +
                          std::to_string(port_) + text::ToUtf8(path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errorBuffer.data());
  // The header lines are HTTP/1.1's ("name: value" with CR LF): never another protocol.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
  ApplyLimits(t);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, kCipherList);
  if (const std::string& caDirectory = SystemCaDirectory(); !caDirectory.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, caDirectory.c_str());
  }
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  ApplyProxy(t, path);

  responseHeaders_.clear();
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  responseHeaders_ = std::move(t.replyHeaders);
  return Finish(t, rc, status);
}

HttpReply HttpClient::Finish(Transfer& t, int rcValue, long status) {
  HttpReply reply;
  const auto rc = static_cast<CURLcode>(rcValue);
  // What is still staged goes into the body now; a reply that cannot be stored is no reply.
  const bool stored = t.discarded || rc != CURLE_OK || t.StoreStaged();
  const bool completed = (rc == CURLE_OK && stored) || (rc == CURLE_WRITE_ERROR && t.discarded);
  if (completed && status > 0) {
    reply.status = static_cast<int>(status);
    if (!t.discarded) reply.body = std::move(t.body);
    lastTls_ = t.tls;
    return reply;
  }
  // No status, or the exchange broke off before the whole reply arrived: no partial reply is
  // handed on as if it were complete.
  const Ending ending = EndingOf(t, rc, stored);
  lastError_ = ending.code;
  lastErrorText_ = curl_easy_strerror(ending.code);
  lastFailure_.kind = ending.kind;
  lastFailure_.limitTime = t.trippedTime;
  lastFailure_.limitBytes = t.replyLimit;
  lastFailure_.detail =
      LimitDetail(t).value_or(t.errorBuffer[0] != '\0' ? std::string(t.errorBuffer.data()) : lastErrorText_);
  if (lastFailure_.kind == FailureKind::kTls || rc == CURLE_PEER_FAILED_VERIFICATION) DescribeTls(t, rc);
  return reply;
}

// Why the handshake was refused. libcurl reports a certificate's verification result only for
// a failed verification (before that it holds a placeholder); the other refusals are told by
// the alerts: "protocol version" either way, or the server's "handshake failure" (or
// "insufficient security") before it agreed on a suite.
void HttpClient::DescribeTls(const Transfer& t, int rcValue) {
  TransportFailure& f = lastFailure_;
  f.kind = FailureKind::kTls;
  f.gostMissing = crypto::GostEngine() == nullptr;
  long verify = 0;
  if (static_cast<CURLcode>(rcValue) == CURLE_PEER_FAILED_VERIFICATION &&
      curl_easy_getinfo(t.curl.get(), CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != X509_V_OK) {
    f.tls = TlsRefusal::kCertificate;
    f.verifyResult = verify;
  } else if (t.alertSent == SSL_AD_PROTOCOL_VERSION || t.alertReceived == SSL_AD_PROTOCOL_VERSION) {
    f.tls = TlsRefusal::kProtocolVersion;
  } else if (t.tls.cipher.empty() &&
             (t.alertReceived == SSL_AD_HANDSHAKE_FAILURE || t.alertReceived == SSL_AD_INSUFFICIENT_SECURITY)) {
    f.tls = TlsRefusal::kNoCommonCipher;
  }
  // What the handshake came to, for support.
  for (const auto& [alert, words] :
       {std::pair{t.alertSent, kDetailAlertSent}, std::pair{t.alertReceived, kDetailAlertReceived}}) {
    if (alert >= 0) {
      f.detail += std::string("; ") + kDetailTlsAlert + words + ": " + SSL_alert_desc_string_long(alert);
    }
  }
  if (!t.tls.cipher.empty()) f.detail += std::string("; ") + kDetailTlsAgreed + t.tls.version + ", " + t.tls.cipher;
}

}  // namespace orvane::net
