/*
 * A GOST test CA kept in a folder. Open loads each generation's root (2001, 2012-256, 2012-512) or
 * makes it anew when it is missing or outdated, and seeds one serial counter at random. Issue
 * parses and self-verifies a PKCS#10 request, takes the root of the request key's generation, sets
 * the validity from the request's enrollment name-value pairs, copies the request's extensions,
 * and adds the CA's own. IssueLoopbackServer makes a GOST TLS server certificate for the loopback
 * addresses. Every certificate is signed through SignCertificate, which strips the signature
 * algorithm parameters. GostDigest and VerifyReversedHashSignature check raw hash signatures made
 * with a key's generation.
 */
#include "test_ca.h"

#include <openssl/asn1t.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "crypto/der.h"
#include "loopback_tls.h"
#include "refsys_messages.h"
#include "text/text.h"

namespace orvane::refsys {
namespace {

using csp::gost::Algorithm;

struct FileDel {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct ReqDel {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
struct ExtStackDel {
  void operator()(STACK_OF(X509_EXTENSION) * s) const { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }
};
struct AnyStackDel {
  void operator()(STACK_OF(ASN1_TYPE) * s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};

// File name stems of each generation's root files; "ca" only for a value outside the enumeration.
const char* FileStem(Algorithm a) {
  switch (a) {
    case Algorithm::Gost2001:
      return "ca-2001";
    case Algorithm::Gost2012_256:
      return "ca-2012-256";
    case Algorithm::Gost2012_512:
      return "ca-2012-512";
  }
  return "ca";
}

// The root's common name. LoadRoot compares the stored root's CN with it to decide whether that
// root is current.
const char* RootName(Algorithm a) {
  switch (a) {
    case Algorithm::Gost2001:
      return "Тестовый УЦ Орвейн ГОСТ 2001";
    case Algorithm::Gost2012_256:
      return "Тестовый УЦ Орвейн ГОСТ 2012-256";
    case Algorithm::Gost2012_512:
      return "Тестовый УЦ Орвейн ГОСТ 2012-512";
  }
  return "";
}

void AddName(X509_NAME* name, const char* field, const char* value) {
  // Length -1 means the value is measured up to its terminator, and location -1 appends the entry
  // at the end of the name.
  X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
}

// Signs the certificate with the GOST signature AlgorithmIdentifiers without parameters, as
// RFC 4491 and RFC 9215 give them: X509_sign writes them with NULL parameters (the gost engine
// asks for those), so they are set again without and the re-encoded to-be-signed part is
// signed anew.
bool SignCertificate(X509* cert, EVP_PKEY* key, const EVP_MD* md) {
  // The first signing fills in the algorithm structures and the signature string that are
  // rewritten below.
  if (X509_sign(cert, key, md) <= 0) return false;
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(&signature, &outer, cert);
  // OpenSSL offers no setter for a certificate's algorithms: they are its own members.
  for (const X509_ALGOR* a : {X509_get0_tbs_sigalg(cert), outer}) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, a);
    X509_ALGOR_set0(const_cast<X509_ALGOR*>(a), OBJ_dup(oid), V_ASN1_UNDEF, nullptr);
  }
  unsigned char* tbs = nullptr;
  // The to-be-signed part is encoded anew, so the signature covers the parameterless algorithms
  // rather than a cached encoding.
  const int tbsLength = i2d_re_X509_tbs(cert, &tbs);
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> tbsOwner(tbs,
                                                                          [](unsigned char* p) { OPENSSL_free(p); });
  ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  // The first EVP_DigestSign call only reports the signature's length; the second one writes it.
  if (tbsLength <= 0 || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, tbs, static_cast<std::size_t>(tbsLength)) != 1) {
    return false;
  }
  Bytes value(length);
  if (EVP_DigestSign(ctx.get(), value.data(), &length, tbs, static_cast<std::size_t>(tbsLength)) != 1) return false;
  auto* bits = const_cast<ASN1_BIT_STRING*>(signature);
  if (ASN1_BIT_STRING_set(bits, value.data(), static_cast<int>(length)) != 1) return false;
  // The low three bits (the unused-bit count) are cleared and BITS_LEFT is set. The string is then
  // encoded with zero unused bits as it stands, instead of OpenSSL trimming trailing zero bits
  // from the signature.
  bits->flags = (bits->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
  return true;
}

// True when a certificate's signature AlgorithmIdentifier carries parameters.
bool SignatureHasParameters(X509* cert) {
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  int type = V_ASN1_UNDEF;
  X509_ALGOR_get0(nullptr, &type, nullptr, alg);
  return type != V_ASN1_UNDEF;
}

// An extension whose value is the given DER.
bool AddRawExt(X509* cert, const char* oid, const Bytes& der, bool critical) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, der.data(), static_cast<int>(der.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical ? 1 : 0, os);
  // X509_add_ext stores its own copy, so the function's temporaries are freed whether or not
  // adding succeeded.
  const bool ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(os);
  ASN1_OBJECT_free(obj);
  return ok;
}

// "w" replaces an existing file. With a key, the file is set to mode 0600 before the unencrypted
// private key is written; otherwise the certificate is written.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, FileDel> f(std::fopen(path.c_str(), "w"));
  if (!f) return false;
  if (key != nullptr) {
    fchmod(fileno(f.get()), 0600);
    return PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
  return PEM_write_X509(f.get(), cert) == 1;
}

std::optional<Algorithm> AlgorithmOfKey(EVP_PKEY* key) {
  Algorithm a;
  if (!csp::gost::AlgorithmOf(key, a)) return std::nullopt;
  return a;
}

// "YYYYMMDDhhmmss+hh:mm" to a time_t (UTC).
std::optional<std::time_t> ParsePairDate(const std::string& s) {
  int y, mo, d, h, mi, se, zh = 0, zm = 0;
  char sign = '+';
  // At least the six date and time fields are required; the zone is optional. With "+03:00", 10800
  // seconds are subtracted to reach UTC; "-05:30" adds 19800. Without a zone, the time is taken as
  // UTC.
  if (std::sscanf(s.c_str(), "%4d%2d%2d%2d%2d%2d%c%2d:%2d", &y, &mo, &d, &h, &mi, &se, &sign, &zh, &zm) < 6) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  std::time_t t = timegm(&tm);
  const int offset = (zh * 3600 + zm * 60) * (sign == '-' ? -1 : 1);
  return t - offset;
}

std::string BmpToUtf8(const ASN1_STRING* s) {
  const auto* p = ASN1_STRING_get0_data(s);
  // The string is read as big-endian UTF-16 units; an odd trailing byte is dropped.
  const int n = ASN1_STRING_length(s) / 2;
  std::u16string w;
  for (int i = 0; i < n; ++i) w.push_back(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]));
  return text::ToUtf8(w);
}

