// ResolveHostIp4 / ResolveHostIp6 against scripted DNS and IP configuration
// protocols on a host firmware: what the DNS child is configured with, which
// answer becomes the address, every failure's status, and that no child,
// event or buffer outlives a look-up (the fixture fails on leaks).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/dns_resolve.h"
#include "efi/efi_dns4.h"
#include "efi/efi_dns6.h"
#include "efi/efi_ip_config.h"
#include "host/service_binding.h"
#include "http/http_instance.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::host::ProtocolInterface;
using tessaro::host::ServiceBinding;

// What the scripted DNS child does.
enum class AnswerShape { kAddresses, kNoRecord, kZeroCount, kNullList };

// The three statuses fail a look-up at successive stages: Configure returns the first,
// HostNameToIp the second, and the third is written into the token when the answer arrives. The
// defaults describe a look-up that succeeds.
struct DnsScript {
  EFI_STATUS configure = EFI_SUCCESS;
  EFI_STATUS host_name_to_ip = EFI_SUCCESS;
  EFI_STATUS token = EFI_SUCCESS;
  AnswerShape shape = AnswerShape::kAddresses;
  std::vector<std::array<uint8_t, 16>> addresses;  // IPv4 uses the first 4 bytes
  // The poll count is raised before it is compared, so 3 means the third Poll delivers the answer.
  int polls_before_answer = 3;
};

// What the scripted DNS child saw.
struct DnsSeen {
  int children_created = 0;
  int configures = 0;
  // Counts Configure calls with a null configuration, which is how a child is unconfigured.
  int null_configures = 0;
  bool server_list_null = true;
  uint64_t server_count = 0;
  std::vector<std::array<uint8_t, 16>> servers;
  BOOLEAN use_default = FALSE;
  BOOLEAN enable_cache = FALSE;
  UINT8 protocol = 0;
  std::array<uint8_t, 16> station{};
  std::array<uint8_t, 4> subnet{};
  // This and the retry fields start at all ones, so a test that expects 0 passes only if the value
  // was really handed over.
  UINT16 local_port = 0xFFFF;
  UINT32 retry_count = 0xFFFFFFFF;
  UINT32 retry_interval = 0xFFFFFFFF;
  std::u16string host_name;
  UINT32 token_retry_count = 0xFFFFFFFF;
  int polls = 0;
};

// The IP configuration protocol of the controller.
enum class ServerSource { kNoProtocol, kServers, kNotFound, kSecondReadFails };

}  // namespace

