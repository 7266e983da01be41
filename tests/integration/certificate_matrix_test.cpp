// Server certificates that must not be trusted, against the host's real TLS
// through the whole driver (a Request over the in-memory fabric to an
// OpenSSL server): each is refused as the platform sets verification up,
// each is accepted when PcdTlsNoPeerVerify is 1, and with PcdTlsNoHostVerify
// set only the faults of the host name are forgiven. A download URL of the
// vendor's allow-list trusts only the embedded certificates of the vendor's
// owner.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi_pcd.h"
#include "efi/efi_signature_list.h"
#include "efi/efi_tls.h"
#include "host/firmware.h"
#include "host/net/fabric.h"
#include "host/net/host_table.h"
#include "host/tls/tls_service.h"
#include "support/certs.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/response_peer.h"
#include "tls/vendor_settings.h"

namespace tessaro::testing {
namespace {

using std::chrono::hours;

constexpr const char *kHost = "origin.test";

// What the server presents, and the root the platform trusts.
struct Credentials {
  test::TestCertificate trusted_root;
  test::TestCertificate leaf;
  std::vector<test::TestCertificate> chain;  // sent after the leaf
};

enum class Fault {
  kNone,                 // a control: everything right
  kExpired,
  kNotYetValid,
  kOtherHost,
  kWildcard,             // *.test for origin.test: no wildcards are matched
  kSelfSigned,
  kUntrustedRoot,
  kMissingIntermediate,  // the server does not send the intermediate
};

bool IsHostFault(Fault fault) { return fault == Fault::kOtherHost || fault == Fault::kWildcard; }

test::CertificateProfile Leaf(std::vector<std::string> names) {
  test::CertificateProfile profile = test::ServerProfile(names.front());
  profile.dns_names = std::move(names);
  return profile;
}

Credentials Make(Fault fault) {
  test::TestCertificate root = test::IssueCertificate(test::AuthorityProfile("Matrix Root"));
  test::TestCertificate intermediate = test::IssueCertificate(test::AuthorityProfile("Matrix Issuing CA"), &root);
  test::CertificateProfile profile = Leaf({kHost});
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kExpired:
      profile.valid_from = -hours(48);
      profile.valid_until = -hours(24);
      break;
    case Fault::kNotYetValid:
      profile.valid_from = hours(24);
      profile.valid_until = hours(48);
      break;
    case Fault::kOtherHost:
      profile = Leaf({"other.test"});
      break;
    case Fault::kWildcard:
      profile = Leaf({"*.test"});
      break;
    case Fault::kSelfSigned:
      return {root, test::IssueCertificate(profile), {}};
    case Fault::kUntrustedRoot: {
      test::TestCertificate other = test::IssueCertificate(test::AuthorityProfile("Matrix Root"));
      test::TestCertificate other_intermediate =
          test::IssueCertificate(test::AuthorityProfile("Matrix Issuing CA"), &other);
      return {root, test::IssueCertificate(profile, &other_intermediate), {other_intermediate}};
    }
    case Fault::kMissingIntermediate:
      return {root, test::IssueCertificate(profile, &intermediate), {}};
  }
  return {root, test::IssueCertificate(profile, &intermediate), {intermediate}};
}

// Why the host's TLS refuses each fault (OpenSSL's verify error text).
std::string RefusedFor(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "";
    case Fault::kExpired: return "certificate has expired";
    case Fault::kNotYetValid: return "certificate is not yet valid";
    case Fault::kOtherHost:
    case Fault::kWildcard: return "hostname mismatch";
    case Fault::kSelfSigned: return "self-signed certificate";
    case Fault::kUntrustedRoot: return "unable to get local issuer certificate";
    case Fault::kMissingIntermediate: return "unable to get local issuer certificate";
  }
  return "";
}

enum class Setting { kVerify, kNoPeerVerify, kNoHostVerify };

struct MatrixCase {
  const char *name;
  Fault fault;
  Setting setting;
};

bool Accepted(const MatrixCase &c) {
  switch (c.setting) {
    case Setting::kVerify:
      return c.fault == Fault::kNone;
    case Setting::kNoPeerVerify:
      return true;
    case Setting::kNoHostVerify:
      return c.fault == Fault::kNone || IsHostFault(c.fault);
  }
  return false;
}

