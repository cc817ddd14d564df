/*
 * Finds, for a reader name, the module slot whose token offers GOST mechanisms, and describes
 * every module for reports. TokenDirectory holds the module list (given up front, or built on
 * first use from p11-kit's registrations plus a file table) and a cache of loaded modules by file,
 * both guarded by one mutex; Module reloads a cached module that has faulted. Lookup walks modules
 * and slots, matches the slot description to the reader, reads the mechanisms and quirks, and
 * returns the first usable slot as a TokenSlot. Survey walks every slot of every module.
 * GostMechanisms turns the mechanism list into flags that choose how to generate and sign.
 */
#include "token/token_slots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "carriers/pkcs11_probe.h"
#include "platform/pkcs11_remote.h"
#include "text/text.h"
#include "token/hidden_certificates.h"
#include "token/token_session.h"

namespace orvane::token {
namespace {

using namespace ck;

// A mechanism list longer than this comes from a broken module; nothing is read from it.
constexpr CK_ULONG kMaxMechanisms = 4096;

bool IsGostMechanism(CK_MECHANISM_TYPE m) {
  // Only types in these two ranges are recorded in `gost`; everything else in the list is ignored.
  return (m >= 0x1200 && m <= 0x1224) || (m >= 0xD4321000 && m <= 0xD43210FF);
}

}  // namespace

bool GostMechanisms::CanGenerate(csp::gost::Algorithm algorithm) const {
  // Generating needs the key-pair mechanism plus some way to sign with the new key, either raw
  // over a hash or hashing on the card.
  if (algorithm == csp::gost::Algorithm::Gost2012_512) return keyPair512 && (raw512 || withStreebog512);
  if (algorithm == csp::gost::Algorithm::Gost2001) return keyPair256 && (raw256 || withGost94);
  return keyPair256 && (raw256 || withStreebog256);
}

// The hashing mechanism is preferred when the data itself is at hand; otherwise a given hash is
// signed raw. For example, with 2012-256, only CKM_GOSTR3410 offered and the data at hand,
// way.hashes is false, so the result is Signing{CKM_GOSTR3410, false}; with neither mechanism the
// result is none.
std::optional<GostMechanisms::Signing> GostMechanisms::SigningFor(csp::gost::Algorithm algorithm,
                                                                  bool dataAtHand) const {
  // Per algorithm: whether the module hashes and signs, and with what; whether it signs a
  // given hash, and with what.
  struct Way {
    bool hashes;
    CK_MECHANISM_TYPE overData;
    bool raw;
    CK_MECHANISM_TYPE overHash;
  };
  // Any algorithm other than 2012-512 and 2001 takes the 2012-256 row.
  const Way way = algorithm == csp::gost::Algorithm::Gost2012_512
                      ? Way{withStreebog512, CKM_GOSTR3410_WITH_GOSTR3411_12_512, raw512, CKM_GOSTR3410_512}
                  : algorithm == csp::gost::Algorithm::Gost2001
                      ? Way{withGost94, CKM_GOSTR3410_WITH_GOSTR3411, raw256, CKM_GOSTR3410}
                      : Way{withStreebog256, CKM_GOSTR3410_WITH_GOSTR3411_12_256, raw256, CKM_GOSTR3410};
  if (dataAtHand && way.hashes) return Signing{way.overData, true};
  if (way.raw) return Signing{way.overHash, false};
  return std::nullopt;
}

GostMechanisms ReadGostMechanisms(const platform::Pkcs11Calls& f, CK_SLOT_ID slot) {
  GostMechanisms m;
  // A module without C_GetMechanismList yields a set with every flag false.
  if (!f.Offers(platform::Pkcs11Calls::Entry::GetMechanismList)) return m;
  CK_ULONG count = 0;
  // Two calls: the count first, then the list. A count of zero or above kMaxMechanisms means no
  // mechanisms.
  if (f.C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 || count > kMaxMechanisms) return m;
  std::vector<CK_MECHANISM_TYPE> list(count);
  CK_ULONG filled = count;
  if (f.C_GetMechanismList(slot, list.data(), &filled) != CKR_OK) return m;
  // The module may fill fewer entries than it counted; the list is cut to the smaller of the two,
  // never past the buffer.
  list.resize(std::min(filled, count));
  for (const CK_MECHANISM_TYPE type : list) {
    if (!IsGostMechanism(type)) continue;
    m.gost.push_back(type);
    // Mechanisms not named in the cases stay in `gost`, where Survey reports them, but set no
    // flag.
    switch (type) {
      case CKM_GOSTR3410_KEY_PAIR_GEN:
        m.keyPair256 = true;
        break;
      case CKM_GOSTR3410_512_KEY_PAIR_GEN:
        m.keyPair512 = true;
        break;
      case CKM_GOSTR3410:
        m.raw256 = true;
        break;
      case CKM_GOSTR3410_512:
        m.raw512 = true;
        break;
      case CKM_GOSTR3410_WITH_GOSTR3411:
        m.withGost94 = true;
        break;
      case CKM_GOSTR3410_WITH_GOSTR3411_12_256:
        m.withStreebog256 = true;
        break;
      case CKM_GOSTR3410_WITH_GOSTR3411_12_512:
        m.withStreebog512 = true;
        break;
      default:
        break;
    }
  }
  return m;
}

// Readable names for reports; any other type prints as hexadecimal. The buffer of 24 holds "0x",
// up to 16 hex digits and the NUL.
std::string MechanismName(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case CKM_GOSTR3410_KEY_PAIR_GEN:
      return "CKM_GOSTR3410_KEY_PAIR_GEN";
    case CKM_GOSTR3410:
      return "CKM_GOSTR3410";
    case CKM_GOSTR3410_WITH_GOSTR3411:
      return "CKM_GOSTR3410_WITH_GOSTR3411";
    case CKM_GOSTR3411:
      return "CKM_GOSTR3411";
    case CKM_GOSTR3410_512_KEY_PAIR_GEN:
      return "0xD4321005 (2012-512 key pair)";
    case CKM_GOSTR3410_512:
      return "0xD4321006 (2012-512 signature)";
    case CKM_GOSTR3410_WITH_GOSTR3411_12_256:
      return "0xD4321008 (signature with Streebog-256)";
    case CKM_GOSTR3410_WITH_GOSTR3411_12_512:
      return "0xD4321009 (signature with Streebog-512)";
    case CKM_GOSTR3411_12_256:
      return "0xD4321012 (Streebog-256)";
    case CKM_GOSTR3411_12_512:
      return "0xD4321013 (Streebog-512)";
    default: {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "0x%lX", mechanism);
      return buffer;
    }
  }
}

