// PKCS#11 probing against the test module (tests/carriers/p11), loaded by the vendors' file
// names from a folder of the build.
#include "carriers/pkcs11_probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "carriers/identify.h"
#include "carriers/messages.h"
#include "fake_pcsc.h"
#include "support/scripted_ui.h"
#include "text/text.h"

namespace orvane::carriers {
namespace {

// A carrier type by the number records and the tool give it.
constexpr CarrierType Type(std::int32_t number) {
  // Turns the numbers the tests use into CarrierType by a plain cast, so numbers with no family,
  // such as -1 and 10 in the module table, can be built as well.
  return static_cast<CarrierType>(number);
}

namespace pcsc = platform::pcsc;

std::string U8(const std::optional<std::u16string>& s) {
  return s ? text::ToUtf8(*s) : std::string("<none>");
}

// Each test gets its own call log, named by process id, and the test module is told of it through
// ORVANE_TEST_P11_LOG; the slot script goes through ORVANE_TEST_P11.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath = ::testing::TempDir() + "orvane-p11-" + std::to_string(getpid()) + ".log";
    // Drops a log left over from an earlier run, so Calls() reports only this test's calls.
    std::remove(logPath.c_str());
    setenv("ORVANE_TEST_P11_LOG", logPath.c_str(), 1);
  }
  void TearDown() override {
    // Both variables are cleared so a slot script or log path never carries over into the next
    // test.
    unsetenv("ORVANE_TEST_P11");
    unsetenv("ORVANE_TEST_P11_LOG");
    std::remove(logPath.c_str());
  }
  // The script is ';'-separated: option entries such as "getlist=fail" or "init=already", and slot
  // entries reader|label|model|serial|total|free, as the tests below write them.
  void Slots(const std::string& config) { setenv("ORVANE_TEST_P11", config.c_str(), 1); }
  // The JaCarta module's probe for the reader, the module showing the slots given.
  Pkcs11ProbeResult JaCartaProbe(const std::string& slots, const std::u16string& reader = u"Reader") {
    Slots(slots);
    // Type(6) with libjcPKCS11-2.so is the pairing the module table below expects for JaCarta.
    return ProbePkcs11(loader, "libjcPKCS11-2.so", reader, Type(6));
  }
  std::vector<std::string> Calls() {
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    // One entry per call, in the order the module logged them; an absent log gives an empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Loaded(const char* module) {
    // RTLD_NOLOAD only finds a module that is already loaded and never loads it; the dlclose gives
    // back the reference the lookup took, so this check leaves the load count as it was.
    void* h = dlopen((std::string(ORVANE_TEST_P11_DIR) + "/" + module).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  }

  // Rooted at the build folder, so the vendors' file names resolve to the test module's copies.
  platform::Pkcs11ModuleLoader loader{ORVANE_TEST_P11_DIR};
  std::string logPath;
};

// The vendor's module file for each carrier type; none for the others.
struct ModuleCase {
  CarrierType type;
  const char* module;  // nullptr: none
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << "type " << CarrierTypeNumber(c.type) << " -> " << (c.module != nullptr ? c.module : "<none>");
}

class ModuleOfType : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleOfType, IsTheVendorsFileName) {
  // FamilyOf gives null for a type with no family, and then no module is expected.
  const CarrierFamily* family = FamilyOf(GetParam().type);
  const char* module = family != nullptr ? family->vendorModule : nullptr;
  if (GetParam().module == nullptr) {
    EXPECT_EQ(module, nullptr);
  } else {
    EXPECT_STREQ(module, GetParam().module);
  }
}

// Two types per vendor module; -1 and 10 have no family and so no module.
INSTANTIATE_TEST_SUITE_P(
    Pkcs11Modules, ModuleOfType,
    ::testing::Values(ModuleCase{Type(1), "libeTPkcs11.so"}, ModuleCase{Type(2), "libeTPkcs11.so"},
                      ModuleCase{Type(3), "librtpkcs11ecp.so"}, ModuleCase{Type(4), "librtpkcs11ecp.so"},
                      ModuleCase{Type(5), "librtpkcs11ecp.so"}, ModuleCase{Type(6), "libjcPKCS11-2.so"},
                      ModuleCase{Type(7), "libjcPKCS11-2.so"}, ModuleCase{Type(8), "libisbc_pkcs11_main.so"},
                      ModuleCase{Type(9), "libisbc_pkcs11_main.so"}, ModuleCase{Type(-1), nullptr},
                      ModuleCase{Type(10), nullptr}));

