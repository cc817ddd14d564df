/*
 * Produces the HTML forms for certificate requests and certificates. Input in DER, PEM or Base64
 * is decoded into an X509Request or X509Certificate, which builds its XML document. TransformXml
 * applies the embedded stylesheet with the CA contacts as parameters, and WriteHtml saves the
 * result to a temporary file whose path goes back to the caller. Each failure is reported once
 * through WizardUi as an error box and yields no result. When a RenderTimings is given, each stage
 * adds its elapsed seconds to its own field.
 */
#include "render/form_render.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <openssl/err.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include "crypto/der.h"
#include "platform/temp_file.h"
#include "render/messages.h"
#include "render/stylesheets.h"
#include "render/xml_documents.h"
#include "text/text.h"

namespace orvane::render {

namespace {

struct DocFree {
  void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
};
struct StylesheetFree {
  void operator()(xsltStylesheet* p) const { xsltFreeStylesheet(p); }
};
struct TransformContextFree {
  void operator()(xsltTransformContext* p) const { xsltFreeTransformContext(p); }
};
struct SecurityPrefsFree {
  void operator()(xsltSecurityPrefs* p) const { xsltFreeSecurityPrefs(p); }
};
struct XmlCharFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// No network fetches during parsing, and libxml2 prints no errors or warnings.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// An error handler that discards libxslt messages so transform errors are not printed.
void Quiet(void*, const char*, ...) {}

class Stopwatch {
 public:
  explicit Stopwatch(double* sink) : sink_(sink), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() {
    // Adds this scope's duration in seconds to the sink, so repeated stages accumulate. A null
    // sink disables timing.
    if (sink_ != nullptr) {
      *sink_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  double* sink_;
  std::chrono::steady_clock::time_point start_;
};

DocPtr Parse(const void* bytes, std::size_t size) {
  // xmlReadMemory takes an int size, so larger inputs are refused, as is empty input.
  if (size == 0 || size > INT_MAX) return nullptr;
  return DocPtr(
      xmlReadMemory(static_cast<const char*>(bytes), static_cast<int>(size), nullptr, nullptr, kParseOptions));
}

double* Field(RenderTimings* t, double RenderTimings::*member) {
  // A null RenderTimings gives a null sink, which Stopwatch treats as "do not time".
  return t != nullptr ? &(t->*member) : nullptr;
}

std::optional<std::u16string> WriteHtml(WizardUi& ui, WindowHandle owner, const std::string& html,
                                        RenderTimings* timings) {
  Stopwatch watch(Field(timings, &RenderTimings::output));
  auto file = platform::TempFile::Create("TVK-", ".html");
  if (!file || !file->WriteAt(0, html.data(), html.size())) {
    ui.ShowError(owner, kHtmlNotWritten);
    return std::nullopt;
  }
  const std::string path = file->Path();
  // After Release the temporary file outlives this object. The returned path is the only handle to
  // it.
  file->Release();  // the caller shows the form and deletes the file
  return text::FromUtf8(path);
}

// What an input is read as, for the message when it is not one.
template <typename Document>
struct Kind;
template <>
struct Kind<X509Request> {
  // These constants supply the "read as" wording and the "not a request/certificate" reason for
  // each document type.
  static constexpr const char16_t* kWhat = kReadAsRequest;
  static constexpr const char16_t* kNotOne = kNotARequest;
};
template <>
struct Kind<X509Certificate> {
  static constexpr const char16_t* kWhat = kReadAsCertificate;
  static constexpr const char16_t* kNotOne = kNotACertificate;
};

// The document of a request or certificate given as DER, PEM or Base64; or the message: why
// the input is not one, or that its document could not be made.
template <typename Document>
DocumentResult DocumentFromInput(std::span<const std::uint8_t> input, RenderTimings* timings) {
  std::optional<Document> object;
  {
    Stopwatch watch(Field(timings, &RenderTimings::decoding));
    // Every failure message starts with the same prefix naming what the input was read as,
    // followed by the specific reason.
    const std::u16string refused = std::u16string(kDocumentUnreadable) + Kind<Document>::kWhat + u": ";
    // The size limit is checked before any decoding work.
    if (input.size() > crypto::kMaxObjectSize) return Failure(refused + kInputTooLarge);
    const auto der = crypto::DecodeObjectText(input);
    if (!der) return Failure(refused + kInputDamaged);
    object.emplace(*der);
    // Clears any OpenSSL errors left by parsing so they do not linger in the thread's error queue.
    ERR_clear_error();
    if (!object->Decoded()) return Failure(refused + Kind<Document>::kNotOne + u".");
  }
  // Decoding time ends at the closing brace. From here on, time counts toward building the XML.
  Stopwatch watch(Field(timings, &RenderTimings::document));
  std::optional<std::string> xml;
  if constexpr (std::is_same_v<Document, X509Request>) {
    xml = object->BuildRequestXml();
  } else {
    xml = object->BuildCertificateXml();
  }
  if (!xml) return Failure(std::u16string(kXmlNotCreated));
  // The XML text converts into a successful DocumentResult.
  return std::move(*xml);
}

template <typename Document>
std::optional<std::string> RenderHtml(WizardUi& ui, WindowHandle owner, const FormContacts& contacts,
                                      std::span<const std::uint8_t> input, std::span<const std::uint8_t> stylesheet,
                                      RenderTimings* timings) {
  const auto xml = DocumentFromInput<Document>(input, timings);
  if (!xml) {
    ui.ShowError(owner, xml.Error());
    return std::nullopt;
  }
  Stopwatch watch(Field(timings, &RenderTimings::transform));
  // Contacts are passed as quoted string parameters, so their text is never evaluated as XPath.
  auto html = TransformXml(*xml, stylesheet, {{"ca-address", contacts.caAddress}, {"ca-phone", contacts.caPhone}});
  if (!html) {
    ui.ShowError(owner, kTransformFailed);
    return std::nullopt;
  }
  return html;
}

}  // namespace

std::optional<std::string> TransformXml(std::string_view xml, std::span<const std::uint8_t> stylesheet,
                                        const std::vector<std::pair<std::string, std::string>>& parameters) {
  // Makes sure libxml2 is initialised before the first parse.
  xmlInitParser();
  DocPtr document = Parse(xml.data(), xml.size());
  if (!document) return std::nullopt;
  DocPtr styleDoc = Parse(stylesheet.data(), stylesheet.size());
  if (!styleDoc) return std::nullopt;
  std::unique_ptr<xsltStylesheet, StylesheetFree> style(xsltParseStylesheetDoc(styleDoc.get()));
  if (!style) return std::nullopt;
  // Released only after the stylesheet was built, because from then on freeing the stylesheet
  // frees this document. If building fails, DocPtr still frees it.
  styleDoc.release();  // owned by the stylesheet from now on

  std::unique_ptr<xsltTransformContext, TransformContextFree> context(
      xsltNewTransformContext(style.get(), document.get()));
  std::unique_ptr<xsltSecurityPrefs, SecurityPrefsFree> prefs(xsltNewSecurityPrefs());
  if (!context || !prefs) return std::nullopt;
  // The transform may not read or write files, create directories, or use the network.
  for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                    XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK}) {
    xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
  }
  if (xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) return std::nullopt;
  xsltSetTransformErrorFunc(context.get(), nullptr, Quiet);
  for (const auto& [name, value] : parameters) {
    if (xsltQuoteOneUserParam(context.get(), reinterpret_cast<const xmlChar*>(name.c_str()),
                              reinterpret_cast<const xmlChar*>(value.c_str())) != 0) {
      return std::nullopt;
    }
  }
  DocPtr result(xsltApplyStylesheetUser(style.get(), document.get(), nullptr, nullptr, nullptr, context.get()));
  // A result document can still come back from a transform that stopped with an error, so the
  // context state is checked as well.
  if (!result || context->state != XSLT_STATE_OK) return std::nullopt;