// The enrollment name-value pairs of a request (attribute 1.3.6.1.4.1.311.13.2.1).
std::map<std::string, std::string> NameValuePairs(X509_REQ* req) {
  std::map<std::string, std::string> out;
  // Only the first such attribute is read. Values that are not a SEQUENCE of exactly two
  // BMPStrings are skipped, and a repeated name keeps its last value.
  ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.4.1.311.13.2.1", 1);
  const int idx = X509_REQ_get_attr_by_OBJ(req, obj, -1);
  ASN1_OBJECT_free(obj);
  if (idx < 0) return out;
  X509_ATTRIBUTE* attr = X509_REQ_get_attr(req, idx);
  for (int i = 0; i < X509_ATTRIBUTE_count(attr); ++i) {
    ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(attr, i);
    if (t == nullptr || t->type != V_ASN1_SEQUENCE) continue;
    const unsigned char* p = t->value.sequence->data;
    std::unique_ptr<STACK_OF(ASN1_TYPE), AnyStackDel> seq(
        d2i_ASN1_SEQUENCE_ANY(nullptr, &p, t->value.sequence->length));
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != 2) continue;
    ASN1_TYPE* name = sk_ASN1_TYPE_value(seq.get(), 0);
    ASN1_TYPE* value = sk_ASN1_TYPE_value(seq.get(), 1);
    if (name->type != V_ASN1_BMPSTRING || value->type != V_ASN1_BMPSTRING) continue;
    out[BmpToUtf8(name->value.bmpstring)] = BmpToUtf8(value->value.bmpstring);
  }
  return out;
}

}  // namespace

