// The configuration of the vendor test module: the "config" file of its folder, key=value
// lines. Keys before the first "slot=" line are defaults for every slot; each "slot=" line
// opens a slot (its value is the slot description, a PC/SC reader name) and the keys after
// it up to the next "slot=" line apply to that slot's token. Empty lines and lines starting
// with "#" are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cryptoki.h"

namespace orvane::test::p11vendor {

using namespace orvane::platform::cryptoki;

enum class PinPad { kEnter, kCancel, kWrong };

struct TokenConfig {
  std::string description;
  std::string label = "Test token";
  std::string serial;  // empty: a number from the slot's position
  std::string model = "GOST 2012";
  std::string manufacturer = "Orvane tests";
  std::string pin = "12345678";
  std::string soPin = "87654321";
  CK_ULONG maxTries = 10;
  std::vector<CK_MECHANISM_TYPE> mechanisms = {CKM_GOSTR3410_KEY_PAIR_GEN,
                                               CKM_GOSTR3410,
                                               CKM_GOSTR3410_512_KEY_PAIR_GEN,
                                               CKM_GOSTR3410_512,
                                               CKM_GOSTR3410_WITH_GOSTR3411_12_256,
                                               CKM_GOSTR3410_WITH_GOSTR3411_12_512,
                                               CKM_GOSTR3411_12_256,
                                               CKM_GOSTR3411_12_512};
  bool refuseHashParams = false;
  bool hideCertificates = false;
  bool protectedPath = false;
  PinPad pinPad = PinPad::kEnter;
  bool wrappedPublicValue = false;  // public_value=66: CKA_VALUE as the DER OCTET STRING
  CK_ULONG removeAfter = 0;         // 0: never removed
  CK_ULONG totalMemory = 65536;
  bool freeMemorySet = false;
  CK_ULONG freeMemory = 0;
};

struct ModuleConfig {
  std::vector<TokenConfig> tokens;
  std::vector<std::string> problems;  // unknown keys, bad values: "line N: ..."
};

// A missing file gives no slots.
ModuleConfig ReadConfig(const std::filesystem::path& file);

}  // namespace orvane::test::p11vendor
