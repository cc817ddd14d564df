/*
 * Turns a PKCS#10 request or an X.509 certificate into the XML document the form stylesheets read,
 * with the bytes written directly in windows-1251. X509Request and X509Certificate keep a copy of
 * the DER, call csp::gost::EnsureEngine, and decode the bytes with OpenSSL, which must consume
 * every one. When that decode fails, the matching Build…Xml returns none. Each builder walks the
 * object through OpenSSL accessors for the version, names, key and extensions or attributes. It
 * then re-reads the signature from the kept DER with the project's own DER reader. All output goes
 * through XmlWriter, and labels come from the OID tables, falling back to the OID.
 */
#include "render/xml_documents.h"

#include <climits>
#include <cstdio>

#include "crypto/der.h"
#include "csp/gost_engine.h"
#include "render/extension_text.h"
#include "render/oid_tables.h"
#include "render/openssl_util.h"
#include "text/text.h"

namespace orvane::render {

namespace der = crypto::der;

namespace {

// Builds a document in windows-1251: markup literals are UTF-8 in the source and converted,
// texts between tags are escaped.
class XmlWriter {
 public:
  // A form's document is a few KiB: one allocation up front instead of a dozen regrowths.
  XmlWriter() { out_.reserve(16384); }
  // Appends pure ASCII unchanged; any byte of 0x80 or above sends the whole piece through the
  // UTF-8 to windows-1251 conversion (for example "<name>Версия ОС</name>"). Nothing is escaped
  // here, so this is for markup and fixed texts only; values go through Text.
  XmlWriter& Raw(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      out_ += utf8;
    } else {
      out_ += Cp1251(utf8);
    }
    return *this;
  }
  XmlWriter& Number(long long n) {
    out_ += std::to_string(n);
    return *this;
  }
  // Windows-1251 text, escaped.
  XmlWriter& Text(std::string_view cp1251) {
    // The input must already be windows-1251. The same escaping serves both element content and
    // attribute values such as pki:id.
    AppendEscapedXmlText(out_, cp1251);
    return *this;
  }
  // Converts UTF-16 to windows-1251 first, then escapes it like any other text.
  XmlWriter& Wide(std::u16string_view text) { return Text(ToCp1251(text)); }
  // The tag goes out unescaped and the content escaped; empty content still gives "<tag></tag>".
  XmlWriter& Element(std::string_view tag, std::string_view cp1251) {
    Raw("<").Raw(tag).Raw(">").Text(cp1251).Raw("</").Raw(tag).Raw(">");
    return *this;
  }
  // Moves the buffer out, leaving the writer empty.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// The declared encoding must match the bytes that Raw and Text produce. The namespace is bound
// both as the default and to the prefix pki, so unprefixed elements and pki: attributes share it.
void Start(XmlWriter& w, const char* root) {
  w.Raw("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n");
  w.Raw("<").Raw(root).Raw(" xmlns=\"").Raw(kDocumentNamespace).Raw("\" xmlns:pki=\"").Raw(kDocumentNamespace);
  w.Raw("\">\n");
}

// The stored version counts from 0: a version-3 certificate stores 2, which gives pki:value="2"
// and the text 3. The LONG_MAX test avoids signed overflow when adding 1.
void Version(XmlWriter& w, long version) {
  // The number as shown counts from 1; a hostile maximum value is shown as it is.
  const long shown = version < LONG_MAX ? version + 1 : version;
  w.Raw("<version pki:value=\"").Number(version).Raw("\">").Number(shown).Raw("</version>\n");
}

// Returns a reference either into a static table or to the caller's oid, so the oid argument must
// outlive its use.
const std::string& LabelOrOid(const std::string* label, const std::string& oid) {
  return label != nullptr ? *label : oid;
}

// Puts every attribute under a single <rdn>, whatever the name's own grouping. An unknown OID is
// shown as its own name.
void Name(XmlWriter& w, const char* tag, const NameAttributes& attributes) {
  w.Raw("<").Raw(tag).Raw("><rdn>");
  for (const auto& a : attributes) {
    w.Raw("<rdn-attr pki:id=\"").Text(a.oid).Raw("\">");
    w.Element("name", LabelOrOid(LookupOidLabel1251(a.oid), a.oid));
    w.Element("value", ToCp1251(a.value));
    w.Raw("</rdn-attr>");
  }
  w.Raw("</rdn></").Raw(tag).Raw(">\n");
}

// A Name whose DER cannot be read gives an empty list, so the element is still written, with an
// empty <rdn>.
NameAttributes NameOf(const X509_NAME* name) {
  return ReadNameAttributes(ossl::NameDer(name)).value_or(NameAttributes{});
}

// With a null output pointer, the i2d function allocates the encoding itself; it is copied out and
// freed here. A null key or a failed encoding gives empty bytes.
Bytes Encode(int (*i2d)(const X509_PUBKEY*, unsigned char**), const X509_PUBKEY* key) {
  unsigned char* out = nullptr;
  const int n = key != nullptr ? i2d(key, &out) : -1;
  Bytes bytes;
  if (n > 0) bytes.assign(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

const std::string& AlgorithmLabel(const std::string& oid) {
  return LabelOrOid(LookupAlgorithmName1251(oid), oid);
}

// lineAfterStart only changes layout: certificates put a newline after the start tag, and request
// extensions do not. An extension whose value cannot be rendered gets an empty <value>.
void ExtensionEntry(XmlWriter& w, int order, const X509_EXTENSION* ext, bool lineAfterStart) {
  const std::string oid = ossl::ObjectText(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)));
  const bool critical = X509_EXTENSION_get_critical(ext) > 0;
  const auto value = ossl::StringBytes(X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext)));
  w.Raw("<extension pki:order=\"").Number(order).Raw("\" pki:id=\"").Text(oid);
  w.Raw("\" pki:critical=\"").Raw(critical ? "yes" : "no").Raw("\">");
  if (lineAfterStart) w.Raw("\n");
  w.Element("name", LookupExtensionName1251(oid));
  w.Element("value", RenderExtensionText(oid, value).value_or(""));
  w.Raw("</extension>\n");
}

