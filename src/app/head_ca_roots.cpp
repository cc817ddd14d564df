/*
 * Holds the two head-CA root certificates as embedded Base64 text with their SHA-1 thumbprints,
 * checks the machine's ROOT store for them and installs the missing ones after the user agrees.
 * EnsureHeadCaRoots opens the store to look up each thumbprint, asks once, then calls
 * InstallRootCertificate for each missing root, A before B, stopping at the first failure.
 * InstallRootCertificate drops PEM armour lines and decodes the Base64. It requires the bytes to
 * parse as one X.509 certificate with nothing after it, and only then opens the store for writing
 * and adds the DER. A failure code of 0 means the text was no certificate; any other code comes
 * from the store.
 */
#include "app/head_ca_roots.h"

#include <openssl/x509.h>

#include "app/messages.h"
#include "crypto/ossl.h"
#include "text/text.h"

namespace orvane::app {
namespace {

// Root A as Base64 DER, split across adjacent literals that the compiler joins into one; it holds
// no newline, so InstallRootCertificate treats it as a single line.
constexpr char kRootA[] =
    "MIIFGTCCBMigAwIBAgIQNGgeQMtB7zOpoLfIdpKaKTAIBgYqhQMCAgMwggFKMR4wHAYJKoZIhvcNAQkBFg9kaXRAbWluc3Z5YXoucnUxCzAJBgNVBA"
    "YTAlJVMRwwGgYDVQQIDBM3NyDQsy4g0JzQvtGB0LrQstCwMRUwEwYDVQQHDAzQnNC+"
    "0YHQutCy0LAxPzA9BgNVBAkMNjEyNTM3NSDQsy4g0JzQvtGB0LrQstCwLCDRg9C7LiDQotCy0LXRgNGB0LrQsNGPLCDQtC4gNzEsMCoGA1UECgwj0J"
    "zQuNC90LrQvtC80YHQstGP0LfRjCDQoNC+"
    "0YHRgdC40LgxGDAWBgUqhQNkARINMTA0NzcwMjAyNjcwMTEaMBgGCCqFAwOBAwEBEgwwMDc3MTA0NzQzNzUxQTA/"
    "BgNVBAMMONCT0L7Qu9C+0LLQvdC+0Lkg0YPQtNC+0YHRgtC+0LLQtdGA0Y/"
    "RjtGJ0LjQuSDRhtC10L3RgtGAMB4XDTEyMDcyMDEyMzExNFoXDTI3MDcxNzEyMzExNFowggFKMR4wHAYJKoZIhvcNAQkBFg9kaXRAbWluc3Z5YXouc"
    "nUxCzAJBgNVBAYTAlJVMRwwGgYDVQQIDBM3NyDQsy4g0JzQvtGB0LrQstCwMRUwEwYDVQQHDAzQnNC+"
    "0YHQutCy0LAxPzA9BgNVBAkMNjEyNTM3NSDQsy4g0JzQvtGB0LrQstCwLCDRg9C7LiDQotCy0LXRgNGB0LrQsNGPLCDQtC4gNzEsMCoGA1UECgwj0J"
    "zQuNC90LrQvtC80YHQstGP0LfRjCDQoNC+"
    "0YHRgdC40LgxGDAWBgUqhQNkARINMTA0NzcwMjAyNjcwMTEaMBgGCCqFAwOBAwEBEgwwMDc3MTA0NzQzNzUxQTA/"
    "BgNVBAMMONCT0L7Qu9C+0LLQvdC+0Lkg0YPQtNC+0YHRgtC+0LLQtdGA0Y/"
    "RjtGJ0LjQuSDRhtC10L3RgtGAMGMwHAYGKoUDAgITMBIGByqFAwICIwEGByqFAwICHgEDQwAEQI+lv3kQI8jWka1kMVdbvpvFioP0Pyn3Knmp+"
    "2XD6KgPWnXEIlSRX8g/IYracDr51YsNc2KE3C7mkH6hA3M3ofujggGCMIIBfjCBxgYFKoUDZHAEgbwwgbkMI9Cf0JDQmtCcIMKr0JrRgNC40L/"
    "RgtC+0J/"
    "RgNC+IEhTTcK7DCDQn9CQ0JogwqvQk9C+"
    "0LvQvtCy0L3QvtC5INCj0KbCuww20JfQsNC60LvRjtGH0LXQvdC40LUg4oSWIDE0OS8zLzIvMi05OTkg0L7RgiAwNS4wNy4yMDEyDDjQl9Cw0LrQu9"
    "GO0YfQtdC90LjQtSDihJYgMTQ5LzcvMS80LzItNjAzINC+0YIgMDYuMDcuMjAxMjAuBgUqhQNkbwQlDCPQn9CQ0JrQnCDCq9Ca0YDQuNC/"
    "0YLQvtCf0YDQviBIU03CuzBDBgNVHSAEPDA6MAgGBiqFA2RxATAIBgYqhQNkcQIwCAYGKoUDZHEDMAgGBiqFA2RxBDAIBgYqhQNkcQUwBgYEVR0gAD"
    "AOBgNVHQ8BAf8EBAMCAQYwDwYDVR0TAQH/BAUwAwEB/zAdBgNVHQ4EFgQUi5g7iRhR6O+cAni46sjUILJVyV0wCAYGKoUDAgIDA0EA23Reec/"
    "Y27rpMi+iFbgWCazGY3skBTq5ZGsQKOUxCe4mO7UBDACiWqdA0nvqiQMXeHgqo//fO9pxuIHtymwyMg==";

// Root B, in the same form as root A.
constexpr char kRootB[] =
    "MIIFFDCCBMGgAwIBAgIQTm1HiybyfWV/"
    "do4CXOPTkzAKBggqhQMHAQEDAjCCASQxHjAcBgkqhkiG9w0BCQEWD2RpdEBtaW5zdnlhei5ydTELMAkGA1UEBhMCUlUxGDAWBgNVBAgMDzc3INCc0L"
    "7RgdC60LLQsDEZMBcGA1UEBwwQ0LMuINCc0L7RgdC60LLQsDEuMCwGA1UECQwl0YPQu9C40YbQsCDQotCy0LXRgNGB0LrQsNGPLCDQtNC+"
    "0LwgNzEsMCoGA1UECgwj0JzQuNC90LrQvtC80YHQstGP0LfRjCDQoNC+"
    "0YHRgdC40LgxGDAWBgUqhQNkARINMTA0NzcwMjAyNjcwMTEaMBgGCCqFAwOBAwEBEgwwMDc3MTA0NzQzNzUxLDAqBgNVBAMMI9Cc0LjQvdC60L7QvN"
    "GB0LLRj9C30Ywg0KDQvtGB0YHQuNC4MB4XDTE4MDcwNjEyMTgwNloXDTM2MDcwMTEyMTgwNlowggEkMR4wHAYJKoZIhvcNAQkBFg9kaXRAbWluc3Z5"
    "YXoucnUxCzAJBgNVBAYTAlJVMRgwFgYDVQQIDA83NyDQnNC+0YHQutCy0LAxGTAXBgNVBAcMENCzLiDQnNC+"
    "0YHQutCy0LAxLjAsBgNVBAkMJdGD0LvQuNGG0LAg0KLQstC10YDRgdC60LDRjywg0LTQvtC8IDcxLDAqBgNVBAoMI9Cc0LjQvdC60L7QvNGB0LLRj9"
    "C30Ywg0KDQvtGB0YHQuNC4MRgwFgYFKoUDZAESDTEwNDc3MDIwMjY3MDExGjAYBggqhQMDgQMBARIMMDA3NzEwNDc0Mzc1MSwwKgYDVQQDDCPQnNC4"
    "0L3QutC+0LzRgdCy0Y/"
    "Qt9GMINCg0L7RgdGB0LjQuDBmMB8GCCqFAwcBAQEBMBMGByqFAwICIwEGCCqFAwcBAQICA0MABEB1OSpFp7milX33EP0ikge6HbZacYp9fVj8sUa5R"
    "WFXrB27SKX5SvtIGepqKev69RSYeHHKR+jT9YX2NuSK9wONo4IBwjCCAb4wgfUGBSqFA2RwBIHrMIHoDDTQn9CQ0JrQnCDCq9Ca0YDQuNC/"
    "0YLQvtCf0YDQviBIU03CuyDQstC10YDRgdC40LggMi4wDEPQn9CQ0JogwqvQk9C+"
    "0LvQvtCy0L3QvtC5INGD0LTQvtGB0YLQvtCy0LXRgNGP0Y7RidC40Lkg0YbQtdC90YLRgMK7DDXQl9Cw0LrQu9GO0YfQtdC90LjQtSDihJYgMTQ5Lz"
    "MvMi8yLzIzINC+0YIgMDIuMDMuMjAxOAw00JfQsNC60LvRjtGH0LXQvdC40LUg4oSWIDE0OS83LzYvMTA1INC+0YIgMjcuMDYuMjAxODA/"
    "BgUqhQNkbwQ2DDTQn9CQ0JrQnCDCq9Ca0YDQuNC/"
    "0YLQvtCf0YDQviBIU03CuyDQstC10YDRgdC40LggMi4wMEMGA1UdIAQ8MDowCAYGKoUDZHEBMAgGBiqFA2RxAjAIBgYqhQNkcQMwCAYGKoUDZHEEMA"
    "gGBiqFA2RxBTAGBgRVHSAAMA4GA1UdDwEB/wQEAwIBBjAPBgNVHRMBAf8EBTADAQH/"
    "MB0GA1UdDgQWBBTCVPG0a9RMt+BtNrQjkPH+wzybBjAKBggqhQMHAQEDAgNBAJr6/"
    "eI7rHL7+FsQnoH2i6DVxqalbIxLKj05edpZGPLLb6B2PTAMya7pSt9hb8QnFABgsR4IE5gT4VVkDWbX/n4=";

}  // namespace

const HeadCaRoot& HeadCaRootA() {
  // A function-local static, built on the first call and returned by reference, so the lookup and
  // the install read the same object; the 20 bytes are what the store compares against.
  static const HeadCaRoot root{kRootA, {0x8C, 0xAE, 0x88, 0xBB, 0xFD, 0x40, 0x4A, 0x7A, 0x53, 0x63,
                                        0x08, 0x64, 0xF9, 0x03, 0x36, 0x06, 0xE1, 0xDC, 0x45, 0xE2}};
  return root;
}

// Same pattern as HeadCaRootA, for root B.
const HeadCaRoot& HeadCaRootB() {
  static const HeadCaRoot root{kRootB, {0x4B, 0xC6, 0xDC, 0x14, 0xD9, 0x70, 0x10, 0xC4, 0x1A, 0x26,
                                        0xE0, 0x58, 0xAD, 0x85, 0x1F, 0x81, 0xC8, 0x42, 0x41, 0x5A}};
  return root;
}

Result<Done, std::uint32_t> InstallRootCertificate(std::string_view textIn, const platform::CertStoreOpener& opener) {
  // Code 0 marks input that is not a certificate, as opposed to an error code reported by the
  // store.
  const auto notACertificate = Failure(std::uint32_t{0});
  if (textIn.empty()) return notACertificate;
  // Base64 with or without PEM armour; characters outside the alphabet are skipped.
  std::string body;
  // Splits on '\n' and drops each line starting with five dashes, joining the rest; for
  // "-----BEGIN X-----\nAAAA\nBBBB\n-----END X-----" the body becomes "AAAABBBB".
  for (std::size_t pos = 0; pos < textIn.size();) {
    auto end = textIn.find('\n', pos);
    if (end == std::string_view::npos) end = textIn.size();
    const std::string_view line = textIn.substr(pos, end - pos);
    if (!line.starts_with("-----")) body += line;
    // Stepping past the last segment makes pos exceed the size and ends the loop; input without a
    // newline is one line.
    pos = end + 1;
  }
  const auto der = text::Base64Decode(body);
  // An empty decode is rejected here, so d2i_X509 is never handed a length of 0.
  if (!der || der->empty()) return notACertificate;
  const unsigned char* p = der->data();
  // d2i_X509 advances p past the bytes it consumed.
  ossl::X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  // Requiring p to land exactly at the end rejects input that has trailing bytes after the
  // certificate.
  if (!parsed || p != der->data() + der->size()) return notACertificate;
  // Creating the machine store the first time needs the same rights as writing into it.
  const auto store = opener("ROOT", platform::StoreLocation::LocalMachine, false);
  if (!store) return Failure(store.Error());
  CertificateContext cert;
  // The store receives the decoded DER bytes, not the text.
  cert.der = *der;
  // The store's Add result is returned unchanged, so its error code reaches the caller.
  return (*store)->Add(cert);
}

bool EnsureHeadCaRoots(WizardUi& ui, const platform::CertStoreOpener& opener) {
  bool haveA = false, haveB = false;
  // If the store cannot be opened for the lookup, both roots count as missing and the user is
  // offered both.
  if (const auto store = opener("ROOT", platform::StoreLocation::LocalMachine, true)) {
    haveA = (*store)->Contains(HeadCaRootA().thumbprint);
    haveB = (*store)->Contains(HeadCaRootB().thumbprint);
  }
  if (haveA && haveB) return true;
  // Declining refuses start-up without any further message.
  if (!ui.AskYesNo(nullptr, kInstallRootsQuestion)) return false;
  // Starts as success so that root B is still tried when root A was already present.
  Result<Done, std::uint32_t> installed = Done{};
  if (!haveA) installed = InstallRootCertificate(HeadCaRootA().base64, opener);
  // B is tried only if A's install, when needed, succeeded, so the error reported is the first
  // failure.
  if (!haveB && installed) installed = InstallRootCertificate(HeadCaRootB().base64, opener);
  if (installed) return true;
  const std::uint32_t error = installed.Error();
  // Access denied gets the administrator-rights reason; every other code, including 0 for
  // unparsable text, gets the generic not-installed reason.
  ui.ShowError(nullptr, std::u16string(kStartupRefused) +
                            (error == platform::kErrorAccessDenied ? kAdministratorRightsNeeded : kRootNotInstalled));
  return false;
}

}  // namespace orvane::app
