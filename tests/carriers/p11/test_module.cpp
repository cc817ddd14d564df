// A PKCS#11 module for the probing tests. Its slots and tokens come from the environment
// variable ORVANE_TEST_P11, read at C_Initialize:
//   entries separated by ";", each either a slot "description|label|model|serial|total|free"
//   (total/free: a number or "unavailable") or a switch: "getlist=fail", "tokeninfo=fail",
//   "init=already", "slotinfo=fail".
// Every call is appended to the file named by ORVANE_TEST_P11_LOG, one name per line.
// Built without ORVANE_P11_FUNCTION_LIST it exports no C_GetFunctionList at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pkcs11_module.h"

using namespace orvane::platform::cryptoki;

namespace {

// One configured slot, taken from a six-field entry; total and free are copied unchanged into the
// token's public memory figures.
struct Slot {
  std::string description, label, model, serial;
  CK_ULONG total = 0, free = 0;
};

// Configure replaces the whole state with a fresh one, so every call that configures rereads the
// environment and also resets initialized to false.
struct State {
  std::vector<Slot> slots;
  bool getListFails = false;
  bool tokenInfoFails = false;
  bool alreadyInitialized = false;
  bool slotInfoFails = false;
  bool initialized = false;
};

State g_state;

// The file is opened, appended to and closed on each call, so each line is written out before the
// call returns. An unset or empty variable turns logging off.
void Log(const char* call) {
  const char* path = std::getenv("ORVANE_TEST_P11_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", call);
    std::fclose(f);
  }
}

// Every separator yields a field, including empty ones: "a;;b" gives {"a", "", "b"}, "a;" gives
// {"a", ""} and an empty string gives {""}.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// strtoul stops at the first non-digit, so "12x" gives 12 and any text other than "unavailable"
// with no leading digits gives 0.
CK_ULONG Figure(const std::string& s) {
  if (s == "unavailable") return CK_UNAVAILABLE_INFORMATION;
  return std::strtoul(s.c_str(), nullptr, 10);
}

// Each entry is checked against every switch and against the slot form. An entry that is neither,
// such as an empty one or one with five fields, is ignored. The order of the slot entries fixes
// their IDs.
void Configure() {
  g_state = State{};
  const char* env = std::getenv("ORVANE_TEST_P11");
  if (env == nullptr) return;
  for (const std::string& entry : Split(env, ';')) {
    if (entry == "getlist=fail") g_state.getListFails = true;
    if (entry == "tokeninfo=fail") g_state.tokenInfoFails = true;
    if (entry == "init=already") g_state.alreadyInitialized = true;
    if (entry == "slotinfo=fail") g_state.slotInfoFails = true;
    const auto f = Split(entry, '|');
    if (f.size() == 6) g_state.slots.push_back(Slot{f[0], f[1], f[2], f[3], Figure(f[4]), Figure(f[5])});
  }
}

// Blank-padded fixed-length field.
void Pad(CK_UTF8CHAR* field, std::size_t size, const std::string& value) {
  // PKCS#11 text fields are blank-padded and not NUL-terminated, so a longer value is cut to the
  // field size with no terminator.
  std::memset(field, ' ', size);
  std::memcpy(field, value.data(), std::min(size, value.size()));
}

// Configure runs before the "already" check, so slots and switches are loaded even when this call
// reports CKR_CRYPTOKI_ALREADY_INITIALIZED.
CK_RV Initialize(void*) {
  Log("C_Initialize");
  Configure();
  if (g_state.alreadyInitialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  g_state.initialized = true;
  return CKR_OK;
}

CK_RV Finalize(void*) {
  Log("C_Finalize");
  if (!g_state.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  g_state.initialized = false;
  return CKR_OK;
}

// The usual two-call pattern: a null list reports the count. A buffer that is too short gets the
// needed count and CKR_BUFFER_TOO_SMALL, for example *count 1 with two slots gives 2. The
// token-present flag is ignored.
CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count) {
  Log(list == nullptr ? "C_GetSlotList(count)" : "C_GetSlotList(list)");
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_ULONG n = g_state.slots.size();
  if (list == nullptr) {
    *count = n;
    return CKR_OK;
  }
  if (*count < n) {
    *count = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  // Slot identifiers that are not indexes, as real modules have.
  for (CK_ULONG i = 0; i < n; ++i) list[i] = 100 + i;
  *count = n;
  return CKR_OK;
}

// IDs map back by subtracting 100, so 101 is the second slot. The id < 100 test comes first so the
// subtraction cannot wrap.
const Slot* Find(CK_SLOT_ID id) {
  if (id < 100 || id - 100 >= g_state.slots.size()) return nullptr;
  return &g_state.slots[id - 100];
}

CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO* info) {
  Log("C_GetSlotInfo");
  const Slot* s = Find(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  // "slotinfo=fail" affects only the first slot. The other slots still answer.
  if (g_state.slotInfoFails && id == 100) return CKR_GENERAL_ERROR;
  Pad(info->slotDescription, sizeof info->slotDescription, s->description);
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Orvane tests");
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO* info) {
  Log("C_GetTokenInfo");
  const Slot* s = Find(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  // Unlike the slot switch, "tokeninfo=fail" applies to every slot.
  if (g_state.tokenInfoFails) return CKR_TOKEN_NOT_PRESENT;
  Pad(info->label, sizeof info->label, s->label);
  Pad(info->model, sizeof info->model, s->model);
  Pad(info->serialNumber, sizeof info->serialNumber, s->serial);
  info->ulTotalPublicMemory = s->total;
  info->ulFreePublicMemory = s->free;
  return CKR_OK;
}

// Only these five entries are set. The others stay null from value-initialization.
CK_FUNCTION_LIST MakeFunctionList() {
  CK_FUNCTION_LIST f{};
  f.version = {2, 20};
  f.C_Initialize = Initialize;
  f.C_Finalize = Finalize;
  f.C_GetSlotList = GetSlotList;
  f.C_GetSlotInfo = GetSlotInfo;
  f.C_GetTokenInfo = GetTokenInfo;
  return f;
}

CK_FUNCTION_LIST g_functions = MakeFunctionList();

}  // namespace

#ifdef ORVANE_P11_FUNCTION_LIST
// Configuring here lets "getlist=fail" act before any C_Initialize. The failure is checked before
// the argument, so a null list still gets CKR_GENERAL_ERROR.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  Log("C_GetFunctionList");
  Configure();
  if (g_state.getListFails) return CKR_GENERAL_ERROR;
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  *list = &g_functions;
  return CKR_OK;
}
#else
// In this build g_functions is still built and read here, but a loader looking up
// C_GetFunctionList finds nothing.
extern "C" __attribute__((visibility("default"))) int orvane_test_module_without_function_list() {
  return g_functions.version.major;
}
#endif
