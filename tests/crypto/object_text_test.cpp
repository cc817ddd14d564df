#include "crypto/object_text.h"

#include <gtest/gtest.h>

#include "crypto/der.h"
#include "support/pem.h"
#include "text/text.h"

using namespace orvane;

// The three ways a certificate arrives give the same DER; a broken frame or Base64 gives none.
TEST(ObjectText, DerPemAndBase64GiveTheSameDer) {
  const Bytes der = crypto::der::Sequence({crypto::der::Integer(7), crypto::der::OctetString(Bytes(100, 0x5A))});
  const std::string wrapped = test::Base64Lines(der, "\r\n");
  const std::string pem = "junk before\n-----BEGIN CERTIFICATE-----\n" + wrapped + "-----END CERTIFICATE-----\n";

  EXPECT_EQ(crypto::DecodeObjectText(der), der);
  EXPECT_EQ(crypto::DecodeObjectText(AsBytes(pem)), der);
  EXPECT_EQ(crypto::DecodeObjectText(AsBytes(wrapped)), der);

  EXPECT_FALSE(crypto::DecodeObjectText({}));
  EXPECT_FALSE(crypto::DecodeObjectText(AsBytes("-----BEGIN CERTIFICATE-----\nAB$D\n-----END CERTIFICATE-----\n")));
  EXPECT_FALSE(crypto::DecodeObjectText(AsBytes("-----BEGIN CERTIFICATE-----")));  // no body, no end
  // A DER element shorter than its input is not taken as DER.
  Bytes trailing = der;
  trailing.push_back(0);
  EXPECT_EQ(crypto::DecodeObjectText(trailing), trailing);
}
