// The virtual Rutoken ECP driven by Debian's unmodified OpenSC through the real pcscd and
// vpcd: scripts/rutoken-ecp-init initialises it with pkcs15-init, pkcs11-tool generates a
// GOST key pair on it and signs a Streebog-256 digest with CKM_GOSTR3410, and the signature
// verifies with OpenSSL and the gost engine against the public key as the module reports it
// (CKA_VALUE) - also after the token process has been restarted on its state file. Skipped
// when pcscd or vpcd, OpenSC or the gost engine is missing. Holds the pcscd_vpcd resource
// lock and the file lock the other vpcd tests take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/ossl.h"
#include "csp/gost_engine.h"
#include "gost_check.h"
#include "pcscd_support.h"
#include "platform/pcsc_api.h"
#include "text/text.h"

namespace orvane::carriers {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pcsc = platform::pcsc;

constexpr char kModule[] = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
constexpr char kPin[] = "12345678";

struct Reader {
  std::u16string name;
  std::uint16_t port;
};
const Reader kReaders[] = {{u"Virtual PCD 00 00", 35963}, {u"Virtual PCD 00 01", 35964}};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line: its exit status, its output and errors in *out.
int Shell(const std::string& line, std::string* out) {
  out->clear();
  FILE* pipe = popen((line + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) *out += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CKA_VALUE of the (one) public key in pkcs11-tool's object listing: the hex after "VALUE:"
// and on the lines that continue it, up to the next attribute.
Bytes PublicKeyValue(const std::string& listing) {
  const auto start = listing.find("VALUE:");
  const auto end = listing.find("label:", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::string hex;
  for (char c : listing.substr(start + 6, end - start - 6)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  Bytes value;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    value.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return value;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class OpenScRutokenEcp : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    if (!test::Installed()) GTEST_SKIP() << "pcscd or the vpcd driver is not installed (pcscd, vsmartcard-vpcd)";
    if (!fs::exists(kModule) ||
        std::system("command -v pkcs11-tool >/dev/null 2>&1 && command -v pkcs15-init >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "OpenSC is not installed (opensc, opensc-pkcs11)";
    }
    if (!csp::gost::EnsureEngine()) GTEST_SKIP() << "the gost engine is not installed (libengine-gost-openssl)";
    lock_ = open("/tmp/orvane-pcscd-vpcd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    ASSERT_EQ(test::RunScript("start"), 0) << "scripts/pcscd-vpcd start failed";
    api_ = platform::CreatePcscLiteApi();
    ASSERT_TRUE(WaitFor([&] { return HasReader(kReaders[0].name) && HasReader(kReaders[1].name); }))
        << "the vpcd readers did not appear";
    for (const Reader& r : kReaders) {
      if (!Present(r.name)) {
        reader_ = &r;
        break;
      }
    }
    ASSERT_NE(reader_, nullptr) << "cards of another user sit in both readers of the first pair";

    std::string pattern = (fs::temp_directory_path() / "orvane-opensc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // OpenSC with nothing of the machine's configuration and no file cache, so no copy of an
    // earlier card's files is read back.
    std::ofstream(folder_ / "opensc.conf")
        << "app default {\n  framework pkcs15 {\n    use_file_caching = no;\n  }\n}\n";
    setenv("OPENSC_CONF", (folder_ / "opensc.conf").c_str(), 1);
    StartToken();
  }
  void TearDown() override {
    token_.reset();
    unsetenv("OPENSC_CONF");
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    if (lock_ >= 0) close(lock_);
  }

  void StartToken() {
    token_.reset();
    if (reader_ == nullptr) return;
    ASSERT_TRUE(WaitFor([&] { return !Present(reader_->name); }));
    token_ = std::make_unique<test::VirtualToken>(
        "rutoken-ecp", reader_->port, std::vector<std::string>{"--state", (folder_ / "card.state").string()});
    ASSERT_TRUE(token_->started());
    ASSERT_TRUE(WaitFor([&] { return Present(reader_->name); })) << "the virtual card was not inserted";
  }

  std::string ReaderName() const { return text::ToUtf8(reader_->name); }
  std::string Pkcs11Tool(const std::string& arguments) const {
    return std::string("pkcs11-tool --module ") + kModule + " --slot-description " + Quote(ReaderName()) + " " +
           arguments;
  }
  // Signs the digest with the key of ID 45 through pkcs11-tool.
  Bytes Sign(const Bytes& digest) {
    std::ofstream(folder_ / "digest", std::ios::binary)
        .write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    std::string out;
    EXPECT_EQ(Shell(Pkcs11Tool(std::string("--login --pin ") + kPin + " --sign --mechanism GOSTR3410 --id 45 -i " +
                               Quote((folder_ / "digest").string()) + " -o " + Quote((folder_ / "signature").string())),
                    &out),
              0)
        << out;
    return ReadFile(folder_ / "signature");
  }

  template <typename Pred>
  static bool WaitFor(Pred pred, std::chrono::milliseconds limit = 15s) {
    return test::WaitFor(pred, limit);
  }
  bool HasReader(const std::u16string& name) { return test::ReaderListed(*api_, name); }
  bool Present(const std::u16string& name) { return test::CardPresent(*api_, name); }

  int lock_ = -1;
  std::unique_ptr<platform::PcscApi> api_;
  const Reader* reader_ = nullptr;
  fs::path folder_;
  std::unique_ptr<test::VirtualToken> token_;
};

TEST_F(OpenScRutokenEcp, KeyPairFromPkcs11SignsForOpenSsl) {
  std::string out;
  ASSERT_EQ(Shell(ORVANE_SOURCE_DIR "/scripts/rutoken-ecp-init --reader " + Quote(ReaderName()) + " --pin " + kPin +
                      " --so-pin 87654321 --label Integration",
                  &out),
            0)
      << out;
  ASSERT_EQ(Shell(Pkcs11Tool("--list-token-slots --list-mechanisms"), &out), 0) << out;
  EXPECT_NE(out.find("Integration (User PIN)"), std::string::npos) << out;
  EXPECT_NE(out.find("GOSTR3410-KEY-PAIR-GEN"), std::string::npos) << out;

  ASSERT_EQ(Shell(Pkcs11Tool(std::string("--login --pin ") + kPin +
                             " --keypairgen --key-type GOSTR3410-2001:A --id 45 --label integration"),
                  &out),
            0)
      << out;
  ASSERT_EQ(Shell(Pkcs11Tool("--list-objects --type pubkey"), &out), 0) << out;
  const Bytes value = PublicKeyValue(out);
  ASSERT_EQ(value.size(), 66u) << out;
  EXPECT_EQ(value[0], 0x04);
  EXPECT_EQ(value[1], 0x40);
  const auto key = test::GostPublicKey(Bytes(value.begin() + 2, value.end()), 1);
  ASSERT_TRUE(key) << "CKA_VALUE is the OCTET STRING of a standard GOST public key";

  const EVP_MD* streebog = csp::gost::DigestFor(csp::gost::Algorithm::Gost2012_256);
  ASSERT_NE(streebog, nullptr);
  const std::string message = "Orvane: a request signed on the token";
  Bytes digest(32);
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, streebog, nullptr), 1);
  const Bytes signature = Sign(digest);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(test::GostVerifies(key.get(), signature, digest));

  // The card travels with its state file: a new token process signs with the same key.
  StartToken();
  digest[0] ^= 0x5A;
  const Bytes again = Sign(digest);
  ASSERT_EQ(again.size(), 64u);
  EXPECT_TRUE(test::GostVerifies(key.get(), again, digest));

  EXPECT_NE(Shell(Pkcs11Tool("--login --pin 0000 --list-objects"), &out), 0);
  EXPECT_NE(out.find("CKR_PIN_INCORRECT"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvane::carriers