// The DER of one value of an attribute; empty when there is none.
Bytes AttributeValue(X509_ATTRIBUTE* attribute, int index) {
  // An index past the attribute's values gives a null type, and so empty bytes.
  ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attribute, index);
  unsigned char* out = nullptr;
  const int n = type != nullptr ? i2d_ASN1_TYPE(type, &out) : -1;
  Bytes bytes;
  if (n > 0) bytes.assign(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

// Frees each extension and then the stack; it serves as the deleter for DecodeWhole.
void FreeExtensions(X509_EXTENSIONS* e) {
  sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free);
}

// Reads one DER element and turns a string-typed value into text; bytes that cannot be read give
// an empty string.
std::string ElementText(std::span<const std::uint8_t> bytes) {
  const auto e = der::Read(bytes);
  return e ? ToCp1251(StringValueText(e->tag, e->contents)) : std::string();
}

// Expects SEQUENCE {INTEGER, string, BIT STRING}. Any other shape leaves all three fields empty,
// but the element skeleton is still written.
void EnrollmentProvider(XmlWriter& w, const Bytes& value) {
  std::string keySpec;
  std::string cspName;
  std::string signature;
  const auto top = der::Read(value);
  const auto kids = top && top->tag == der::tag::kSequence ? der::Children(*top) : std::nullopt;
  if (kids && kids->size() == 3 && (*kids)[0].tag == der::tag::kInteger) {
    const auto keySpecValue = (*kids)[0].contents;
    // Only a first content byte of 1 means key exchange; any other value, or empty contents, is
    // shown as AT_SIGNATURE.
    keySpec = !keySpecValue.empty() && keySpecValue[0] == 1 ? "AT_KEYEXCHANGE" : "AT_SIGNATURE";
    cspName = ToCp1251(StringValueText((*kids)[1].tag, (*kids)[1].contents));
    // A BIT STRING whose contents are only the unused-bits byte counts as no signature. Otherwise
    // the hex covers the element's `whole` bytes, not just its contents.
    if ((*kids)[2].tag == der::tag::kBitString && (*kids)[2].contents.size() > 1) {
      signature = HexPairsUpper((*kids)[2].whole);
    }
  }
  w.Raw("<name>CSP подачи заявок</name><enrollment-provider><key-spec>");
  w.Element("value", keySpec);
  w.Raw("</key-spec><csp-name>");
  w.Element("value", cspName);
  w.Raw("</csp-name><csp-signature>");
  if (!signature.empty()) w.Element("value", signature);
  w.Raw("</csp-signature></enrollment-provider>");
}

