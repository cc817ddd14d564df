// The virtual Rutoken ECP at the level of its commands, sent as OpenSC's driver sends them:
// the FCP's shape, listing, access conditions (private keys never readable, keys used only
// after the user PIN, the retry counter, reset ending the login), GOST key pairs and
// signatures checked with OpenSSL, and the state file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "card_model.h"
#include "crypto/ossl.h"
#include "csp/gost_engine.h"
#include "gost_check.h"

namespace orvane::vtoken {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Status word for success; Run compares against it.
constexpr std::uint16_t kOk = 0x9000;

// Worked example: Hi(0x5031) is 0x50 and Lo(0x5031) is 0x31; Lo also gives the one-byte lengths
// used in the templates.
std::uint8_t Hi(std::size_t v) {
  return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t Lo(std::size_t v) {
  return static_cast<std::uint8_t>(v);
}

Bytes Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {},
              std::optional<std::uint8_t> le = std::nullopt) {
  // Short form: Lc is a single byte sent only when there is data, and Le is appended only when one
  // is given, so Command(0x00, 0xB0, 0x00, 0x03, {}, 0x06) is {00 B0 00 03 06}.
  Bytes c = {cla, ins, p1, p2};
  if (!data.empty()) {
    c.push_back(Lo(data.size()));
    c.insert(c.end(), data.begin(), data.end());
  }
  if (le) c.push_back(*le);
  return c;
}

Bytes Security(std::initializer_list<std::uint8_t> head) {
  // Pads the given leading bytes with zeros to 15 bytes, the size the 86 attribute has in every
  // FCP here; Security({0x43}) is 0x43 and fourteen zeros.
  Bytes s(head);
  s.resize(15, 0);
  return s;
}

Bytes Create(std::uint16_t fid, std::uint8_t descriptor, std::uint16_t size, const Bytes& prop, const Bytes& security) {
  // The template is 80 (size), 82 (descriptor), 83 (FID), optional 85 (proprietary) and 86
  // (security), all with one-byte lengths, wrapped in 6F.
  Bytes body = {0x80, 0x02, Hi(size), Lo(size), 0x82, 0x02, descriptor, 0x00, 0x83, 0x02, Hi(fid), Lo(fid)};
  if (!prop.empty()) {
    body.push_back(0x85);
    body.push_back(Lo(prop.size()));
    body.insert(body.end(), prop.begin(), prop.end());
  }
  body.push_back(0x86);
  body.push_back(Lo(security.size()));
  body.insert(body.end(), security.begin(), security.end());
  // Worked example: Create(0x5031, 0x01, 16, {}, ...) has a 29-byte body, so the 6F template is 31
  // bytes and Lc is 0x1F.
  Bytes fcp = {0x6F, Lo(body.size())};
  fcp.insert(fcp.end(), body.begin(), body.end());
  return Command(0x00, 0xE0, 0x00, 0x00, fcp);
}

Bytes SelectPath(const Bytes& path, std::uint8_t p2 = 0x00) {
  // P1 0x08 selects by path from the MF; with P2 0x0C no Le is sent and the card answers with only
  // the status word, otherwise Le 0 asks for the FCP.
  return Command(0x00, 0xA4, 0x08, p2, path, p2 == 0x0C ? std::nullopt : std::optional<std::uint8_t>(0));
}

Bytes VerifyPin(std::uint8_t reference, const std::string& pin) {
  return Command(0x00, 0x20, 0x00, reference, Bytes(pin.begin(), pin.end()));
}

Bytes SetReference(std::uint8_t reference, const Bytes& value) {
  // The new value goes in twice, once with its length in the 80 item and once as the A5 item; P2
  // names the PIN or, with 0, the currently selected key.
  Bytes data = {0x80, 0x02, 0x00, Lo(value.size()), 0xA5, Lo(value.size())};
  data.insert(data.end(), value.begin(), value.end());
  return Command(0x00, 0x24, 0x01, reference, data);
}

// Ends initialisation, after which the files' access conditions are enforced.
const Bytes kEndInit = {0x80, 0x84, 0x4E, 0x19};
const Bytes kLogout = {0x80, 0x40, 0x00, 0x00};
// Picks key reference 1 for signing; it must come before Sign.
const Bytes kSelectSign = Command(0x00, 0x22, 0x41, 0xB6, {0x84, 0x01, 0x01});
// Generates the key pair; on success the answer is the 64-byte public point.
const Bytes kGenerate = {0x00, 0x46, 0x80, 0x01, 0x00};
// 1000/1000/6002/0001 from the MF: where the private key object (class 0x03) is found.
const Bytes kPrivateKeyPath = {0x10, 0x00, 0x10, 0x00, 0x60, 0x02, 0x00, 0x01};
// 5000/5031: the data file in the application DF.
const Bytes kDataPath = {0x50, 0x00, 0x50, 0x31};
const std::string kUserPin = "12345678";
const std::string kSoPin = "87654321";

// Le 0 asks for the whole signature.
Bytes Sign(const Bytes& digest) {
  return Command(0x00, 0x2A, 0x9E, 0x9A, digest, 0x00);
}

// What C_Sign hands back: OpenSC's driver reverses the card's answer.
Bytes AsFromCSign(Bytes answer) {
  // Drops the two status bytes before reversing, so only the signature itself is turned around.
  answer.resize(answer.size() - 2);
  std::reverse(answer.begin(), answer.end());
  return answer;
}

const Bytes kDigest = {0x3d, 0x12, 0xfa, 0x2c, 0x43, 0x2e, 0x8c, 0x3c, 0x1e, 0x74, 0xa0, 0x60, 0x74, 0xd1, 0x50, 0xe5,
                       0xcb, 0xe5, 0x54, 0xab, 0x7f, 0x19, 0x34, 0x7b, 0xcf, 0x32, 0xb4, 0xe4, 0x07, 0xa7, 0xb9, 0x6d};

class TempFolder {
 public:
  // mkdtemp fills in the X's and makes a unique folder; on failure path_ stays empty, which
  // EcpCardState checks.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvane-rtecp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // Removes the folder and everything in it, ignoring errors.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A card laid out as pkcs15-init leaves it: MF, the key folders 1000/1000/6001 and 6002,
// the application DF 5000 with SO PIN 1, user PIN 2 (5 attempts) and a 16-byte EF 5031
// (read free, update and delete with the user PIN), a GOST key pair with reference 1.
class EcpCard : public ::testing::Test {
 protected:
  // EcpCardState sets options.statePath before calling this, so the card is built with its state
  // file.
  void SetUp() override { card = MakeCard("rutoken-ecp", options); }

