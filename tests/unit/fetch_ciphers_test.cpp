// IANA cipher-suite names for "HttpTlsCipherList" and the reports of
// tessaro-fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ciphers.h"

namespace {

using tessaro::fetch::BuildCipherList;
using tessaro::fetch::CipherByName;
using tessaro::fetch::CipherName;

TEST(FetchCiphers, IanaNamesToTheirNumbers) {
  // Names match in any letter case, and a suite can also be given as 0x and four hex digits.
  const struct {
    const char *name;
    std::uint16_t code;
  } cases[] = {
      {"TLS_AES_128_GCM_SHA256", 0x1301},
      {"TLS_AES_256_GCM_SHA384", 0x1302},
      {"TLS_CHACHA20_POLY1305_SHA256", 0x1303},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xC02F},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F},
      {"tls_ecdhe_rsa_with_aes_256_gcm_sha384", 0xC030},
      {"0xC02B", 0xC02B},
      {"0x00ff", 0x00FF},
  };
  for (const auto &c : cases) {
    auto cipher = CipherByName(c.name);
    ASSERT_TRUE(cipher.has_value()) << c.name;
    // Data1 is the high byte: 0x13 and 0x01 give 0x1301.
    EXPECT_EQ(cipher->Data1 << 8 | cipher->Data2, c.code) << c.name;
  }
  // OpenSSL's own suite names are refused, as is a number with two digits instead of four.
  for (const char *unknown : {"ECDHE-RSA-AES128-GCM-SHA256", "TLS_NO_SUCH_SUITE", "0xC0", "0xZZZZ", ""}) {
    EXPECT_FALSE(CipherByName(unknown).has_value()) << unknown;
  }
}

TEST(FetchCiphers, NumbersBackToNames) {
  EXPECT_EQ(CipherName({0x13, 0x02}), "TLS_AES_256_GCM_SHA384");
  EXPECT_EQ(CipherName({0xC0, 0x2F}), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // A suite without a known name prints in the hex form that CipherByName reads.
  EXPECT_EQ(CipherName({0xFE, 0xED}), "0xFEED");
  EXPECT_EQ(tessaro::fetch::TlsVersionName({3, 3}), "TLSv1.2");
  EXPECT_EQ(tessaro::fetch::TlsVersionName({3, 4}), "TLSv1.3");
  EXPECT_EQ(tessaro::fetch::TlsVersionName({3, 1}), "TLS 3.1");
}

TEST(FetchCiphers, VariableHoldsTheNumbersInOrder) {
  std::vector<std::uint8_t> variable;
  std::string unknown;
  ASSERT_TRUE(BuildCipherList({"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"}, variable, unknown));
  // Two bytes per suite, high byte first, in the order given and with no count or separator.
  EXPECT_EQ(variable, (std::vector<std::uint8_t>{0xC0, 0x2F, 0x13, 0x01}));

  // One unknown name fails the whole list. The variable still holds four bytes from the call
  // above, so this also shows that it is cleared.
  EXPECT_FALSE(BuildCipherList({"TLS_AES_128_GCM_SHA256", "TLS_BOGUS"}, variable, unknown));
  EXPECT_EQ(unknown, "TLS_BOGUS");
  EXPECT_TRUE(variable.empty());
}

}  // namespace