// Matches ignoring case, or, when the description fills its whole field (possibly cut short), when
// it is a prefix of a longer reader name. For example, a 64-character description equal to the
// first 64 characters of a 70-character reader name matches.
bool SlotNamesReader(const std::u16string& description, bool filled, const std::u16string& reader) {
  if (text::EqualsIgnoreCase(description, reader)) return true;
  if (!filled || description.empty() || reader.size() <= description.size()) return false;
  return text::EqualsIgnoreCase(reader.substr(0, description.size()), description);
}

ModuleList MachineModules(platform::Pkcs11HostOptions options, std::vector<std::string> table) {
  // The list is built each time the returned callable runs, not when MachineModules is called.
  // TokenDirectory::Modules calls it only once.
  return [options = std::move(options), table = std::move(table)] {
    std::vector<ModuleEntry> entries;
    // A name without '/' is kept whole, because rfind gives npos and npos + 1 wraps to 0.
    const auto baseName = [](const std::string& file) { return file.substr(file.rfind('/') + 1); };
    for (const auto& m : platform::RegisteredPkcs11Modules(options)) {
      // p11-kit's own trust module keeps certificate authorities, never keys.
      if (m.name == "p11-kit-trust") continue;
      entries.push_back({m.file, "p11-kit: " + m.name});
    }
    for (const auto& file : table) {
      // A table file is added only when no p11-kit module has the same base name, so one library
      // is not loaded twice from two paths.
      const bool registered =
          std::any_of(entries.begin(), entries.end(), [&](const ModuleEntry& e) { return baseName(e.file) == file; });
      if (!registered) entries.push_back({file, "таблица производителей"});
    }
    return entries;
  };
}