  std::uint16_t Run(const Bytes& command) {
    last = card->Answer(command);
    // Reads the last two bytes as the big-endian status word; an answer shorter than two bytes
    // gives 0, which matches no expected code.
    return last.size() < 2 ? 0 : static_cast<std::uint16_t>(last[last.size() - 2] << 8 | last.back());
  }
  // The last answer without its status word.
  Bytes LastData() const { return Bytes(last.begin(), last.end() - 2); }

  void Initialise(std::uint8_t paramSetByte = 0x20, bool endInitialisation = true) {
    // Erases the card; until the end of initialisation no access conditions hold, so the whole
    // layout can be built without a PIN.
    ASSERT_EQ(Run({0x80, 0x8A, 0x00, 0x00}), kOk);
    const Bytes sysDf = Security({0x43, 0x02, 0x02, 0, 0, 0, 0, 0xFF});
    ASSERT_EQ(Run(Create(0x3F00, 0x38, 0, {}, Security({0x47, 0x02, 0x02, 0x01, 0, 0, 0, 0xFF}))), kOk);
    // Creating a DF makes it current, so the second 1000 lands inside the first and 6001 inside
    // that.
    ASSERT_EQ(Run(Create(0x1000, 0x38, 0, {}, sysDf)), kOk);
    ASSERT_EQ(Run(Create(0x1000, 0x38, 0, {}, sysDf)), kOk) << "a DF may hold a DF of its own FID";
    ASSERT_EQ(Run(Create(0x6001, 0x38, 0, {}, sysDf)), kOk);
    // Back to 1000/1000 so 6002 sits beside 6001 instead of inside it.
    ASSERT_EQ(Run(SelectPath({0x10, 0x00, 0x10, 0x00}, 0x0C)), kOk);
    ASSERT_EQ(Run(Create(0x6002, 0x38, 0, {}, sysDf)), kOk);
    // Selects the MF by its FID, so that 5000 is created at the top level.
    ASSERT_EQ(Run(Command(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00})), kOk);
    ASSERT_EQ(Run(Create(0x5000, 0x38, 0, {}, Security({0x43, 0, 0, 0, 0, 0, 0, 0x02}))), kOk);
    ASSERT_EQ(
        Run(Create(0x0001, 0x10, 8, {0x01, 0x08, 0x01, 0xAA, 0, 0}, Security({0x43, 0xFF, 0x01, 0, 0, 0, 0, 0xFF}))),
        kOk);
    // Each PIN object gets its value right after it is created: SO PIN as reference 1, user PIN as
    // reference 2.
    ASSERT_EQ(Run(SetReference(1, Bytes(kSoPin.begin(), kSoPin.end()))), kOk);
    ASSERT_EQ(
        Run(Create(0x0002, 0x10, 8, {0x01, 0x04, 0x01, 0x55, 0, 0}, Security({0x43, 0x01, 0x03, 0, 0, 0, 0, 0xFF}))),
        kOk);
    ASSERT_EQ(Run(SetReference(2, Bytes(kUserPin.begin(), kUserPin.end()))), kOk);
    ASSERT_EQ(Run(Create(0x5031, 0x01, 16, {}, Security({0x43, 0x00, 0x02, 0, 0, 0, 0, 0x02}))), kOk);
    // Both key objects get FID 0001 while 5000 is current: the card files them by class.
    ASSERT_EQ(Run(Create(0x0001, 0x10, 32, {0x03, paramSetByte, 0, 0xAA, 0, 0},
                         Security({0x46, 0x00, 0x02, 0x02, 0, 0, 0, 0x02}))),
              kOk);
    ASSERT_EQ(Run(Create(0x0001, 0x10, 64, {0x13, paramSetByte, 0, 0xAA, 0, 0},
                         Security({0x46, 0x00, 0x02, 0x00, 0, 0, 0, 0x02}))),
              kOk);
    // Tests that check behaviour while initialising pass false and send kEndInit themselves.
    if (endInitialisation) {
      ASSERT_EQ(Run(kEndInit), kOk);
    }
  }