namespace {

// The root kept in the folder, when it is there and of this version: Cyrillic names and
// signature algorithms without parameters (a root from an earlier one is made anew).
std::optional<TestCa::RootKey> LoadRoot(const std::string& keyPath, const std::string& certPath, Algorithm a) {
  std::unique_ptr<FILE, FileDel> kf(std::fopen(keyPath.c_str(), "r"));
  std::unique_ptr<FILE, FileDel> cf(std::fopen(certPath.c_str(), "r"));
  // A missing or unreadable file, a signature algorithm with parameters, or a CN that differs from
  // RootName makes the caller create a new root over the old files.
  if (!kf || !cf) return std::nullopt;
  TestCa::RootKey root{ossl::PkeyPtr(PEM_read_PrivateKey(kf.get(), nullptr, nullptr, nullptr)),
                       ossl::X509Ptr(PEM_read_X509(cf.get(), nullptr, nullptr, nullptr))};
  if (!root.key || !root.cert || SignatureHasParameters(root.cert.get())) return std::nullopt;
  X509_NAME* name = X509_get_subject_name(root.cert.get());
  const int cn = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  const ASN1_STRING* value = cn >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, cn)) : nullptr;
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 returns a negative length on failure, which counts as not current.
  const int n = value != nullptr ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
  const bool current = n >= 0 && std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n)) == RootName(a);
  OPENSSL_free(utf8);
  if (!current) return std::nullopt;
  return root;
}

// A new self-signed root of the generation, written to the folder.
std::optional<TestCa::RootKey> MakeRoot(const std::string& keyPath, const std::string& certPath, Algorithm a) {
  TestCa::RootKey root{csp::gost::GenerateKey(a), ossl::X509Ptr(X509_new())};
  if (!root.key || !root.cert) return std::nullopt;
  X509* c = root.cert.get();
  // Version value 2 means an X.509 v3 certificate. The root is valid from one day before now until
  // 3650 days after. It is self-issued, with the issuer equal to the subject.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), -86400);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400L * 365 * 10);
  X509_set_pubkey(c, root.key.get());
  X509_NAME* name = X509_get_subject_name(c);
  AddName(name, "C", "RU");
  AddName(name, "ST", "77 г. Москва");
  AddName(name, "L", "Москва");
  AddName(name, "O", "ООО \"Тестовый УЦ Орвейн\"");
  AddName(name, "CN", RootName(a));
  X509_set_issuer_name(c, name);
  const bool ok = tools::AddX509Extension(c, c, NID_basic_constraints, "critical,CA:TRUE") &&
                  tools::AddX509Extension(c, c, NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign") &&
                  tools::AddX509Extension(c, c, NID_subject_key_identifier, "hash");
  if (!ok || !SignCertificate(c, root.key.get(), csp::gost::DigestFor(a)) ||
      !WritePem(keyPath, nullptr, root.key.get()) || !WritePem(certPath, c, nullptr)) {
    return std::nullopt;
  }
  return root;
}

}  // namespace

std::optional<TestCa> TestCa::Open(const std::string& dir, std::string& error) {
  // Every root and request key here is a GOST key, so without the engine nothing can be made.
  if (!csp::gost::EnsureEngine()) {
    error = "модуль ГОСТ для OpenSSL (gost engine) не установлен";
    return std::nullopt;
  }
  std::error_code ec;
  // A failure to create the folder is not reported here; it shows up as a root that can neither be
  // loaded nor written.
  std::filesystem::create_directories(dir, ec);
  TestCa ca;
  for (Algorithm a : {Algorithm::Gost2001, Algorithm::Gost2012_256, Algorithm::Gost2012_512}) {
    const std::string keyPath = dir + "/" + FileStem(a) + ".key";
    const std::string certPath = dir + "/" + FileStem(a) + ".pem";
    auto root = LoadRoot(keyPath, certPath, a);
    if (!root) root = MakeRoot(keyPath, certPath, a);
    if (!root) {
      error = "не удалось создать корневой сертификат тестового УЦ в " + dir;
      return std::nullopt;
    }
    ca.roots_[a] = std::move(*root);
  }
  RAND_bytes(reinterpret_cast<unsigned char*>(&ca.nextSerial_), sizeof ca.nextSerial_);
  // The seed is masked to 56 bits: the top byte is cleared, so serials stay positive and fit eight
  // bytes for far more increments than any run makes. Each certificate takes the counter after
  // incrementing it, so the first serial is seed + 1.
  ca.nextSerial_ &= 0x00FFFFFFFFFFFFFFull;
  return ca;
}

