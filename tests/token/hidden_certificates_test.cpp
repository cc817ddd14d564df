// What tells the token provider how a module differs and which certificates it hides: the
// quirks table by what C_GetInfo says, and OpenSC's PKCS#15 listing read back.
#include "token/hidden_certificates.h"

#include <gtest/gtest.h>

#include "token/module_quirks.h"

namespace orvane::token {
namespace {

TEST(ModuleQuirksTable, OpenScOfAnyVersionAndNoOtherModule) {
  const auto openSc = QuirksOf({"OpenSC Project", "OpenSC smartcard framework", 0, 27});
  EXPECT_TRUE(openSc.hidesCertificatesOf2012Keys && openSc.only2001ParamSets && openSc.no512);
  EXPECT_TRUE(QuirksOf({"opensc project", "OpenSC smartcard framework", 0, 23}).Any());  // letter case aside
  EXPECT_FALSE(QuirksOf({"Aktiv Co.", "Rutoken ECP PKCS #11 library", 2, 8}).Any());
  EXPECT_FALSE(QuirksOf({"OpenSC Project", "another library", 0, 23}).Any());
  EXPECT_FALSE(QuirksOf({"", "", 0, 0}).Any());
}

TEST(Pkcs15Listing, CertificatesWithTheirIdsWhateverTheSpacingAndCase) {
  const std::string listing =
      "Using reader with a card: Virtual PCD 00 00\n"
      "X.509 Certificate [c12]\n"
      "\tObject Flags   : [0x02], modifiable\n"
      "\tAuthority      : no\n"
      "\tPath           : 3f0050000300\n"
      "\tID             : 0A1B\n"
      "\n"
      "X.509 Certificate [Иванов [копия]]\n"
      "\tID             : 01\n"
      "\tEncoded serial : 02 14 3562C4\n"
      "Private RSA Key [k]\n"
      "\tID             : 99\n";
  const auto certificates = ParsePkcs15Certificates(listing);
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[0].label, "c12");
  EXPECT_EQ(certificates[0].id, "0a1b");
  EXPECT_EQ(certificates[1].label, "Иванов [копия]");
  EXPECT_EQ(certificates[1].id, "01");
  EXPECT_TRUE(ParsePkcs15Certificates("").empty());
}

}  // namespace
}  // namespace orvane::token
