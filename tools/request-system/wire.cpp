/*
 * Helpers for the request system's wire formats and private state files. Element builds compact
 * XML from escaped text, and ShapeElements then rewrites such a document: optional upper-case
 * names, an "rs:" prefix declared on the root, and two-space indentation. Private files and
 * folders are opened with owner-only permissions, and every write goes through WriteAll. The hex,
 * random-identifier and certificate helpers wrap OpenSSL and the text library.
 */
#include "wire.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "text/text.h"

namespace orvane::refsys {
namespace {

// Only the four characters below are replaced, and a single quote passes through, so the result is
// meant for element text rather than single-quoted attributes.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// One tag as ShapeElements writes it: the name in capitals, with the prefix, the root
// declaring it.
std::string ShapedTag(std::string name, bool end, bool root, bool namespaces, bool upper) {
  if (upper) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string out = end ? "</" : "<";
  if (namespaces) out += "rs:";
  out += name;
  if (namespaces && root) out += " xmlns:rs=\"urn:orvane:request-system\"";
  return out + ">";
}

}  // namespace

// Accepts only unreserved characters, '=' and '&', and a '%' that is followed by two hex digits.
// '+', spaces and a truncated escape all reject: "a=%2F" passes, "a=%2" fails. An empty body
// passes.
bool StrictlyEncoded(const std::string& body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '=' || c == '&') continue;
    if (c == '%' && i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(body[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The predicate lets through only ASCII letters, digits, '-' and '_', so '/' and '.' are never
// kept as they are.
std::string FileName(const std::string& requestId) {
  return text::PercentEncode(requestId, [](unsigned char c, std::size_t) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
}

// open applies the mode only when it creates the file, so fchmod also narrows an existing file. If
// that fails, the descriptor is dropped and the caller gets an invalid one rather than a readable
// file.
tools::UniqueFd OpenPrivateFile(const std::string& path, bool append) {
  tools::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), S_IRUSR | S_IWUSR));
  if (fd.Valid() && ::fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0) fd.Reset();
  return fd;
}

// write may accept only part of the data, so this loops on the rest. A zero or failed write
// returns false.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LogLine(std::string_view line) {
  std::string out = "[request-system] ";
  out.append(line);
  out += '\n';
  WriteAll(STDERR_FILENO, out);
}

bool WritePrivateFile(const std::string& path, std::string_view data) {
  const tools::UniqueFd fd = OpenPrivateFile(path, false);
  return fd.Valid() && WriteAll(fd.Get(), data);
}

// Parents get the default mode, and only the last component is made owner-only. An existing folder
// keeps its mode, and success means the path is a directory afterwards.
bool MakePrivateFolder(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path folder(path);
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(path.c_str(), S_IRWXU);
  return std::filesystem::is_directory(folder, ec);
}

std::string Element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + XmlEscape(value) + "</" + name + ">";
}

// Trace of "<a><b>x</b></a>" indented: "<a>", then "\n  <b>x</b>" with the end tag kept after its
// text, then "\n</a>\n".
std::string ShapeElements(const std::string& doc, bool namespaces, bool upper, bool indented) {
  std::string out;
  int depth = 0;
  bool lineOpen = false;  // text or a start tag was written last: its end tag stays on its line
  bool root = true;
  for (std::size_t i = 0; i < doc.size();) {
    if (doc[i] != '<') {
      const auto next = doc.find('<', i);
      out.append(doc, i, next - i);
      i = next;
      lineOpen = true;
      continue;
    }
    const auto close = doc.find('>', i);
    const bool end = doc[i + 1] == '/';
    if (end) --depth;
    if (indented && !(end && lineOpen)) {
      if (!out.empty()) out += "\n";
      out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    const std::size_t nameAt = i + (end ? 2 : 1);
    out += ShapedTag(doc.substr(nameAt, close - nameAt), end, root, namespaces, upper);
    // Only the first tag carries the namespace declaration.
    root = false;
    if (!end) ++depth;
    lineOpen = !end;
    i = close + 1;
  }
  if (indented) out += "\n";
  return out;
}

std::string Hex(const std::uint8_t* d, std::size_t n, bool upper) {
  return upper ? text::HexUpper(d, n) : text::HexLower(d, n);
}

// An IPv6 literal contains ':' and must be bracketed in a URL: "::1" becomes "[::1]".
std::string UrlHost(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::string RandomHex(std::size_t bytes) {
  Bytes b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return Hex(b.data(), b.size(), false);
}

// Sixteen random bytes give 32 hex digits, grouped 8-4-4-4-12.
std::string RandomUuid() {
  const std::string h = RandomHex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// SHA-1 over the certificate's encoding, as 40 upper-case hex digits.
std::string Thumbprint(X509* cert) {
  unsigned char md[20];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha1(), md, &len);
  return Hex(md, len, true);
}

ossl::X509Ptr ParseCert(const Bytes& der) {
  const unsigned char* p = der.data();
  return ossl::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Reads the first common-name entry only and converts it to UTF-8. The result is empty when there
// is none or the conversion fails.
std::string CommonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return {};
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace orvane::refsys