// A borrowed pointer that stays valid while the CA lives; null for a generation without a root,
// although Open fills all three.
X509* TestCa::Root(Algorithm algorithm) const {
  const auto it = roots_.find(algorithm);
  return it == roots_.end() ? nullptr : it->second.cert.get();
}

// The issuer name must equal a root's subject and the signature must verify with that root's key.
// Either condition alone is not enough.
bool TestCa::IssuedByUs(X509* cert) const {
  if (cert == nullptr) return false;
  for (const auto& [a, root] : roots_) {
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(root.cert.get())) == 0 &&
        X509_verify(cert, root.key.get()) == 1) {
      return true;
    }
  }
  return false;
}

// The roots' PEM blocks concatenated in the map's key order.
std::string TestCa::RootsPem() const {
  std::string out;
  for (const auto& [a, root] : roots_) {
    ossl::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), root.cert.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    out.append(data, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// pub is borrowed from req and is valid only while req is alive.
struct ParsedRequest {
  std::unique_ptr<X509_REQ, ReqDel> req;
  EVP_PKEY* pub = nullptr;
  Algorithm algorithm{};
};

std::optional<ParsedRequest> ParseRequest(const Bytes& requestDer, std::string& error) {
  ParsedRequest r;
  const unsigned char* p = requestDer.data();
  r.req.reset(d2i_X509_REQ(nullptr, &p, static_cast<long>(requestDer.size())));
  // Bytes left over after the DER structure make the request invalid too.
  if (!r.req || p != requestDer.data() + requestDer.size()) {
    error = "запрос на сертификат не является корректной структурой PKCS#10";
    return std::nullopt;
  }
  r.pub = X509_REQ_get0_pubkey(r.req.get());
  const auto algorithm = r.pub != nullptr ? AlgorithmOfKey(r.pub) : std::nullopt;
  if (!algorithm) {
    error = "ключ запроса не является ключом ГОСТ Р 34.10";
    return std::nullopt;
  }
  r.algorithm = *algorithm;
  // The request's self-signature is checked only after its key is known to be a GOST key.
  if (X509_REQ_verify(r.req.get(), r.pub) != 1) {
    error = kRequestSignatureWrong;
    return std::nullopt;
  }
  return r;
}

// A certificate with the request's subject and key, the root's name as issuer and the
// serial number given; no validity or extensions yet.
ossl::X509Ptr NewCertificate(const ParsedRequest& request, X509* root, std::uint64_t serialNumber) {
  ossl::X509Ptr cert(X509_new());
  X509* c = cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set_uint64(serial, serialNumber);
  X509_set_serialNumber(c, serial);
  ASN1_INTEGER_free(serial);
  X509_set_subject_name(c, X509_REQ_get_subject_name(request.req.get()));
  X509_set_issuer_name(c, X509_get_subject_name(root));
  X509_set_pubkey(c, request.pub);
  return cert;
}

// The end of a validity period of `count` units from `start`: months by the calendar, the
// other units as a fixed number of days.
std::time_t PeriodEnd(std::time_t start, long count, const std::string& unit) {
  // Months are added on the calendar and timegm normalises the overflow, so one month from the
  // 31st of a month followed by a 30-day month lands on the first of the month after. Years are
  // counted as 365 days and weeks as 7 days. Any unit other than "Months", "Years", "Weeks" or
  // "Days" counts 30 days per unit: 2 "Years" give 730 days, 2 "Quarters" give 60.
  if (unit == "Months") {
    std::tm tm{};
    gmtime_r(&start, &tm);
    tm.tm_mon += static_cast<int>(count);
    return timegm(&tm);
  }
  long days = count * 30;
  if (unit == "Years") days = count * 365;
  if (unit == "Weeks") days = count * 7;
  if (unit == "Days") days = count;
  return start + days * 86400;
}

struct Validity {
  std::time_t start = 0;
  std::time_t end = 0;
};

// Validity from the name-value pairs: start date (else now), then an expiration date or a
// period (else a year).
Validity ValidityOf(const std::map<std::string, std::string>& pairs) {
  Validity v;
  v.start = std::time(nullptr);
  // An unparseable start date leaves the current time.
  if (const auto it = pairs.find("CpRaStartDate"); it != pairs.end()) {
    if (const auto t = ParsePairDate(it->second)) v.start = *t;
  }
  v.end = v.start + 365L * 86400;
  // An expiration pair, even an unparseable one, keeps the period from being used: the end then
  // stays at a year from the start. A non-numeric period gives atol 0, so end equals start and
  // Issue refuses it.
  if (const auto it = pairs.find("CpRaExpirationDate"); it != pairs.end()) {
    if (const auto t = ParsePairDate(it->second)) v.end = *t;
  } else if (const auto per = pairs.find("CpRaCertPeriod"); per != pairs.end()) {
    const auto unitIt = pairs.find("CpRaCertPeriodUnits");
    const std::string unit = unitIt != pairs.end() ? unitIt->second : "Months";
    v.end = PeriodEnd(v.start, std::atol(per->second.c_str()), unit);
  }
  return v;
}

// The request's extensions, except an authority key identifier or basic constraints of its own.
void CopyRequestExtensions(X509* cert, X509_REQ* req) {
  std::unique_ptr<STACK_OF(X509_EXTENSION), ExtStackDel> exts(X509_REQ_get_extensions(req));
  for (int i = 0; exts && i < sk_X509_EXTENSION_num(exts.get()); ++i) {
    X509_EXTENSION* e = sk_X509_EXTENSION_value(exts.get(), i);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(e));
    // The request cannot make itself a CA or name an authority key. The CA writes its own
    // authority key identifier afterwards.
    if (nid == NID_authority_key_identifier || nid == NID_basic_constraints) continue;
    X509_add_ext(cert, e, -1);
  }
}

// The CA's own extensions: authority key identifier, CRL distribution point and root
// address when configured, and the issuer's signature tools (provider, CA tool and their
// certificates of conformity).
bool AddIssuerExtensions(X509* cert, X509* root, const IssueOptions& options) {
  // The key identifier is taken from the root. The CRL and caIssuers addresses are added only when
  // they are given.
  bool ok = tools::AddX509Extension(cert, root, NID_authority_key_identifier, "keyid:always");
  if (!options.crlUrl.empty()) {
    ok = ok && tools::AddX509Extension(cert, root, NID_crl_distribution_points, ("URI:" + options.crlUrl).c_str());
  }
  if (!options.caIssuers.empty()) {
    ok = ok && tools::AddX509Extension(cert, root, NID_info_access, ("caIssuers;URI:" + options.caIssuers).c_str());
  }
  const Bytes signatureTools =
      crypto::der::Sequence({crypto::der::Utf8String("Программный криптопровайдер Orvane для тестов"),
                             crypto::der::Utf8String("Эталонная система заявок Orvane"),
                             crypto::der::Utf8String("Сертификат соответствия: не требуется (тестовый УЦ)"),
                             crypto::der::Utf8String("Сертификат соответствия: не требуется (тестовый УЦ)")});
  // The signature tools extension is a SEQUENCE of four UTF8Strings and is non-critical.
  return ok && AddRawExt(cert, "1.2.643.100.112", signatureTools, false);
}

Bytes CertificateDer(X509* cert) {
  // The first i2d call gives the length. The second call advances out, so a copy of the buffer
  // pointer is passed.
  const int n = i2d_X509(cert, nullptr);
  Bytes der(static_cast<std::size_t>(n));
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  return der;
}

}  // namespace

