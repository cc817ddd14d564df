#include "token/module_quirks.h"

#include "carriers/pkcs11_probe.h"
#include "text/text.h"

namespace orvane::token {
namespace {

struct QuirkRow {
  const char* manufacturer;       // exact, letter case aside
  const char* descriptionPrefix;  // the description begins with it
  unsigned fromMajor, fromMinor;  // library versions the row covers, both ends included
  unsigned toMajor, toMinor;
  ModuleQuirks quirks;
};

// OpenSC's module knows only the 2001 key OID in its PKCS#15 layer (every release up to 0.27
// at least, hence the open upper end); its Rutoken ECP driver makes 256-bit keys on the
// CryptoPro sets with the 94 hash parameter only.
constexpr ModuleQuirks kOpenSc{.hidesCertificatesOf2012Keys = true,
                               .only2001ParamSets = true,
                               .refusesStreebogHashParams = true,
                               .no512 = true,
                               .fullCardAsGeneralError = true};

constexpr QuirkRow kRows[] = {
    {"OpenSC Project", "OpenSC smartcard framework", 0, 0, 255, 255, kOpenSc},
};

bool VersionIn(const ModuleIdentity& m, const QuirkRow& row) {
  const unsigned v = m.major * 256 + m.minor;
  return v >= row.fromMajor * 256 + row.fromMinor && v <= row.toMajor * 256 + row.toMinor;
}

}  // namespace

std::vector<std::string> ModuleQuirks::Describe() const {
  std::vector<std::string> lines;
  if (hidesCertificatesOf2012Keys)
    lines.emplace_back(
        "сертификаты ключей ГОСТ Р 34.10-2012 не показывает и скрывает записанные после них; "
        "такой сертификат хранится на носителе объектом данных");
  if (only2001ParamSets) lines.emplace_back("ключи 256 бит только на параметрах КриптоПро A, B, C");
  if (refusesStreebogHashParams) lines.emplace_back("не принимает параметры хэширования ГОСТ Р 34.11-2012");
  if (no512) lines.emplace_back("не создаёт ключи ГОСТ Р 34.10-2012 (512 бит)");
  if (fullCardAsGeneralError) lines.emplace_back("о заполненном носителе сообщает общей ошибкой CKR_GENERAL_ERROR");
  return lines;
}

ModuleIdentity IdentityOf(const platform::cryptoki::CK_INFO& info) {
  ModuleIdentity m;
  m.manufacturer = text::ToUtf8(carriers::Pkcs11FieldText(info.manufacturerID, sizeof info.manufacturerID));
  m.description = text::ToUtf8(carriers::Pkcs11FieldText(info.libraryDescription, sizeof info.libraryDescription));
  m.major = info.libraryVersion.major;
  m.minor = info.libraryVersion.minor;
  return m;
}

ModuleQuirks QuirksOf(const ModuleIdentity& module) {
  for (const auto& row : kRows) {
    if (!text::EqualsIgnoreCase(module.manufacturer, row.manufacturer)) continue;
    if (module.description.rfind(row.descriptionPrefix, 0) != 0) continue;
    if (!VersionIn(module, row)) continue;
    return row.quirks;
  }
  return {};
}

}  // namespace orvane::token
