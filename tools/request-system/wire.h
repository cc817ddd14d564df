// Small pieces of the reference system's exchanges: the strict form-encoding check, reply
// document elements and their shapes, random identifiers, certificate names and thumbprints,
// and the state files' names.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/ossl.h"
#include "types/types.h"
#include "unique_fd.h"

namespace orvane::refsys {

// A form body made of unreserved characters, "%XX" escapes, "=" and "&" only.
bool StrictlyEncoded(const std::string& body);

// A request number as a file name inside the state folder: nothing but letters, digits,
// "-" and "_" survive unescaped, so no number can climb out of the folder.
std::string FileName(const std::string& requestId);

// Opens a file for writing (emptied, or appended to) readable by its owner only: mode 0600,
// also when it was there before with a wider mode. Invalid when it cannot be opened.
tools::UniqueFd OpenPrivateFile(const std::string& path, bool append);
// Writes all of data; false when it cannot.
bool WriteAll(int fd, std::string_view data);
// "[request-system] <line>" on standard error in one write: lines of several threads do not
// mix, and no stream lock is taken.
void LogLine(std::string_view line);
// Writes data into a file as OpenPrivateFile opens it (emptied first).
bool WritePrivateFile(const std::string& path, std::string_view data);
// Creates a folder readable by its owner only (0700), and the folders above it as usual; one
// that is already there is left as it is. False when it is not there afterwards.
bool MakePrivateFolder(const std::string& path);

// "<name>value</name>" with the value's markup characters escaped.
std::string Element(const std::string& name, const std::string& value);

// Rewrites the element tags of a document without attributes: a namespace prefix on every
// name (declared on the root), names in capitals, and line breaks with indentation between
// elements (never inside a text).
std::string ShapeElements(const std::string& doc, bool namespaces, bool upper, bool indented);

std::string Hex(const std::uint8_t* d, std::size_t n, bool upper);

// A host as it stands in an address: IPv6 in brackets.
std::string UrlHost(const std::string& host);

// Lower-case hex of that many random bytes.
std::string RandomHex(std::size_t bytes);
// A random UUID in its usual text form.
std::string RandomUuid();

// Upper-case hex SHA-1 of the certificate.
std::string Thumbprint(X509* cert);
// The certificate of DER bytes; null when they are none.
ossl::X509Ptr ParseCert(const Bytes& der);
// The subject's common name (UTF-8); empty without one.
std::string CommonName(X509* cert);

}  // namespace orvane::refsys