  xmlChar* raw = nullptr;
  int length = 0;
  // Serialises using the stylesheet's own output settings, such as method and encoding.
  const int rc = xsltSaveResultToString(&raw, &length, result.get(), style.get());
  std::unique_ptr<xmlChar, XmlCharFree> bytes(raw);
  // An empty serialisation counts as a failure.
  if (rc != 0 || !bytes || length <= 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(length));
}

DocumentResult RequestXmlFromInput(std::span<const std::uint8_t> input) {
  // The same decoding and XML building as the forms, but with no UI and no timings.
  return DocumentFromInput<X509Request>(input, nullptr);
}

DocumentResult CertificateXmlFromInput(std::span<const std::uint8_t> input) {
  return DocumentFromInput<X509Certificate>(input, nullptr);
}

std::optional<std::string> FormRenderer::RenderRequestHtml(WizardUi& ui, WindowHandle owner,
                                                           std::span<const std::uint8_t> input,
                                                           RenderTimings* timings) const {
  return RenderHtml<X509Request>(ui, owner, contacts_, input, RequestStylesheet(), timings);
}

std::optional<std::string> FormRenderer::RenderCertificateHtml(WizardUi& ui, WindowHandle owner,
                                                               std::span<const std::uint8_t> input,
                                                               RenderTimings* timings) const {
  return RenderHtml<X509Certificate>(ui, owner, contacts_, input, CertificateStylesheet(), timings);
}

std::optional<std::u16string> FormRenderer::RenderRequestForm(WizardUi& ui, WindowHandle owner,
                                                              io::ASVariableBuffer* request,
                                                              RenderTimings* timings) const {
  // A null buffer returns nothing without showing any message.
  if (request == nullptr) return std::nullopt;
  if (request->Length() == 0) {
    ui.ShowError(owner, kUnknownError);
    return std::nullopt;
  }
  // Refused with the same message the span path would give, before the buffer is read.
  if (request->Length() > static_cast<std::int64_t>(crypto::kMaxObjectSize)) {
    ui.ShowError(owner, std::u16string(kDocumentUnreadable) + kReadAsRequest + u": " + kInputTooLarge);
    return std::nullopt;
  }
  // The caller's read position is saved and restored around reading from the start.
  const std::int64_t position = request->ReadPosition();
  request->SetReadPosition(0);
  const auto bytes = request->ReadAll();
  request->SetReadPosition(position);
  if (!bytes) {
    ui.ShowError(owner, kUnknownError);
    return std::nullopt;
  }
  return RenderRequestForm(ui, owner, *bytes, timings);
}

std::optional<std::u16string> FormRenderer::RenderRequestForm(WizardUi& ui, WindowHandle owner,
                                                              std::span<const std::uint8_t> request,
                                                              RenderTimings* timings) const {
  // Unlike the certificate form, an empty request shows an error.
  if (request.empty()) {
    ui.ShowError(owner, kUnknownError);
    return std::nullopt;
  }
  const auto html = RenderRequestHtml(ui, owner, request, timings);
  if (!html) return std::nullopt;
  return WriteHtml(ui, owner, *html, timings);
}

std::optional<std::u16string> FormRenderer::RenderCertificateForm(WizardUi& ui, WindowHandle owner,
                                                                  std::span<const std::uint8_t> certificate,
                                                                  RenderTimings* timings) const {
  // An empty certificate returns nothing silently, with no message box.
  if (certificate.empty()) return std::nullopt;
  const auto html = RenderCertificateHtml(ui, owner, certificate, timings);
  if (!html) return std::nullopt;
  return WriteHtml(ui, owner, *html, timings);
}

}  // namespace orvane::render
