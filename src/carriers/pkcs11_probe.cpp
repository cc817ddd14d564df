/*
 * Reads a carrier's record through a PKCS#11 module, and words the driver prompt for carriers
 * nothing could read. ProbePkcs11 gets an initialised module from the loader, and ReadToken walks
 * its slots for the one named after the reader, turning its token information into a tokenInfo.
 * ProbeRegisteredPkcs11 picks a registered module by the manufacturer it reports and probes it the
 * same way. The prompt maps a type's family row to a package, its question and its download
 * address.
 */
#include "carriers/pkcs11_probe.h"

#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "carriers/carrier_families.h"
#include "carriers/messages.h"
#include "text/text.h"

namespace orvane::carriers {
namespace {

using namespace platform::cryptoki;

// Slot lists longer than this come from a broken module; nothing is read from it.
constexpr CK_ULONG kMaxSlots = 4096;

// Only slots with a token are listed. A slot whose info cannot be read is skipped, but once the
// reader's slot is found, a failing C_GetTokenInfo ends the search with none.
std::optional<tokenInfo> ReadToken(const platform::Pkcs11Calls& f, const std::u16string& reader, CarrierType type) {
  const auto slots = Pkcs11SlotList(f, true);
  for (const CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO slotInfo;
    std::memset(&slotInfo, 0, sizeof slotInfo);
    if (f.C_GetSlotInfo(slot, &slotInfo) != CKR_OK) continue;
    if (!text::EqualsIgnoreCase(Pkcs11FieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription), reader))
      continue;

    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    if (f.C_GetTokenInfo(slot, &info) != CKR_OK) return std::nullopt;
    tokenInfo t;
    t.label = Pkcs11FieldText(info.label, sizeof info.label);
    t.model = Pkcs11FieldText(info.model, sizeof info.model);
    t.serialRaw = Pkcs11FieldText(info.serialNumber, sizeof info.serialNumber);
    const CarrierFamily* family = FamilyOf(type);
    // For families with decimalSerial the hexadecimal serial becomes ten decimal digits. When it
    // cannot be converted, the raw text is kept as the serial.
    if (family != nullptr && family->decimalSerial) {
      t.serial = RutokenSerialFromHex(*t.serialRaw).value_or(*t.serialRaw);
    } else {
      t.serial = t.serialRaw;
    }
    t.reader = reader;
    t.totalMemory = MemoryFigure(info.ulTotalPublicMemory);
    t.freeMemory = MemoryFigure(info.ulFreePublicMemory);
    t.BuildDisplay();
    return t;
  }
  return std::nullopt;
}

// The uname machine name decides: x86_64, aarch64 and ppc64le all contain "64", and s390x does
// not, so it is named. When uname fails, the program's own pointer width is used instead.
bool Is64BitMachine() {
  utsname name{};
  if (uname(&name) != 0) return sizeof(void*) == 8;
  const std::string_view machine(name.machine);
  return machine.find("64") != std::string_view::npos || machine == "s390x";
}

}  // namespace

// Uses the two-call pattern: the first call asks for the count, and the second fills the buffer
// and may report fewer slots. The result is cut to the smaller of the two counts.
std::vector<CK_SLOT_ID> Pkcs11SlotList(const platform::Pkcs11Calls& f, bool tokenPresent) {
  CK_ULONG count = 0;
  const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
  if (f.C_GetSlotList(present, nullptr, &count) != CKR_OK || count == 0 || count > kMaxSlots) return {};
  std::vector<CK_SLOT_ID> slots(count);
  CK_ULONG filled = count;
  if (f.C_GetSlotList(present, slots.data(), &filled) != CKR_OK) return {};
  slots.resize(std::min(filled, count));
  return slots;
}

std::u16string Pkcs11FieldText(const CK_UTF8CHAR* field, std::size_t size) {
  const auto decoded = text::Utf8ToUtf16(reinterpret_cast<const char*>(field), size);
  if (!decoded) return std::u16string();
  return text::TrimSpaces(*decoded);
}

// Several rows share one module file, so each file is kept once, at its first position. OpenSC's
// module is always appended last.
std::vector<std::string> TokenModuleFiles() {
  std::vector<std::string> files;
  for (const CarrierFamily& family : CarrierFamilies()) {
    const char* file = family.vendorModule;
    if (file != nullptr && std::find(files.begin(), files.end(), file) == files.end()) files.emplace_back(file);
  }
  files.emplace_back(kOpenScModule);
  return files;
}

// Reading stops at the first non-hexadecimal character, so "1a2b xyz" converts only "1a2b". The
// check after each digit keeps the value at or below 0xFFFFFFFF, which also keeps the next
// multiplication within 64 bits. "%010u" pads with zeros, so 0x0a1b2c3d = 169552957 becomes
// "0169552957".
std::optional<std::u16string> RutokenSerialFromHex(std::u16string_view raw) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char16_t c : raw) {
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    if (d < 0) break;
    value = value * 16 + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%010u", static_cast<unsigned>(value));
  return text::FromUtf8(buffer);
}

