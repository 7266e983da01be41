// EFI_TLS_CIPHER lists: IANA numbers to OpenSSL suites, what a session offers
// and negotiates with them, and the lists that leave nothing usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tls/cipher_suites.h"
#include "host/tls/tls_session.h"
#include "support/certs.h"
#include "support/tls_engine_client.h"
#include "support/tls_link.h"
#include "support/tls_test_server.h"

namespace tessaro::test {
namespace {

using host::tls::SelectCipherSuites;
using host::tls::TlsSession;

// Each constant holds the two bytes of an IANA cipher suite number in wire order. Numbers starting
// with 0x13 here are TLS 1.3 suites, which OpenSSL configures apart from those of TLS 1.2.
constexpr EFI_TLS_CIPHER kTlsAes128Gcm{0x13, 0x01};
constexpr EFI_TLS_CIPHER kTlsAes256Gcm{0x13, 0x02};
constexpr EFI_TLS_CIPHER kTlsChacha20{0x13, 0x03};
constexpr EFI_TLS_CIPHER kEcdheEcdsaAes128Gcm{0xC0, 0x2B};
constexpr EFI_TLS_CIPHER kEcdheEcdsaAes256Gcm{0xC0, 0x2C};
constexpr EFI_TLS_CIPHER kEcdheRsaAes128Gcm{0xC0, 0x2F};
constexpr EFI_TLS_CIPHER kEcdheEcdsaChacha20{0xCC, 0xA9};
constexpr EFI_TLS_CIPHER kUnassigned{0xFE, 0xFE};
// This suite authenticates but does not encrypt, and the anonymous one below encrypts without
// authenticating the server. Neither may reach OpenSSL's list.
constexpr EFI_TLS_CIPHER kRsaNullSha{0x00, 0x02};
constexpr EFI_TLS_CIPHER kAnonDhAes128Sha{0x00, 0x34};
// The two SCSV values are signals that a client places among its suites; they name no cipher that
// could be negotiated.
constexpr EFI_TLS_CIPHER kRenegotiationScsv{0x00, 0xFF};
constexpr EFI_TLS_CIPHER kFallbackScsv{0x56, 0x00};

struct MappingCase {
  const char *name;
  std::vector<EFI_TLS_CIPHER> codes;
  // The expected lists use OpenSSL's suite names joined by colons, one list for each protocol
  // version.
  const char *tls12;
  const char *tls13;
};

TEST(TlsCipherMappingTest, CodesBecomeOpenSslSuitesInOrder) {
  const MappingCase cases[] = {
      {"one of each version", {kTlsAes128Gcm, kEcdheRsaAes128Gcm}, "ECDHE-RSA-AES128-GCM-SHA256",
       "TLS_AES_128_GCM_SHA256"},
      {"order kept", {kTlsChacha20, kEcdheEcdsaAes256Gcm, kTlsAes128Gcm, kEcdheEcdsaAes128Gcm},
       "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256",
       "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"},
      {"unknown codes skipped", {kUnassigned, kTlsAes256Gcm, kUnassigned}, "", "TLS_AES_256_GCM_SHA384"},
      {"unprotected suites and signals skipped",
       {kRsaNullSha, kAnonDhAes128Sha, kRenegotiationScsv, kFallbackScsv, kEcdheEcdsaChacha20},
       "ECDHE-ECDSA-CHACHA20-POLY1305", ""},
      {"duplicates keep their first place", {kEcdheRsaAes128Gcm, kEcdheEcdsaAes128Gcm, kEcdheRsaAes128Gcm},
       "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", ""},
      {"nothing", {}, "", ""},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    // One input list is split in two, and each half keeps the caller's order. In the "order kept"
    // row the versions alternate, yet ChaCha20 stays ahead of AES-128 for TLS 1.3 and AES-256
    // ahead of AES-128 for TLS 1.2.
    const auto selection = SelectCipherSuites(row.codes);
    EXPECT_EQ(selection.tls12, row.tls12);
    EXPECT_EQ(selection.tls13, row.tls13);
  }
}

struct NegotiationCase {
  // Also becomes part of the generated test name, so it must be unique and made of letters and
  // digits.
  const char *name;
  int server_version;  // 0: the server allows both
  std::vector<EFI_TLS_CIPHER> codes;
  EFI_TLS_CIPHER expected;
  // On the wire TLS 1.2 is version 3.3 and TLS 1.3 is 3.4, so this is 3 or 4.
  uint8_t expected_minor;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const NegotiationCase &row, std::ostream *out) { *out << row.name; }

class TlsCipherNegotiationTest : public testing::TestWithParam<NegotiationCase> {};

TEST_P(TlsCipherNegotiationTest, TheListDecidesTheSuite) {
  const NegotiationCase &row = GetParam();
  const TestChain chain = MakeServerChain("cipher.example.test");
  EngineClient client;
  // The client trusts only the root; the server sends the leaf and the intermediate, which
  // completes the path.
  ASSERT_EQ(client.session().AddTrustedCertificate(chain.root.Der()), EFI_SUCCESS);
  // Set before the handshake, because the suites are offered in the client's first message.
  ASSERT_EQ(client.session().SetCipherList(row.codes), EFI_SUCCESS);

  TlsServerOptions options{.certificate = &chain.leaf, .chain = {&chain.intermediate}};
  if (row.server_version != 0) options.version = row.server_version;
  // The server would take any suite; only the client's list narrows it.
  options.tls12_ciphers = "ALL";
  // AES-128 stands first here, while the Tls13FirstChoice row asks for AES-256 first and expects
  // to get it. The client's order therefore has to win over this one.
  options.tls13_ciphers = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
  TlsTestServer server(options);
  TlsLink link(client, server);
  // A fatal check, since the cipher and version read below exist only once a handshake has
  // succeeded.
  ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring) << client.session().failure();

