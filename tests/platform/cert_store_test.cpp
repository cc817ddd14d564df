/*
 * Tests the directory-backed certificate store opened by OpenFileStoreAt. Each certificate is a
 * file named by its hexadecimal thumbprint with ".cer", and its key-provider properties sit in a
 * matching ".prop" file. The tests cover lookup and listing, the rejection of files whose content
 * does not match their name, and access errors. They also check that a failed write leaves no
 * partial entry, that stale ".tmp-" and orphaned files are removed at opening, and which file
 * modes each StoreAccess gives.
 */
#include "platform/cert_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "app/head_ca_roots.h"
#include "csp/container_store.h"
#include "support/tls_test_server.h"
#include "text/text.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// A certificate bound to a key container whose name has containerNameLength characters; 2000 makes
// the properties outgrow the file-size limit in AnEntryIsWholeOrAbsent while the certificate
// itself fits.
CertificateContext BoundCertificate(std::size_t containerNameLength) {
  CertificateContext cert;
  cert.der = *text::Base64Decode(std::string(app::HeadCaRootA().base64));
  cert.keyProvInfo = KeyProvInfo{std::u16string(containerNameLength, u'К'), u"Провайдер", 80, 0, 1};
  return cert;
}

// Only the permission bits are returned; 0 when stat fails, so a missing path fails the mode
// comparisons rather than matching.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Sorted, so the result compares with a fixed vector whatever order the directory yields.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FileCertStore, AddFindListWithProperties) {
  test::TempDir dir;
  // Passing true means the store must already exist, so a missing directory is not-found, while
  // opening with false creates it.
  const auto missing = platform::OpenFileStoreAt(dir.Path() + "/MY", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.Error(), platform::kErrorNotFound);
  auto opened = platform::OpenFileStoreAt(dir.Path() + "/MY", false);
  ASSERT_TRUE(opened);
  auto& store = *opened;
  CertificateContext cert;
  cert.der = *text::Base64Decode(std::string(app::HeadCaRootA().base64));
  // A container name with backslashes and non-ASCII provider text must come back from Find
  // unchanged.
  cert.keyProvInfo = KeyProvInfo{u"\\\\.\\Reader A\\TVK-1", u"Провайдер", 80, 0, 1};
  ASSERT_TRUE(store->Add(cert));
  EXPECT_TRUE(store->Contains(app::HeadCaRootA().thumbprint));
  auto found = store->Find(app::HeadCaRootA().thumbprint);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->der, cert.der);
  ASSERT_TRUE(found->keyProvInfo);
  EXPECT_EQ(found->keyProvInfo->containerName, u"\\\\.\\Reader A\\TVK-1");
  EXPECT_EQ(found->keyProvInfo->providerName, u"Провайдер");
  EXPECT_EQ(found->keyProvInfo->provType, 80u);
  EXPECT_EQ(store->List().size(), 1u);

  // A file whose content is not the certificate its name says is not listed.
  std::ofstream(dir.Path() + "/MY/" + platform::HexThumbprint(app::HeadCaRootB().thumbprint) + ".cer") << "junk";
  // Find checks the content against the name, so the junk file is neither found nor listed.
  EXPECT_FALSE(store->Find(app::HeadCaRootB().thumbprint));
  EXPECT_EQ(store->List().size(), 1u);
}

TEST(FileCertStore, ReadOnlyStoreIsAccessDenied) {
  // Root ignores permission bits, so the write below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  test::TempDir dir;
  auto opened = platform::OpenFileStoreAt(dir.Path() + "/ROOT", false);
  ASSERT_TRUE(opened);
  auto& store = *opened;
  // Read and execute only: the directory can still be opened and listed, but no file can be
  // created in it.
  std::filesystem::permissions(dir.Path() + "/ROOT",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  CertificateContext cert;
  cert.der = *text::Base64Decode(std::string(app::HeadCaRootA().base64));
  const auto added = store->Add(cert);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.Error(), platform::kErrorAccessDenied);
  // Write permission is restored, without which the directory's entries could not be deleted
  // afterwards.
  std::filesystem::permissions(dir.Path() + "/ROOT", std::filesystem::perms::owner_all);
}