  CardOptions options;
  std::unique_ptr<VirtualCard> card;
  Bytes last;
};

TEST_F(EcpCard, FcpCarriesFifteenByteSecurityAttributes) {
  Initialise();
  ASSERT_EQ(Run(SelectPath(kDataPath)), kOk);
  const Bytes expected = {0x62, 0x1D, 0x80, 0x02, 0x00, 0x10, 0x82, 0x02, 0x01, 0x00, 0x83,
                          0x02, 0x50, 0x31, 0x86, 0x0F, 0x43, 0x00, 0x02, 0x00, 0x00, 0x00,
                          0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(LastData(), expected);
  ASSERT_EQ(Run(SelectPath(kPrivateKeyPath)), kOk);
  const Bytes key = LastData();
  const Bytes attributes = {0x85, 0x06, 0x03, 0x20, 0x00, 0xAA, 0x00, 0x00, 0x86, 0x0F};
  EXPECT_NE(std::search(key.begin(), key.end(), attributes.begin(), attributes.end()), key.end())
      << "the key's class and parameter set, then 15 bytes of security attributes";
  // Header 2, the 80, 82 and 83 items 4 each, 85 with six bytes 8, 86 with fifteen bytes 17: 39
  // bytes in all.
  EXPECT_EQ(key.size(), 2u + 4 + 4 + 4 + 8 + 17);
  // With P2 0x0C the whole answer is the success status word alone.
  EXPECT_EQ(card->Answer(SelectPath(kDataPath, 0x0C)), (Bytes{0x90, 0x00}));
}

// CREATE FILE reads the template's descriptor (82), identifier (83) and security attributes
// (86), which must all be there and well formed; size (80) and proprietary attributes (85)
// may be left out, and tags it does not know are passed over.
TEST_F(EcpCard, CreateFileNeedsDescriptorIdentifierAndSecurity) {
  ASSERT_EQ(Run({0x80, 0x8A, 0x00, 0x00}), kOk);  // erased, initialising: no conditions yet
  Bytes security = {0x86, 0x0F};
  const Bytes conditions = Security({0x47, 0x02, 0x02, 0x01, 0, 0, 0, 0xFF});
  security.insert(security.end(), conditions.begin(), conditions.end());
  const auto create = [&](std::initializer_list<Bytes> items) {
    Bytes fcp = {0x62, 0x00};
    for (const Bytes& item : items) fcp.insert(fcp.end(), item.begin(), item.end());
    // The length byte is filled in after the items are joined, so each case can leave items out or
    // repeat them.
    fcp[1] = Lo(fcp.size() - 2);
    return Run(Command(0x00, 0xE0, 0x00, 0x00, fcp));
  };
  ASSERT_EQ(create({{0x8A, 0x01, 0x05}, {0x82, 0x02, 0x38, 0x00}, {0x83, 0x02, 0x3F, 0x00}, security}), kOk)
      << "the MF, without size or proprietary attributes; an unknown tag is passed over";
  // A working EF in the MF.
  const Bytes descriptor = {0x82, 0x02, 0x01, 0x00}, identifier = {0x83, 0x02, 0x01, 0x01};
  EXPECT_EQ(create({identifier, security}), 0x6A80) << "no descriptor";
  EXPECT_EQ(create({descriptor, security}), 0x6A80) << "no identifier";
  EXPECT_EQ(create({descriptor, identifier}), 0x6A80) << "no security attributes";
  EXPECT_EQ(create({identifier, identifier, security}), 0x6A80) << "an identifier twice is no descriptor";
  EXPECT_EQ(create({{0x80, 0x03, 0, 0, 4}, descriptor, identifier, security}), 0x6A80) << "a three-byte size";
  EXPECT_EQ(create({descriptor, {0x83, 0x01, 0x01}, security}), 0x6A80) << "a one-byte identifier";
  EXPECT_EQ(create({descriptor, identifier, {0x86, 0x01, 0x00}}), 0x6A80) << "short security attributes";
  // A one-byte size is accepted, unlike the three-byte one above.
  EXPECT_EQ(create({{0x80, 0x01, 0x04}, descriptor, identifier, security}), kOk);
  EXPECT_EQ(create({descriptor, identifier, security}), 0x6A89) << "the file is there now";
}

TEST_F(EcpCard, AnswersWithoutLeComeThroughGetResponse) {
  // Under T=0 (the 2.0M families' ATR) the reader drops a case 4 command's Le.
  Initialise();
  // Without Le the card holds back the FCP and reports 0x1F (31) bytes waiting.
  ASSERT_EQ(Run(Command(0x00, 0xA4, 0x08, 0x00, kDataPath)), 0x611F);
  // Taking 0x10 of the 31 bytes leaves 0x0F, which the status word reports.
  EXPECT_EQ(Run({0x00, 0xC0, 0x00, 0x00, 0x10}), 0x610F) << "the rest stays available";
  ASSERT_EQ(Run({0x00, 0xC0, 0x00, 0x00, 0x0F}), kOk);
  // The last byte is the end of the zero-padded security attributes.
  EXPECT_EQ(LastData().back(), 0x00);
  EXPECT_EQ(Run({0x00, 0xC0, 0x00, 0x00, 0x01}), 0x6985) << "nothing is left";
  EXPECT_EQ(card->Answer(Bytes{0x00, 0xA4, 0x03, 0x00}), (Bytes{0x90, 0x00})) << "a case 1 command gets no data";
}

TEST_F(EcpCard, ListingVisitsEveryFileOfTheCurrentDf) {
  Initialise();
  ASSERT_EQ(Run(SelectPath({0x50, 0x00}, 0x0C)), kOk);
  std::vector<std::uint16_t> seen;
  // P1 0 and P2 0 with no identifier give the first file of the current DF; each later command
  // asks for the file after the FID just seen with P2 02.
  Bytes command = {0x00, 0xA4, 0x00, 0x00, 0x00};
  while (Run(command) == kOk) {
    const Bytes fcp = LastData();
    ASSERT_GE(fcp.size(), 14u);
    // In 62 L 80 02 ss 82 02 dd 83 02 FF the FID sits at bytes 12 and 13.
    seen.push_back(static_cast<std::uint16_t>(fcp[12] << 8 | fcp[13]));
    command = Command(0x00, 0xA4, 0x00, 0x02, {fcp[12], fcp[13]}, 0x00);
  }
  EXPECT_EQ(Run(command), 0x6A82);
  // Only the PIN objects and 5031 are listed: the key objects created while 5000 was current are
  // not among its files.
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x0001, 0x0002, 0x5031}));
}

