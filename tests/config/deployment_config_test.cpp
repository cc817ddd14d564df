/*
 * Tests LoadDeploymentConfig against configuration files written into a temporary folder, either
 * an explicit file named by ORVANE_CONFIG or a user file under XDG_CONFIG_HOME. Each test gets a
 * fresh TempDir and points XDG_CONFIG_HOME inside it, so no configuration already on the machine
 * is read, and ORVANE_CONFIG is cleared before and after every test. The helpers At, Refused and
 * Invalid build the exact report text from the message constants, so the expectations follow those
 * constants. The cases cover key-by-key override of built-in defaults, refused and invalid values
 * with their line numbers, and where the store folder comes from.
 */
#include "config/deployment_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/messages.h"
#include "support/tls_test_server.h"

using namespace orvane::config;

namespace {

// The stream truncates the file, so rewriting the same path in a loop leaves only the new text.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The report's words after the file's name: where, and what was refused.
std::string At(int line) {
  return kConfigLine + std::to_string(line) + ": ";
}
// The report after the file's path: the line prefix, kConfigParameter, the key, kConfigNotApplied,
// then the reason.
std::string Refused(int line, const std::string& key, const char* why) {
  return At(line) + kConfigParameter + key + kConfigNotApplied + why;
}
std::string Invalid(int line, const std::string& key) {
  return At(line) + kConfigInvalidValue + key;
}

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir.Path() + "/xdg").c_str(), 1);
    unsetenv("ORVANE_CONFIG");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("ORVANE_CONFIG");
  }
  orvane::test::TempDir dir;
};

}  // namespace

TEST_F(ConfigFiles, ExplicitFileOverridesKeyByKey) {
  const std::string file = dir.Path() + "/orvane.conf";
  Write(dir.Path() + "/ca.pem", "-----BEGIN CERTIFICATE-----\n");
  Write(file,
        "[request_system]\nhost = 127.0.0.1\nport = 8443\n"
        "[tls]\nextra_ca_file = " +
            dir.Path() +
            "/ca.pem\n"
            "[ca]\nphone = 8 800 123-45-67 ; comment\n");
  setenv("ORVANE_CONFIG", file.c_str(), 1);
  const auto loaded = LoadDeploymentConfig();
  EXPECT_TRUE(loaded.errors.empty()) << loaded.errors.front();
  ASSERT_EQ(loaded.filesRead, std::vector<std::string>{file});
  EXPECT_EQ(loaded.config.requestHost, "127.0.0.1");
  EXPECT_EQ(loaded.config.requestPort, 8443);
  EXPECT_EQ(loaded.config.extraCaFile, dir.Path() + "/ca.pem");
  // The "; comment" part and the space before it are dropped from the value.
  EXPECT_EQ(loaded.config.caPhone, "8 800 123-45-67");
  EXPECT_EQ(loaded.config.authHost, BuiltInDefaults().authHost);  // untouched keys keep defaults
  EXPECT_EQ(loaded.config.authPort, 443);
}

TEST_F(ConfigFiles, BadValuesAreReportedAndIgnored) {
  const std::string file = dir.Path() + "/bad.conf";
  // Three reports are expected: port 70000 out of range, port "12x" not a number, and the unknown
  // key nope.key; each is refused alone, so host on the next line still applies and both ports
  // keep 443.
  Write(file, "[request_system]\nport = 70000\nhost = ok.example\n[auth]\nport = 12x\n[nope]\nkey = 1\n");
  setenv("ORVANE_CONFIG", file.c_str(), 1);
  const auto loaded = LoadDeploymentConfig();
  EXPECT_EQ(loaded.config.requestPort, 443);
  EXPECT_EQ(loaded.config.authPort, 443);
  EXPECT_EQ(loaded.config.requestHost, "ok.example");
  ASSERT_EQ(loaded.errors.size(), 3u);
  EXPECT_NE(loaded.errors[0].find("request_system.port"), std::string::npos);
  EXPECT_NE(loaded.errors[2].find("nope.key"), std::string::npos);

  // A named file that does not exist yields one error and no file read.
  setenv("ORVANE_CONFIG", (dir.Path() + "/missing.conf").c_str(), 1);
  const auto missing = LoadDeploymentConfig();
  EXPECT_TRUE(missing.filesRead.empty());
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_NE(missing.errors[0].find(kConfigFileNotFound), std::string::npos);
}

TEST_F(ConfigFiles, UserFileWithoutExplicitOne) {
  std::filesystem::create_directories(dir.Path() + "/xdg/orvane");
  Write(dir.Path() + "/xdg/orvane/orvane.conf", "[hosts]\nedoc = ed.local\n");
  const auto loaded = LoadDeploymentConfig();
  // Other files may be read before the user file; it only has to be the last one read.
  ASSERT_FALSE(loaded.filesRead.empty());
  EXPECT_EQ(loaded.filesRead.back(), dir.Path() + "/xdg/orvane/orvane.conf");
  EXPECT_EQ(loaded.config.edocHost, "ed.local");
  // Every key is described, the ones just read included.
  bool seen = false;
  for (const auto& [k, v] : DescribeConfig(loaded.config)) seen |= (k == "hosts.edoc" && v == "ed.local");
  EXPECT_TRUE(seen);
}