// Each value of the attribute is one pair, numbered from 1. A value that is not a SEQUENCE of
// exactly two elements gives an empty <name-value-pair>, so the numbering still matches the value
// indices.
void NameValuePairs(XmlWriter& w, X509_ATTRIBUTE* attribute) {
  w.Raw("<name>Дополнительные параметры запроса</name>");
  const int count = X509_ATTRIBUTE_count(attribute);
  if (count <= 0) return;
  w.Raw("<name-value-pairs>\n");
  for (int i = 0; i < count; ++i) {
    w.Raw("<name-value-pair pki:order=\"").Number(i + 1).Raw("\">\n");
    const Bytes value = AttributeValue(attribute, i);
    const auto top = der::Read(value);
    const auto kids = top && top->tag == der::tag::kSequence ? der::Children(*top) : std::nullopt;
    if (kids && kids->size() == 2) {
      w.Element("name", ToCp1251(StringValueText((*kids)[0].tag, (*kids)[0].contents)));
      w.Element("value", ToCp1251(StringValueText((*kids)[1].tag, (*kids)[1].contents)));
    }
    w.Raw("</name-value-pair>\n");
  }
  w.Raw("</name-value-pairs>\n");
}

// Dispatches on the attribute's OID. Only the first value is used, except for name-value pairs,
// which go through every value.
void RequestAttribute(XmlWriter& w, int order, X509_ATTRIBUTE* attribute) {
  const std::string oid = ossl::ObjectText(X509_ATTRIBUTE_get0_object(attribute));
  w.Raw("<attribute pki:order=\"").Number(order).Raw("\" pki:id=\"").Text(oid).Raw("\">");
  const Bytes first = AttributeValue(attribute, 0);
  if (oid == "1.3.6.1.4.1.311.13.2.3") {
    w.Raw("<name>Версия ОС</name>").Element("value", ElementText(first));
  } else if (oid == "1.3.6.1.4.1.311.21.20") {
    w.Raw("<name>Сведения о клиенте</name>").Element("value", first.empty() ? "" : HexDumpLower(first));
  } else if (oid == "1.2.840.113549.1.9.14" || oid == "1.3.6.1.4.1.311.2.1.14") {
    w.Raw("<name>Расширения сертификатов</name><extensions>\n");
    auto extensions = ossl::DecodeWhole<FreeExtensions>(d2i_X509_EXTENSIONS, first);
    if (extensions) {
      for (int i = 0; i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
        ExtensionEntry(w, i + 1, sk_X509_EXTENSION_value(extensions.get(), i), false);
      }
    }
    w.Raw("</extensions>\n");
  } else if (oid == "1.3.6.1.4.1.311.13.2.2") {
    EnrollmentProvider(w, first);
  } else if (oid == "1.3.6.1.4.1.311.13.2.1") {
    NameValuePairs(w, attribute);
  } else {
    // An attribute not recognised here is shown with its OID as the name and a lowercase hex dump
    // of its first value.
    w.Element("name", oid).Element("value", first.empty() ? "" : HexDumpLower(first));
  }
  w.Raw("</attribute>\n");
}

}  // namespace

