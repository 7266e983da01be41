// The server certificate checks of the host TLS, one row per kind of
// certificate a server may present, over both protocol versions: every bad
// certificate ends the handshake in EfiTlsSessionError with OpenSSL's
// explanation kept and an alert sent to the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/certs.h"
#include "support/tls_engine_client.h"
#include "support/tls_link.h"
#include "support/tls_test_server.h"

namespace tessaro::test {
namespace {

// Issues a small certificate hierarchy, then runs a client session against an in-process server
// for each row and protocol version. A row picks which certificates are presented, which one is
// trusted, and the host name and method the client checks with. The test configures the client,
// builds the server, joins them through a link and runs the handshake. The verdict and the SNI are
// compared in every run, while session state, failure text and the server's view depend on whether
// the row expects success.
constexpr const char *kHost = "www.example.test";
constexpr const char *kAddress = "192.0.2.10";

// Every certificate the rows need, made once for the whole suite.
struct Pki {
  // Member initializers run in declaration order, and later members take the address of earlier
  // ones as their issuer. An issuer must therefore stay above everything it signs.
  TestCertificate root = IssueCertificate(AuthorityProfile("Verify Test Root"));
  TestCertificate other_root = IssueCertificate(AuthorityProfile("Verify Test Other Root"));
  TestCertificate intermediate = IssueCertificate(AuthorityProfile("Verify Test Issuing CA"), &root);
  TestCertificate expired_intermediate = IssueCertificate(
      [] {
        // Valid from 60 days ago until one day ago. The leaf issued under it keeps the usual
        // server profile, so the expiry found in the IssuerExpired row comes from the issuer.
        CertificateProfile profile = AuthorityProfile("Verify Test Expired CA");
        profile.valid_from = -std::chrono::hours(24 * 60);
        profile.valid_until = -std::chrono::hours(24);
        return profile;
      }(),
      &root);
  TestCertificate leaf = IssueCertificate(ServerProfile(kHost), &intermediate);
  TestCertificate expired = IssueCertificate(
      [] {
        CertificateProfile profile = ServerProfile(kHost);
        // The window opened 30 days ago and closed one hour ago, so only its end can fail the
        // check.
        profile.valid_from = -std::chrono::hours(24 * 30);
        profile.valid_until = -std::chrono::hours(1);
        return profile;
      }(),
      &intermediate);
  TestCertificate not_yet_valid = IssueCertificate(
      [] {
        CertificateProfile profile = ServerProfile(kHost);
        // The window opens in 24 hours and closes in 30 days, so only its start can fail the
        // check.
        profile.valid_from = std::chrono::hours(24);
        profile.valid_until = std::chrono::hours(24 * 30);
        return profile;
      }(),
      &intermediate);
  TestCertificate wildcard = IssueCertificate(
      [] {
        CertificateProfile profile = ServerProfile("*.example.test");
        return profile;
      }(),
      &intermediate);
  TestCertificate under_expired_ca = IssueCertificate(ServerProfile(kHost), &expired_intermediate);
  // No issuer is passed, so this server certificate signs itself, just as the two roots do.
  TestCertificate self_signed = IssueCertificate(ServerProfile(kHost));
  TestCertificate address = IssueCertificate(
      [] {
        // Starts from an empty profile and puts the address in ip_addresses, the kind of name that
        // an address literal is matched against.
        CertificateProfile profile;
        profile.common_name = kAddress;
        profile.ip_addresses = {kAddress};
        return profile;
      }(),
      &intermediate);
  TestCertificate rsa_leaf = IssueCertificate(ServerProfile(kHost, KeyType::kRsa2048), &intermediate);
};

struct CertificateCase {
  const char *name;
  // Pointers to members let the table be built before any Pki exists; the test applies them to the
  // shared instance, as in pki.*row.leaf.
  TestCertificate Pki::*leaf;
  TestCertificate Pki::*sent_intermediate;  // null: the server sends the leaf alone
  TestCertificate Pki::*trusted;            // null: nothing is trusted
  const char *host;
  EFI_TLS_VERIFY_HOST_FLAG flags;
  EFI_TLS_VERIFY method;
  // Kept apart from handshake_succeeds because the two can disagree: with EFI_TLS_VERIFY_NONE an
  // expired certificate gives an error text and a completed handshake.
  const char *verify_error;  // "" when the certificate verifies
  bool handshake_succeeds;
  const char *sni;           // what the server saw
};

// Several rows are pairs that differ in one input. The two wildcard rows change only the flags,
// and the two self-signed rows change only the trusted certificate. UntrustedRoot, NothingTrusted
// and MissingIntermediate share one error text because in each the chain stops before it reaches a
// trusted issuer.
const CertificateCase kCases[] = {
    {"ValidChain", &Pki::leaf, &Pki::intermediate, &Pki::root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "", true, kHost},
    {"RsaKeyChain", &Pki::rsa_leaf, &Pki::intermediate, &Pki::root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "", true, kHost},
    {"Expired", &Pki::expired, &Pki::intermediate, &Pki::root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "certificate has expired", false, kHost},
    {"NotYetValid", &Pki::not_yet_valid, &Pki::intermediate, &Pki::root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "certificate is not yet valid", false, kHost},
    {"IssuerExpired", &Pki::under_expired_ca, &Pki::expired_intermediate, &Pki::root, kHost,
     EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, EFI_TLS_VERIFY_PEER, "certificate has expired", false, kHost},
    {"WrongHost", &Pki::leaf, &Pki::intermediate, &Pki::root, "other.example.test",
     EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, EFI_TLS_VERIFY_PEER, "hostname mismatch", false, "other.example.test"},
    {"WildcardRefusedUnderNoWildcards", &Pki::wildcard, &Pki::intermediate, &Pki::root, kHost,
     EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, EFI_TLS_VERIFY_PEER, "hostname mismatch", false, kHost},
    {"WildcardAcceptedWithoutTheFlag", &Pki::wildcard, &Pki::intermediate, &Pki::root, kHost,
     EFI_TLS_VERIFY_FLAG_NONE, EFI_TLS_VERIFY_PEER, "", true, kHost},
    {"SelfSigned", &Pki::self_signed, nullptr, &Pki::root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "self-signed certificate", false, kHost},
    {"SelfSignedAndTrustedItself", &Pki::self_signed, nullptr, &Pki::self_signed, kHost,
     EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, EFI_TLS_VERIFY_PEER, "", true, kHost},
    {"UntrustedRoot", &Pki::leaf, &Pki::intermediate, &Pki::other_root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "unable to get local issuer certificate", false, kHost},
    {"NothingTrusted", &Pki::leaf, &Pki::intermediate, nullptr, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "unable to get local issuer certificate", false, kHost},
    {"MissingIntermediate", &Pki::leaf, nullptr, &Pki::root, kHost, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "unable to get local issuer certificate", false, kHost},
    // RFC 6066: an address literal is never sent as SNI; it is checked
    // against iPAddress names, not against DNS names that look alike.
    {"AddressLiteral", &Pki::address, &Pki::intermediate, &Pki::root, kAddress, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS,
     EFI_TLS_VERIFY_PEER, "", true, ""},
    {"AddressLiteralAgainstDnsNames", &Pki::leaf, &Pki::intermediate, &Pki::root, kAddress,
     EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, EFI_TLS_VERIFY_PEER, "IP address mismatch", false, ""},
    // Without peer verification the verdict is still kept for the tools.
    {"ExpiredWithoutPeerVerification", &Pki::expired, &Pki::intermediate, &Pki::root, kHost,
     EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, EFI_TLS_VERIFY_NONE, "certificate has expired", true, kHost},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CertificateCase. Failure output then shows the row's name instead of raw bytes.
void PrintTo(const CertificateCase &row, std::ostream *out) { *out << row.name; }

class TlsCertificateTest : public testing::TestWithParam<std::tuple<CertificateCase, int>> {
 protected:
  // Runs once before the first test of the suite, so all 32 runs (16 rows, two versions) share one
  // Pki. A test must not alter it.
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }
  static std::unique_ptr<Pki> pki_;
};
std::unique_ptr<Pki> TlsCertificateTest::pki_;

TEST_P(TlsCertificateTest, VerdictMatchesTheCertificate) {
  const auto &[row, version] = GetParam();
  Pki &pki = *pki_;

  EngineClient client;
  // With a null entry nothing is added, which is how NothingTrusted starts with no trusted
  // certificate.
  if (row.trusted != nullptr) {
    ASSERT_EQ(client.session().AddTrustedCertificate((pki.*row.trusted).Der()), EFI_SUCCESS);
  }
  // Method and host must be set before the handshake, since the certificate is judged while it
  // runs.
  ASSERT_EQ(client.session().SetVerifyMethod(row.method), EFI_SUCCESS);
  ASSERT_EQ(client.session().SetVerifyHost(row.flags, row.host), EFI_SUCCESS);

  TlsServerOptions options;
  // The options hold pointers into the shared Pki, which outlives the server because it is
  // released only after the whole suite.
  options.certificate = &(pki.*row.leaf);
  if (row.sent_intermediate != nullptr) options.chain = {&(pki.*row.sent_intermediate)};
  options.version = version;
  TlsTestServer server(options);
  // Declared last and so destroyed first, while the client and server it was given still exist.
  TlsLink link(client, server);

  const EFI_TLS_SESSION_STATE state = link.Handshake();
  // Checked before the branch because the verdict matters even when the handshake goes through.
  EXPECT_EQ(client.session().verify_error(), row.verify_error);
  // SNI travels in the ClientHello, ahead of any certificate, so the server has it even when the
  // client later refuses.
  EXPECT_EQ(server.server_name(), row.sni);
  if (row.handshake_succeeds) {
    EXPECT_EQ(state, EfiTlsSessionDataTransferring) << client.session().failure();
    EXPECT_TRUE(server.handshake_done()) << server.failure();
  } else {
    EXPECT_EQ(state, EfiTlsSessionError);
    // This text is the same for every refusal; the specific reason is in verify_error.
    EXPECT_EQ(client.session().failure(), "certificate verify failed");
    // The alert went out with the client's last output.
    EXPECT_NE(server.failure().find("alert"), std::string::npos) << server.failure();
    // Holds for TLS 1.3 too: the server sends its Finished early, but completes only on the
    // client's Finished, which a refusing client doesn't send.
    EXPECT_FALSE(server.handshake_done());
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, TlsCertificateTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(TLS1_2_VERSION, TLS1_3_VERSION)),
                         [](const auto &info) {
                           // Gives names such as Expired_Tls13. GoogleTest needs them unique and
                           // limited to letters, digits and underscores, so row names must follow
                           // the same rule.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == TLS1_3_VERSION ? "_Tls13" : "_Tls12");
                         });

}  // namespace
}  // namespace tessaro::test