// The two versions' types sit outside the anonymous namespace: the typed
// tests' names carry them, and "(anonymous namespace)" in a test name is
// more than `ctest -R` can match.
namespace tessaro::testing {

// Gives the fakes and the typed tests one set of names for the IPv4 protocol's types, GUIDs and
// look-up function, so the same test body runs for both versions.
struct Dns4Types {
  using Protocol = EFI_DNS4_PROTOCOL;
  using Config = EFI_DNS4_CONFIG_DATA;
  using Token = EFI_DNS4_COMPLETION_TOKEN;
  using Answer = DNS_HOST_TO_ADDR_DATA;
  using Address = EFI_IPv4_ADDRESS;
  using IpConfig = EFI_IP4_CONFIG2_PROTOCOL;
  using IpConfigType = EFI_IP4_CONFIG2_DATA_TYPE;
  // Bytes per address on the wire side. Test addresses are kept in 16-byte arrays for both
  // versions, and only this many bytes of them are copied or compared.
  static constexpr size_t kWidth = 4;
  static constexpr IpConfigType kDnsServerType = Ip4Config2DataTypeDnsServer;
  static EFI_GUID &BindingGuid() { return gEfiDns4ServiceBindingProtocolGuid; }
  static EFI_GUID &ProtocolGuid() { return gEfiDns4ProtocolGuid; }
  static EFI_GUID &IpConfigGuid() { return gEfiIp4Config2ProtocolGuid; }
  // Copies the configuration while Configure is running, because the server list belongs to the
  // caller and may be freed once the call returns.
  static void Record(const Config &c, DnsSeen &seen) {
    seen.server_list_null = c.DnsServerList == nullptr;
    seen.server_count = c.DnsServerListCount;
    for (UINTN i = 0; c.DnsServerList != nullptr && i < c.DnsServerListCount; ++i) {
      // The 12 bytes after an IPv4 address stay zero, which lets the recorded list be compared
      // directly with arrays made by Bytes.
      std::array<uint8_t, 16> a{};
      std::memcpy(a.data(), &c.DnsServerList[i], 4);
      seen.servers.push_back(a);
    }
    seen.use_default = c.UseDefaultSetting;
    seen.enable_cache = c.EnableDnsCache;
    seen.protocol = c.Protocol;
    std::memcpy(seen.station.data(), &c.StationIp, 4);
    std::memcpy(seen.subnet.data(), &c.SubnetMask, 4);
    seen.local_port = c.LocalPort;
    seen.retry_count = c.RetryCount;
    seen.retry_interval = c.RetryInterval;
  }
  static EFI_STATUS Resolve(HttpInstance *i, CHAR16 *name, Address *out) { return ResolveHostIp4(i, name, out); }
};

// The IPv6 counterpart of Dns4Types. Its Record leaves use_default and subnet at their initial
// values, so those two fields say nothing about an IPv6 look-up.
struct Dns6Types {
  using Protocol = EFI_DNS6_PROTOCOL;
  using Config = EFI_DNS6_CONFIG_DATA;
  using Token = EFI_DNS6_COMPLETION_TOKEN;
  using Answer = DNS6_HOST_TO_ADDR_DATA;
  using Address = EFI_IPv6_ADDRESS;
  using IpConfig = EFI_IP6_CONFIG_PROTOCOL;
  using IpConfigType = EFI_IP6_CONFIG_DATA_TYPE;
  static constexpr size_t kWidth = 16;
  static constexpr IpConfigType kDnsServerType = Ip6ConfigDataTypeDnsServer;
  static EFI_GUID &BindingGuid() { return gEfiDns6ServiceBindingProtocolGuid; }
  static EFI_GUID &ProtocolGuid() { return gEfiDns6ProtocolGuid; }
  static EFI_GUID &IpConfigGuid() { return gEfiIp6ConfigProtocolGuid; }
  static void Record(const Config &c, DnsSeen &seen) {
    seen.server_list_null = c.DnsServerList == nullptr;
    seen.server_count = c.DnsServerCount;
    for (UINT32 i = 0; c.DnsServerList != nullptr && i < c.DnsServerCount; ++i) {
      std::array<uint8_t, 16> a{};
      std::memcpy(a.data(), &c.DnsServerList[i], 16);
      seen.servers.push_back(a);
    }
    seen.enable_cache = c.EnableDnsCache;
    seen.protocol = c.Protocol;
    std::memcpy(seen.station.data(), &c.StationIp, 16);
    seen.local_port = c.LocalPort;
    seen.retry_count = c.RetryCount;
    seen.retry_interval = c.RetryInterval;
  }
  static EFI_STATUS Resolve(HttpInstance *i, CHAR16 *name, Address *out) { return ResolveHostIp6(i, name, out); }
};

}  // namespace tessaro::testing

namespace {

using tessaro::testing::Dns4Types;
using tessaro::testing::Dns6Types;

// One scripted DNS child: the protocol table comes first, so This leads back
// to the child.
template <typename V>
struct FakeDnsChild {
  typename V::Protocol protocol{};
  DnsScript *script = nullptr;
  DnsSeen *seen = nullptr;
  // The token of the query in progress, held from HostNameToIp until the answer; null when nothing
  // is waiting.
  typename V::Token *pending = nullptr;

  static FakeDnsChild *From(typename V::Protocol *This) { return reinterpret_cast<FakeDnsChild *>(This); }