// The same parsing, key and self-signature checks as Issue, without issuing; error is set on
// refusal.
bool TestCa::VerifyRequest(const Bytes& requestDer, std::string& error) const {
  return ParseRequest(requestDer, error).has_value();
}

std::optional<Bytes> TestCa::Issue(const Bytes& requestDer, const IssueOptions& options, std::string& error) {
  const auto parsed = ParseRequest(requestDer, error);
  if (!parsed) return std::nullopt;
  // The root is chosen by the request key's generation. Open puts every generation into roots_, so
  // at() finds it.
  RootKey& root = roots_.at(parsed->algorithm);
  // The serial is consumed before the validity check, so a refused request still advances the
  // counter.
  const ossl::X509Ptr cert = NewCertificate(*parsed, root.cert.get(), ++nextSerial_);
  X509* c = cert.get();
  const Validity validity = ValidityOf(NameValuePairs(parsed->req.get()));
  // A period that ends at or before its start is refused, for example when the end date comes
  // before the start date or the period is 0.
  if (validity.end <= validity.start) {
    error = "неверно указан период действия сертификата";
    return std::nullopt;
  }
  ASN1_TIME_set(X509_getm_notBefore(c), validity.start);
  ASN1_TIME_set(X509_getm_notAfter(c), validity.end);
  CopyRequestExtensions(c, parsed->req.get());
  // The digest of the request key's generation is used, so the signature matches the root chosen
  // above.
  if (!AddIssuerExtensions(c, root.cert.get(), options) ||
      !SignCertificate(c, root.key.get(), csp::gost::DigestFor(parsed->algorithm))) {
    error = "не удалось подписать сертификат";
    return std::nullopt;
  }
  return CertificateDer(c);
}

