// The get-certificate flow after a sent request, against the reference request system and
// the software provider: the certificate in the container and in "MY", the finish choices,
// a missing carrier, the ViPNet family, an already confirmed form, an operator's signature;
// and printing a certificate from a file.
#include "wizard/get_certificate.h"

#include <openssl/x509.h>

#include "crypto/gost.h"
#include "crypto/ossl.h"
#include "flow_fixture.h"
#include "platform/messages.h"
#include "support/pem.h"
#include "wizard/messages.h"

using namespace orvane;

namespace {

using orvane::test::Carrier;
using orvane::test::U8;

// Adds the get-certificate flow to the create-request bench. Send makes and sends a request first,
// then Get runs the flow on the same state and keeps the certificate it produced.
class GetCertificate : public orvane::test::FlowTest {
 protected:
  bool Get() {
    wizard::GetCertificateFlow flow(Services(), stores);
    const bool done = flow.Run(nullptr, state, hooks);
    certificate = flow.Certificate();
    return done;
  }
  // The request of an application issued at once, on the carrier.
  void Send(const std::u16string& accessToken, csp::ProviderKind family, const std::u16string& reader) {
    // The carrier is always a Rutoken ECP; only the reader and the provider family vary.
    ASSERT_TRUE(Run(accessToken, family, Carrier(reader, CarrierType::RutokenEcp))) << Messages().back();
  }
  // The token works while the request system still answers GetRequestData for it. A finished flow
  // is expected to make it fail.
  bool AccessTokenStillWorks() { return requestSystem->GetRequestData(state.accessToken, nullptr).Ok(); }

  // ROOT and MY are file stores under the fixture's temporary folder, so each test starts with
  // empty stores.
  const platform::CertStoreOpener stores = platform::FileStores(dir.Path() + "/ROOT", dir.Path() + "/MY");
  Bytes certificate;
};

// Parses the DER certificate and re-encodes only its public key structure. Input that does not
// parse gives empty bytes, a negative encoding length gives an empty result through std::max, and
// OPENSSL_free releases the buffer that i2d_X509_PUBKEY allocated.
Bytes SubjectPublicKeyInfo(const Bytes& der) {
  const unsigned char* p = der.data();
  ossl::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) return {};
  unsigned char* out = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509.get()), &out);
  Bytes spki(out, out + std::max(n, 0));
  OPENSSL_free(out);
  return spki;
}

}  // namespace

TEST_F(GetCertificate, IntoTheContainerAndTheStoreBoundToIt) {
  Send(u"T-PLAIN", csp::kKindCryptoPro, u"Reader A");
  const std::u16string container = state.containerName;
  ASSERT_TRUE(Get()) << Messages().back();
  EXPECT_EQ(dialogs.previewModes.back(), wizard::PreviewMode::Certificate);
  EXPECT_EQ(Messages().back(), U8(wizard::kCertificateInstalled));

  // The container holds the certificate of its own key.
  const auto record = env.store->LoadContainer(u"Reader A", container);
  ASSERT_TRUE(record && record->certificate);
  EXPECT_EQ(*record->certificate, certificate);
  // The certificate's public key equals the container's stored public key, so the certificate that
  // was written belongs to that container's key.
  EXPECT_EQ(SubjectPublicKeyInfo(certificate), record->publicKey);

  // "MY" has it, bound through the container's unique name.
  const auto my = stores("MY", platform::StoreLocation::CurrentUser, true);
  ASSERT_TRUE(my);
  const auto stored = (*my)->Find(platform::ThumbprintOf(certificate));
  ASSERT_TRUE(stored && stored->keyProvInfo);
  // The binding joins "\\\\.\\", the reader name, a backslash and the container name.
  EXPECT_EQ(stored->keyProvInfo->containerName, u"\\\\.\\Reader A\\" + container);
  EXPECT_EQ(stored->keyProvInfo->provType, csp::kProvCryptoPro2012_256);
  EXPECT_FALSE(AccessTokenStillWorks()) << "the access token is invalidated at the end";
}

TEST_F(GetCertificate, TheCertificateIsFetchedUnderTheWaitCursor) {
  state.accessToken = u"NO-SUCH";
  EXPECT_FALSE(Get());
  // Only the certificate exchange ran before the refusal, so exactly one wait cursor was shown.
  EXPECT_EQ(ui.waitCount, 1) << "the exchange, the only work before the refusal, shows the wait cursor";
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages.back().waitDepth, 0) << "the refusal is not shown under the wait cursor";
  EXPECT_EQ(ui.waitDepth, 0);
}

