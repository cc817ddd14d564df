// PKCS#11 probing of a carrier through its vendor's module, and the driver-download prompt
// shown when a carrier cannot be read at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carriers/token_info.h"
#include "config/deployment_config.h"
#include "platform/pkcs11_module.h"
#include "platform/wizard_ui.h"
#include "types/carrier_type.h"

namespace orvane::carriers {

// OpenSC's PKCS#11 module (Debian's opensc-pkcs11): GOST keys on Rutoken ECP carriers through
// its own card driver, for machines without the vendor's module.
inline constexpr const char* kOpenScModule = "opensc-pkcs11.so";

// Every module that may keep GOST keys for a carrier, in the order the token provider asks
// them for a reader: the vendors' modules of the families' table, then OpenSC's.
std::vector<std::string> TokenModuleFiles();

struct Pkcs11ProbeResult {
  // False: the module could not be loaded or gave no function list; the caller reads the
  // card itself. True: `carrier` is the final answer (a record, or none).
  bool moduleUsable = false;
  std::optional<tokenInfo> carrier;
};

// Loads `module` (by file name through `loader`), finds the slot whose description equals
// `reader` ignoring case and builds a record from its token information. The module is
// finalised and unloaded before the function returns.
Pkcs11ProbeResult ProbePkcs11(const platform::Pkcs11ModuleLoader& loader, const char* module,
                              const std::u16string& reader, CarrierType type);

// Whether a module whose C_GetInfo names `manufacturer` is the vendor's module of a carrier
// type (a vendor module registered under a file name of its own is known by what it says of
// itself). Modules of other makers (OpenSC's among them) serve no type here.
bool VendorModuleServes(std::string_view manufacturer, CarrierType type);

// The vendor's module of the type among the modules registered with p11-kit (found through
// `loader`), probed as ProbePkcs11 does; moduleUsable false when none is registered.
Pkcs11ProbeResult ProbeRegisteredPkcs11(const platform::Pkcs11ModuleLoader& loader, const std::u16string& reader,
                                        CarrierType type);

// A module's slots (with a token only, or all); empty when it gives none or a list longer
// than any real module's.
std::vector<platform::cryptoki::CK_SLOT_ID> Pkcs11SlotList(const platform::Pkcs11Calls& f, bool tokenPresent);

// A Cryptoki fixed-length text field (UTF-8 padded with blanks, not NUL-terminated) as text.
std::u16string Pkcs11FieldText(const platform::cryptoki::CK_UTF8CHAR* field, std::size_t size);

// A PKCS#11 serial number text read as a hexadecimal number and written as ten decimal
// digits ("0a1b2c3d" -> "0169552957"). None when the text does not start with a hexadecimal
// digit or the number does not fit 32 bits.
std::optional<std::u16string> RutokenSerialFromHex(std::u16string_view raw);

// A PKCS#11 memory figure as a signed 32-bit number: CK_UNAVAILABLE_INFORMATION is -1,
// larger figures are capped at INT32_MAX.
std::int32_t MemoryFigure(platform::cryptoki::CK_ULONG value);

// Where the driver packages are downloaded (deployment configuration).
struct DriverDownloads {
  std::string etoken64;
  std::string etoken32;
  std::string rutoken64;
  std::string rutoken32;
  std::string jacarta;
  bool is64BitSystem = true;  // chooses the 64-bit eToken and Rutoken packages
};

// The addresses of the deployment configuration and this machine's word size.
DriverDownloads DriverDownloadsFrom(const config::DeploymentConfig& deployment);

// The question asked for a carrier type, or none for a type without a driver prompt.
std::optional<std::u16string> DriverPromptText(CarrierType type);
// The page opened on Yes, or none.
std::optional<std::string> DriverDownloadUrl(CarrierType type, const DriverDownloads& downloads);

// Asks the driver question (error box with Yes/No, no owner) and on Yes opens the page.
void OfferDriverDownload(CarrierType type, WizardUi& ui, const DriverDownloads& downloads);

}  // namespace orvane::carriers
