// Which CA certificates the TLS child trusts: the source chosen by the
// request URL, the console line that names it, the owner filter of the
// embedded list, and the validation of every signature list before any
// certificate is used. Variable contents are tables built around one real
// certificate made at test time.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_signature_list.h"
#include "support/certs.h"
#include "support/fake_tls.h"
#include "support/firmware_fixture.h"
#include "support/transport_rig.h"
#include "tls/tls_session.h"
#include "tls/vendor_settings.h"

namespace tessaro::testing {
namespace {

// Calls TlsSetCaCertificates with a fake TLS protocol behind it and compares its status, the
// console output and the certificates the fake was given. A test stores signature lists in one or
// both firmware variables, writes a URL into the instance and makes the call. The URL decides
// which variable is read, so storing a different certificate in each shows which source was used.
// The fake's certificate list gathers over calls, so the loops that expect certificates clear it
// before each round. Malformed contents come from building a good list and then patching its size
// fields.
constexpr EFI_GUID kOtherOwner = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kSha256Type = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};

// The expected text is spelled out here instead of taken from the driver's message constants, so a
// change to a message fails the tests. The space before the line end belongs to this line; the
// user line has none.
const char kEmbeddedLine[] = "Embedded TLS CA Certificate is selected \r\n";
const char kUserLine[] = "User Enrolled TLS CA Certificate is selected\r\n";

std::string AsBytes(const void *data, size_t size) { return std::string(static_cast<const char *>(data), size); }

// Overwrites bytes in place and never grows the string, so offset + sizeof(T) must lie within it.
// memcpy is used because the offset need not be aligned for T. In an EFI_SIGNATURE_LIST the list
// size is at offset 16, the header size at 20 and the entry size at 24.
template <typename T>
void PutAt(std::string &bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

struct Entry {
  EFI_GUID owner;
  std::string data;
};

// One EFI_SIGNATURE_LIST: fixed part, no header, equal-sized entries.
std::string SignatureList(const std::vector<Entry> &entries, const EFI_GUID &type = gEfiCertX509Guid) {
  // The entry size comes from the first entry alone, so all entries of one list must have data of
  // equal length. One entry with 10 bytes of data gives an entry size of 16 + 10 = 26 and a list
  // size of 28 + 26 = 54. Without entries the size is set to 17, which leaves room for a
  // certificate, and the list is just its 28 fixed bytes.
  UINT32 entry_size = UINT32(sizeof(EFI_GUID) + (entries.empty() ? 1 : entries[0].data.size()));
  EFI_SIGNATURE_LIST list{};
  list.SignatureType = type;
  list.SignatureHeaderSize = 0;
  list.SignatureSize = entry_size;
  list.SignatureListSize = UINT32(sizeof(list) + entries.size() * entry_size);
  std::string bytes = AsBytes(&list, sizeof(list));
  for (const Entry &entry : entries) bytes += AsBytes(&entry.owner, sizeof(EFI_GUID)) + entry.data;
  return bytes;
}

// Narrows each CHAR16 to one byte, so the result is right for ASCII text only, which is what the
// allow list entries used here need to be.
std::string Utf8(const CHAR16 *text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(char(*text));
  return out;
}

// Gives each test a fresh rig whose instance has the fake's two TLS interfaces plugged in
// directly, without a connection. The certificate is made once for the whole suite and shared;
// tests take altered copies of it through Certificate().
class TlsCaCertificatesTest : public host::VirtualClockFirmwareTest {
protected:
  static void SetUpTestSuite() {
    certificate_ = new std::string();
    auto made = test::IssueCertificate(test::AuthorityProfile("Tessaro Test Root"));
    std::vector<uint8_t> der = made.Der();
    certificate_->assign(der.begin(), der.end());
  }
  static void TearDownTestSuite() { delete certificate_; }

  // The certificate, and two others of the same size told apart by a byte.
  static std::string Certificate(int variant = 0) {
    // Only the last byte changes, so the variants keep one length and can stand together in one
    // signature list. The result is no longer a properly signed certificate, which does not matter
    // because the fake just records the bytes.
    std::string copy = *certificate_;
    copy.back() = char(copy.back() + variant);
    return copy;
  }

  void SetUp() override {
    VirtualClockFirmwareTest::SetUp();
    rig_ = std::make_unique<TransportRig>(firmware());
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    instance_ = rig_->instance();
    // The instance points into tls_, a member of the fixture, so the fake outlives the rig that
    // TearDown() releases.
    instance_->TlsInterface = tls_.Protocol();
    instance_->TlsConfigInterface = tls_.Configuration();
  }
  void TearDown() override {
    // The rig was built on the firmware, so it has to go before the base class tears that down.
    rig_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  // The + 1 copies the terminating zero as well, so a shorter URL hides the rest of a longer one
  // from an earlier round and an empty URL becomes a single zero byte. There is no bounds check:
  // the URL and its terminator must fit UrlBuffer.
  void SetUrl(const std::string &url) { std::memcpy(instance_->UrlBuffer, url.c_str(), url.size() + 1); }
  void PutUser(const std::string &bytes) {
    firmware().variables().Put(u"TlsCaCertificate", gEfiTlsCaCertificateGuid,
                               std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  }
  void PutEmbedded(const std::string &bytes) {
    firmware().variables().Put(u"EmbeddedTlsCaCertificate", gEfiTlsCaCertificateGuid,
                               std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  }
  void SetNoPeerVerify(uint8_t value) { firmware().pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify, value); }

  static inline std::string *certificate_ = nullptr;
  FakeTls tls_;
  std::unique_ptr<TransportRig> rig_;
  HttpInstance *instance_ = nullptr;
};

TEST_F(TlsCaCertificatesTest, TheSourceIsChosenByTheExactRequestUrl) {
  std::string vendor = Utf8(VendorAllowList[0]);  // host + "/vantor/relmos/efi/boot.efi"
  std::string vdi = Utf8(VendorAllowList[1]);
  // Splits at the first slash, which stays with the path. The cases can then alter the host or the
  // path alone and leave the other part matching.
  std::string host = vendor.substr(0, vendor.find('/'));
  std::string path = vendor.substr(host.size());
  std::string upper_host;
  for (char c : host) upper_host.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  struct Case {
    std::string url;
    bool embedded;
  };
  // A match needs the whole text after the scheme to be equal, case included. An explicit default
  // port, a query, a trailing slash or one missing letter is enough to select the user source.
  const Case cases[] = {
      {"https://" + vendor, true},
      {"https://" + vdi, true},
      {"HTTPS://" + vendor, true},  // the scheme prefix is not compared
      {"hTtPs://" + vdi, true},
      {"https://" + host + ":443" + path, false},
      {"https://" + vendor + "?x=1", false},
      {"https://" + vendor + "/", false},
      {"https://" + upper_host + path, false},
      {"https://" + host + "/vantor/relmos/efi/BOOT.EFI", false},
      {"https://" + host + "/vantor/relmos/efi/boot.ef", false},
      {"https://other.example" + path, false},
      {"https://" + host, false},
      {"", false},
  };
  // Variant 1 is stored for the user source and variant 2 for the embedded one, so the certificate
  // passed on tells which variable was read. The embedded entry carries the vendor's owner GUID
  // because the embedded source drops entries of other owners.
  PutUser(SignatureList({{kOtherOwner, Certificate(1)}}));
  PutEmbedded(SignatureList({{VendorCertificateOwner, Certificate(2)}}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url.empty() ? "(empty URL)" : c.url);
    tls_.ca_certificates.clear();
    firmware().console().Clear();
    SetUrl(c.url);
    ASSERT_EQ(TlsSetCaCertificates(instance_), EFI_SUCCESS);
    EXPECT_EQ(firmware().console().Output(), c.embedded ? kEmbeddedLine : kUserLine);
    EXPECT_EQ(tls_.ca_certificates, std::vector<std::string>{Certificate(c.embedded ? 2 : 1)});
  }
}

TEST_F(TlsCaCertificatesTest, AUrlThatCannotBeWidenedUsesTheUserEnrolledSource) {
  PutUser(SignatureList({{kOtherOwner, Certificate(1)}}));
  PutEmbedded(SignatureList({{VendorCertificateOwner, Certificate(2)}}));
  SetUrl("https://" + Utf8(VendorAllowList[0]));
  // The first allocation is the copy of the URL. The URL would match the allow list, yet losing
  // the copy is not an error: the call goes on with the user source and succeeds.
  pool().FailNth(1);
  ASSERT_EQ(TlsSetCaCertificates(instance_), EFI_SUCCESS);
  EXPECT_EQ(firmware().console().Output(), kUserLine);
  EXPECT_EQ(tls_.ca_certificates, std::vector<std::string>{Certificate(1)});
}

TEST_F(TlsCaCertificatesTest, TheChoiceIsPrintedEvenWhenTheVariableIsMissing) {
  struct Case {
    const char *name;
    std::string url;
    uint8_t no_peer_verify;
    EFI_STATUS expected;
    const char *line;
  };
  // Neither variable is stored. The missing variable is forgiven when the switch is exactly 1; 0
  // and 2 both give EFI_NOT_FOUND. The line is expected in all five cases, so the choice is
  // printed before the result of the read counts.
  const Case cases[] = {
      {"user, verification on", "https://example.test/", 0, EFI_NOT_FOUND, kUserLine},
      {"user, verification off", "https://example.test/", 1, EFI_SUCCESS, kUserLine},
      {"user, switch at 2 counts as on", "https://example.test/", 2, EFI_NOT_FOUND, kUserLine},
      {"embedded, verification on", "https://" + Utf8(VendorAllowList[1]), 0, EFI_NOT_FOUND, kEmbeddedLine},
      {"embedded, verification off", "https://" + Utf8(VendorAllowList[1]), 1, EFI_SUCCESS, kEmbeddedLine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    firmware().console().Clear();
    SetNoPeerVerify(c.no_peer_verify);
    SetUrl(c.url);
    EXPECT_EQ(TlsSetCaCertificates(instance_), c.expected);
    EXPECT_EQ(firmware().console().Output(), c.line);
    EXPECT_TRUE(tls_.ca_certificates.empty());
  }
}

// Variable contents and what becomes of them, for both sources. Validation
// runs over the whole variable first, so a fault anywhere passes nothing.
TEST_F(TlsCaCertificatesTest, SignatureListsAreValidatedWholeBeforeAnyCertificateIsPassed) {
  const std::string one = SignatureList({{kOtherOwner, Certificate(0)}});
  const std::string three = SignatureList(
      {{kOtherOwner, Certificate(0)}, {VendorCertificateOwner, Certificate(1)}, {kOtherOwner, Certificate(2)}});
  const std::string vendor_only = SignatureList({{VendorCertificateOwner, Certificate(1)}});
  // A list with no entries is well formed but brings no certificate: alone it is refused, while
  // beside a list with entries it is skipped.
  const std::string empty_list = SignatureList({});

  struct Case {
    const char *name;
    // A function instead of a string, so that a case can patch its own copy of a good list. The
    // lambdas hold references to the lists above, which outlive the table.
    std::function<std::string()> content;
    EFI_STATUS user_status;
    std::vector<int> user_passed;  // certificate variants, in order
    EFI_STATUS embedded_status;
    std::vector<int> embedded_passed;
  };
  // The two sources differ by the owner filter. A single entry of another owner is enough for the
  // user source, but leaves the embedded source with nothing and so gives EFI_INVALID_PARAMETER.
  // Of the three entries the user source passes 0, 1 and 2, the embedded source just 1.
  const Case cases[] = {
      {"one list of one entry", [&] { return one; }, EFI_SUCCESS, {0}, EFI_INVALID_PARAMETER, {}},
      {"three entries, one of the vendor", [&] { return three; }, EFI_SUCCESS, {0, 1, 2}, EFI_SUCCESS, {1}},
      {"two lists back to back", [&] { return one + vendor_only; }, EFI_SUCCESS, {0, 1}, EFI_SUCCESS, {1}},
      {"empty variable", [] { return std::string(); }, EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"shorter than a list header", [&] { return one.substr(0, 27); }, EFI_INVALID_PARAMETER, {},
       EFI_INVALID_PARAMETER, {}},
      {"10 bytes after the last list", [&] { return one + std::string(10, '\0'); }, EFI_INVALID_PARAMETER, {},
       EFI_INVALID_PARAMETER, {}},
      {"list size below the fixed part",
       [&] {
         // 27 is one less than the 28 bytes of the fixed part.
         std::string bytes = one;
         PutAt<UINT32>(bytes, 16, 27);
         return bytes;
       },
       EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"list size past the variable",
       [&] {
         // The list claims one byte more than the variable holds, the smallest overrun.
         std::string bytes = one;
         PutAt<UINT32>(bytes, 16, UINT32(bytes.size() + 1));
         return bytes;
       },
       EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"list header of 4 bytes",
       [&] {
         // Four bytes are inserted after the fixed part and both size fields are brought in line,
         // so the list is consistent and is refused just for having a header.
         std::string bytes = one.substr(0, 28) + std::string(4, '\0') + one.substr(28);
         PutAt<UINT32>(bytes, 16, UINT32(bytes.size()));
         PutAt<UINT32>(bytes, 20, 4);
         return bytes;
       },
       EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"entries of 16 bytes, no room for a certificate",
       [&] {
         // 32 bytes split evenly into two entries of 16, so divisibility is not the fault: an
         // entry of 16 bytes is used up by its owner GUID.
         std::string bytes = one.substr(0, 28) + std::string(32, '\0');
         PutAt<UINT32>(bytes, 16, UINT32(bytes.size()));
         PutAt<UINT32>(bytes, 24, 16);
         return bytes;
       },
       EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"entries that do not divide the list",
       [&] {
         // The extra byte is counted in the list size, so the list stays within the variable but
         // one byte remains after its single entry.
         std::string bytes = one + "x";
         PutAt<UINT32>(bytes, 16, UINT32(bytes.size()));
         return bytes;
       },
       EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"a list without entries", [&] { return empty_list; }, EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
      {"an entry-less list beside a full one", [&] { return empty_list + three; }, EFI_SUCCESS, {0, 1, 2},
       EFI_SUCCESS, {1}},
      {"second list of another type",
       [&] { return three + SignatureList({{kOtherOwner, std::string(32, 'h')}}, kSha256Type); }, EFI_UNSUPPORTED,
       {}, EFI_UNSUPPORTED, {}},
      {"a malformed list before a foreign one",
       [&] {
         // The first list is malformed and the second has a foreign type. EFI_INVALID_PARAMETER
         // rather than EFI_UNSUPPORTED shows that the earlier fault decides the status.
         std::string bytes = one;
         PutAt<UINT32>(bytes, 24, 16);
         return bytes + SignatureList({{kOtherOwner, "h"}}, kSha256Type);
       },
       EFI_INVALID_PARAMETER, {}, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &c : cases) {
    for (bool embedded : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (embedded ? ", embedded source" : ", user source"));
      tls_.ca_certificates.clear();
      std::string content = c.content();
      // The variable of the other source keeps what an earlier round stored; the URL keeps it from
      // being read.
      if (embedded) {
        PutEmbedded(content);
        SetUrl("https://" + Utf8(VendorAllowList[0]));
      } else {
        PutUser(content);
        SetUrl("https://example.test/");
      }
      EXPECT_EQ(TlsSetCaCertificates(instance_), embedded ? c.embedded_status : c.user_status);
      std::vector<std::string> expected;
      for (int variant : embedded ? c.embedded_passed : c.user_passed) expected.push_back(Certificate(variant));
      EXPECT_EQ(tls_.ca_certificates, expected);
    }
  }
}

TEST_F(TlsCaCertificatesTest, AFailingSetDataEndsTheWalkWithItsStatus) {
  PutUser(SignatureList({{kOtherOwner, Certificate(0)}, {kOtherOwner, Certificate(1)}, {kOtherOwner, Certificate(2)}}));
  SetUrl("https://example.test/");
  // Calls are counted from 1, so variant 0 is accepted, variant 1 fails and variant 2 is not
  // offered any more.
  tls_.fail_set_data_at = 2;
  tls_.set_data_status = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(TlsSetCaCertificates(instance_), EFI_OUT_OF_RESOURCES);
  // What was passed before stays with the TLS layer.
  EXPECT_EQ(tls_.ca_certificates, std::vector<std::string>{Certificate(0)});
}

TEST_F(TlsCaCertificatesTest, AnEntryIsPassedAsItsCertificateAloneWithoutItsOwner) {
  PutUser(SignatureList({{kOtherOwner, Certificate(0)}}));
  SetUrl("https://example.test/");
  ASSERT_EQ(TlsSetCaCertificates(instance_), EFI_SUCCESS);
  ASSERT_EQ(tls_.ca_certificates.size(), 1u);
  // The comparison covers the full length, so the 16 owner bytes in front of the certificate would
  // show up if they were passed along.
  EXPECT_EQ(tls_.ca_certificates[0], *certificate_);
}

TEST_F(TlsCaCertificatesTest, ExhaustedPoolWhileReadingTheVariableFails) {
  PutUser(SignatureList({{kOtherOwner, Certificate(0)}}));
  SetUrl("https://example.test/");
  // The URL copy, the console line, then the variable's buffer.
  pool().FailNth(3);
  EXPECT_EQ(TlsSetCaCertificates(instance_), EFI_OUT_OF_RESOURCES);
  // The line is already out when the read fails, so the output is checked even though the call
  // returns an error.
  EXPECT_EQ(firmware().console().Output(), kUserLine);
  EXPECT_TRUE(tls_.ca_certificates.empty());
}

}  // namespace
}  // namespace tessaro::testing
