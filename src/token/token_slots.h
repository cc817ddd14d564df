// Which PKCS#11 module serves the carrier in a reader with GOST keys, and what it offers.
// `TokenDirectory` asks the modules of its list in order for a slot whose description names
// the reader and whose token lists GOST key generation, keeps the modules it found loaded and
// initialised (shared through the module loader with the carrier probe) and reports modules,
// slots and mechanisms for `orvane-tool providers` and the diagnostics report.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "csp/gost_engine.h"
#include "platform/pkcs11_module.h"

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
  bool CanSign(csp::gost::Algorithm algorithm) const;
};
GostMechanisms ReadGostMechanisms(const ck::CK_FUNCTION_LIST& f, ck::CK_SLOT_ID slot);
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
};

// A module and its slots, for reports.
struct ModuleReport {
  std::string file;
  bool loaded = false;
  std::string description;  // library description and version
  struct Slot {
    ck::CK_SLOT_ID id = 0;
    std::u16string description;
    bool tokenPresent = false;
    bool tokenRecognized = false;  // the module reads the token (C_GetTokenInfo)
    std::u16string label;
    std::u16string model;
    std::vector<ck::CK_MECHANISM_TYPE> gostMechanisms;
  };
  std::vector<Slot> slotList;  // not "slots": a Qt keyword
};

// A slot description (64 blank-padded bytes) names a reader when it equals it ignoring case,
// or when a description filling all 64 bytes begins the longer reader name.
bool SlotNamesReader(const std::u16string& description, bool filled, const std::u16string& reader);

class TokenDirectory {
 public:
  TokenDirectory(platform::Pkcs11ModuleLoader loader, std::vector<std::string> moduleFiles);

  // The token in `reader` of the first module that lists GOST key generation for it; none
  // when no module serves the reader (the software carrier then keeps its containers).
  std::optional<TokenSlot> Find(const std::u16string& reader);
  // Every module of the list: whether it loads, its slots and their GOST mechanisms.
  std::vector<ModuleReport> Survey();

  const std::vector<std::string>& ModuleFiles() const { return files_; }

 private:
  std::shared_ptr<platform::Pkcs11Module> Module(const std::string& file);

  platform::Pkcs11ModuleLoader loader_;
  std::vector<std::string> files_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::Pkcs11Module>> modules_;  // kept while the directory lives
};

}  // namespace orvane::token