  static EFI_STATUS EFIAPI Configure(typename V::Protocol *This, typename V::Config *Config) {
    FakeDnsChild *c = From(This);
    // Unconfiguring succeeds even when the script refuses configurations, so the clean-up after a
    // refused Configure can still be counted.
    if (Config == nullptr) {
      ++c->seen->null_configures;
      return EFI_SUCCESS;
    }
    ++c->seen->configures;
    // Recorded before the scripted status is returned, so a refused configuration is visible to
    // the test too.
    V::Record(*Config, *c->seen);
    return c->script->configure;
  }
  static EFI_STATUS EFIAPI HostNameToIp(typename V::Protocol *This, CHAR16 *HostName, typename V::Token *Token) {
    FakeDnsChild *c = From(This);
    c->seen->host_name = reinterpret_cast<const char16_t *>(HostName);
    c->seen->token_retry_count = Token->RetryCount;
    // A refused query leaves pending unset, so later polls neither complete the token nor signal
    // its event.
    if (EFI_ERROR(c->script->host_name_to_ip)) return c->script->host_name_to_ip;
    c->pending = Token;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Poll(typename V::Protocol *This) {
    FakeDnsChild *c = From(This);
    ++c->seen->polls;
    // The answer arrives only from inside Poll, so a resolver that waited on the event without
    // polling would never see it.
    if (c->pending != nullptr && c->seen->polls >= c->script->polls_before_answer) {
      c->Answer();
    }
    return EFI_SUCCESS;
  }

  // The answer is pool memory that the caller of HostNameToIp frees.
  void Answer() {
    typename V::Token *token = pending;
    // Cleared before the event is signalled, so further polls cannot answer the same query twice.
    pending = nullptr;
    token->Status = script->token;
    // kNoRecord allocates nothing and leaves the token's response pointer as the caller set it.
    auto *answer = script->shape == AnswerShape::kNoRecord
                       ? nullptr
                       : static_cast<typename V::Answer *>(gBS_Allocate(sizeof(typename V::Answer)));
    if (answer != nullptr) {
      // kZeroCount reports no addresses but still carries an allocated list when the script has
      // addresses, so the resolver must free a list whose count is 0. kNullList is the reverse: a
      // positive count with no list.
      answer->IpCount = script->shape == AnswerShape::kZeroCount ? 0 : static_cast<UINT32>(script->addresses.size());
      answer->IpList = nullptr;
      if (script->shape != AnswerShape::kNullList && !script->addresses.empty()) {
        answer->IpList = static_cast<typename V::Address *>(gBS_Allocate(V::kWidth * script->addresses.size()));
        // If the pool refuses the list, the answer goes out with its count and a null list, the
        // same form that kNullList scripts.
        for (size_t i = 0; answer->IpList != nullptr && i < script->addresses.size(); ++i) {
          std::memcpy(&answer->IpList[i], script->addresses[i].data(), V::kWidth);
        }
      }
      token->RspData.H2AData = answer;
    } else if (script->shape != AnswerShape::kNoRecord) {
      token->Status = EFI_OUT_OF_RESOURCES;  // the fault sweep reached the answer
    }
    // Signalled for failed answers as well, so the look-up ends with the token's status instead of
    // waiting on.
    gBS->SignalEvent(token->Event);
  }

  // Allocates through the boot services, so these buffers can be freed by the resolver and are
  // reached by the pool's injected failures.
  static void *gBS_Allocate(size_t size) {
    void *buffer = nullptr;
    return EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, size, &buffer)) ? nullptr : buffer;
  }

  FakeDnsChild() {
    protocol.Configure = Configure;
    protocol.HostNameToIp = HostNameToIp;
    protocol.Poll = Poll;
  }
};

// The controller's IP configuration protocol: DNS servers only.
template <typename V>
struct FakeIpConfig {
  // Must stay the first member, because GetData casts the protocol pointer back to this struct.
  typename V::IpConfig protocol{};
  ServerSource source = ServerSource::kServers;
  std::vector<std::array<uint8_t, 16>> servers;
  int reads = 0;

