// orvane-tool providers and make-request, run as the scripts run them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "csp/csp_test_env.h"
#include "platform/messages.h"
#include "support/messages.h"
#include "support/tls_test_server.h"
#include "text/format.h"
#include "tool/messages.h"
#include "wizard/messages.h"

using namespace orvane;
using test::U8;

namespace {

// The reason a file that is not a regular one is not read.
std::string NotRegular(const std::string& path) {
  return "«" + path + "»" + platform::kFileNotRegular;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(env.dir + "/orvane.conf")
        << "[paths]\ndata_dir = " << env.dir << "/tool-data\nroot_store = " << env.dir << "/machine/ROOT\n";
  }
  // Runs the program with args; `prefix` comes first on the command line (environment
  // assignments, or a program such as timeout that runs it).
  int Run(const std::string& args, std::string* out, const std::string& prefix = {}) {
    const std::string command = prefix + "env ORVANE_CONFIG=" + env.dir + "/orvane.conf " +
                                std::string(ORVANE_BINARY_DIR) + "/src/orvane-tool " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    out->clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out->append(buf, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  orvane::test::ProviderEnvironment env;
};

}  // namespace

TEST_F(ToolTest, ProvidersListsOneProviderALine) {
  std::string out;
  ASSERT_EQ(Run("providers", &out), 0) << out;
  EXPECT_NE(out.find("КриптоПро CSP\t80\tOrvane Software GOST R 34.10-2012 256 Provider"), std::string::npos) << out;
  EXPECT_NE(out.find("ViPNet CSP\t78\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\t5.0.12000\n"), std::string::npos) << out;
  // One line per provider; the carriers' PKCS#11 modules follow as comment lines.
  int providers = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    if (out[start] != '#') ++providers;
    start = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(providers, 6) << out;
  // Debian registers OpenSC's module with p11-kit: it is found there, by its file's path.
  EXPECT_NE(out.find("opensc-pkcs11.so (p11-kit: opensc-pkcs11): OpenSC"), std::string::npos) << out;
}

TEST_F(ToolTest, MakeRequestWritesAVerifiableRequest) {
  const std::string file = env.dir + "/tool.der";
  std::string out;
  ASSERT_EQ(Run("make-request --reader 'Virtual PCD 00 00' --family 1 --generation 1 "
                "--subject '2.5.4.3=Тест,2.5.4.6=RU,1.2.643.100.3=12345678901' "
                "--eku 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4 --pin 4321 --out " +
                    file +
                    " --export --period '12 Months' --policy-level KC3 --template-oid 1.2.3.4 "
                    "--identification-kind 2 --alt-name 2.5.4.3=Alt",
                &out),
            0)
      << out;
  const std::regex lines(
      "container: (TVK-000000-000-[0-9]{6}-[0-9]{4}-000000000000-12345678901-[0-9A-F]{8})\n"
      "path: \\\\\\\\\\.\\\\Virtual PCD 00 00\\\\\\1\n");
  EXPECT_TRUE(std::regex_match(out, lines)) << out;
  std::string verify;
  EXPECT_EQ(env.OpenSsl("req -inform DER -in " + file + " -verify -noout", &verify), 0) << verify;
  EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;
}

TEST_F(ToolTest, MakeRequestReportsBadInput) {
  std::string out;
  EXPECT_EQ(
      Run("make-request --reader R --family 3 --generation 1 --subject 2.5.4.3=X --eku 1.2 --pin 1 --out x", &out), 2);
  EXPECT_EQ(Run("make-request --reader R --family 1 --generation 1 --subject 2.5.4.3=X --pin 1 --out x", &out), 2);
  EXPECT_EQ(Run("make-request --bogus", &out), 2);
}

// A subject attribute or key usage the request cannot carry is named in a sentence (never a
// bare code), before anything is made.
TEST_F(ToolTest, MakeRequestNamesTheValueItCannotEncode) {
  const std::string common =
      "make-request --reader R --family 1 --generation 1 --pin 1 --out " + env.dir + "/never.der ";
  const std::pair<std::string, std::string> cases[] = {
      {"--subject 1..2=X --eku 1.3.6.1.5.5.7.3.2",
       U8(wizard::kBadSubjectOid) + "1..2" + U8(wizard::kSubjectOidExpected)},
      {"--subject 2.5.4.3=X --eku 1.3.6.1.5.5.7.3.2,not-an-oid",
       U8(wizard::kBadEkuOid) + "not-an-oid" + U8(wizard::kEkuOidExpected)},
      {"--subject 1.2.643.100.1=ABC --eku 1.3.6.1.5.5.7.3.2",
       U8(wizard::kAttributeValue) + "«ОГРН» (1.2.643.100.1) «ABC» " + U8(wizard::kOnlyDigits)},
      {"--subject 2.5.4.6=R@ --eku 1.3.6.1.5.5.7.3.2", "«Страна» (2.5.4.6) «R@» " + U8(wizard::kOnlyPrintable)},
      {"--subject 1.2.840.113549.1.9.1=иван@x.ru --eku 1.3.6.1.5.5.7.3.2", U8(wizard::kOnlyAscii)},
      {"--subject 1.2.840.113549.1.9.2=#0403616263 --eku 1.3.6.1.5.5.7.3.2", U8(wizard::kNotOneDerString)},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    std::string out;
    EXPECT_EQ(Run(common + args, &out), 2) << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_EQ(out.find("ошибка 0x"), std::string::npos) << out;
  }
  EXPECT_FALSE(std::filesystem::exists(env.dir + "/tool-data/containers")) << "no container was made";
  EXPECT_FALSE(std::filesystem::exists(env.dir + "/never.der"));
}

TEST_F(ToolTest, MakeRequestRefusesWhatItWouldChangeBeforeMakingAnything) {
  const std::string common = "make-request --reader R --family 1 --generation 1 --eku 1.3.6.1.5.5.7.3.2 --pin 1 ";
  const std::string out = " --out " + env.dir + "/refused.der";
  const std::pair<std::string, std::string> cases[] = {
      {"--subject \"$(printf '2.5.4.3=\\320')\"", "UTF-8"},
      {"--subject '2.5.4.3=X,RU'", text::Format(tool::kNoOidValuePair, "--subject", "RU")},
      {"--subject 2.5.4.3=X --alt-name 'Alt'", text::Format(tool::kNoOidValuePair, "--alt-name", "Alt")},
      {"--subject 2.5.4.3=X --start-date 2025-13-45", text::Format(tool::kBadDate, "--start-date", "2025-13-45")},
      {"--subject 2.5.4.3=X --template-oid 1.2.x", text::Format(tool::kBadTemplateOid, "1.2.x")},
      {"--subject 2.5.4.3=X --identification-kind 7", "Использование"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    std::string text;
    EXPECT_EQ(Run(common + args + out, &text), 2) << text;
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(env.dir + "/tool-data/containers")) << "no container was made";
  EXPECT_FALSE(std::filesystem::exists(env.dir + "/refused.der"));
}

TEST_F(ToolTest, InstallRootsWritesBothHeadCaRootsOnce) {
  std::string out;
  EXPECT_EQ(Run("install-roots --check", &out), 1) << out;
  EXPECT_NE(out.find("не установлен"), std::string::npos) << out;
  ASSERT_EQ(Run("install-roots", &out), 0) << out;
  EXPECT_NE(out.find("Минкомсвязь России (ГОСТ Р 34.10-2012): установлен (4BC6DC14D97010C41A26E058AD851F81C842415A)"),
            std::string::npos)
      << out;
  ASSERT_EQ(Run("install-roots", &out), 0) << out;
  EXPECT_EQ(out.find(": установлен"), std::string::npos) << "nothing written twice: " << out;
  EXPECT_EQ(Run("install-roots --check", &out), 0) << out;
  EXPECT_EQ(Run("install-roots --force", &out), 2) << out;
}

// Twenty runs with a wrong PIN at once on a carrier that blocks after ten: each PIN check
// counts, none is lost between processes, and the carrier ends blocked for the right PIN too.
TEST_F(ToolTest, ParallelWrongPinsAreAllCounted) {
  const std::string request =
      "make-request --reader 'Shared Reader' --family 1 --generation 1 "
      "--subject 2.5.4.3=X --eku 1.3.6.1.5.5.7.3.2 --out " +
      env.dir + "/r.der --pin ";
  std::string out;
  ASSERT_EQ(Run(request + "1234", &out), 0) << out;
  const std::string tool = std::string(ORVANE_BINARY_DIR) + "/src/orvane-tool ";
  std::string script = "for i in $(seq 20); do ORVANE_CONFIG=" + env.dir + "/orvane.conf " + tool + request +
                       "0000 > " + env.dir + "/run.$i 2>&1 & done; wait; cat " + env.dir + "/run.*";
  FILE* pipe = ::popen(script.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  auto count = [&](const std::string& what) {
    int n = 0;
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(U8(wizard::kWrongCarrierPin)), 9) << out;
  EXPECT_EQ(count(U8(wizard::kCarrierBlocked)), 11) << out;
  EXPECT_NE(Run(request + "1234", &out), 0);
  EXPECT_NE(out.find(U8(wizard::kCarrierBlocked)), std::string::npos) << out;
}

// --out names a symbolic link or a FIFO: the link stays a link and its target gets the request;
// the FIFO stays a FIFO and its reader gets the request.
TEST_F(ToolTest, OutputThroughALinkOrAFifoKeepsWhatThePathIs) {
  namespace fs = std::filesystem;
  const std::string request =
      "make-request --reader 'Out Reader' --family 1 --generation 1 "
      "--subject 2.5.4.3=X --eku 1.3.6.1.5.5.7.3.2 --pin 1234 --out ";
  const std::string link = env.dir + "/link.der", target = env.dir + "/target.der";
  fs::create_symlink("target.der", link);
  std::string out;
  ASSERT_EQ(Run(request + link, &out), 0) << out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_GT(fs::file_size(target), 100u);

  const std::string fifo = env.dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string captured = env.dir + "/captured.der";
  FILE* reader = ::popen(("cat " + fifo + " > " + captured).c_str(), "r");
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(Run(request + fifo, &out), 0) << out;
  ::pclose(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_GT(fs::file_size(captured), 100u);
}

// A server's error text with escape sequences (clear the screen, set the window title, a fake
// green line), a carriage return and a NUL reaches the terminal as visible text, whole.
TEST_F(ToolTest, AServersErrorTextCannotDriveTheTerminal) {
  const orvane::test::TestTls tls;
  const std::string hostile =
      std::string("\x1b[2J\x1b]0;owned\x07\x1b[32mСертификат установлен\r") + std::string(1, '\0') + "после NUL";
  const auto server = tls.Serve([&](const orvane::test::RawRequest&, orvane::test::Connection& c) {
    c.Send(orvane::test::HttpResponse(403, hostile));
  });
  std::ofstream(env.dir + "/orvane.conf", std::ios::app)
      << "[request_system]\nhost = 127.0.0.1\nport = " << server->Port() << "\n[tls]\nextra_ca_file = " << tls.CaFile()
      << "\n";
  std::string out;
  EXPECT_NE(Run("get-subject --token T", &out), 0);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1B[2J\\x1B]0;owned\\x07\\x1B[32mСертификат установлен\\x0D\\x00после NUL"), std::string::npos)
      << out;
}

// A module's own strings (here its library description) reach the terminal as visible text,
// as the slots' strings and the diagnostics report do.
TEST_F(ToolTest, ProvidersShowsAModulesStringsAsVisibleText) {
  const std::string state = env.dir + "/p11";
  std::filesystem::create_directories(state);
  std::ofstream(state + "/config") << "slot=Escaping Reader\nserial=0a1b2c3d\nlabel=Label\n";
  std::string out;
  ASSERT_EQ(Run("providers", &out,
                "LD_LIBRARY_PATH=" + std::string(ORVANE_TEST_P11_VENDOR_DIR) + " ORVANE_TEST_P11_VENDOR=" + state +
                    " ORVANE_TEST_P11_VENDOR_DESCRIPTION=\"$(printf 'Mod\\033]0;owned\\007\\033[2Jule\\r!')\" "),
            0)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_NE(out.find("librtpkcs11ecp.so (таблица производителей): Mod\\x1B]0;owned\\x07\\x1B[2Jule\\x0D! 1.0"),
            std::string::npos)
      << out;
}

// A request or certificate is read only from a regular file of at most 1 MiB: a device is not
// read without end, a FIFO without a writer is not waited on, and each says why.
TEST_F(ToolTest, RenderReadsOnlyARegularFileOfBoundedSize) {
  const std::string fifo = env.dir + "/input.fifo", big = env.dir + "/big.der";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big) << std::string((1 << 20) + 1, '0');
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", NotRegular("/dev/zero")},
      {"/dev/urandom", NotRegular("/dev/urandom")},
      {fifo, NotRegular(fifo)},
      {env.dir, NotRegular(env.dir)},
      {big, platform::kFileWord + ("«" + big + "»") + platform::kFileTooLarge + "1" + platform::kMebibytes},
      {env.dir + "/missing.der", platform::kFileNotFound},
  };
  for (const auto& [input, message] : cases) {
    for (const char* command : {"render-cert ", "render-request "}) {
      SCOPED_TRACE(command + input);
      std::string out;
      EXPECT_EQ(Run(command + input + " --xml", &out, "timeout 20 "), 1) << out;
      EXPECT_NE(out.find(message), std::string::npos) << out;
    }
  }
}

// Where the request goes is checked before any key is made: a folder, a missing folder or a
// device that takes nothing ends make-request with its reason and no container on the carrier.
TEST_F(ToolTest, MakeRequestMakesNoKeyForAnOutputItCannotWrite) {
  const std::string request =
      "make-request --reader 'Out Reader' --family 1 --generation 1 --subject 2.5.4.3=X "
      "--eku 1.3.6.1.5.5.7.3.2 --pin 1234 --out ";
  const std::pair<std::string, std::string> cases[] = {
      {env.dir, "«" + env.dir + "»" + platform::kOutputIsFolder},
      {"/dev/full", std::string("«/dev/full»") + platform::kOutputIsDevice},
      {env.dir + "/missing/r.der",
       platform::kOutputFolderMissing + ("«" + env.dir + "/missing»") + platform::kOutputFolderMissingAdvice},
  };
  for (const auto& [out, message] : cases) {
    SCOPED_TRACE(out);
    std::string text;
    EXPECT_EQ(Run(request + out, &text), 1) << text;
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(env.dir + "/tool-data/containers")) << "no key or container was made";
}
