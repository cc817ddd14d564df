// The carrier's containers as rows: the application number and date read back from the names
// this program makes (and nothing read from other names), the certificate bound in "Личные"
// by container path or bare name, and the removal question naming exactly the chosen ones.
#include "wizard/carrier_containers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include "platform/cert_store.h"
#include "wizard/messages.h"

namespace orvane::wizard {
namespace {

TEST(ContainerNames, TheApplicationAndTheDateOfAStandardNameAndNothingOfOthers) {
  const auto parts = ReadContainerName(u"TVK-100500-001-261213-1632-123456789012-12345678901-ED9660C8");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->application, u"100500");
  EXPECT_EQ(parts->made, u"13.12.2026 16:32");
  // Leading zeros of the six-digit field are not part of the number; a negative request
  // number (the name prints it signed) keeps its sign.
  EXPECT_EQ(ReadContainerName(u"TVK-000042-001-261201-0930-1-2-A").value_or(NameParts{}).application, u"42");
  EXPECT_EQ(ReadContainerName(u"TVK--12345-001-261201-0930-1-2-A").value_or(NameParts{}).application, u"-12345");
  // The UUID form, another program's names, broken fields: no application, no date.
  EXPECT_FALSE(ReadContainerName(u"TVK-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"));
  EXPECT_FALSE(ReadContainerName(u"le-0123-4567"));
  EXPECT_FALSE(ReadContainerName(u"TVK-100500-001-2612-1632-1-2-A"));
  EXPECT_FALSE(ReadContainerName(u"TVK-100500-01-261213-1632-1-2-A"));
  EXPECT_FALSE(ReadContainerName(u"TVK-10a500-001-261213-1632-1-2-A"));
}

TEST(ContainerRows, ACertificateInPersonalIsBoundByPathOrNameAndHalfPairsAreSaid) {
  const std::string dir = ::testing::TempDir() + "containers-rows-" + std::to_string(::getpid());
  auto store = platform::OpenFileStoreAt(dir + "/MY", false, platform::StoreAccess::OwnerOnly);
  ASSERT_TRUE(store);
  CertificateContext bound;
  bound.der = {0x30, 0x03, 0x02, 0x01, 0x01};
  bound.keyProvInfo = KeyProvInfo{u"\\\\.\\Virtual PCD 00 00\\TVK-A", u"provider", 80, 1, 1};
  ASSERT_TRUE((*store)->Add(bound).Ok());

  std::vector<token::TokenContainer> containers(3);
  containers[0].name = u"tvk-a";  // letter case aside
  containers[0].hasPrivateKey = containers[0].hasPublicKey = true;
  containers[1].name = u"TVK-B";
  containers[1].hasPrivateKey = true;
  containers[1].certificate = Bytes{1};
  containers[2].name = u"TVK-C";
  containers[2].hasPublicKey = true;
  const auto rows = ContainerRows(containers, store->get());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].CertificateText(), u"в хранилище \"Личные\"");
  EXPECT_EQ(rows[0].StateText(), u"ключевая пара");
  EXPECT_EQ(rows[1].CertificateText(), u"на носителе");
  EXPECT_EQ(rows[1].StateText(), u"только закрытый ключ (пара не завершена)");
  EXPECT_EQ(rows[2].CertificateText(), u"нет");
  EXPECT_EQ(rows[2].StateText(), u"только открытый ключ (пара не завершена)");

  const auto question = RemovalQuestion({u"TVK-B", u""});
  EXPECT_NE(question.find(u"\nTVK-B\n"), std::u16string::npos);
  EXPECT_NE(question.find(kUnnamedContainer), std::u16string::npos);
  EXPECT_EQ(question.find(u"tvk-a"), std::u16string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::wizard