  // Follows the two-call convention: a call with no buffer or a short one gets the needed size,
  // and a second call gets the data. Two servers need 8 bytes for IPv4 and 32 for IPv6.
  static EFI_STATUS EFIAPI GetData(typename V::IpConfig *This, typename V::IpConfigType Type, UINTN *Size,
                                   VOID *Data) {
    auto *c = reinterpret_cast<FakeIpConfig *>(This);
    if (Type != V::kDnsServerType) return EFI_UNSUPPORTED;
    // Counted only for the DNS server type, so requests for other data do not disturb the expected
    // number of reads.
    ++c->reads;
    if (c->source == ServerSource::kNotFound) return EFI_NOT_FOUND;
    const UINTN needed = V::kWidth * c->servers.size();
    if (Data == nullptr || *Size < needed) {
      *Size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Placed after the size check, so the sizing call behaves normally and the failure comes when
    // the caller already holds a buffer that it must free.
    if (c->source == ServerSource::kSecondReadFails) return EFI_DEVICE_ERROR;
    for (size_t i = 0; i < c->servers.size(); ++i) {
      std::memcpy(static_cast<uint8_t *>(Data) + i * V::kWidth, c->servers[i].data(), V::kWidth);
    }
    *Size = needed;
    return EFI_SUCCESS;
  }

  FakeIpConfig() { protocol.GetData = GetData; }
};

// Pads with zeros up to 16 bytes; the list must not be longer than that.
std::array<uint8_t, 16> Bytes(std::initializer_list<uint8_t> b) {
  std::array<uint8_t, 16> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

// Identifies a placeholder protocol whose only use is to bring handles into being.
EFI_GUID kMarkerGuid = {0x7e55a0c1, 0x1d2e, 0x4f3a, {0x9b, 0x11, 0x0d, 0x5e, 0x7a, 0x42, 0x61, 0x33}};

template <typename V>
class DnsResolveTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // Installing on a null handle creates a new one. The controller and the two agents thus get
    // distinct handles, which stand in for the network controller and the driver's IPv4 and IPv6
    // binding handles.
    ASSERT_EQ(BS->InstallProtocolInterface(&controller_, &kMarkerGuid, EFI_NATIVE_INTERFACE, &marker_), EFI_SUCCESS);
    ASSERT_EQ(BS->InstallProtocolInterface(&agent4_, &kMarkerGuid, EFI_NATIVE_INTERFACE, &marker_), EFI_SUCCESS);
    ASSERT_EQ(BS->InstallProtocolInterface(&agent6_, &kMarkerGuid, EFI_NATIVE_INTERFACE, &marker_), EFI_SUCCESS);
    binding_ = std::make_unique<ServiceBinding>(
        firmware(), V::BindingGuid(),
        [this](std::vector<ProtocolInterface> &protocols, void **context) {
          // Every child shares the fixture's script and record, so a test can change the script or
          // clear the record between look-ups without touching a child.
          auto *child = new FakeDnsChild<V>();
          child->script = &script_;
          child->seen = &seen_;
          ++seen_.children_created;
          protocols.push_back({&V::ProtocolGuid(), &child->protocol});
          *context = child;
          return EFI_SUCCESS;
        },
        [](void *context) { delete static_cast<FakeDnsChild<V> *>(context); });
    ASSERT_EQ(binding_->Install(&controller_), EFI_SUCCESS);
    service_.NetworkController = controller_;
    service_.Ip4BindingHandle = agent4_;
    service_.Ip6BindingHandle = agent6_;
    instance_ = std::make_unique<HttpInstance>();
    instance_->Service = &service_;
    // With the default address in use, IPv4 look-ups need no station address; the test for station
    // addresses switches this off.
    instance_->IPv4Node.UseDefaultAddress = TRUE;
    ip_config_.servers = {Bytes({192, 0, 2, 53}), Bytes({198, 51, 100, 53})};
    // Two different addresses let a test tell the first answer from the last.
    script_.addresses = {Bytes({203, 0, 113, 7}), Bytes({203, 0, 113, 8})};
  }