TEST_F(EcpCard, BinaryReadsAndUpdatesHonourOffsetsAndSize) {
  Initialise();
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(SelectPath(kDataPath, 0x0C)), kOk);
  // Writes four bytes at offset 4 of the 16-byte file.
  ASSERT_EQ(Run(Command(0x00, 0xD6, 0x00, 0x04, {'A', 'B', 'C', 'D'})), kOk);
  ASSERT_EQ(Run(Command(0x00, 0xB0, 0x00, 0x03, {}, 0x06)), kOk);
  // Reading six bytes from offset 3 takes one untouched byte before the written ones and one
  // after.
  EXPECT_EQ(LastData(), (Bytes{0, 'A', 'B', 'C', 'D', 0}));
  EXPECT_EQ(Run(Command(0x00, 0xB0, 0x00, 0x10, {}, 0x01)), 0x6B00) << "offset at the end";
  // Offset 14 plus three bytes is 17, beyond the 16 bytes declared.
  EXPECT_EQ(Run(Command(0x00, 0xD6, 0x00, 0x0E, {1, 2, 3})), 0x6A84) << "past the declared size";
  // After the path select the current DF is 5000, where 5031 already exists.
  EXPECT_EQ(Run(Create(0x5031, 0x01, 4, {}, Security({0x43}))), 0x6A89);
}

