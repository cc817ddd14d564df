/*
 * Helpers that the route handlers share. They build the reply and its log line, pick and apply
 * configured faults, and find the application, operator token and login that a request names. They
 * also build the get_subject document with its SHA-1 digest, issue certificates through the test
 * CA, check operators' CMS signatures, and make and send SMS codes. Most helpers write a refusal
 * into the Response and return null or false, so the handler can simply return. SendSmsCode must
 * be entered with the state's lock held, and it lets go of that lock itself.
 */
#include <sys/random.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "refsys_messages.h"
#include "server_impl.h"
#include "text/text.h"
#include "wire.h"

namespace orvane::refsys {
namespace {

struct CmsDel {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreDel {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
// sk_X509_free frees only the stack, not its certificates. Stacks of borrowed certificates (the
// known certificate, CMS_get0_signers' result) can therefore be wrapped without freeing what they
// point to.
struct StackDel {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

}  // namespace

// A space comes before the note only when there is a note. For example "GET /a/get_version ->
// 200", or "... -> 403 " followed by the note.
void Server::Impl::Log(const Request& req, Response& res, const std::string& note) {
  res.logLine = req.method + " " + req.path + " -> " + std::to_string(res.status) + (note.empty() ? "" : " ") + note;
}

void Server::Impl::Reply(Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.body = body;
  res.contentType = type;
}

void Server::Impl::Xml(Response& res, const std::string& inner, const std::vector<std::string>& shape) {
  auto has = [&](const char* s) { return std::find(shape.begin(), shape.end(), s) != shape.end(); };
  std::string doc =
      ShapeElements("<response>" + inner + "</response>", has("namespaces"), has("upper-case"), has("indented"));
  std::string type = "text/xml; charset=utf-8";
  std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // If the text cannot be converted to windows-1251, the reply stays UTF-8 with the UTF-8
  // declaration and content type.
  if (has("windows-1251")) {
    auto cp = text::WideToCp1251(text::FromUtf8(doc));
    if (cp) {
      doc = std::move(*cp);
      declaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
      type = "text/xml; charset=windows-1251";
    }
  }
  Reply(res, 200, declaration + doc, type.c_str());
}

// An application's own fault for the operation takes precedence over the admin's. With a null app,
// only the admin's faults are consulted.
const Fault* Server::Impl::FaultFor(const AppState* app, const std::string& op) {
  if (app != nullptr) {
    const auto it = app->app.faults.find(op);
    if (it != app->app.faults.end()) return &it->second;
  }
  const auto it = adminFaults.find(op);
  return it == adminFaults.end() ? nullptr : &it->second;
}

bool Server::Impl::ApplyStatusFault(const Fault* f, Response& res) {
  if (f == nullptr) return false;
  if (f->mode == "malformed") {
    Reply(res, 200, "<?xml version=\"1.0\"?><response><request_id>1</request", "text/xml");
    return true;
  }
  if (f->mode == "nobody403") {  // a refusal without a word of explanation
    Reply(res, 403, "");
    return true;
  }
  if (f->mode == "drop") {  // the connection breaks off in the middle of the reply
    res.status = 200;
    res.contentType = "text/xml";
    res.breakOff = true;
    return true;
  }
  // A numeric mode is read by atoi from its leading digits. "503" gives status 503 with the
  // fault's body, or the built-in text when that body is empty. "503-empty" gives 503 with an
  // empty body, since it is longer than six characters and ends with "-empty". Modes that yield no
  // status of 100 or above (such as "digest" or "nooid") return false, which leaves them to the
  // caller.
  const bool empty = f->mode.size() > 6 && f->mode.ends_with("-empty");
  const int status = std::atoi(f->mode.c_str());
  if (status < 100) return false;
  Reply(res, status, empty ? std::string() : (f->body.empty() ? "Ошибка, заданная для проверки" : f->body));
  return true;
}

AppState* Server::Impl::FindApp(const std::string& token) {
  const auto it = apps.find(token);
  return it == apps.end() ? nullptr : &it->second;
}

// An unknown token and a killed one are refused with different messages.
AppState* Server::Impl::RequireApp(const Request& req, Response& res) {
  AppState* a = FindApp(req.Param("marker"));
  if (a == nullptr || a->killed) {
    Reply(res, 403, a == nullptr ? kTokenNotFound : kTokenUsed);
    return nullptr;
  }
  return a;
}

bool Server::Impl::CheckOperator(const Request& req, Response& res, const char* tokenField) {
  // Without a "hash" field there is nothing to check and the request passes. With one, the token
  // in tokenField must map to exactly that thumbprint.
  if (!req.HasParam("hash")) return true;
  const auto it = authTokens.find(req.Param(tokenField));
  if (it == authTokens.end() || it->second != req.Param("hash")) {
    Reply(res, 403, kOperatorTokenInvalid);
    return false;
  }
  return true;
}

std::string Server::Impl::SubjectDocument(const Application& a, const Fault* fault) {
  // The digest covers only the subject, each EKU OID in order and the export flag. For subject
  // "CN=X", one EKU "1.3.6.1.5.5.7.3.2" and exportable, SHA-1 runs over "CN=X1.3.6.1.5.5.7.3.21".
  // The "nooid" fault drops the OIDs from both the document and the digest. The "digest" fault
  // changes only the digest input, so the hash no longer matches the fields sent.
  std::string digestInput = a.subject;
  std::string eku;
  if (fault == nullptr || fault->mode != "nooid") {
    for (const auto& o : a.eku) {
      eku += Element("oid", o);
      digestInput += o;
    }
  }
  const std::string exp = a.exportable ? "1" : "0";
  digestInput += exp;
  if (fault != nullptr && fault->mode == "digest") digestInput += "tampered";
  unsigned char md[20];
  SHA1(reinterpret_cast<const unsigned char*>(digestInput.data()), digestInput.size(), md);
  std::string doc = Element("request_id", a.requestId) + Element("template", a.templateName) +
                    Element("subject_quoted", a.subject) + "<eku>" + eku + "</eku>" + Element("export", exp) +
                    Element("license", "0") + Element("egais", a.egais ? "1" : "0") +
                    Element("embedCPLicense", a.embedLicense ? "1" : "0") +
                    Element("nonqualified", a.nonqualified ? "1" : "0") + Element("cryptoStandart", a.generation) +
                    Element("cryptoProvider", a.provider) + Element("ord", a.ord);
  // Optional elements appear only when non-empty and are not covered by the digest.
  auto optional = [&](const char* name, const std::string& v) {
    if (!v.empty()) doc += Element(name, v);
  };
  optional("token_type", a.tokenType);
  optional("certStartDate", a.certStartDate);
  optional("certExpirationDate", a.certExpirationDate);
  optional("certPeriod", a.certPeriod);
  optional("policyLevel", a.policyLevel);
  optional("templateOid", a.templateOid);
  optional("identificationKind", a.identificationKind);
  optional("subjectAltName", a.subjectAltName);
  doc += Element("hash_quoted", Hex(md, 20, false));
  return doc;
}

IssueOptions Server::Impl::IssuerAddresses() const {
  const std::string base = "http://" + UrlHost(options.host) + ":" + std::to_string(port);
  return IssueOptions{base + "/crl/test-ca.crl", base + "/ca/test-ca.cer"};
}

bool Server::Impl::IssueFor(AppState& s, std::string& error) {
  // On failure the CA has set error and the application's state is left untouched.
  auto cert = ca->Issue(s.request, IssuerAddresses(), error);
  if (!cert) return false;
  s.certificate = *cert;
  WritePrivateFile(options.stateDir + "/issued/" + FileName(s.app.requestId) + ".cer",
                   std::string_view(reinterpret_cast<const char*>(cert->data()), cert->size()));
  return true;
}

bool Server::Impl::VerifySignedMessage(const std::string& b64, const Bytes& content, const std::string& thumbprint) {
  const auto der = text::Base64Decode(b64);
  if (!der) return false;
  const unsigned char* p = der->data();
  std::unique_ptr<CMS_ContentInfo, CmsDel> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der->size())));
  if (!cms) return false;
  std::unique_ptr<X509_STORE, StoreDel> store(X509_STORE_new());
  // Operator certificates carry client-authentication usage, not e-mail protection.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  // The store trusts all three roots, so the signer may belong to any GOST generation.
  for (auto a :
       {csp::gost::Algorithm::Gost2001, csp::gost::Algorithm::Gost2012_256, csp::gost::Algorithm::Gost2012_512}) {
    X509_STORE_add_cert(store.get(), ca->Root(a));
  }
  // The message carries no certificates: the signer is the operator known from its login.
  const auto known = knownCerts.find(thumbprint);
  if (known == knownCerts.end()) return false;
  // The operator's certificate is supplied as an extra signer certificate; the stack only borrows
  // it from knownCerts.
  std::unique_ptr<STACK_OF(X509), StackDel> certs(sk_X509_new_null());
  sk_X509_push(certs.get(), known->second.get());
  ossl::BioPtr out(BIO_new(BIO_s_mem()));
  // CMS_BINARY keeps the attached content byte-for-byte in out. The error queue is cleared so that
  // the failure does not remain on this thread.
  if (CMS_verify(cms.get(), certs.get(), store.get(), nullptr, out.get(), CMS_BINARY) != 1) {
    ERR_clear_error();
    return false;
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  // Besides the signature, the attached content must equal the expected content exactly.
  if (n != static_cast<long>(content.size()) || std::memcmp(data, content.data(), content.size()) != 0) return false;
  std::unique_ptr<STACK_OF(X509), StackDel> signers(CMS_get0_signers(cms.get()));
  // Exactly one signer is allowed, and it must be the certificate with the expected thumbprint.
  return signers && sk_X509_num(signers.get()) == 1 && Thumbprint(sk_X509_value(signers.get(), 0)) == thumbprint;
}

std::string Server::Impl::NewSmsCode() {
  char code[8];
  std::uint32_t r = 0;
  // The kernel's generator straight: OpenSSL's takes locks and costs several times as much
  // on every get_subject.
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
  // The value is reduced to 0..999999 and zero-padded to six digits: r = 42 gives "000042". The
  // buffer holds six digits and the terminator.
  std::snprintf(code, sizeof code, "%06u", r % 1000000u);
  return code;
}

std::string Server::Impl::SendSmsCode(AppState& a, const std::string& code, std::unique_lock<StateMutex>& state) {
  a.smsCode = code;
  const std::string& id = a.app.requestId;  // the seeded application: stays as it is
  // The sending lock is taken before the state lock is let go. A later code for the same
  // application therefore cannot write its line before this one.
  std::unique_lock sending(a.sending);
  state.unlock();
  WriteAll(outbox.Get(), id + " " + code + "\n");
  return "SMS for application " + id + ": " + code;
}

void Server::Impl::AddLogLine(Response& res, const std::string& line) {
  if (line.empty()) return;
  // Written with the exchange's own line in one write, after the lock is let go.
  res.logLine += (res.logLine.empty() ? "" : "\n[request-system] ") + line;
}

Login* Server::Impl::LoginOf(const Request& req, const char* idField) {
  const auto it = logins.find(req.Param(idField));
  if (it == logins.end()) return nullptr;
  // The Cookie header must equal exactly "CorrelationId=" plus this login's id. Any other header
  // value, including one carrying additional cookies, finds no login.
  if (req.Header("Cookie") != "CorrelationId=" + it->second.correlationId) return nullptr;
  return &it->second;
}

}  // namespace orvane::refsys