// A Rutoken's serial in the module's hexadecimal as the ten decimal digits of its number;
// none beyond 32 bits or without a hexadecimal digit.
struct SerialCase {
  const char16_t* hex;
  const char* serial;  // nullptr: none
};

void PrintTo(const SerialCase& c, std::ostream* os) {
  *os << '"' << text::ToUtf8(c.hex) << "\" -> " << (c.serial != nullptr ? c.serial : "<none>");
}

class RutokenSerial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(RutokenSerial, FromTheModulesHex) {
  // Worked example: 0x0a1b2c3d is 169552957, written zero-padded to ten digits as "0169552957";
  // "12 trailing" is read only up to the space, so 0x12 gives "0000000018".
  const auto serial = RutokenSerialFromHex(GetParam().hex);
  if (GetParam().serial != nullptr) {
    EXPECT_EQ(U8(serial), GetParam().serial);
  } else {
    EXPECT_FALSE(serial) << U8(serial);
  }
}

INSTANTIATE_TEST_SUITE_P(Pkcs11Modules, RutokenSerial,
                         ::testing::Values(SerialCase{u"0a1b2c3d", "0169552957"}, SerialCase{u"0A1B2C3D", "0169552957"},
                                           SerialCase{u"ffffffff", "4294967295"},
                                           SerialCase{u"12 trailing", "0000000018"},
                                           SerialCase{u"100000000", nullptr},  // more than 32 bits
                                           SerialCase{u"xyz", nullptr}, SerialCase{u"", nullptr}));

// A module's memory figure as the carrier record holds it: -1 when not available, at most
// INT32_MAX.
struct MemoryCase {
  platform::cryptoki::CK_ULONG value;
  std::int32_t figure;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << c.value << " -> " << c.figure;
}

class MemoryFigures : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryFigures, AsTheCarrierRecordHoldsThem) {
  // Both CK_UNAVAILABLE_INFORMATION and 0xFFFFFFFF give -1, and 0x1'0000'0000 is clamped to
  // INT32_MAX rather than wrapping.
  EXPECT_EQ(MemoryFigure(GetParam().value), GetParam().figure);
}

INSTANTIATE_TEST_SUITE_P(Pkcs11Modules, MemoryFigures,
                         ::testing::Values(MemoryCase{platform::cryptoki::CK_UNAVAILABLE_INFORMATION, -1},
                                           MemoryCase{0xFFFFFFFFUL, -1}, MemoryCase{65536, 65536},
                                           MemoryCase{0x1'0000'0000UL, INT32_MAX}));

TEST_F(Probe, MissingModuleIsNotUsable) {
  // Covers both a file that is not in the folder and a null module name.
  const auto r = ProbePkcs11(loader, "libnot-installed.so", u"Reader", Type(4));
  EXPECT_FALSE(r.moduleUsable);
  EXPECT_FALSE(ProbePkcs11(loader, nullptr, u"Reader", Type(4)).moduleUsable);
}

TEST_F(Probe, ModuleWithoutFunctionListIsNotUsableAndUnloaded) {
  // The test module's libisbc copy offers no function list; the probe must also unload it, which
  // Loaded checks.
  const auto r = ProbePkcs11(loader, "libisbc_pkcs11_main.so", u"Reader", Type(8));
  EXPECT_FALSE(r.moduleUsable);
  EXPECT_FALSE(Loaded("libisbc_pkcs11_main.so"));
}

TEST_F(Probe, FailingFunctionListIsNotUsable) {
  // With getlist=fail the log holds only the lookup, so no C_Initialize is ever reached.
  Slots("getlist=fail;Reader|L|M|S|1|1");
  EXPECT_FALSE(ProbePkcs11(loader, "librtpkcs11ecp.so", u"Reader", Type(4)).moduleUsable);
  EXPECT_EQ(Calls(), std::vector<std::string>{"C_GetFunctionList"});
}