// With a fixed list, entries_ is set at once and list_ stays empty, so Modules never builds one.
TokenDirectory::TokenDirectory(platform::Pkcs11ModuleLoader loader, std::vector<std::string> moduleFiles)
    : loader_(std::move(loader)) {
  std::vector<ModuleEntry> entries;
  for (auto& file : moduleFiles) entries.push_back({std::move(file), "таблица производителей"});
  entries_ = std::move(entries);
}

TokenDirectory::TokenDirectory(platform::Pkcs11ModuleLoader loader, ModuleList modules)
    : loader_(std::move(loader)), list_(std::move(modules)) {}

std::vector<ModuleEntry> TokenDirectory::Modules() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Built on first use and cached; a directory with neither a list nor a builder has no modules.
  if (!entries_) entries_ = list_ ? list_() : std::vector<ModuleEntry>();
  return *entries_;
}

std::shared_ptr<platform::Pkcs11Module> TokenDirectory::Module(const std::string& file,
                                                               std::optional<platform::ModuleFault>* fault) {
  // Modules and Module each take the lock briefly, so Lookup does not hold it while it talks to
  // slots.
  std::lock_guard<std::mutex> lock(mutex_);
  // A module whose host failed is asked of the loader again: it starts a crashed one afresh
  // and answers a hung one with its fault.
  if (const auto it = modules_.find(file); it != modules_.end()) {
    if (!it->second->Fault()) return it->second;
    // A faulted module is dropped from the cache, so the loader is asked for it again below.
    modules_.erase(it);
  }
  auto loaded = loader_.Load(file);
  if (!loaded) {
    if (fault != nullptr) *fault = loaded.Error();
    return nullptr;
  }
  auto module = std::move(*loaded);
  const auto& f = module->F();
  // A module without the calls the provider makes cannot keep keys for it.
  for (unsigned e = 0; e < static_cast<unsigned>(platform::Pkcs11Calls::Entry::kCount); ++e) {
    const auto entry = static_cast<platform::Pkcs11Calls::Entry>(e);
    const bool optional =
        entry == platform::Pkcs11Calls::Entry::DestroyObject || entry == platform::Pkcs11Calls::Entry::GetInfo;
    if (!optional && !f.Offers(entry)) return nullptr;
  }
  modules_[file] = module;
  return module;
}

TokenLookup TokenDirectory::Lookup(const std::u16string& reader) {
  TokenLookup lookup;
  for (const auto& entry : Modules()) {
    const std::string& file = entry.file;
    // lookup.fault keeps the last load failure seen, even if a later module loads and serves the
    // reader.
    const auto module = Module(file, &lookup.fault);
    if (!module) continue;
    const auto& f = module->F();
    for (const CK_SLOT_ID slot : carriers::Pkcs11SlotList(f, true)) {
      CK_SLOT_INFO slotInfo;
      std::memset(&slotInfo, 0, sizeof slotInfo);
      if (f.C_GetSlotInfo(slot, &slotInfo) != CKR_OK) continue;
      // A last byte other than the space padding means the description fills the field and may be
      // cut short, which allows a prefix match.
      const bool filled = slotInfo.slotDescription[sizeof slotInfo.slotDescription - 1] != ' ';
      if (!SlotNamesReader(carriers::Pkcs11FieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription), filled,
                           reader))
        continue;
      CK_TOKEN_INFO info;
      std::memset(&info, 0, sizeof info);
      if (f.C_GetTokenInfo(slot, &info) != CKR_OK) continue;
      auto mechanisms = ReadGostMechanisms(f, slot);
      CK_INFO moduleInfo;
      std::memset(&moduleInfo, 0, sizeof moduleInfo);
      const ModuleQuirks quirks =
          f.C_GetInfo(&moduleInfo) == CKR_OK ? QuirksOf(IdentityOf(moduleInfo)) : ModuleQuirks{};
      if (quirks.no512) mechanisms.keyPair512 = false;
      // A slot whose token offers no usable GOST mechanism is skipped, and the search goes on to
      // the next slot and module.
      if (!mechanisms.Any()) continue;
      TokenSlot found;
      found.module = module;
      found.slot = slot;
      // The reader is the caller's name, not the slot description, so later presence checks
      // compare against the same text.
      found.reader = reader;
      found.label = carriers::Pkcs11FieldText(info.label, sizeof info.label);
      found.model = carriers::Pkcs11FieldText(info.model, sizeof info.model);
      found.serial = text::ToUtf8(carriers::Pkcs11FieldText(info.serialNumber, sizeof info.serialNumber));
      found.flags = info.flags;
      found.mechanisms = std::move(mechanisms);
      found.quirks = quirks;
      // The first match wins, in the order of Modules() and then of each module's slot list.
      lookup.token = std::move(found);
      return lookup;
    }
    // A module that failed while it was asked serves no carrier until it is started again.
    if (const auto failed = module->Fault()) lookup.fault = failed;
  }
  return lookup;
}