  const auto cipher = client.session().NegotiatedCipher();
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->Data1, row.expected.Data1);
  EXPECT_EQ(cipher->Data2, row.expected.Data2);
  EXPECT_EQ(client.session().NegotiatedVersion()->Minor, row.expected_minor);
}

// The rows that end at TLS 1.2 use ECDHE-ECDSA suites, which need a server certificate with an
// ECDSA key. An ECDHE-RSA suite could not be negotiated with the same chain.
INSTANTIATE_TEST_SUITE_P(
    Lists, TlsCipherNegotiationTest,
    testing::Values(
        NegotiationCase{"Tls13Chacha", TLS1_3_VERSION, {kTlsChacha20}, kTlsChacha20, 4},
        NegotiationCase{"Tls13FirstChoice", TLS1_3_VERSION, {kTlsAes256Gcm, kTlsAes128Gcm}, kTlsAes256Gcm, 4},
        NegotiationCase{"Tls13AfterUnknown", TLS1_3_VERSION, {kUnassigned, kRsaNullSha, kTlsAes128Gcm},
                        kTlsAes128Gcm, 4},
        NegotiationCase{"Tls12Aes256", TLS1_2_VERSION, {kEcdheEcdsaAes256Gcm}, kEcdheEcdsaAes256Gcm, 3},
        NegotiationCase{"Tls12Chacha", TLS1_2_VERSION, {kEcdheEcdsaChacha20, kEcdheEcdsaAes128Gcm},
                        kEcdheEcdsaChacha20, 3},
        // A list of TLS 1.2 suites alone keeps the session at TLS 1.2 even
        // with a server that would speak 1.3.
        NegotiationCase{"OnlyTls12SuitesMeanTls12", 0, {kEcdheEcdsaAes128Gcm}, kEcdheEcdsaAes128Gcm, 3},
        NegotiationCase{"MixedListPrefersTls13", 0, {kEcdheEcdsaAes128Gcm, kTlsChacha20}, kTlsChacha20, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TlsCipherListTest, ListWithNothingUsableIsRefusedAndTheOldOneStays) {
  const TestChain chain = MakeServerChain("cipher.example.test");
  EngineClient client;
  ASSERT_EQ(client.session().AddTrustedCertificate(chain.root.Der()), EFI_SUCCESS);
  // A list of a single suite makes the later check sharp: if a refused call had replaced or
  // cleared it, the handshake could settle on something else.
  ASSERT_EQ(client.session().SetCipherList(std::vector<EFI_TLS_CIPHER>{kTlsAes256Gcm}), EFI_SUCCESS);

  const std::vector<std::vector<EFI_TLS_CIPHER>> unusable = {
      {},
      {kUnassigned},
      {kRsaNullSha, kAnonDhAes128Sha},
      {kRenegotiationScsv, kFallbackScsv},
  };
  // The empty list is refused like the others, so it cannot be used to return to the default
  // suites.
  for (const auto &codes : unusable) EXPECT_EQ(client.session().SetCipherList(codes), EFI_UNSUPPORTED);

  TlsTestServer server({.certificate = &chain.leaf, .chain = {&chain.intermediate}});
  TlsLink link(client, server);
  ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring) << client.session().failure();
  // The second byte is enough, as the list still in force holds just this one suite.
  EXPECT_EQ(client.session().NegotiatedCipher()->Data2, kTlsAes256Gcm.Data2);
}

// No peer is needed: a clash between version and list is reported by whichever setter comes
// second, not left to fail in the handshake.
TEST(TlsCipherListTest, PinnedVersionAndListMustShareAVersion) {
  auto session = TlsSession::Create();
  ASSERT_EQ(session->SetVersion({3, 3}), EFI_SUCCESS);
  // With the session pinned to TLS 1.2, a list of TLS 1.3 suites alone leaves nothing to offer.
  // Adding one TLS 1.2 suite is enough for the next call to succeed.
  EXPECT_EQ(session->SetCipherList(std::vector<EFI_TLS_CIPHER>{kTlsAes128Gcm}), EFI_UNSUPPORTED);
  EXPECT_EQ(session->SetCipherList(std::vector<EFI_TLS_CIPHER>{kTlsAes128Gcm, kEcdheRsaAes128Gcm}), EFI_SUCCESS);

  auto other = TlsSession::Create();
  ASSERT_EQ(other->SetCipherList(std::vector<EFI_TLS_CIPHER>{kEcdheRsaAes128Gcm}), EFI_SUCCESS);
  // The same clash in the opposite order. The refused version leaves the session usable, so the
  // matching one is accepted right after.
  EXPECT_EQ(other->SetVersion({3, 4}), EFI_UNSUPPORTED);
  EXPECT_EQ(other->SetVersion({3, 3}), EFI_SUCCESS);
}

}  // namespace
}  // namespace tessaro::test