// For example, 70000 stays 70000, while 3000000000 on a 64-bit CK_ULONG becomes INT32_MAX.
std::int32_t MemoryFigure(CK_ULONG value) {
  // 32-bit modules report "unavailable" as all 32 bits set, also where CK_ULONG is wider.
  if (value == CK_UNAVAILABLE_INFORMATION || value == 0xFFFFFFFFul) return -1;
  if (value > static_cast<CK_ULONG>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(value);
}

Pkcs11ProbeResult ProbePkcs11(const platform::Pkcs11ModuleLoader& loader, const char* module,
                              const std::u16string& reader, CarrierType type) {
  Pkcs11ProbeResult result;
  if (module == nullptr) return result;
  // Shared with the token provider when it has the module open: one initialisation, and the
  // module is finalised and unloaded only when the last user lets go.
  const auto initialized = loader.Initialized(module);
  // A module that cannot be loaded or initialised leaves moduleUsable false, so the caller falls
  // back to the card commands. Once the module is usable, finding no slot for the reader still
  // counts as the final answer.
  if (!initialized) return result;
  result.moduleUsable = true;
  result.carrier = ReadToken(initialized->F(), reader, type);
  return result;
}

bool VendorModuleServes(std::string_view manufacturer, CarrierType type) {
  const CarrierFamily* family = FamilyOf(type);
  return family != nullptr && family->vendorManufacturer != nullptr &&
         text::EqualsIgnoreCase(manufacturer, family->vendorManufacturer);
}

// Probes the first registered module whose C_GetInfo manufacturer matches the family's
// vendorManufacturer. Modules that cannot be initialised, or whose C_GetInfo fails, are passed
// over.
Pkcs11ProbeResult ProbeRegisteredPkcs11(const platform::Pkcs11ModuleLoader& loader, const std::u16string& reader,
                                        CarrierType type) {
  for (const auto& registered : loader.Registered()) {
    const auto module = loader.Initialized(registered.file);
    if (!module) continue;
    CK_INFO info;
    std::memset(&info, 0, sizeof info);
    if (module->F().C_GetInfo(&info) != CKR_OK) continue;
    const std::string manufacturer = text::ToUtf8(Pkcs11FieldText(info.manufacturerID, sizeof info.manufacturerID));
    if (!VendorModuleServes(manufacturer, type)) continue;
    return ProbePkcs11(loader, registered.file.c_str(), reader, type);
  }
  return {};
}

DriverDownloads DriverDownloadsFrom(const config::DeploymentConfig& c) {
  DriverDownloads d;
  d.etoken64 = c.driverEToken64;
  d.etoken32 = c.driverEToken32;
  d.rutoken64 = c.driverRutoken64;
  d.rutoken32 = c.driverRutoken32;
  d.jacarta = c.driverJaCarta;
  d.is64BitSystem = Is64BitMachine();
  return d;
}

namespace {

// What each driver package asks, and where it is downloaded for 64- and 32-bit systems.
struct DriverOffer {
  DriverPackage package;
  const char16_t* question;
  // These select members of DriverDownloads per package. The JaCarta row points both at the one
  // address, so the word size makes no difference for it.
  std::string DriverDownloads::*url64;
  std::string DriverDownloads::*url32;
};

constexpr DriverOffer kDriverOffers[] = {
    {DriverPackage::EToken, kInstallETokenClient, &DriverDownloads::etoken64, &DriverDownloads::etoken32},
    {DriverPackage::Rutoken, kInstallRutokenDrivers, &DriverDownloads::rutoken64, &DriverDownloads::rutoken32},
    {DriverPackage::JaCarta, kInstallJaCartaClient, &DriverDownloads::jacarta, &DriverDownloads::jacarta},
};

// Families whose driver is DriverPackage::None match no row and get no prompt, as do types with no
// family.
const DriverOffer* DriverOfferFor(CarrierType type) {
  const CarrierFamily* family = FamilyOf(type);
  if (family == nullptr) return nullptr;
  for (const DriverOffer& offer : kDriverOffers) {
    if (offer.package == family->driver) return &offer;
  }
  return nullptr;
}

}  // namespace

std::optional<std::u16string> DriverPromptText(CarrierType type) {
  const DriverOffer* offer = DriverOfferFor(type);
  if (offer == nullptr) return std::nullopt;
  return std::u16string(offer->question);
}

std::optional<std::string> DriverDownloadUrl(CarrierType type, const DriverDownloads& d) {
  const DriverOffer* offer = DriverOfferFor(type);
  if (offer == nullptr) return std::nullopt;
  // Reads the 64- or 32-bit address through the chosen member pointer.
  return d.*(d.is64BitSystem ? offer->url64 : offer->url32);
}

void OfferDriverDownload(CarrierType type, WizardUi& ui, const DriverDownloads& downloads) {
  const auto question = DriverPromptText(type);
  const auto url = DriverDownloadUrl(type, downloads);
  if (!question || !url) return;
  if (!ui.AskErrorYesNo(nullptr, *question)) return;
  // An empty configured address still asks the question, but nothing is opened on Yes.
  if (!url->empty()) ui.OpenUrl(text::FromUtf8(*url));
}

}  // namespace orvane::carriers
