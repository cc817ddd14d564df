// Which PKCS#11 module serves the carrier in a reader with GOST keys, and what it offers.
// `TokenDirectory` asks the modules of its list in order for a slot whose description names
// the reader and whose token lists GOST key generation, keeps the modules it found loaded and
// initialised (shared through the module loader with the carrier probe) and reports modules,
// slots and mechanisms for `orvane-tool providers` and the diagnostics report.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "csp/gost_engine.h"
#include "platform/pkcs11_module.h"
#include "token/module_quirks.h"

namespace orvane::token {

namespace ck = platform::cryptoki;

// The GOST mechanisms a token lists.
struct GostMechanisms {
  bool keyPair256 = false;                  // CKM_GOSTR3410_KEY_PAIR_GEN (2001 and 2012-256 keys)
  bool keyPair512 = false;                  // vendor 2012-512 key generation
  bool raw256 = false;                      // CKM_GOSTR3410: a given 32-byte hash
  bool raw512 = false;                      // vendor raw 2012-512 signature
  bool withGost94 = false;                  // CKM_GOSTR3410_WITH_GOSTR3411
  bool withStreebog256 = false;             // vendor sign-with-Streebog-256
  bool withStreebog512 = false;             // vendor sign-with-Streebog-512
  std::vector<ck::CK_MECHANISM_TYPE> gost;  // every GOST mechanism listed, in list order

  bool Any() const { return keyPair256 || keyPair512; }
  bool CanGenerate(csp::gost::Algorithm algorithm) const;
  // How a key of the algorithm signs here: over the data, where the module hashes it and the
  // data is at hand, else over the given hash; none when the module offers neither.
  struct Signing {
    ck::CK_MECHANISM_TYPE mechanism;
    bool overData;
  };
  std::optional<Signing> SigningFor(csp::gost::Algorithm algorithm, bool dataAtHand) const;
};
GostMechanisms ReadGostMechanisms(const platform::Pkcs11Calls& f, ck::CK_SLOT_ID slot);
// "CKM_GOSTR3410_KEY_PAIR_GEN" and the like, hexadecimal for the vendors' numbers.
std::string MechanismName(ck::CK_MECHANISM_TYPE mechanism);

// A token found for a reader.
struct TokenSlot {
  std::shared_ptr<platform::Pkcs11Module> module;
  ck::CK_SLOT_ID slot = 0;
  std::u16string reader;
  std::u16string label;
  std::u16string model;
  std::string serial;  // the token's serial text, to notice a card swapped for another
  ck::CK_FLAGS flags = 0;
  GostMechanisms mechanisms;
  ModuleQuirks quirks;  // of the module that serves it
};

// A module and its slots, for reports.
struct ModuleReport {
  std::string file;
  bool loaded = false;
  std::string description;              // library description and version
  std::string origin;                   // where the module came from ("p11-kit: opensc-pkcs11", ...)
  std::optional<std::u16string> fault;  // the module crashed or hung: what happened
  std::vector<std::string> quirks;      // how it departs from what the provider expects
  struct Slot {
    ck::CK_SLOT_ID id = 0;
    std::u16string description;
    bool tokenPresent = false;
    bool tokenRecognized = false;  // the module reads the token (C_GetTokenInfo)
    std::u16string label;
    std::u16string model;
    std::vector<ck::CK_MECHANISM_TYPE> gostMechanisms;
    // Certificates on the card the module does not show ("label (ID id)"); empty when none
    // or when it cannot be told.
    std::vector<std::string> hiddenCertificates;
  };
  std::vector<Slot> slotList;  // not "slots": a Qt keyword
};

// A slot description (64 blank-padded bytes) names a reader when it equals it ignoring case,
// or when a description filling all 64 bytes begins the longer reader name.
bool SlotNamesReader(const std::u16string& description, bool filled, const std::u16string& reader);

// What a search for a reader's token found: the token, or none; and when a module failed on
// the way (crashed, hung), that failure, so that a carrier whose module failed is not taken
// for one without a module.
struct TokenLookup {
  std::optional<TokenSlot> token;
  std::optional<platform::ModuleFault> fault;
};

// A module the directory asks: its file (a name through the library search order, or a
// path) and where it was found ("p11-kit: <name>", the vendors' table).
struct ModuleEntry {
  std::string file;
  std::string origin;
};
using ModuleList = std::function<std::vector<ModuleEntry>()>;

// The modules of this machine: those registered with p11-kit first (by their names), then the
// files of `table` that no registration names (vendors that do not register their modules).
ModuleList MachineModules(platform::Pkcs11HostOptions options, std::vector<std::string> table);

class TokenDirectory {
 public:
  // The modules of a fixed list of file names (found through the vendors' table).
  TokenDirectory(platform::Pkcs11ModuleLoader loader, std::vector<std::string> moduleFiles);
  // The modules the list gives, asked for once, on first use.
  TokenDirectory(platform::Pkcs11ModuleLoader loader, ModuleList modules);

  // The token in `reader` of the first module that lists GOST key generation for it; none
  // when no module serves the reader (the software carrier then keeps its containers).
  TokenLookup Lookup(const std::u16string& reader);
  std::optional<TokenSlot> Find(const std::u16string& reader) { return Lookup(reader).token; }
  // Every module of the list: whether it loads, its slots and their GOST mechanisms.
  std::vector<ModuleReport> Survey();

  // The modules, in the order they are asked.
  std::vector<ModuleEntry> Modules();

 private:
  // The module loaded (kept while the directory lives), or none; a failure of its host in
  // `fault` (a module that timed out is not started again: the loader keeps its fault).
  std::shared_ptr<platform::Pkcs11Module> Module(const std::string& file, std::optional<platform::ModuleFault>* fault);

  platform::Pkcs11ModuleLoader loader_;
  ModuleList list_;
  std::optional<std::vector<ModuleEntry>> entries_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::Pkcs11Module>> modules_;  // kept while the directory lives
};

}  // namespace orvane::token