// Re-encodes the SubjectPublicKeyInfo and reads it back as two children: the AlgorithmIdentifier
// and the key BIT STRING. Each part that does not have the expected shape keeps its default value.
// The parameters are a hex dump of their whole element; the key is uppercase hex of the bits after
// the unused-bits byte.
PublicKeyParts ReadPublicKey(const X509_PUBKEY* key) {
  PublicKeyParts parts;
  const Bytes spki = Encode(i2d_X509_PUBKEY, key);
  const auto top = der::Read(spki);
  if (!top) return parts;
  const auto kids = der::Children(*top);
  if (!kids || kids->size() != 2) return parts;
  const auto alg = der::Children((*kids)[0]);
  if (alg && !alg->empty() && (*alg)[0].tag == der::tag::kOid) {
    parts.algorithm = der::OidText((*alg)[0].contents).value_or("");
    if (alg->size() > 1) parts.parameters = HexDumpLower((*alg)[1].whole);
  }
  const auto bits = (*kids)[1].contents;
  if ((*kids)[1].tag == der::tag::kBitString && !bits.empty()) {
    parts.unusedBits = bits[0];
    parts.value = HexPairsUpper(bits.subspan(1));
  }
  return parts;
}

// Requests and certificates share the outer shape SEQUENCE {signed part, AlgorithmIdentifier, BIT
// STRING}. Anything else, or an OID that does not decode, gives none, and the builders then omit
// the <signed-content> section.
std::optional<SignatureParts> ReadSignature(std::span<const std::uint8_t> encoded) {
  const auto top = der::Read(encoded);
  if (!top || top->tag != der::tag::kSequence) return std::nullopt;
  const auto kids = der::Children(*top);
  if (!kids || kids->size() != 3 || (*kids)[1].tag != der::tag::kSequence || (*kids)[2].tag != der::tag::kBitString) {
    return std::nullopt;
  }
  const auto alg = der::Children((*kids)[1]);
  if (!alg || alg->empty() || (*alg)[0].tag != der::tag::kOid) return std::nullopt;
  auto oid = der::OidText((*alg)[0].contents);
  if (!oid) return std::nullopt;
  return SignatureParts{std::move(*oid), SignatureHex((*kids)[2].contents)};
}

// The bytes are copied so that ReadSignature can read them later. EnsureEngine runs before
// decoding. Trailing bytes or a failed decode leave info_ null, and BuildRequestXml then gives
// none.
X509Request::X509Request(std::span<const std::uint8_t> der) : encoded_(der.begin(), der.end()) {
  csp::gost::EnsureEngine();
  auto parsed = ossl::DecodeWhole<X509_REQ_free>(d2i_X509_REQ, encoded_);
  info_.reset(parsed.release());
}

// Writes the version, subject, key, attributes and then the signature, in that order.
std::optional<std::string> X509Request::BuildRequestXml() const {
  if (!info_) return std::nullopt;
  X509_REQ* req = info_.get();
  XmlWriter w;
  Start(w, "request");
  Version(w, X509_REQ_get_version(req));
  Name(w, "subject", NameOf(X509_REQ_get_subject_name(req)));

  const PublicKeyParts key = ReadPublicKey(X509_REQ_get_X509_PUBKEY(req));
  w.Raw("<subject-public-key-info>\n<public-key-algorithm>");
  w.Element("name", AlgorithmLabel(key.algorithm)).Element("parameters", key.parameters);
  w.Raw("<value pki:unused-bits=\"").Number(key.unusedBits).Raw("\">").Text(key.value).Raw("</value>");
  w.Raw("</public-key-algorithm></subject-public-key-info>\n");

  w.Raw("<attributes>\n");
  const int count = X509_REQ_get_attr_count(req);
  for (int i = 0; i < count; ++i) RequestAttribute(w, i + 1, X509_REQ_get_attr(req, i));
  w.Raw("</attributes>\n");

  if (const auto sig = ReadSignature(encoded_)) {
    w.Raw("<signed-content>\n<signature-algorithm>").Element("name", AlgorithmLabel(sig->algorithm));
    w.Raw("</signature-algorithm>\n<signature-value>").Element("value", sig->value);
    w.Raw("</signature-value>\n</signed-content>\n");
  }
  w.Raw("</request>\n");
  return w.Take();
}

