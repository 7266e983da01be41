// The IP configuration protocols of the controller: the DNS server lists
// with the size query, SetData and its notifications.
#include <gtest/gtest.h>

#include "support/firmware_fixture.h"
#include "host/net/network_controller.h"

namespace tessaro::host {
namespace {

void EFIAPI CountSignal(EFI_EVENT, VOID* Context) { ++*static_cast<int*>(Context); }

// The controller is created in SetUp rather than on demand, because both protocol pointers are
// looked up on its handle. They are borrowed, and the tests use them only while the controller
// exists.
class IpConfigTest : public FirmwareTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, since the controller is built on its firmware.
    FirmwareTest::SetUp();
    controller_ = std::make_unique<NetworkController>(firmware());
    ip4_ = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(
        firmware().protocols().Find(controller_->Handle(), gEfiIp4Config2ProtocolGuid));
    ip6_ = static_cast<EFI_IP6_CONFIG_PROTOCOL*>(
        firmware().protocols().Find(controller_->Handle(), gEfiIp6ConfigProtocolGuid));
  }
  void TearDown() override {
    controller_.reset();
    FirmwareTest::TearDown();
  }
  std::unique_ptr<NetworkController> controller_;
  EFI_IP4_CONFIG2_PROTOCOL* ip4_ = nullptr;
  EFI_IP6_CONFIG_PROTOCOL* ip6_ = nullptr;
};

TEST_F(IpConfigTest, DnsServerListsFollowTheSizeQuery) {
  UINTN size = 0;
  // With no list set, even a size query reports EFI_NOT_FOUND rather than EFI_BUFFER_TOO_SMALL, so
  // a caller can tell a missing list from a short buffer.
  EXPECT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(ip6_->GetData(ip6_, Ip6ConfigDataTypeDnsServer, &size, nullptr), EFI_NOT_FOUND);

  controller_->SetDnsServers4({{{192, 0, 2, 53}}, {{198, 51, 100, 53}}});
  EFI_IPv6_ADDRESS v6{};
  v6.Addr[0] = 0x20;
  v6.Addr[15] = 0x53;
  controller_->SetDnsServers6({v6});

  size = 0;
  // The failing call writes the needed size: two IPv4 addresses of 4 bytes give 8. The next call
  // passes that value back unchanged with a buffer of the same size.
  ASSERT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EFI_IPv4_ADDRESS servers4[2];
  ASSERT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, &size, servers4), EFI_SUCCESS);
  EXPECT_EQ(servers4[1].Addr[0], 198);

  size = 0;
  ASSERT_EQ(ip6_->GetData(ip6_, Ip6ConfigDataTypeDnsServer, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);
  EFI_IPv6_ADDRESS servers6[1];
  ASSERT_EQ(ip6_->GetData(ip6_, Ip6ConfigDataTypeDnsServer, &size, servers6), EFI_SUCCESS);
  EXPECT_EQ(servers6[0].Addr[15], 0x53);

  EXPECT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The size would be sufficient for the list, so a null buffer is an error here and not a size
  // query.
  size = 8;
  EXPECT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(IpConfigTest, SetDataChangesTheListAndSignalsWatchers) {
  int signals = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(firmware().events().Create(
                EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountSignal,
                &signals, nullptr, &event),
            EFI_SUCCESS);
  ASSERT_EQ(ip4_->RegisterDataNotify(ip4_, Ip4Config2DataTypeDnsServer, event), EFI_SUCCESS);
  EXPECT_EQ(ip4_->RegisterDataNotify(ip4_, Ip4Config2DataTypeDnsServer, event), EFI_ACCESS_DENIED);
  EFI_IPv4_ADDRESS server{{127, 0, 0, 1}};
  // The length must be a multiple of the 4-byte address, and 5 is not. The refused call must not
  // notify either, which the count of one after the next call confirms.
  EXPECT_EQ(ip4_->SetData(ip4_, Ip4Config2DataTypeDnsServer, 5, &server), EFI_BAD_BUFFER_SIZE);
  ASSERT_EQ(ip4_->SetData(ip4_, Ip4Config2DataTypeDnsServer, sizeof(server), &server), EFI_SUCCESS);
  // The count is read straight after SetData without any polling, so the event has been signalled
  // by the time the call returns.
  EXPECT_EQ(signals, 1);
  UINTN size = sizeof(server);
  EFI_IPv4_ADDRESS read{};
  ASSERT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, &size, &read), EFI_SUCCESS);
  EXPECT_EQ(read.Addr[0], 127);
  ASSERT_EQ(ip4_->UnregisterDataNotify(ip4_, Ip4Config2DataTypeDnsServer, event), EFI_SUCCESS);
  EXPECT_EQ(ip4_->UnregisterDataNotify(ip4_, Ip4Config2DataTypeDnsServer, event), EFI_NOT_FOUND);
  // A size of zero with a null buffer clears the list, which GetData then reports as not found.
  ASSERT_EQ(ip4_->SetData(ip4_, Ip4Config2DataTypeDnsServer, 0, nullptr), EFI_SUCCESS);
  // The list did change, but the event was unregistered before that, so the count stays where it
  // was.
  EXPECT_EQ(signals, 1);
  size = 0;
  EXPECT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeDnsServer, &size, nullptr), EFI_NOT_FOUND);
  firmware().events().Close(event);
}

TEST_F(IpConfigTest, InterfaceInfoIsReadOnly) {
  UINTN size = 0;
  ASSERT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeInterfaceInfo, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  EFI_IP4_CONFIG2_INTERFACE_INFO info{};
  ASSERT_EQ(ip4_->GetData(ip4_, Ip4Config2DataTypeInterfaceInfo, &size, &info), EFI_SUCCESS);
  // Six bytes is the length of an Ethernet hardware address.
  EXPECT_EQ(info.HwAddressSize, 6u);
  // The size and contents are what GetData just returned, so the refusal is due to the data type
  // and not to a malformed buffer.
  EXPECT_EQ(ip4_->SetData(ip4_, Ip4Config2DataTypeInterfaceInfo, sizeof(info), &info), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ip6_->GetData(ip6_, Ip6ConfigDataTypeGateway, &size, nullptr), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace tessaro::host
