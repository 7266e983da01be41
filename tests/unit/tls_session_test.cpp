// The TLS child of an instance and the set-up of its session: the child and
// its two protocols, the verification settings the PCDs shape, the cipher
// list, and the order and failure of the set-up steps.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_signature_list.h"
#include "host/service_binding.h"
#include "host/tls/tls_service.h"
#include "support/fake_tls.h"
#include "support/firmware_fixture.h"
#include "support/transport_rig.h"
#include "tls/pcd.h"
#include "tls/tls_session.h"

namespace tessaro::testing {
namespace {

// Gives the four raw bytes of the value in memory order, the form in which the recorded session
// data is compared. The explicit length 4 keeps zero bytes, so on a little-endian machine 1
// becomes 01 00 00 00 and not a one-character string.
std::string U32(UINT32 value) { return std::string(reinterpret_cast<const char *>(&value), 4); }

// A view, not a copy: the string must outlive each use of the span. A temporary argument, as in
// SetUp, lasts to the end of the full expression and no longer.
std::span<const uint8_t> Span(const std::string &bytes) {
  return {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
}

// A CA-certificate variable of one entry; the fake does not parse it.
std::string OneCertificateList() {
  // The sizes have to agree with the bytes appended below: 28 for the list header, 16 for the
  // owner GUID and 4 for "cert" make a list of 48 bytes. There is no extra signature header (0),
  // and the single entry takes 16 + 4 = 20.
  EFI_SIGNATURE_LIST list{gEfiCertX509Guid, 28 + 16 + 4, 0, 16 + 4};
  return std::string(reinterpret_cast<const char *>(&list), sizeof(list)) + std::string(16, '\x07') + "cert";
}

// Runs the set-up on a real instance from the rig, but with the fake's two protocols in place of a
// TLS child. The tests then read the calls back from tls_.session_data, which keeps growing until
// a test clears it.
class TlsSessionTest : public host::VirtualClockFirmwareTest {
protected:
  void SetUp() override {
    VirtualClockFirmwareTest::SetUp();
    rig_ = std::make_unique<TransportRig>(firmware());
    // A fatal failure here makes the test framework skip the test body, so no test uses a missing
    // instance; TearDown still runs.
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    instance_ = rig_->instance();
    instance_->TlsInterface = tls_.Protocol();
    instance_->TlsConfigInterface = tls_.Configuration();
    // Pool memory, because one test frees the name and puts another in its place. sizeof counts
    // the terminator: 11 characters + 1 = 12 bytes.
    instance_->ServerHostName = static_cast<CHAR8 *>(AllocatePoolBytes(sizeof(kHost)));
    std::memcpy(instance_->ServerHostName, kHost, sizeof(kHost));
    std::strcpy(instance_->UrlBuffer, "https://origin.test/file");
    // Present by default so that the certificate step succeeds; the test of its failure removes
    // the variable again.
    firmware().variables().Put(u"TlsCaCertificate", gEfiTlsCaCertificateGuid, Span(OneCertificateList()));
  }
  void TearDown() override {
    // The rig was built on the firmware, so it has to go before the base class takes the firmware
    // down.
    rig_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  void SetPcd(UINTN token, uint8_t value) { firmware().pcd().Set8(gPlatformPcdTokenSpaceGuid, token, value); }

  // Reduces the recorded calls to their types in call order, so one comparison checks both which
  // settings were made and their sequence.
  std::vector<EFI_TLS_SESSION_DATA_TYPE> Types() const {
    std::vector<EFI_TLS_SESSION_DATA_TYPE> types;
    for (const auto &data : tls_.session_data) types.push_back(data.type);
    return types;
  }

  static constexpr char kHost[] = "origin.test";
  FakeTls tls_;
  std::unique_ptr<TransportRig> rig_;
  HttpInstance *instance_ = nullptr;
};

TEST_F(TlsSessionTest, TheVerificationSwitchesShapeWhatIsSet) {
  struct Case {
    const char *name;
    uint8_t no_peer;
    uint8_t no_host;
    UINT32 method;
    bool host_check;
  };
  // The two switches are read differently. Only the value 1 turns peer verification off, so 2
  // leaves it on, while any non-zero value turns the host check off. The host check also needs
  // peer verification: row two has no_host at 0 and still expects none.
  const Case cases[] = {
      {"both on", 0, 0, EFI_TLS_VERIFY_PEER, true},
      {"no peer verification", 1, 0, EFI_TLS_VERIFY_NONE, false},
      {"peer switch at 2 counts as on", 2, 0, EFI_TLS_VERIFY_PEER, true},
      {"no host verification", 0, 1, EFI_TLS_VERIFY_PEER, false},
      {"host switch at any non-zero value", 0, 0x80, EFI_TLS_VERIFY_PEER, false},
      {"both off", 1, 1, EFI_TLS_VERIFY_NONE, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tls_.session_data.clear();
    // A successful set-up leaves token events behind, so those of the preceding row are closed
    // before the next set-up makes its own.
    TlsCloseIoTokens(instance_);
    SetPcd(PcdTlsNoPeerVerify, c.no_peer);
    SetPcd(PcdTlsNoHostVerify, c.no_host);
    ASSERT_EQ(TlsSetUpSession(instance_), EFI_SUCCESS);

    // The host record sits between the verify method and the session state, and is left out
    // entirely when the check is off. No cipher list is expected, as this test stores no such
    // variable.
    std::vector<EFI_TLS_SESSION_DATA_TYPE> expected = {EfiTlsConnectionEnd, EfiTlsVerifyMethod};
    if (c.host_check) expected.push_back(EfiTlsVerifyHost);
    expected.push_back(EfiTlsSessionState);
    // Fatal, because the lines below index into the list: entry 2 is the host record only if the
    // sequence is right.
    ASSERT_EQ(Types(), expected);
    EXPECT_EQ(tls_.session_data[0].data, U32(EfiTlsClient));
    EXPECT_EQ(tls_.session_data[1].data, U32(c.method));
    EXPECT_EQ(tls_.session_data.back().data, U32(EfiTlsSessionNotStarted));
    if (c.host_check) {
      // The packed record: flags, then the host name pointer, 12 bytes.
      const std::string &verify_host = tls_.session_data[2].data;
      ASSERT_EQ(verify_host.size(), 12u);
      EXPECT_EQ(verify_host.substr(0, 4), U32(EFI_TLS_VERIFY_FLAG_NO_WILDCARDS));
      CHAR8 *name = nullptr;
      // The pointer starts at offset 4, which is not aligned for 8 bytes, so it is copied out
      // instead of being read in place. The record carries the address and not the text, so the
      // instance's name must still be allocated here.
      std::memcpy(&name, verify_host.data() + 4, 8);
      EXPECT_STREQ(name, kHost);
    }
    EXPECT_NE(instance_->TlsRxToken4.CompletionToken.Event, nullptr);
  }
}

// A verified session never starts without the name it verifies: the TLS
// layer would take any certificate its CAs signed. With either check off
// there is nothing to verify the name against.
TEST_F(TlsSessionTest, AVerifiedSessionWithoutAHostNameIsRefused) {
  const struct {
    const char *name;
    const char *host;  // null: none
    uint8_t no_peer;
    uint8_t no_host;
    EFI_STATUS expected;
  } cases[] = {
      {"no name", nullptr, 0, 0, EFI_INVALID_PARAMETER},
      {"empty name", "", 0, 0, EFI_INVALID_PARAMETER},
      {"no name, no host check", nullptr, 0, 1, EFI_SUCCESS},
      {"no name, no peer check", nullptr, 1, 0, EFI_SUCCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tls_.session_data.clear();
    TlsCloseIoTokens(instance_);
    FreeAndClear(instance_->ServerHostName);
    if (c.host != nullptr) {
      // The extra byte is the terminator. For "" this allocates one zero byte, which gives a
      // non-null but empty name, a different input from the null pointer of the first row.
      instance_->ServerHostName = static_cast<CHAR8 *>(AllocateZeroPoolBytes(std::strlen(c.host) + 1));
      std::strcpy(instance_->ServerHostName, c.host);
    }
    SetPcd(PcdTlsNoPeerVerify, c.no_peer);
    SetPcd(PcdTlsNoHostVerify, c.no_host);
    EXPECT_EQ(TlsSetUpSession(instance_), c.expected);
    // Holds for each row: the first two are refused, and the others have a check switched off, so
    // a host record must not appear even in the successful set-ups.
    for (const auto &data : tls_.session_data) EXPECT_NE(data.type, EfiTlsVerifyHost);
  }
}

TEST_F(TlsSessionTest, TheFirstFailingSessionSettingEndsTheSetUp) {
  const EFI_TLS_SESSION_DATA_TYPE steps[] = {EfiTlsConnectionEnd, EfiTlsVerifyMethod, EfiTlsVerifyHost,
                                             EfiTlsSessionState, EfiTlsCipherList};
  std::string ciphers = "\xc0\x2f";
  // Without this variable the set-up would send no cipher list, and the last round would have no
  // call to fail.
  firmware().variables().Put(u"HttpTlsCipherList", gHttpTlsCipherListVariableGuid, Span(ciphers));
  for (EFI_TLS_SESSION_DATA_TYPE failing : steps) {
    SCOPED_TRACE(::testing::Message() << "session data type " << failing);
    tls_.session_data.clear();
    // Replaced in each round so that one type alone fails. The others succeed, which lets the
    // set-up get as far as the chosen step.
    tls_.set_session_status = [&](EFI_TLS_SESSION_DATA_TYPE type) {
      return type == failing ? EFI_UNSUPPORTED : EFI_SUCCESS;
    };
    EXPECT_EQ(TlsSetUpSession(instance_), EFI_UNSUPPORTED);
    // The fake records a call even when it answers with an error, so the refused type must be the
    // last entry. The empty certificate list and null event below show that nothing later was
    // started.
    EXPECT_EQ(tls_.session_data.back().type, failing);
    EXPECT_TRUE(tls_.ca_certificates.empty());
    EXPECT_EQ(instance_->TlsRxToken4.CompletionToken.Event, nullptr);
  }
}

TEST_F(TlsSessionTest, TheCipherListVariableIsPassedUnchangedWhenWhole) {
  struct Case {
    const char *name;
    std::string content;  // empty: no variable
    EFI_STATUS cipher_status;
    EFI_STATUS setup_status;
  };
  // The lengths 6 and 5 are needed because the content holds a zero byte. Built from the bare
  // literal, the odd case would stop after four bytes, an even size, and no longer test a broken
  // list. An absent variable is an error from TlsSetCipherList alone, but not from the whole
  // set-up.
  const Case cases[] = {
      {"three entries", std::string("\xc0\x2f\xc0\x30\x00\x9c", 6), EFI_SUCCESS, EFI_SUCCESS},
      {"odd size", std::string("\xc0\x2f\xc0\x30\x00", 5), EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"absent", "", EFI_NOT_FOUND, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the preceding row stored; otherwise the absent row would still find the
    // five-byte list.
    firmware().variables().Remove(u"HttpTlsCipherList", gHttpTlsCipherListVariableGuid);
    if (!c.content.empty()) {
      firmware().variables().Put(u"HttpTlsCipherList", gHttpTlsCipherListVariableGuid, Span(c.content));
    }
    tls_.session_data.clear();
    EXPECT_EQ(TlsSetCipherList(instance_), c.cipher_status);
    if (c.cipher_status == EFI_SUCCESS) {
      ASSERT_EQ(tls_.session_data.size(), 1u);
      EXPECT_EQ(tls_.session_data[0].type, EfiTlsCipherList);
      EXPECT_EQ(tls_.session_data[0].data, c.content);
    } else {
      EXPECT_TRUE(tls_.session_data.empty());
    }
    TlsCloseIoTokens(instance_);
    EXPECT_EQ(TlsSetUpSession(instance_), c.setup_status);
  }
}

TEST_F(TlsSessionTest, ACertificateFailureEndsTheSetUpBeforeTheTokens) {
  firmware().variables().Remove(u"TlsCaCertificate", gEfiTlsCaCertificateGuid);
  // Unlike a missing cipher list, a missing CA certificate is passed on as the result of the
  // set-up.
  EXPECT_EQ(TlsSetUpSession(instance_), EFI_NOT_FOUND);
  EXPECT_EQ(instance_->TlsRxToken4.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->TlsTxToken4.CompletionToken.Event, nullptr);
}

TEST_F(TlsSessionTest, ThePcdProtocolIsLocatedOnceAndKept) {
  // Drops any pointer kept from earlier, so the first call has to locate the protocol of this
  // test's firmware.
  gPcd = nullptr;
  EFI_PCD_PROTOCOL *first = GetPcdProtocol();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, firmware().pcd().Protocol());
  EXPECT_EQ(GetPcdProtocol(), first);
  // Values are read afresh each time.
  SetPcd(PcdTlsNoHostVerify, 3);
  EXPECT_EQ(ReadPlatformPcd8(PcdTlsNoHostVerify), 3);
  SetPcd(PcdTlsNoHostVerify, 0);
  EXPECT_EQ(ReadPlatformPcd8(PcdTlsNoHostVerify), 0);
}

// A TLS service binding made for the test: its children carry what the case
// says, and the fake's tables.
class TlsMakeChildTest : public host::VirtualClockFirmwareTest {
protected:
  FakeTls tls_;
};

TEST_F(TlsMakeChildTest, AChildNeedsTheServiceAndBothProtocols) {
  struct Case {
    const char *name;
    bool install;
    EFI_STATUS create_status;
    bool with_configuration;
    bool child_expected;
  };
  const Case cases[] = {
      {"no TLS service", false, EFI_SUCCESS, true, false},
      {"CreateChild fails", true, EFI_OUT_OF_RESOURCES, true, false},
      {"child without the configuration protocol", true, EFI_SUCCESS, false, false},
      {"complete child", true, EFI_SUCCESS, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each row has its own service and its own list of children. The
    // callback either fails with the row's status or lists the protocols the new child will carry.
    host::ServiceBinding service(
        firmware(), gEfiTlsServiceBindingProtocolGuid,
        [&](std::vector<host::ProtocolInterface> &protocols, void **) {
          if (EFI_ERROR(c.create_status)) return c.create_status;
          protocols.push_back({&gEfiTlsProtocolGuid, tls_.Protocol()});
          if (c.with_configuration) protocols.push_back({&gEfiTlsConfigurationProtocolGuid, tls_.Configuration()});
          return EFI_SUCCESS;
        },
        [](void *) {});
    if (c.install) {
      EFI_HANDLE handle = nullptr;
      ASSERT_EQ(service.Install(&handle), EFI_SUCCESS);
    }
    // Starts at null so that the checks below can tell an output that was written from one left
    // alone.
    EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
    EFI_TLS_PROTOCOL *tls = nullptr;
    EFI_TLS_CONFIGURATION_PROTOCOL *configuration = nullptr;
    EFI_HANDLE child = TlsMakeChild(firmware().CoreImageHandle(), &binding, &tls, &configuration);
    if (c.child_expected) {
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(binding, service.Protocol());
      EXPECT_EQ(tls, tls_.Protocol());
      EXPECT_EQ(configuration, tls_.Configuration());
      EXPECT_EQ(service.Children(), std::vector<EFI_HANDLE>{child});
      // TlsMakeChild leaves a complete child to its caller, who destroys it through the returned
      // binding while the service still exists.
      EXPECT_EQ(binding->DestroyChild(binding, child), EFI_SUCCESS);
    } else {
      EXPECT_EQ(child, nullptr);
      // In the third row CreateChild succeeds, so an empty list means TlsMakeChild destroyed the
      // incomplete child itself.
      EXPECT_TRUE(service.Children().empty());
      // The binding is filled in as soon as the service is found, even if no child results.
      // Success is told by the returned handle and not by this pointer.
      EXPECT_EQ(binding, c.install ? service.Protocol() : nullptr);
    }
  }
}

TEST_F(TlsMakeChildTest, TheHostTlsServiceGivesAWorkingChild) {
  ASSERT_EQ(host::InstallTlsService(firmware()), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  EFI_TLS_PROTOCOL *tls = nullptr;
  EFI_TLS_CONFIGURATION_PROTOCOL *configuration = nullptr;
  EFI_HANDLE child = TlsMakeChild(firmware().CoreImageHandle(), &binding, &tls, &configuration);
  ASSERT_NE(child, nullptr);
  UINT32 end = EfiTlsClient;
  // Goes through the child's own protocol, which shows that the returned interface can be called
  // and is not merely non-null.
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsConnectionEnd, &end, sizeof(end)), EFI_SUCCESS);
  EXPECT_EQ(binding->DestroyChild(binding, child), EFI_SUCCESS);
}

}  // namespace
}  // namespace tessaro::testing