// Answers yes as soon as one issuer CN contains no Latin letter A–Z or a–z. For example, the CN
// "УЦ 1" gives true, "Test CA" is skipped, and an issuer without a CN gives false.
bool IsQualifiedIssuer(const NameAttributes& issuer) {
  for (const auto& a : issuer) {
    if (a.oid != "2.5.4.3") continue;
    bool latin = false;
    for (char16_t c : a.value) latin = latin || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    if (!latin) return true;
  }
  return false;
}

// Follows the same copy-then-decode rule as X509Request; a null certificate_ makes both public
// methods give none.
X509Certificate::X509Certificate(std::span<const std::uint8_t> der) : encoded_(der.begin(), der.end()) {
  csp::gost::EnsureEngine();
  auto parsed = ossl::DecodeWhole<X509_free>(d2i_X509, encoded_);
  certificate_.reset(parsed.release());
}

// Gives none only when the certificate did not decode; an unreadable subject gives an empty list
// instead.
std::optional<NameAttributes> X509Certificate::SubjectAttributes() const {
  if (!certificate_) return std::nullopt;
  return NameOf(X509_get_subject_name(certificate_.get()));
}

// Writes the version, serial, issuer, validity, subject, key, extensions, signature and the
// qualified flag, in that order.
std::optional<std::string> X509Certificate::BuildCertificateXml() const {
  if (!certificate_) return std::nullopt;
  X509* cert = certificate_.get();
  XmlWriter w;
  Start(w, "certificate");
  Version(w, X509_get_version(cert));

  // The INTEGER contents keep a leading 00 where DER needs one, and each byte is shown as
  // uppercase hex separated by spaces.
  const Bytes serial = ossl::IntegerContents(X509_get0_serialNumber(cert));
  w.Element("serial-number", text::HexUpper(serial.data(), serial.size(), " ")).Raw("\n");

  const NameAttributes issuer = NameOf(X509_get_issuer_name(cert));
  Name(w, "issuer", issuer);

  w.Raw("<validity>\n");
  // A time that cannot be read or formatted gives an empty element rather than failing the
  // document.
  w.Element("notBefore", FormatCertificateTime(ossl::TimeOf(X509_get0_notBefore(cert))).value_or("")).Raw("\n");
  w.Element("notAfter", FormatCertificateTime(ossl::TimeOf(X509_get0_notAfter(cert))).value_or("")).Raw("\n");
  w.Raw("</validity>\n");

  Name(w, "subject", NameOf(X509_get_subject_name(cert)));

  const PublicKeyParts key = ReadPublicKey(X509_get_X509_PUBKEY(cert));
  w.Raw("<subject-public-key-info>\n<public-key-algorithm>\n<algorithm pki:id=\"").Text(key.algorithm);
  w.Raw("\">\n").Element("name", AlgorithmLabel(key.algorithm)).Raw("\n</algorithm>\n");
  w.Element("parameters", key.parameters).Raw("\n");
  w.Raw("<value pki:unused-bits=\"").Number(key.unusedBits).Raw("\">").Text(key.value).Raw("</value>\n");
  w.Raw("</public-key-algorithm>\n</subject-public-key-info>\n");

  w.Raw("<extensions>\n");
  const int count = X509_get_ext_count(cert);
  for (int i = 0; i < count; ++i) ExtensionEntry(w, i + 1, X509_get_ext(cert, i), true);
  w.Raw("</extensions>\n");

  if (const auto sig = ReadSignature(encoded_)) {
    w.Raw("<signed-content>\n<signature-algorithm><algorithm pki:id=\"").Text(sig->algorithm).Raw("\">");
    w.Element("name", AlgorithmLabel(sig->algorithm)).Raw("</algorithm></signature-algorithm>");
    w.Raw("<signature-value>").Element("value", sig->value).Raw("</signature-value>\n</signed-content>\n");
  }
  // The qualified flag is worked out from the issuer name already read above, not from the
  // extensions.
  w.Raw("<attributes>\n<qualified pki:value=\"").Raw(IsQualifiedIssuer(issuer) ? "yes" : "no").Raw("\" />\n");
  w.Raw("</attributes>\n</certificate>\n");
  return w.Take();
}

}  // namespace orvane::render