  // The fakes are removed before the base teardown, so that they are gone when the fixture looks
  // for leaks.
  void TearDown() override {
    if (ip_config_installed_) {
      BS->UninstallProtocolInterface(controller_, &V::IpConfigGuid(), &ip_config_.protocol);
    }
    binding_.reset();
    FirmwareTest::TearDown();
  }

  // Installs the protocol at most once and afterwards only changes how it behaves. It does not
  // uninstall it, so kNoProtocol means an absent protocol only before any other source has been
  // offered.
  void OfferIpConfig(ServerSource source) {
    ip_config_.source = source;
    if (source == ServerSource::kNoProtocol || ip_config_installed_) return;
    ASSERT_EQ(BS->InstallProtocolInterface(&controller_, &V::IpConfigGuid(), EFI_NATIVE_INTERFACE,
                                           &ip_config_.protocol),
              EFI_SUCCESS);
    ip_config_installed_ = true;
  }

  // Resolves name; the output starts as 0xEE bytes so a write shows.
  EFI_STATUS Resolve(const std::u16string &name, typename V::Address *out) {
    std::memset(out, 0xEE, sizeof(*out));
    // The look-up takes a non-const name, so it gets a writable copy that lives until the call
    // returns.
    std::u16string copy = name;
    return V::Resolve(instance_.get(), reinterpret_cast<CHAR16 *>(copy.data()), out);
  }

  // Checks each byte, so even a partial write to the address is noticed.
  static bool Untouched(const typename V::Address &a) {
    const auto *b = reinterpret_cast<const uint8_t *>(&a);
    for (size_t i = 0; i < sizeof(a); ++i) {
      if (b[i] != 0xEE) return false;
    }
    return true;
  }

  bool ChildrenRemain() { return !binding_->Children().empty(); }

  // Only its address matters: it serves as the interface pointer of the placeholder protocol.
  int marker_ = 0;
  EFI_HANDLE controller_ = nullptr;
  EFI_HANDLE agent4_ = nullptr;
  EFI_HANDLE agent6_ = nullptr;
  HttpService service_{};
  std::unique_ptr<HttpInstance> instance_;
  std::unique_ptr<ServiceBinding> binding_;
  FakeIpConfig<V> ip_config_;
  bool ip_config_installed_ = false;
  DnsScript script_;
  DnsSeen seen_;
};

using Versions = ::testing::Types<Dns4Types, Dns6Types>;
// Runs each typed test once for IPv4 and once for IPv6.
TYPED_TEST_SUITE(DnsResolveTest, Versions);

TYPED_TEST(DnsResolveTest, FirstAddressOfTheAnswerAndTheConfiguredServers) {
  this->OfferIpConfig(ServerSource::kServers);
  typename TypeParam::Address out;
  ASSERT_EQ(this->Resolve(u"boot.example", &out), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&out, this->script_.addresses[0].data(), TypeParam::kWidth), 0);
  EXPECT_EQ(this->seen_.host_name, u"boot.example");
  EXPECT_EQ(this->seen_.server_count, 2u);
  // Compares order as well as content, so the servers must be passed on in the order the IP
  // configuration lists them.
  EXPECT_EQ(this->seen_.servers, this->ip_config_.servers);
  EXPECT_TRUE(this->seen_.enable_cache);
  // 17 is the IP protocol number of UDP.
  EXPECT_EQ(this->seen_.protocol, 17);
  EXPECT_EQ(this->seen_.local_port, 0);
  EXPECT_EQ(this->seen_.retry_count, 0u);
  EXPECT_EQ(this->seen_.retry_interval, 0u);
  EXPECT_EQ(this->seen_.token_retry_count, 0u);
  // Shows that the resolver kept polling until the scripted answer was due.
  EXPECT_GE(this->seen_.polls, this->script_.polls_before_answer);
  // The child was unconfigured and destroyed again.
  EXPECT_EQ(this->seen_.null_configures, 1);
  EXPECT_FALSE(this->ChildrenRemain());
}