TEST_F(EcpCard, ManagementConditionsApplyOnceInitialisationEnds) {
  Initialise(0x20, false);
  ASSERT_EQ(Run(SelectPath(kDataPath, 0x0C)), kOk);
  EXPECT_EQ(Run(Command(0x00, 0xD6, 0x00, 0x00, {1})), kOk) << "while initialising";
  ASSERT_EQ(Run(kEndInit), kOk);
  // The same update that worked while initialising is refused once the conditions apply, even
  // though no PIN has changed.
  EXPECT_EQ(Run(Command(0x00, 0xD6, 0x00, 0x00, {1})), 0x6982);
  EXPECT_EQ(Run(Command(0x00, 0xE4, 0x00, 0x00)), 0x6982);
  ASSERT_EQ(Run(SelectPath({0x50, 0x00}, 0x0C)), kOk);
  EXPECT_EQ(Run(Create(0x0003, 0x10, 32, {0x03, 0x20, 0, 0xAA, 0, 0}, Security({0x46}))), 0x6982)
      << "the key folder's create condition";
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  // With the user PIN, deleting 5031 by FID from 5000 succeeds and the file can no longer be
  // selected.
  EXPECT_EQ(Run(Command(0x00, 0xE4, 0x00, 0x00, {0x50, 0x31})), kOk);
  EXPECT_EQ(Run(SelectPath(kDataPath)), 0x6A82);
}

TEST_F(EcpCard, PrivateKeyIsNeverReadable) {
  // Checks reads with and without a length and an update, each of which must be refused, in every
  // state passed in.
  const auto tryRead = [&](const char* when) {
    ASSERT_EQ(Run(SelectPath(kPrivateKeyPath, 0x0C)), kOk) << when;
    EXPECT_EQ(Run(Command(0x00, 0xB0, 0x00, 0x00, {}, 0x00)), 0x6982) << when;
    EXPECT_EQ(Run(Command(0x00, 0xB0, 0x00, 0x00, {}, 0x20)), 0x6982) << when;
    EXPECT_EQ(Run(Command(0x00, 0xD6, 0x00, 0x00, {0})), 0x6981) << when;
  };
  Initialise(0x20, false);
  tryRead("initialising, no PIN");
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(kGenerate), kOk);
  tryRead("initialising, after generation");
  ASSERT_EQ(Run(kEndInit), kOk);
  tryRead("user PIN verified");
  ASSERT_EQ(Run(VerifyPin(1, kSoPin)), kOk);
  tryRead("user and SO PIN verified");
  // Reached by listing the key folder instead of by path.
  ASSERT_EQ(Run(SelectPath({0x10, 0x00, 0x10, 0x00, 0x60, 0x02}, 0x0C)), kOk);
  ASSERT_EQ(Run({0x00, 0xA4, 0x00, 0x00, 0x00}), kOk);
  EXPECT_EQ(Run(Command(0x00, 0xB0, 0x00, 0x00, {}, 0x00)), 0x6982);
}