// A store write that fails half-way (the file-size limit lets the certificate through but not
// its larger properties) leaves no entry: never a certificate without the key it is bound to.
TEST(PersonalStore, AnEntryIsWholeOrAbsent) {
  test::TempDir dir;
  const std::string my = dir.Path() + "/MY";
  // Created in the parent so that the child can open it with existing set.
  ASSERT_TRUE(platform::OpenFileStoreAt(my, false, platform::StoreAccess::OwnerOnly));
  const CertificateContext cert = BoundCertificate(2000);
  // The file-size limit is set only in the child, so the test process keeps writing normally.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{cert.der.size() + 16, cert.der.size() + 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child exits with 0 only when the store opened and Add reported failure; _exit skips the
    // test framework's exit handlers in the forked copy.
    const auto store = platform::OpenFileStoreAt(my, true, platform::StoreAccess::OwnerOnly);
    ::_exit(store && !(*store)->Add(cert) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failing write was reported as done";
  EXPECT_TRUE(Names(my).empty());

  // What a writer killed between its two files leaves is removed at the next opening, once it
  // is old enough not to be another writer's work in progress.
  const std::string hex = platform::HexThumbprint(app::HeadCaRootA().thumbprint);
  // A ".prop" with no ".cer" and two temporary files, each dated five minutes back so that it
  // counts as stale.
  for (const std::string& name : {hex + ".prop", hex + ".prop.tmp-a1B2c3", std::string("0123.cer.tmp-XyZ987")}) {
    std::ofstream(my + "/" + name) << "left";
    fs::last_write_time(my + "/" + name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  // This one is fresh, so it must survive the opening.
  std::ofstream(my + "/fresh.cer.tmp-QwErTy") << "in progress";
  ASSERT_TRUE(platform::OpenFileStoreAt(my, true, platform::StoreAccess::OwnerOnly));
  EXPECT_EQ(Names(my), std::vector<std::string>{"fresh.cer.tmp-QwErTy"});
}

// The user's store and key containers are the user's alone whatever the umask; the machine's
// roots stay readable by everyone.
TEST(PersonalStore, OwnerOnlyWhateverTheUmask) {
  test::TempDir dir;
  // A umask of 0 makes the checked modes come from the code alone; it is restored before the first
  // assertion, so a failure cannot leave it changed.
  const mode_t saved = ::umask(0);
  const std::string data = dir.Path() + "/data";
  const auto my = platform::OpenFileStoreAt(data + "/stores/MY", false, platform::StoreAccess::OwnerOnly);
  const auto root = platform::OpenFileStoreAt(dir.Path() + "/ROOT", false);
  csp::store::ContainerStore containers(dir.Path() + "/other-data");
  csp::store::ContainerRecord record;
  record.reader = u"Reader";
  record.name = u"TVK-1";
  bool existed = false;
  const bool created = containers.CreateContainer(record, existed);
  ::umask(saved);
  ASSERT_TRUE(my && root && created);
  ASSERT_TRUE((*my)->Add(BoundCertificate(10)));
  ASSERT_TRUE((*root)->Add(BoundCertificate(10)));
  const std::string hex = platform::HexThumbprint(app::HeadCaRootA().thumbprint);
  // Every directory that the owner-only store and the container store create, parents included,
  // must be 0700.
  for (const std::string& d : {data, data + "/stores", data + "/stores/MY", dir.Path() + "/other-data",
                               dir.Path() + "/other-data/containers"}) {
    EXPECT_EQ(ModeOf(d), 0700u) << d;
  }
  EXPECT_EQ(ModeOf(data + "/stores/MY/" + hex + ".cer"), 0600u);
  EXPECT_EQ(ModeOf(data + "/stores/MY/" + hex + ".prop"), 0600u);
  // The ROOT store, opened with default access, stays 0755 with 0644 files.
  EXPECT_EQ(ModeOf(dir.Path() + "/ROOT"), 0755u);
  EXPECT_EQ(ModeOf(dir.Path() + "/ROOT/" + hex + ".cer"), 0644u);
}