TEST_F(GetCertificate, FinishingWithoutTheStoreStillInvalidatesTheToken) {
  Send(u"T-PLAIN", csp::kKindCryptoPro, u"Reader A");
  // Finishing without installing leaves MY empty and shows no success message, but the token is
  // still invalidated.
  dialogs.finishAnswer = wizard::kFinishDone;
  const std::size_t before = ui.messages.size();
  ASSERT_TRUE(Get());
  EXPECT_EQ(ui.messages.size(), before) << "no success message";
  const auto my = stores("MY", platform::StoreLocation::CurrentUser, false);
  ASSERT_TRUE(my);
  EXPECT_TRUE((*my)->List().empty());
  EXPECT_FALSE(AccessTokenStillWorks());
}

TEST_F(GetCertificate, AContainerOnAMissingCarrierEndsBeforeTheForm) {
  Send(u"T-PLAIN", csp::kKindCryptoPro, u"Reader B");
  // The reader list now lacks "Reader B", where the key was made. The flow stops before the
  // certificate form and keeps the token, so a later run can still succeed.
  env.presence->readers = {u"Reader A"};  // the carrier with the key is gone
  EXPECT_FALSE(Get());
  EXPECT_EQ(Messages().back(), U8(wizard::kContainerNotFoundInsert));
  EXPECT_EQ(dialogs.previewModes.size(), 1u) << "only the request's preview was shown";
  EXPECT_TRUE(AccessTokenStillWorks());
}

TEST_F(GetCertificate, TheViPNetFamilyWritesThroughItsOwnProviderType) {
  // With the ViPNet family the key goes on the main window's selected carrier, so the selection is
  // set to the reader passed to Send.
  env.presence->selected = u"Reader A";
  Send(u"T-ANY", csp::kKindVipnet, u"Reader A");
  ASSERT_TRUE(Get()) << Messages().back();
  const auto record = env.store->LoadContainer(u"Reader A", state.containerName);
  ASSERT_TRUE(record && record->certificate);
  EXPECT_EQ(record->type, csp::kProvVipnet2012_256);
}

TEST_F(GetCertificate, AnAlreadyConfirmedFormIsOnlyWritten) {
  Send(u"T-PLAIN", csp::kKindCryptoPro, u"Reader A");
  // Confirmed earlier, e.g. in a run that ended before writing.
  ASSERT_TRUE(requestSystem->GetCertificate(state.accessToken, nullptr));
  const auto code = codes->SmsCode(nullptr, state.accessToken, u"8001");
  ASSERT_TRUE(code && requestSystem->ConfirmCertificate(state.accessToken, *code));
  const int asked = codes->asked;
  ASSERT_TRUE(Get()) << Messages().back();
  EXPECT_FALSE(dialogs.openingButtons.signEnabled);
  EXPECT_TRUE(dialogs.openingButtons.writeEnabled);
  EXPECT_TRUE(dialogs.openingButtons.printEnabled);
  EXPECT_EQ(codes->asked, asked) << "no second SMS code";
}

TEST_F(GetCertificate, AnOperatorSignsTheCertificateForm) {
  ASSERT_TRUE(LogInAnOperator()) << Messages().back();
  Send(u"T-ANY", csp::kKindCryptoPro, u"Reader A");
  // No SMS code is asked for: the operator's signature takes its place on the certificate form.
  ASSERT_TRUE(Get()) << Messages().back();  // the reference system checked the document signature
  EXPECT_EQ(codes->asked, 0);
  EXPECT_FALSE(certificate.empty());
}

TEST_F(GetCertificate, PrintingACertificateFile) {
  // The same certificate is tried in three forms: DER from the test data, PEM and bare Base64. A
  // text file and a missing path are then expected to fail with different messages.
  const std::string data = ORVANE_TEST_DATA_DIR "/head-ca/rootA.cer";
  const auto der = test::ReadBinary(data);
  const std::string b64 = text::Base64Encode(der);
  std::ofstream(dir.Path() + "/a.pem") << test::Pem(der);
  std::ofstream(dir.Path() + "/a.b64") << b64;
  std::ofstream(dir.Path() + "/notes.txt") << "not a certificate\n";
  for (const std::string& file : {data, dir.Path() + "/a.pem", dir.Path() + "/a.b64"}) {
    SCOPED_TRACE(file);
    const std::size_t shown = dialogs.previewModes.size();
    wizard::PrintCertificateFile(Services(), nullptr, file);
    ASSERT_EQ(dialogs.previewModes.size(), shown + 1);
    EXPECT_EQ(dialogs.previewModes.back(), wizard::PreviewMode::PrintOnly);
    EXPECT_FALSE(dialogs.openingButtons.signVisible);
    // The print-only preview's form file is removed once the preview ends.
    EXPECT_FALSE(std::filesystem::exists(dialogs.formPath));
  }
  EXPECT_TRUE(ui.messages.empty());
  wizard::PrintCertificateFile(Services(), nullptr, dir.Path() + "/notes.txt");
  EXPECT_EQ(Messages().back(), U8(wizard::kCertificateFileUnreadable));
  wizard::PrintCertificateFile(Services(), nullptr, dir.Path() + "/missing.cer");
  // A missing file gives the unopenable message, followed by the file word, the quoted path and
  // the not-found text. It is the second message in total.
  EXPECT_EQ(Messages().back(), U8(wizard::kCertificateFileUnopenable) + "\n" + platform::kFileWord + "«" + dir.Path() +
                                   "/missing.cer»" + platform::kFileNotFound);
  EXPECT_EQ(ui.messages.size(), 2u);
}