TEST_F(EcpCard, SignAndGenerateNeedTheUserPin) {
  Initialise(0x20, false);
  // The user PIN is checked for key use even before kEndInit.
  EXPECT_EQ(Run(kGenerate), 0x6982) << "key use is checked while initialising too";
  ASSERT_EQ(Run(kEndInit), kOk);
  ASSERT_EQ(Run(VerifyPin(1, kSoPin)), kOk);
  EXPECT_EQ(Run(kGenerate), 0x6982) << "the SO PIN is not the key's";
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(kGenerate), kOk);
  EXPECT_EQ(LastData().size(), 64u);
  ASSERT_EQ(Run(kSelectSign), kOk);
  ASSERT_EQ(Run(Sign(kDigest)), kOk);
  ASSERT_EQ(Run(kLogout), kOk);
  EXPECT_EQ(Run(Sign(kDigest)), 0x6982) << "after LOGOUT";
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  // A reset drops the login even though the PIN was just verified.
  card->Reset();
  ASSERT_EQ(Run(kSelectSign), kOk);
  EXPECT_EQ(Run(Sign(kDigest)), 0x6982) << "after a reset";
  EXPECT_EQ(Run(kGenerate), 0x6982);
}

// GET DATA 01 8A reports what the files leave of the card's memory: less once the file
// system is made, less again once a key pair is generated; a file that does not fit is refused.
TEST_F(EcpCard, FreeMemoryIsWhatTheFilesLeave) {
  const auto freeMemory = [this] {
    // GET DATA 01 8A with Le 4.
    EXPECT_EQ(Run({0x00, 0xCA, 0x01, 0x8A, 0x04}), kOk);
    const Bytes d = LastData();
    EXPECT_EQ(d.size(), 4u);
    // Four big-endian bytes make the figure; a short answer has already failed the EXPECT, and 0
    // is returned so later checks fail too.
    return d.size() == 4 ? std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3] : 0;
  };
  EXPECT_EQ(freeMemory(), 20000u) << "an erased card";
  Initialise();
  const std::uint32_t initialised = freeMemory();
  EXPECT_LT(initialised, 20000u);
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(kGenerate), kOk);
  const std::uint32_t withKey = freeMemory();
  // The key takes at least its 32-byte scalar and 64-byte point.
  EXPECT_LE(withKey + 32 + 64, initialised) << "the private scalar and the public point";

  ASSERT_EQ(Run(SelectPath({0x50, 0x00}, 0x0C)), kOk);
  const Bytes security = Security({0x43, 0x00, 0x02, 0, 0, 0, 0, 0x02});
  // A file as large as all the free memory is refused, and the figure does not change.
  EXPECT_EQ(Run(Create(0x5040, 0x01, static_cast<std::uint16_t>(withKey), {}, security)), 0x6A84);
  EXPECT_EQ(freeMemory(), withKey);
  ASSERT_EQ(Run(Create(0x5040, 0x01, 1000, {}, security)), kOk);
  EXPECT_LE(freeMemory() + 1000, withKey);
  ASSERT_EQ(Run(Command(0x00, 0xE4, 0x00, 0x00, {0x50, 0x40})), kOk);
  EXPECT_EQ(freeMemory(), withKey) << "a deleted file gives its memory back";
}