TEST_F(Probe, RutokenRecordWithSerialConversionAndCaseInsensitiveMatch) {
  // The first slot belongs to another reader; the second slot's name is upper case and its label
  // padded with spaces, so this checks case-insensitive matching and trimming.
  Slots("Other reader|x|x|x|1|1;VIRTUAL PCD 00 00|  Мой ключ |Rutoken ECP|0a1b2c3d|65536|30000");
  const auto r = ProbePkcs11(loader, "librtpkcs11ecp.so", u"Virtual PCD 00 00", Type(4));
  ASSERT_TRUE(r.moduleUsable);
  ASSERT_TRUE(r.carrier);
  const tokenInfo& t = *r.carrier;
  EXPECT_EQ(U8(t.label), "Мой ключ");
  EXPECT_EQ(U8(t.model), "Rutoken ECP");
  EXPECT_EQ(U8(t.serialRaw), "0a1b2c3d");
  EXPECT_EQ(U8(t.serial), "0169552957");
  // Two C_GetSlotInfo calls because there are two slots, but C_GetTokenInfo runs only for the
  // matching one.
  EXPECT_EQ(U8(t.reader), "Virtual PCD 00 00") << "the reader's own name, not the slot's";
  EXPECT_EQ(t.totalMemory, 65536);
  EXPECT_EQ(t.freeMemory, 30000);
  // The display is the upper-cased model followed by the converted ten-digit serial.
  EXPECT_EQ(text::ToUtf8(t.display), "RUTOKEN ECP 0169552957");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", "C_GetSlotList(count)",
                                               "C_GetSlotList(list)", "C_GetSlotInfo", "C_GetSlotInfo",
                                               "C_GetTokenInfo", "C_Finalize"}));
  EXPECT_FALSE(Loaded("librtpkcs11ecp.so")) << "the module is unloaded after the probe";
}

TEST_F(Probe, ETokenSerialIsTheModulesTextUnchanged) {
  // "unavailable" gives CK_UNAVAILABLE_INFORMATION, which the record holds as -1; for an eToken
  // the display upper-cases the serial text as the module gave it.
  Slots("Reader 1|label|eToken|0a1b2c3d|unavailable|unavailable");
  const auto r = ProbePkcs11(loader, "libeTPkcs11.so", u"Reader 1", Type(1));
  ASSERT_TRUE(r.carrier);
  EXPECT_EQ(U8(r.carrier->serial), "0a1b2c3d");
  EXPECT_EQ(r.carrier->totalMemory, -1);
  EXPECT_EQ(r.carrier->freeMemory, -1);
  EXPECT_EQ(text::ToUtf8(r.carrier->display), "ETOKEN 0A1B2C3D");
}

TEST_F(Probe, NonHexRutokenSerialKeepsTheModulesText) {
  // "RT-77" does not begin with a hexadecimal digit, so no conversion happens and the module's
  // text is kept.
  Slots("Reader|l|Rutoken|RT-77|1|1");
  const auto r = ProbePkcs11(loader, "librtpkcs11ecp.so", u"Reader", Type(5));
  ASSERT_TRUE(r.carrier);
  EXPECT_EQ(U8(r.carrier->serial), "RT-77");
}

TEST_F(Probe, NoMatchingSlotIsFinalNone) {
  // The module works but no slot names Reader B: usable, no carrier, and the module is still
  // finalised.
  const auto r = JaCartaProbe("Reader A|l|m|s|1|1", u"Reader B");
  EXPECT_TRUE(r.moduleUsable);
  EXPECT_FALSE(r.carrier);
  EXPECT_EQ(Calls().back(), "C_Finalize");
}

TEST_F(Probe, NoSlotsIsFinalNone) {
  const auto r = JaCartaProbe("");
  EXPECT_TRUE(r.moduleUsable);
  EXPECT_FALSE(r.carrier);
}