// No IP configuration, or one that lists nothing or fails on the read of the
// list, still gets a look-up, with no server list; nothing stays allocated.
TYPED_TEST(DnsResolveTest, LooksUpWithoutServersWhenNoneCanBeRead) {
  // kNoProtocol has to come first, since the later sources leave the protocol installed for the
  // rest of the test.
  for (ServerSource source : {ServerSource::kNoProtocol, ServerSource::kNotFound, ServerSource::kSecondReadFails}) {
    SCOPED_TRACE(static_cast<int>(source));
    // Also restarts the poll count, so each look-up waits for its own third poll.
    this->seen_ = {};
    this->OfferIpConfig(source);
    typename TypeParam::Address out;
    ASSERT_EQ(this->Resolve(u"boot.example", &out), EFI_SUCCESS);
    EXPECT_TRUE(this->seen_.server_list_null);
    EXPECT_EQ(this->seen_.server_count, 0u);
    EXPECT_FALSE(this->ChildrenRemain());
  }
  EXPECT_EQ(this->ip_config_.reads, 1 + 2);  // kNotFound asks once, kSecondReadFails twice
}

TYPED_TEST(DnsResolveTest, NoPoolForTheServerListCreatesNoChild) {
  this->OfferIpConfig(ServerSource::kServers);
  // The server list is the first pool allocation of a look-up. Running out of memory for it ends
  // the look-up, unlike a list that cannot be read, which only drops the servers.
  this->pool().FailNth(1);
  typename TypeParam::Address out;
  EXPECT_EQ(this->Resolve(u"boot.example", &out), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(this->seen_.children_created, 0);
  EXPECT_TRUE(this->Untouched(out));
}

// One scripted failure and the status that the look-up must return for it. The name labels the
// case in test output.
struct FailureCase {
  const char *name;
  EFI_STATUS configure;
  EFI_STATUS host_name_to_ip;
  EFI_STATUS token;
  AnswerShape shape;
  bool addresses;
  EFI_STATUS expected;
};

// The rows follow the stages of a look-up. A refused call or a failed token must come back with
// its own status, even when a record came with it, as in the time-out row. A token that reports
// success without a usable address becomes EFI_DEVICE_ERROR.
const FailureCase kFailures[] = {
    {"configure refused", EFI_INVALID_PARAMETER, EFI_SUCCESS, EFI_SUCCESS, AnswerShape::kAddresses, true,
     EFI_INVALID_PARAMETER},
    {"query refused", EFI_SUCCESS, EFI_NO_MAPPING, EFI_SUCCESS, AnswerShape::kAddresses, true, EFI_NO_MAPPING},
    {"name unknown", EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND, AnswerShape::kNoRecord, false, EFI_NOT_FOUND},
    {"time-out with a record", EFI_SUCCESS, EFI_SUCCESS, EFI_TIMEOUT, AnswerShape::kAddresses, true, EFI_TIMEOUT},
    {"no answer record", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, AnswerShape::kNoRecord, true, EFI_DEVICE_ERROR},
    {"zero addresses", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, AnswerShape::kZeroCount, true, EFI_DEVICE_ERROR},
    {"no address list", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, AnswerShape::kNullList, true, EFI_DEVICE_ERROR},
};

// Every failure leaves the output untouched, frees what the DNS protocol
// returned, and unconfigures and destroys the child.
TYPED_TEST(DnsResolveTest, FailuresReportTheirStatusAndLeaveNothing) {
  this->OfferIpConfig(ServerSource::kServers);
  for (const FailureCase &c : kFailures) {
    SCOPED_TRACE(c.name);
    this->seen_ = {};
    this->script_.configure = c.configure;
    this->script_.host_name_to_ip = c.host_name_to_ip;
    this->script_.token = c.token;
    this->script_.shape = c.shape;
    if (!c.addresses) this->script_.addresses.clear();
    typename TypeParam::Address out;
    EXPECT_EQ(this->Resolve(u"boot.example", &out), c.expected);
    EXPECT_TRUE(this->Untouched(out));
    // Holds for the refused configuration too: the child is unconfigured exactly once whichever
    // stage failed.
    EXPECT_EQ(this->seen_.null_configures, 1);
    EXPECT_FALSE(this->ChildrenRemain());
    // Restores an address for the next row, since a row may have emptied the list.
    this->script_.addresses = {Bytes({203, 0, 113, 7})};
  }
}

// A failure inside the look-up after the server list (the DNS child, its
// configuration, the event) leaves nothing behind either; the fixture fails
// the test on any leak.
TYPED_TEST(DnsResolveTest, AllocationFailuresAnywhereLeaveNothing) {
  this->OfferIpConfig(ServerSource::kServers);
  // Fails the first allocation, then the second, and so on until a run ends with no failure
  // injected. If a look-up made 9 allocations, n = 10 would be the first such run, and it must
  // succeed.
  for (uint64_t n = 1;; ++n) {
    this->seen_ = {};
    const uint64_t before = this->pool().InjectedFailures();
    this->pool().FailNth(n);
    typename TypeParam::Address out;
    EFI_STATUS status = this->Resolve(u"boot.example", &out);
    // The counter moves only if the armed failure was reached, which separates a run that met it
    // from one that made fewer than n allocations.
    bool injected = this->pool().InjectedFailures() != before;
    // Disarms a failure that was not reached, so it cannot hit an allocation outside the look-up.
    this->pool().StopFailing();
    EXPECT_FALSE(this->ChildrenRemain()) << n;
    if (!injected) {
      EXPECT_EQ(status, EFI_SUCCESS);
      break;
    }
    // A look-up may still succeed despite an injected failure, so the output has to be untouched
    // only when an error is returned.
    if (status != EFI_SUCCESS) { EXPECT_TRUE(this->Untouched(out)) << n; }
    // Bounds the sweep, so a look-up that keeps meeting failures ends the test instead of looping
    // forever.
    ASSERT_LT(n, 200u);
  }
}

using Dns4ResolveTest = DnsResolveTest<Dns4Types>;

// The station address and mask go to the DNS child only when the caller
// configured them; with the default address both stay zero.
TEST_F(Dns4ResolveTest, StationAddressOnlyWithoutTheDefaultAddress) {
  this->OfferIpConfig(ServerSource::kServers);
  EFI_IPv4_ADDRESS out;
  // Both values are set before the first look-up, so the zeros seen there result from the
  // default-address flag and not from an empty configuration.
  instance_->IPv4Node.LocalAddress = {{10, 1, 2, 3}};
  instance_->IPv4Node.LocalSubnet = {{255, 255, 0, 0}};

  instance_->IPv4Node.UseDefaultAddress = TRUE;
  ASSERT_EQ(Resolve(u"a.example", &out), EFI_SUCCESS);
  EXPECT_TRUE(seen_.use_default);
  EXPECT_EQ(seen_.station, Bytes({}));
  EXPECT_EQ(seen_.subnet, (std::array<uint8_t, 4>{}));

  // Clears the first look-up's record, so the values checked below can come only from the second.
  seen_ = {};
  instance_->IPv4Node.UseDefaultAddress = FALSE;
  ASSERT_EQ(Resolve(u"a.example", &out), EFI_SUCCESS);
  EXPECT_FALSE(seen_.use_default);
  EXPECT_EQ(seen_.station, Bytes({10, 1, 2, 3}));
  EXPECT_EQ(seen_.subnet, (std::array<uint8_t, 4>{255, 255, 0, 0}));
}

using Dns6ResolveTest = DnsResolveTest<Dns6Types>;

TEST_F(Dns6ResolveTest, StationAddressCopiedUnchanged) {
  this->OfferIpConfig(ServerSource::kServers);
  // Nonzero bytes at both ends make a copy that is cut short or shifted fail the comparison.
  auto local = Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42});
  std::memcpy(&instance_->IPv6Node.LocalAddress, local.data(), 16);
  EFI_IPv6_ADDRESS out;
  ASSERT_EQ(Resolve(u"a.example", &out), EFI_SUCCESS);
  EXPECT_EQ(seen_.station, local);
}

}  // namespace