// data_dir alone moves the store to data_dir/stores/MY; my_store wins even when it comes before
// data_dir in the file.
TEST_F(ConfigFiles, StoreFollowsTheDataFolderOfAFileUnlessNamed) {
  const std::string file = dir.Path() + "/orvane.conf";
  Write(file, "[paths]\ndata_dir = /srv/orvane\n");
  setenv("ORVANE_CONFIG", file.c_str(), 1);
  EXPECT_EQ(LoadDeploymentConfig().config.myStoreDir, "/srv/orvane/stores/MY");
  Write(file, "[paths]\nmy_store = /srv/my\ndata_dir = /srv/orvane\n");
  EXPECT_EQ(LoadDeploymentConfig().config.myStoreDir, "/srv/my");
}

// A value is applied whole or refused with its file, its line and its key: never cut at the
// parser's line length or at a NUL byte, never taken when it is not UTF-8, and the lines
// counted as the file has them.
TEST_F(ConfigFiles, AValueIsUsedWholeOrRefusedWithFileLineAndKey) {
  const std::string file = dir.Path() + "/orvane.conf";
  setenv("ORVANE_CONFIG", file.c_str(), 1);
  // The FIFO and the folder exist but are not regular files; they and the missing file all give an
  // invalid-value report, not a refused line.
  ASSERT_EQ(::mkfifo((dir.Path() + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir.Path() + "/folder");
  // This address is longer than the parser's line, while the one written at the end fits; both
  // contain multi-byte UTF-8.
  const std::string address =
      "Удостоверяющий центр Talvik, 101000, г. Москва, ул. Примерная, д. 1, стр. 2, этаж 3, помещение 7, "
      "комната 12 (вход со двора)";
  const struct {
    const char* what;
    std::string text;
    std::string error;  // expected in the one report
  } cases[] = {
      {"long value", "[ca]\naddress = " + address + "\n", Refused(2, "ca.address", kConfigLineTooLong)},
      {"1 MiB line", "[request_system]\nhost = " + std::string(1 << 20, 'h') + "\n",
       Refused(2, "request_system.host", kConfigLineTooLong)},
      {"NUL byte", std::string("[ca]\n\nphone = 8 800") + '\0' + " 000\n", Refused(3, "ca.phone", kConfigNulInLine)},
      {"not UTF-8", "[request_system]\nhost = h\xF0\x28st.example\n",
       Refused(2, "request_system.host", kConfigNotUtf8)},
      {"continued", "[ca]\naddress = 101000, Москва\n  ул. Примерная, 1\n", Refused(2, "ca.address", kConfigContinued)},
      {"CA file is a FIFO", "[tls]\nextra_ca_file = " + dir.Path() + "/fifo\n", Invalid(2, "tls.extra_ca_file")},
      {"CA file is a folder", "[tls]\nextra_ca_file = " + dir.Path() + "/folder\n", Invalid(2, "tls.extra_ca_file")},
      {"CA file missing", "[tls]\nextra_ca_file = " + dir.Path() + "/none.pem\n", Invalid(2, "tls.extra_ca_file")},
  };
  const DeploymentConfig defaults = BuiltInDefaults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The line after the refused one is read, and a bad key after it is reported at its own line.
    Write(file, c.text + "[auth]\nport = 8443\nbogus = 1\n");
    const auto loaded = LoadDeploymentConfig();
    // Exactly two reports per case: the refused line and auth.bogus; port = 8443 between them must
    // still apply.
    ASSERT_EQ(loaded.errors.size(), 2u) << (loaded.errors.empty() ? "" : loaded.errors.front());
    // rfind at position 0 checks that the report starts with the path and the expected text.
    EXPECT_EQ(loaded.errors[0].rfind(file + c.error, 0), 0u) << loaded.errors[0];
    const int lines = static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'));
    EXPECT_EQ(loaded.errors[1], file + At(lines + 3) + kConfigUnknownParameter + "auth.bogus");
    EXPECT_EQ(loaded.config.authPort, 8443);
    EXPECT_EQ(loaded.config.caAddress, defaults.caAddress);
    EXPECT_EQ(loaded.config.caPhone, defaults.caPhone);
    EXPECT_EQ(loaded.config.requestHost, defaults.requestHost);
    EXPECT_EQ(loaded.config.extraCaFile, defaults.extraCaFile);
  }
  // A value that fits is taken whole.
  Write(file, "[ca]\naddress = 101000, г. Москва, ул. Примерная, д. 1, помещение 7\n");
  EXPECT_EQ(LoadDeploymentConfig().config.caAddress, "101000, г. Москва, ул. Примерная, д. 1, помещение 7");
}
