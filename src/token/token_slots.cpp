#include "token/token_slots.h"

#include <cstdio>
#include <cstring>

#include "carriers/pkcs11_probe.h"
#include "text/text.h"
#include "token/token_session.h"

namespace orvane::token {
namespace {

using namespace ck;

// A mechanism list longer than this comes from a broken module; nothing is read from it.
constexpr CK_ULONG kMaxMechanisms = 4096;

bool IsGostMechanism(CK_MECHANISM_TYPE m) {
  return (m >= 0x1200 && m <= 0x1224) || (m >= 0xD4321000 && m <= 0xD43210FF);
}

}  // namespace

bool GostMechanisms::CanGenerate(csp::gost::Algorithm algorithm) const {
  if (algorithm == csp::gost::Algorithm::Gost2012_512) return keyPair512 && (raw512 || withStreebog512);
  if (algorithm == csp::gost::Algorithm::Gost2001) return keyPair256 && (raw256 || withGost94);
  return keyPair256 && (raw256 || withStreebog256);
}

bool GostMechanisms::CanSign(csp::gost::Algorithm algorithm) const {
  if (algorithm == csp::gost::Algorithm::Gost2012_512) return raw512 || withStreebog512;
  if (algorithm == csp::gost::Algorithm::Gost2001) return raw256 || withGost94;
  return raw256 || withStreebog256;
}

GostMechanisms ReadGostMechanisms(const CK_FUNCTION_LIST& f, CK_SLOT_ID slot) {
  GostMechanisms m;
  if (f.C_GetMechanismList == nullptr) return m;
  CK_ULONG count = 0;
  if (f.C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 || count > kMaxMechanisms) return m;
  std::vector<CK_MECHANISM_TYPE> list(count);
  CK_ULONG filled = count;
  if (f.C_GetMechanismList(slot, list.data(), &filled) != CKR_OK) return m;
  list.resize(std::min(filled, count));
  for (const CK_MECHANISM_TYPE type : list) {
    if (!IsGostMechanism(type)) continue;
    m.gost.push_back(type);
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

bool SlotNamesReader(const std::u16string& description, bool filled, const std::u16string& reader) {
  if (text::EqualsIgnoreCase(description, reader)) return true;
  if (!filled || description.empty() || reader.size() <= description.size()) return false;
  return text::EqualsIgnoreCase(reader.substr(0, description.size()), description);
}

TokenDirectory::TokenDirectory(platform::Pkcs11ModuleLoader loader, std::vector<std::string> moduleFiles)
    : loader_(std::move(loader)), files_(std::move(moduleFiles)) {}

std::shared_ptr<platform::Pkcs11Module> TokenDirectory::Module(const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = modules_.find(file); it != modules_.end()) return it->second;
  auto module = loader_.Initialized(file);
  if (!module) return nullptr;
  const auto& f = module->F();
  // A module without the calls the provider makes cannot keep keys for it.
  if (f.C_GetMechanismList == nullptr || f.C_OpenSession == nullptr || f.C_CloseSession == nullptr ||
      f.C_Login == nullptr || f.C_Logout == nullptr || f.C_FindObjectsInit == nullptr || f.C_FindObjects == nullptr ||
      f.C_FindObjectsFinal == nullptr || f.C_GetAttributeValue == nullptr || f.C_GenerateKeyPair == nullptr ||
      f.C_SignInit == nullptr || f.C_Sign == nullptr || f.C_CreateObject == nullptr) {
    return nullptr;
  }
  modules_[file] = module;
  return module;
}

std::optional<TokenSlot> TokenDirectory::Find(const std::u16string& reader) {
  for (const auto& file : files_) {
    const auto module = Module(file);
    if (!module) continue;
    const auto& f = module->F();
    for (const CK_SLOT_ID slot : carriers::Pkcs11SlotList(f, true)) {
      CK_SLOT_INFO slotInfo;
      std::memset(&slotInfo, 0, sizeof slotInfo);
      if (f.C_GetSlotInfo(slot, &slotInfo) != CKR_OK) continue;
      const bool filled = slotInfo.slotDescription[sizeof slotInfo.slotDescription - 1] != ' ';
      if (!SlotNamesReader(carriers::Pkcs11FieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription), filled,
                           reader))
        continue;
      CK_TOKEN_INFO info;
      std::memset(&info, 0, sizeof info);
      if (f.C_GetTokenInfo(slot, &info) != CKR_OK) continue;
      auto mechanisms = ReadGostMechanisms(f, slot);
      if (!mechanisms.Any()) continue;
      TokenSlot found;
      found.module = module;
      found.slot = slot;
      found.reader = reader;
      found.label = carriers::Pkcs11FieldText(info.label, sizeof info.label);
      found.model = carriers::Pkcs11FieldText(info.model, sizeof info.model);
      found.serial = text::ToUtf8(carriers::Pkcs11FieldText(info.serialNumber, sizeof info.serialNumber));
      found.flags = info.flags;
      found.mechanisms = std::move(mechanisms);
      return found;
    }
  }
  return std::nullopt;
}

std::vector<ModuleReport> TokenDirectory::Survey() {
  std::vector<ModuleReport> reports;
  for (const auto& file : files_) {
    ModuleReport report;
    report.file = file;
    const auto module = Module(file);
    report.loaded = module != nullptr;
    if (module) {
      const auto& f = module->F();
      CK_INFO info;
      std::memset(&info, 0, sizeof info);
      if (f.C_GetInfo != nullptr && f.C_GetInfo(&info) == CKR_OK) {
        char version[16];
        std::snprintf(version, sizeof version, " %u.%u", info.libraryVersion.major, info.libraryVersion.minor);
        report.description =
            text::ToUtf8(carriers::Pkcs11FieldText(info.libraryDescription, sizeof info.libraryDescription)) + version;
      }
      for (const CK_SLOT_ID slot : carriers::Pkcs11SlotList(f, false)) {
        CK_SLOT_INFO slotInfo;
        std::memset(&slotInfo, 0, sizeof slotInfo);
        if (f.C_GetSlotInfo(slot, &slotInfo) != CKR_OK) continue;
        ModuleReport::Slot s;
        s.id = slot;
        s.description = carriers::Pkcs11FieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription);
        s.tokenPresent = (slotInfo.flags & CKF_TOKEN_PRESENT) != 0;
        if (s.tokenPresent) {
          CK_TOKEN_INFO tokenInfo;
          std::memset(&tokenInfo, 0, sizeof tokenInfo);
          if (f.C_GetTokenInfo(slot, &tokenInfo) == CKR_OK) {
            s.tokenRecognized = true;
            s.label = carriers::Pkcs11FieldText(tokenInfo.label, sizeof tokenInfo.label);
            s.model = carriers::Pkcs11FieldText(tokenInfo.model, sizeof tokenInfo.model);
            s.gostMechanisms = ReadGostMechanisms(f, slot).gost;
          }
        }
        report.slotList.push_back(std::move(s));
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace orvane::token