void PrintTo(const MatrixCase &c, std::ostream *out) { *out << c.name; }

// One EFI_SIGNATURE_LIST of one X.509 certificate owned by `owner`.
std::vector<uint8_t> SignatureList(const std::vector<uint8_t> &der, const EFI_GUID &owner) {
  const UINT32 entry = UINT32(sizeof(EFI_GUID) + der.size());
  EFI_SIGNATURE_LIST list{gEfiCertX509Guid, UINT32(28 + entry), 0, entry};
  std::vector<uint8_t> bytes(28 + entry);
  std::memcpy(bytes.data(), &list, 28);
  std::memcpy(bytes.data() + 28, &owner, sizeof owner);
  std::memcpy(bytes.data() + 28 + sizeof owner, der.data(), der.size());
  return bytes;
}

// A firmware with the driver, the host's TLS and an OpenSSL server on the
// fabric at 10.0.0.2, named `host` in the controller's host table.
class CertificateTest : public host::VirtualClockFirmwareTest {
 protected:
  // Starts the rig trusting `trusted_pem` in "TlsCaCertificate" and serves
  // `credentials`; false (with a test failure) when the rig fails.
  bool Serve(const Credentials &credentials, std::vector<std::string> trusted_pem, const std::string &host) {
    firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 10);
    rig_ = std::make_unique<HttpsRig>(
        firmware(), HttpsRigOptions{.backend = host::NetBackend::kFabric, .trusted_ca_pem = std::move(trusted_pem)});
    EXPECT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    if (EFI_ERROR(rig_->Status())) return false;
    credentials_ = std::make_unique<Credentials>(credentials);
    ResponsePeerOptions options{.certificate = &credentials_->leaf};
    for (const test::TestCertificate &link : credentials_->chain) options.chain.push_back(&link);
    peer_ = std::make_shared<ResponsePeerState>();
    peer_->answer = [](size_t, const std::string &) {
      return Reply{{Data("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ntrusted")}};
    };
    rig_->controller().Fabric()->Listen(host::net::LinkAddress::V4(10, 0, 0, 2, 443), ServeResponses(options, peer_));
    EXPECT_TRUE(rig_->controller().Hosts().Add(host, "10.0.0.2"));
    return true;
  }

  // A GET of `url`: the Request's status, and once it went out, the
  // response's body.
  EFI_STATUS Get(const std::string &url, const std::string &host, std::string *body) {
    CallerRequest &get = rig_->NewRequest(HttpMethodGet, url, {{"Host", host}});
    EFI_STATUS status = rig_->Request(get);
    if (EFI_ERROR(status)) {
      EXPECT_EQ(get.signals, 0);
      return status;
    }
    EXPECT_TRUE(rig_->PollUntil([&] { return get.signals > 0; }));
    EXPECT_EQ(get.signals, 1);
    EXPECT_EQ(get.token.Status, EFI_SUCCESS);
    CallerRequest &response = rig_->NewResponse(64);
    EXPECT_EQ(rig_->Response(response), EFI_SUCCESS);
    EXPECT_EQ(response.signals, 1);
    body->assign(static_cast<const char *>(response.message.Body), response.message.BodyLength);
    return status;
  }

  void TearDown() override {
    rig_.reset();
    host::VirtualClockFirmwareTest::TearDown();
  }

  std::unique_ptr<HttpsRig> rig_;
  std::unique_ptr<Credentials> credentials_;
  std::shared_ptr<ResponsePeerState> peer_;
};

class CertificateMatrixTest : public CertificateTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(CertificateMatrixTest, EachFaultIsRefusedUnlessThePlatformForgivesIt) {
  const MatrixCase &c = GetParam();
  const Credentials credentials = Make(c.fault);
  ASSERT_TRUE(Serve(credentials, {credentials.trusted_root.Pem()}, kHost));
  if (c.setting == Setting::kNoPeerVerify) firmware().pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify, 1);
  if (c.setting == Setting::kNoHostVerify) firmware().pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoHostVerify, 1);
  std::string body;
  const EFI_STATUS status = Get(std::string("https://") + kHost + "/file", kHost, &body);
  if (Accepted(c)) {
    EXPECT_EQ(status, EFI_SUCCESS) << host::TlsLastFailure(firmware()) << " / " << host::TlsLastVerifyError(firmware());
    EXPECT_EQ(body, "trusted");
    EXPECT_EQ(peer_->requests.size(), 1u);
  } else {
    // The handshake ends in the TLS session's error state: no request went out.
    EXPECT_EQ(status, EFI_ABORTED);
    EXPECT_EQ(host::TlsLastVerifyError(firmware()), RefusedFor(c.fault)) << host::TlsLastFailure(firmware());
    EXPECT_TRUE(peer_->requests.empty());
  }
}