tools::LoopbackTlsFiles TestCa::IssueLoopbackServer(Algorithm algorithm, const std::string& dir,
                                                    const std::string& prefix) {
  RootKey& root = roots_.at(algorithm);
  const ossl::PkeyPtr key = csp::gost::GenerateKey(algorithm);
  ossl::X509Ptr cert(X509_new());
  if (!key || !cert) return {};
  X509* c = cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), ++nextSerial_);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400L * 365);
  X509_set_pubkey(c, key.get());
  X509_NAME* name = X509_get_subject_name(c);
  AddName(name, "O", "ООО \"Тестовый УЦ Орвейн\"");
  AddName(name, "CN", "127.0.0.1");
  X509_set_issuer_name(c, X509_get_subject_name(root.cert.get()));
  // The key signs the handshake and agrees the session key with the client's (VKO).
  X509* r = root.cert.get();
  const bool ok =
      tools::AddX509Extension(c, r, NID_basic_constraints, "critical,CA:FALSE") &&
      tools::AddX509Extension(c, r, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement") &&
      tools::AddX509Extension(c, r, NID_ext_key_usage, "serverAuth") &&
      tools::AddX509Extension(c, r, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") &&
      tools::AddX509Extension(c, r, NID_authority_key_identifier, "keyid:always");
  tools::LoopbackTlsFiles out{dir + "/" + prefix + "-ca.pem", dir + "/" + prefix + "-cert.pem",
                              dir + "/" + prefix + "-key.pem"};
  // The root goes into the CA file for clients to trust, and the key file is written with mode
  // 0600. On any failure an empty set of paths is returned.
  if (!ok || !SignCertificate(c, root.key.get(), csp::gost::DigestFor(algorithm)) ||
      !WritePem(out.caFile, r, nullptr) || !WritePem(out.certFile, c, nullptr) ||
      !WritePem(out.keyFile, nullptr, key.get())) {
    return {};
  }
  return out;
}

// The data is hashed with the digest of the key's generation; a key that is not a GOST key gives
// none. The buffer is sized for the largest digest and then trimmed to the length actually
// written.
std::optional<Bytes> GostDigest(EVP_PKEY* key, const Bytes& data) {
  const auto a = AlgorithmOfKey(key);
  if (!a) return std::nullopt;
  Bytes md(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, csp::gost::DigestFor(*a), nullptr) != 1) {
    return std::nullopt;
  }
  md.resize(len);
  return md;
}

bool VerifyReversedHashSignature(EVP_PKEY* key, const Bytes& hash, const Bytes& reversedSignature) {
  // The signature's bytes are reversed before verifying (01 02 03 becomes 03 02 01). The hash is
  // passed as it is, without a digest step, so it must already be the digest of the signed data,
  // for example from GostDigest.
  Bytes sig(reversedSignature.rbegin(), reversedSignature.rend());
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), hash.data(), hash.size()) == 1;
}

}  // namespace orvane::refsys