TEST_F(EcpCard, WrongPinsCountDownAndBlock) {
  Initialise();
  // With no PIN data VERIFY only reports the retries: five at first.
  EXPECT_EQ(Run(Command(0x00, 0x20, 0x00, 0x02)), 0x63C5) << "an empty VERIFY reads the counter";
  EXPECT_EQ(Run(VerifyPin(2, "0000")), 0x63C4);
  EXPECT_EQ(Run(VerifyPin(2, "1234567")), 0x63C3) << "a prefix of the PIN is wrong";
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  EXPECT_EQ(Run(Command(0x00, 0x20, 0x00, 0x02)), kOk);
  ASSERT_EQ(Run(kLogout), kOk);
  EXPECT_EQ(Run(Command(0x00, 0x20, 0x00, 0x02)), 0x63C5) << "the right PIN restores the counter";
  // Five wrong tries, from 0x63C4 down to 0x63C0; the loop stops when left wraps from 0 to 0xFFFF.
  for (std::uint16_t left = 4; left != 0xFFFF; --left) EXPECT_EQ(Run(VerifyPin(2, "0000")), 0x63C0 | left);
  // Once blocked even the right PIN is refused.
  EXPECT_EQ(Run(VerifyPin(2, kUserPin)), 0x6983);
  EXPECT_EQ(Run(Command(0x00, 0x20, 0x00, 0x02)), 0x6983);
  EXPECT_EQ(Run(Command(0x00, 0x2C, 0x03, 0x02)), 0x6982) << "unblocking needs the SO PIN";
  ASSERT_EQ(Run(VerifyPin(1, kSoPin)), kOk);
  ASSERT_EQ(Run(Command(0x00, 0x2C, 0x03, 0x02)), kOk);
  ASSERT_EQ(Run(SetReference(2, {'4', '3', '2', '1'})), kOk) << "the SO may set the user PIN";
  EXPECT_EQ(Run(VerifyPin(2, "4321")), kOk);
}

TEST_F(EcpCard, GeneratedKeySignsForOpenSsl) {
  if (!csp::gost::EnsureEngine()) GTEST_SKIP() << "the gost engine is not installed (libengine-gost-openssl)";
  // A fresh card for each set; the byte is 0x10 + set·16, so sets 1, 2 and 3 give 0x20, 0x30 and
  // 0x40.
  for (std::uint8_t set : {1, 2, 3}) {
    card = MakeCard("rutoken-ecp", options);
    Initialise(static_cast<std::uint8_t>(0x10 + (set << 4)));
    ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
    ASSERT_EQ(Run(kGenerate), kOk);
    const auto key = test::GostPublicKey(LastData(), set);
    ASSERT_TRUE(key) << "the answer is X || Y little-endian, set " << int{set};
    ASSERT_EQ(Run(kSelectSign), kOk);
    ASSERT_EQ(Run(Sign(kDigest)), kOk);
    const Bytes signature = AsFromCSign(last);
    EXPECT_TRUE(test::GostVerifies(key.get(), signature, kDigest)) << "set " << int{set};
    Bytes other = kDigest;
    // One changed bit in the digest must make the same signature fail.
    other[0] ^= 1;
    EXPECT_FALSE(test::GostVerifies(key.get(), signature, other));
  }
}

TEST_F(EcpCard, ImportedPrivateKeySignsForItsPublicKey) {
  if (!csp::gost::EnsureEngine()) GTEST_SKIP() << "the gost engine is not installed (libengine-gost-openssl)";
  // OpenSSL makes a GOST 2001 key in a named parameter set, and its 32-byte private scalar is
  // taken from the PKCS#8 form.
  ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr));
  EVP_PKEY* raw = nullptr;
  ASSERT_TRUE(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "1.2.643.2.2.35.1") > 0 &&
              EVP_PKEY_keygen(ctx.get(), &raw) == 1);
  ossl::PkeyPtr key(raw);
  ossl::Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
  const unsigned char* scalar = nullptr;
  int length = 0;
  ASSERT_TRUE(info && PKCS8_pkey_get0(nullptr, &scalar, &length, nullptr, info.get()) == 1 && length == 32);

  Initialise();
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(SelectPath(kPrivateKeyPath, 0x0C)), kOk);
  // With the key file selected, reference 0 means the key itself; 31 bytes are refused as
  // malformed.
  EXPECT_EQ(Run(SetReference(0, Bytes(31, 1))), 0x6A80);
  ASSERT_EQ(Run(SetReference(0, Bytes(scalar, scalar + length))), kOk);
  ASSERT_EQ(Run(kSelectSign), kOk);
  ASSERT_EQ(Run(Sign(kDigest)), kOk);
  EXPECT_TRUE(test::GostVerifies(key.get(), AsFromCSign(last), kDigest));
}