std::vector<MatrixCase> Cases() {
  struct Named {
    const char *name;
    Fault fault;
  };
  const Named faults[] = {{"Control", Fault::kNone},
                          {"Expired", Fault::kExpired},
                          {"NotYetValid", Fault::kNotYetValid},
                          {"OtherHost", Fault::kOtherHost},
                          {"Wildcard", Fault::kWildcard},
                          {"SelfSigned", Fault::kSelfSigned},
                          {"UntrustedRoot", Fault::kUntrustedRoot},
                          {"MissingIntermediate", Fault::kMissingIntermediate}};
  static std::vector<std::string> names;
  std::vector<MatrixCase> cases;
  for (const Named &fault : faults) {
    for (auto [setting, suffix] : {std::pair{Setting::kVerify, "Verified"}, std::pair{Setting::kNoPeerVerify, "NoPeerVerify"},
                                   std::pair{Setting::kNoHostVerify, "NoHostVerify"}}) {
      names.push_back(std::string(fault.name) + suffix);
      cases.push_back({nullptr, fault.fault, setting});
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Certificates, CertificateMatrixTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MatrixCase> &info) { return std::string(info.param.name); });

// ---- the vendor's download URLs ----

std::string VendorUrl() {
  std::string url = "https://";
  for (const CHAR16 *unit = VendorAllowList[0]; *unit != 0; ++unit) url.push_back(char(*unit));
  return url;
}

std::string VendorHost() {
  const std::string url = VendorUrl().substr(8);
  return url.substr(0, url.find('/'));
}

struct EmbeddedCase {
  const char *name;
  bool vendor_owned;  // the embedded entry carries the vendor's owner GUID
  EFI_STATUS expected;
};

class EmbeddedSourceTest : public CertificateTest, public ::testing::WithParamInterface<EmbeddedCase> {};

TEST_P(EmbeddedSourceTest, OnlyTheVendorsEmbeddedCertificatesAreTrusted) {
  const EmbeddedCase &c = GetParam();
  Credentials credentials = Make(Fault::kNone);
  // The leaf names the vendor's host; "TlsCaCertificate" trusts the root,
  // which an allow-listed URL must not look at.
  credentials.leaf = test::IssueCertificate(Leaf({VendorHost()}), &credentials.chain.front());
  ASSERT_TRUE(Serve(credentials, {credentials.trusted_root.Pem()}, VendorHost()));
  EFI_GUID owner = VendorCertificateOwner;
  if (!c.vendor_owned) owner.Data4[7] ^= 0xFF;
  const std::vector<uint8_t> embedded = SignatureList(credentials.trusted_root.Der(), owner);
  firmware().variables().Put(u"EmbeddedTlsCaCertificate", gEfiTlsCaCertificateGuid, std::span(embedded));
  std::string body;
  firmware().console().Clear();
  EXPECT_EQ(Get(VendorUrl(), VendorHost(), &body), c.expected);
  EXPECT_NE(firmware().console().Output().find("Embedded TLS CA Certificate is selected \r\n"), std::string::npos)
      << firmware().console().Output();
  if (c.expected == EFI_SUCCESS) {
    EXPECT_EQ(body, "trusted");
  } else {
    EXPECT_TRUE(peer_->requests.empty());
    EXPECT_EQ(peer_->connections, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, EmbeddedSourceTest,
                         ::testing::Values(EmbeddedCase{"VendorOwned", true, EFI_SUCCESS},
                                           EmbeddedCase{"OwnedBySomeoneElse", false, EFI_INVALID_PARAMETER}),
                         [](const ::testing::TestParamInfo<EmbeddedCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro::testing