// The file chosen for printing is read only when it is a regular file of at most 1 MiB: a
// FIFO is not waited on, a device or a folder is not read, and the message says which.
TEST_F(GetCertificate, PrintingReadsOnlyARegularFileOfBoundedSize) {
  const std::string fifo = dir.Path() + "/cert.fifo", big = dir.Path() + "/big.cer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte more than 1 MiB (1048577 bytes), so the file is over the size limit by the smallest
  // amount.
  std::ofstream(big) << std::string((1 << 20) + 1, 'A');
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "«" + fifo + "»" + platform::kFileNotRegular},
      {"/dev/zero", std::string("«/dev/zero»") + platform::kFileNotRegular},
      {dir.Path(), "«" + dir.Path() + "»" + platform::kFileNotRegular},
      {big, platform::kFileWord + ("«" + big + "»") + platform::kFileTooLarge + "1" + platform::kMebibytes +
                platform::kFileTooLargeAdvice},
  };
  for (const auto& [file, cause] : cases) {
    wizard::PrintCertificateFile(Services(), nullptr, file);
    EXPECT_EQ(Messages().back(), U8(wizard::kCertificateFileUnreadable) + "\n" + cause);
  }
  // None of these files reached a preview.
  EXPECT_TRUE(dialogs.previewModes.empty());
}

TEST_F(GetCertificate, TheContainerIsFoundWhateverTheLetterCase) {
  // A request whose container the request system names in lower case.
  const auto made = test::MakeKeyAndRequest(env.registry, env.catalogue, "Иванов", u"\\\\.\\Reader A\\TVK-CASE-1");
  ASSERT_TRUE(made);
  const auto data = requestSystem->GetRequestData(u"T-PLAIN", nullptr);
  ASSERT_TRUE(data);
  state.requestData = *data;
  net::PendingRequest pending;
  pending.carrierModel = u"Rutoken ECP";
  pending.carrierSerial = u"1";
  pending.container = u"tvk-case-1";
  pending.der = std::make_shared<io::ASVariableBuffer>();
  pending.der->Append(made->data(), static_cast<std::int64_t>(made->size()));
  const auto code = codes->SmsCode(nullptr, u"T-PLAIN", u"8001");
  // The request is submitted directly with the outbox SMS code, without the create-request flow,
  // so the state is filled by hand below.
  ASSERT_TRUE(code && requestSystem->SubmitRequest(*code, u"T-PLAIN", &pending, nullptr));

  state.accessToken = u"T-PLAIN";
  state.family = csp::kKindCryptoPro;
  state.carrier = Carrier(u"Reader A", CarrierType::RutokenEcp);
  ASSERT_TRUE(Get()) << (ui.messages.empty() ? "" : Messages().back());
  const auto record = env.store->LoadContainer(u"Reader A", u"TVK-CASE-1");
  ASSERT_TRUE(record && record->certificate);
}

TEST_F(GetCertificate, AFailedInstallIsReportedAndKeepsTheToken) {
  Send(u"T-PLAIN", csp::kKindCryptoPro, u"Reader A");
  // The store opener always fails with a write fault. The flow reports the install failure with
  // the retry advice and keeps the access token.
  wizard::GetCertificateFlow flow(Services(),
                                  [](const std::string&, platform::StoreLocation, bool) -> platform::OpenedStore {
                                    return Failure(platform::kErrorWriteFault);  // the data folder is full, say
                                  });
  EXPECT_FALSE(flow.Run(nullptr, state, hooks));
  EXPECT_EQ(Messages().back(), U8(wizard::kStoreInstallFailed + std::u16string(wizard::kStoreInstallRetryWritten)));
  EXPECT_TRUE(AccessTokenStillWorks());
}