namespace {

// One slot of a module for the reports: its description, the carrier in it and the card's
// certificates the module does not show.
std::optional<ModuleReport::Slot> SurveySlot(const std::shared_ptr<platform::Pkcs11Module>& module, CK_SLOT_ID slot,
                                             const ModuleQuirks& quirks) {
  const auto& f = module->F();
  CK_SLOT_INFO slotInfo;
  std::memset(&slotInfo, 0, sizeof slotInfo);
  // Only a failed C_GetSlotInfo drops the slot; a slot without a token, or with one the module
  // cannot read, is still reported with the flags it got.
  if (f.C_GetSlotInfo(slot, &slotInfo) != CKR_OK) return std::nullopt;
  ModuleReport::Slot s;
  s.id = slot;
  s.description = carriers::Pkcs11FieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription);
  s.tokenPresent = (slotInfo.flags & CKF_TOKEN_PRESENT) != 0;
  if (!s.tokenPresent) return s;
  CK_TOKEN_INFO tokenInfo;
  std::memset(&tokenInfo, 0, sizeof tokenInfo);
  if (f.C_GetTokenInfo(slot, &tokenInfo) != CKR_OK) return s;
  s.tokenRecognized = true;
  s.label = carriers::Pkcs11FieldText(tokenInfo.label, sizeof tokenInfo.label);
  s.model = carriers::Pkcs11FieldText(tokenInfo.model, sizeof tokenInfo.model);
  // The raw GOST list is reported without the quirk filtering that Lookup applies.
  s.gostMechanisms = ReadGostMechanisms(f, slot).gost;
  TokenSlot token;
  token.module = module;
  token.slot = slot;
  // There is no caller's reader here, so the slot description stands in as the reader for
  // HiddenCertificates.
  token.reader = s.description;
  token.quirks = quirks;
  if (const auto hidden = HiddenCertificates(token)) {
    for (const auto& h : *hidden) s.hiddenCertificates.push_back(h.label + " (ID " + h.id + ")");
  }
  return s;
}

}  // namespace

// Loading each module for the survey can also restart one that crashed. The fault is read again
// after its slots are surveyed, so a module that fails during the survey is reported with its
// text.
std::vector<ModuleReport> TokenDirectory::Survey() {
  std::vector<ModuleReport> reports;
  for (const auto& entry : Modules()) {
    const std::string& file = entry.file;
    ModuleReport report;
    report.file = file;
    report.origin = entry.origin;
    std::optional<platform::ModuleFault> fault;
    const auto module = Module(file, &fault);
    report.loaded = module != nullptr;
    if (module) {
      const auto& f = module->F();
      CK_INFO info;
      std::memset(&info, 0, sizeof info);
      if (f.C_GetInfo(&info) == CKR_OK) {
        char version[16];
        std::snprintf(version, sizeof version, " %u.%u", info.libraryVersion.major, info.libraryVersion.minor);
        report.description =
            text::ToUtf8(carriers::Pkcs11FieldText(info.libraryDescription, sizeof info.libraryDescription)) + version;
        report.quirks = QuirksOf(IdentityOf(info)).Describe();
      }
      // Quirks are taken from `info` even when C_GetInfo failed and left it zeroed.
      const ModuleQuirks quirks = QuirksOf(IdentityOf(info));
      // The slot list is asked with false here and with true in Lookup; SurveySlot itself reads
      // whether a token is present.
      for (const CK_SLOT_ID slot : carriers::Pkcs11SlotList(f, false)) {
        if (auto surveyed = SurveySlot(module, slot, quirks)) report.slotList.push_back(std::move(*surveyed));
      }
      fault = module->Fault();
    }
    if (fault) report.fault = platform::ModuleFaultText(*fault);
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace orvane::token