TEST_F(Probe, FailingSlotInfoTriesTheNextSlot) {
  // With slotinfo=fail a slot whose info cannot be read is passed over, and the next slot's token
  // is used.
  const auto r = JaCartaProbe("slotinfo=fail;Reader|first|m|1|1|1;Reader|second|m|2|1|1");
  ASSERT_TRUE(r.carrier);
  EXPECT_EQ(U8(r.carrier->label), "second");
}

TEST_F(Probe, FailingTokenInfoEndsTheProbe) {
  // A token-info failure ends the probe at once, unlike a slot-info failure.
  const auto r = JaCartaProbe("tokeninfo=fail;Reader|first|m|1|1|1;Reader|second|m|2|1|1");
  EXPECT_TRUE(r.moduleUsable);
  EXPECT_FALSE(r.carrier);
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_GetTokenInfo"), 1) << "no further slot is tried";
}

TEST_F(Probe, ModuleInitialisedElsewhereIsNotFinalised) {
  // With init=already the probe did not initialise the module itself, so it must not finalise it
  // either.
  const auto r = JaCartaProbe("init=already;Reader|l|m|s|1|1");
  ASSERT_TRUE(r.carrier);
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Finalize"), 0);
}

// --- through IdentifyCarrier ---

class ProbeIdentify : public Probe {
 protected:
  // One fake reader, with the services wired to the fake PC/SC, the test module loader and the
  // scripted UI; the Rutoken download link is what the driver prompt opens.
  void SetUp() override {
    Probe::SetUp();
    fake.AddReader(reader);
    services.pcsc = &fake;
    services.pkcs11 = &loader;
    services.ui = &ui;
    services.downloads.rutoken64 = "http://rt.example/?fid=3";
  }
  // Puts a card of the given family into the fake reader and returns the item that IdentifyCarrier
  // takes.
  SCardItem Item(const char* family) { return test::InsertedItem(fake, reader, test::Card(family)); }

  test::FakePcsc fake;
  test::ScriptedUi ui;
  CarrierServices services;
  std::u16string reader = u"Virtual PCD 00 00";
};

TEST_F(ProbeIdentify, ModuleRecordIsFinalAndNoApduIsSent) {
  // Worked example: the slot name is lower case and still matches; serial 0x00bc614e is 12345678,
  // so "0012345678".
  Slots("virtual pcd 00 00|From module|Rutoken ECP|00bc614e|65536|100");
  auto item = Item("rutoken-ecp");
  const auto t = IdentifyCarrier(&item, services);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->type, Type(4));
  EXPECT_EQ(U8(t->label), "From module");
  EXPECT_EQ(U8(t->serial), "0012345678");
  // No connect on the fake means no APDU went to the card: the module's record was taken as it
  // stands.
  EXPECT_EQ(fake.connects(), 0);
}

TEST_F(ProbeIdentify, ModulePresentButTokenNotVisibleAsksForTheDriver) {
  Slots("Another reader|l|m|s|1|1");
  auto item = Item("rutoken-ecp");
  // Accepting the prompt is what makes the download link open.
  ui.answers = {true};
  EXPECT_FALSE(IdentifyCarrier(&item, services));
  EXPECT_EQ(fake.connects(), 0) << "the probe's answer is final";
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kInstallRutokenDrivers);
  EXPECT_EQ(ui.openedUrls, std::vector<std::string>{"http://rt.example/?fid=3"});
}

TEST_F(ProbeIdentify, UnusableModuleFallsBackToApdu) {
  // Only the module fails here, so identification falls back to talking to the card, which takes
  // one connect and shows no prompt.
  Slots("getlist=fail");
  auto item = Item("rutoken-ecp");
  const auto t = IdentifyCarrier(&item, services);
  ASSERT_TRUE(t);
  EXPECT_EQ(fake.connects(), 1);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ProbeIdentify, EsmartThroughItsModuleWithoutFunctionListIsNeverListed) {
  // No slot script is set; for this family the result is nothing, and no prompt is shown.
  auto item = Item("esmart-gost");
  EXPECT_FALSE(IdentifyCarrier(&item, services));
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace orvane::carriers