class EcpCardState : public EcpCard {
 protected:
  void SetUp() override {
    // An empty path means mkdtemp failed; the state path is set before the base SetUp builds the
    // card.
    ASSERT_FALSE(folder.path().empty());
    options.statePath = (folder.path() / "card.state").string();
    EcpCard::SetUp();
    ASSERT_TRUE(card);
  }
  Bytes FileBytes() const {
    std::ifstream in(options.statePath, std::ios::binary);
    // The whole state file as bytes; empty if it cannot be opened.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const Bytes& content) const {
    // Truncates first, so shorter content fully replaces the old file.
    std::ofstream out(options.statePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  TempFolder folder;
};

TEST_F(EcpCardState, ContentSurvivesTheProcess) {
  if (!csp::gost::EnsureEngine()) GTEST_SKIP() << "the gost engine is not installed (libengine-gost-openssl)";
  Initialise();
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(kGenerate), kOk);
  const auto key = test::GostPublicKey(LastData(), 1);
  // Leaves one failed try on record, which the reloaded card must still show.
  ASSERT_EQ(Run(VerifyPin(2, "0000")), 0x63C4);
  struct stat st {};
  ASSERT_EQ(::stat(options.statePath.c_str(), &st), 0);
  // The state file is readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new card from the same state file stands in for a new process.
  card = MakeCard("rutoken-ecp", options);
  ASSERT_TRUE(card);
  EXPECT_EQ(Run(Command(0x00, 0x20, 0x00, 0x02)), 0x63C4) << "the counter and no login";
  ASSERT_EQ(Run(SelectPath(kDataPath, 0x0C)), kOk);
  EXPECT_EQ(Run(Command(0x00, 0xD6, 0x00, 0x00, {1})), 0x6982) << "still past initialisation";
  ASSERT_EQ(Run(VerifyPin(2, kUserPin)), kOk);
  ASSERT_EQ(Run(kSelectSign), kOk);
  ASSERT_EQ(Run(Sign(kDigest)), kOk);
  ASSERT_TRUE(key);
  EXPECT_TRUE(test::GostVerifies(key.get(), AsFromCSign(last), kDigest));
}

TEST_F(EcpCardState, DamagedFileIsRefusedAndLeftAlone) {
  Initialise();
  const Bytes good = FileBytes();
  ASSERT_GT(good.size(), 100u);
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  // Five kinds of damage: one flipped bit, half the file, the file without its last 32 bytes,
  // nothing at all, and unrelated text.
  const std::vector<std::pair<const char*, Bytes>> damaged = {
      {"one bit changed", flipped},
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"without its checksum", Bytes(good.begin(), good.end() - 32)},
      {"empty", {}},
      {"another file", {'h', 'e', 'l', 'l', 'o', '\n'}}};
  for (const auto& [what, content] : damaged) {
    WriteFile(content);
    std::string error;
    // Each is refused with an error that names the file, and the file keeps exactly the damaged
    // content.
    EXPECT_FALSE(MakeCard("rutoken-ecp", options, &error)) << what;
    EXPECT_NE(error.find(options.statePath), std::string::npos) << what << ": " << error;
    EXPECT_EQ(FileBytes(), content) << what << ": the file is not overwritten";
  }
  WriteFile(good);
  // The good bytes written back load again, so the refusals came from the damage.
  EXPECT_TRUE(MakeCard("rutoken-ecp", options));
}

TEST_F(EcpCardState, FailedWriteUndoesTheChange) {
  Initialise();
  ASSERT_EQ(Run(SelectPath({0x50, 0x00}, 0x0C)), kOk);
  // Creating and then deleting 5032, while the file can still be written, shows that the command
  // itself works.
  ASSERT_EQ(Run(Create(0x5032, 0x01, 8, {}, Security({0x43}))), kOk);
  ASSERT_EQ(Run(Command(0x00, 0xE4, 0x00, 0x00)), kOk);
  // With the folder gone the state cannot be saved, so the next change must fail.
  fs::remove_all(folder.path());
  // The failed write answers 0x6581 and the new file is not kept on the card.
  EXPECT_EQ(Run(Create(0x5032, 0x01, 8, {}, Security({0x43}))), 0x6581);
  EXPECT_EQ(Run(SelectPath({0x50, 0x00, 0x50, 0x32}, 0x0C)), 0x6A82);
  EXPECT_EQ(Run(SelectPath(kDataPath, 0x0C)), kOk) << "the earlier content is intact";
}

}  // namespace
}  // namespace orvane::vtoken
