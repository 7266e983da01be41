// Configure and GetModeData through the instance's states, for both IP
// versions, and a fault-injection sweep over CreateChild plus Configure.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "driver/driver_binding.h"
#include "support/http_driver_fixture.h"

namespace tessaro::test {
namespace {

using host::NetService;

// Checks Configure and GetModeData on one HTTP child, run once for IPv4 (parameter false) and once
// for IPv6 (true). SetUp loads the driver, connects a controller and creates the child, so every
// test starts with an idle instance and with the service's own TCP children in place. Tests build
// their input with Settings, call through Http, then read the driver's Instance record directly.
// ExpectTcpChildFor then compares the controller's children and the open-protocol records with
// what that state should hold.
class ConfigureTest : public HttpDriverTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    HttpDriverTest::SetUp();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    Nic = &AddController();
    ASSERT_EQ(Connect(Nic->Handle()), EFI_SUCCESS);
    Service = ServiceOn(Nic->Handle());
    Child = CreateHttpChild(Nic->Handle());
    ASSERT_NE(Child, nullptr);
    Http = HttpOn(Child);
    Instance = InstanceOn(Child);
  }

  bool Ipv6() const { return GetParam(); }
  NetService Tcp(bool V6) const { return V6 ? NetService::kTcp6 : NetService::kTcp4; }
  const EFI_GUID &TcpProtocol(bool V6) const { return V6 ? gEfiTcp6ProtocolGuid : gEfiTcp4ProtocolGuid; }
  // The driver opens TCP protocols under a separate binding handle per IP version, so a lookup of
  // an open must name the matching agent.
  EFI_HANDLE Agent(bool V6) const {
    return V6 ? Ip6Binding->DriverBindingHandle : Ip4Binding->DriverBindingHandle;
  }
  EFI_HANDLE ServiceTcpChild(bool V6) const { return V6 ? Service->Tcp6ServiceChild : Service->Tcp4ServiceChild; }
  EFI_HANDLE InstanceTcpChild(bool V6) const { return V6 ? Instance->Tcp6Child : Instance->Tcp4Child; }

  // Settings that differ from every default, so a copy is told from zeros.
  EFI_HTTP_CONFIG_DATA Settings(bool V6) {
    // The returned Data only points at Ip4 or Ip6, so these are fixture members that outlive the
    // call. Each call resets both to the same values, which keeps an earlier Data usable after a
    // second call.
    Ip4 = {};
    Ip4.UseDefaultAddress = FALSE;
    Ip4.LocalAddress = {{192, 0, 2, 7}};
    Ip4.LocalSubnet = {{255, 255, 255, 0}};
    Ip4.LocalPort = 8443;
    Ip6 = {};
    // Fills the address with 0x20 to 0x2F, so each byte is distinct and a shifted or shortened
    // copy shows.
    for (UINT8 I = 0; I < 16; ++I) {
      Ip6.LocalAddress.Addr[I] = static_cast<UINT8>(0x20 + I);
    }
    Ip6.LocalPort = 6443;
    EFI_HTTP_CONFIG_DATA Data{};
    Data.HttpVersion = HttpVersion10;
    Data.TimeOutMillisec = 1234;
    Data.LocalAddressIsIPv6 = V6 ? TRUE : FALSE;
    if (V6) {
      Data.AccessPoint.IPv6Node = &Ip6;
    } else {
      Data.AccessPoint.IPv4Node = &Ip4;
    }
    return Data;
  }

  // The instance holds exactly the TCP child of its version and the three
  // opens that tie it in; or, unconfigured, nothing at all.
  void ExpectTcpChildFor(std::optional<bool> V6) {
    // Both versions are checked on every call, so a child left over from the other version is
    // caught as well.
    for (bool Version : {false, true}) {
      bool Held = V6.has_value() && *V6 == Version;
      // The service keeps one TCP child per version for itself. With an IPv6 instance configured,
      // TCP6 therefore counts 2 and TCP4 stays at 1.
      EXPECT_EQ(Nic->Children(Tcp(Version)).size(), Held ? 2u : 1u) << "IPv" << (Version ? 6 : 4);
      EXPECT_EQ(InstanceTcpChild(Version) != nullptr, Held);
      EXPECT_EQ(HasOpen(ServiceTcpChild(Version), TcpProtocol(Version), Agent(Version), Child,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
                Held);
      if (Held) {
        EFI_HANDLE Own = InstanceTcpChild(Version);
        // The service's child was created at connect and comes first in the list, so the
        // instance's own is at index 1.
        EXPECT_EQ(Own, Nic->Children(Tcp(Version))[1]);
        EXPECT_TRUE(HasOpen(Own, TcpProtocol(Version), Agent(Version), Nic->Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER));
        EXPECT_TRUE(
            HasOpen(Own, TcpProtocol(Version), Agent(Version), Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
      }
    }
    // has_value() is tested before the dereference, so for nullopt both interfaces are expected to
    // be null.
    EXPECT_EQ(Instance->Tcp4Interface != nullptr, V6.has_value() && !*V6);
    EXPECT_EQ(Instance->Tcp6Interface != nullptr, V6.has_value() && *V6);
  }

  host::NetworkController *Nic = nullptr;
  HttpService *Service = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_HTTP_PROTOCOL *Http = nullptr;
  HttpInstance *Instance = nullptr;
  EFI_HTTPv4_ACCESS_POINT Ip4{};
  EFI_HTTPv6_ACCESS_POINT Ip6{};
};

TEST_P(ConfigureTest, ModeDataFollowsTheStates) {
  EFI_HTTPv4_ACCESS_POINT Out4{};
  EFI_HTTPv6_ACCESS_POINT Out6{};
  // The caller supplies the access point record that GetModeData fills. It is set before the first
  // call too, so that the idle state, not a bad argument, is what gets refused.
  EFI_HTTP_CONFIG_DATA Mode{};
  if (Ipv6()) {
    Mode.AccessPoint.IPv6Node = &Out6;
  } else {
    Mode.AccessPoint.IPv4Node = &Out4;
  }
  EXPECT_EQ(Http->GetModeData(Http, &Mode), EFI_NOT_STARTED);

  EFI_HTTP_CONFIG_DATA Data = Settings(Ipv6());
  ASSERT_EQ(Http->Configure(Http, &Data), EFI_SUCCESS);
  EXPECT_EQ(Instance->State, HttpStateConfigured);
  ExpectTcpChildFor(Ipv6());
  EXPECT_NE(Instance->UrlBuffer, nullptr);

  ASSERT_EQ(Http->GetModeData(Http, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.HttpVersion, HttpVersion10) << "1.0 is accepted and reported back";
  EXPECT_EQ(Mode.TimeOutMillisec, 1234u);
  EXPECT_EQ(Mode.LocalAddressIsIPv6, Ipv6() ? TRUE : FALSE);
  if (Ipv6()) {
    EXPECT_EQ(Mode.AccessPoint.IPv6Node, &Out6) << "the caller's record is filled, its pointer kept";
    EXPECT_EQ(std::memcmp(&Out6, &Ip6, sizeof(Out6)), 0);
  } else {
    EXPECT_EQ(Mode.AccessPoint.IPv4Node, &Out4);
    EXPECT_EQ(std::memcmp(&Out4, &Ip4, sizeof(Out4)), 0);
  }

  ASSERT_EQ(Http->Configure(Http, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Instance->State, HttpStateIdle);
  ExpectTcpChildFor(std::nullopt);
  EXPECT_EQ(Instance->UrlBuffer, nullptr);
  EXPECT_EQ(Http->GetModeData(Http, &Mode), EFI_NOT_STARTED);
}

TEST_P(ConfigureTest, SecondConfigureKeepsTheFirstSettings) {
  EFI_HTTP_CONFIG_DATA First = Settings(Ipv6());
  ASSERT_EQ(Http->Configure(Http, &First), EFI_SUCCESS);
  // Differs from First in IP version, HTTP version and timeout, so anything the refused call
  // stored would show in the checks below.
  EFI_HTTP_CONFIG_DATA Second = Settings(!Ipv6());
  Second.HttpVersion = HttpVersion11;
  Second.TimeOutMillisec = 99;
  EXPECT_EQ(Http->Configure(Http, &Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Instance->HttpVersion, HttpVersion10);
  EXPECT_EQ(Instance->TimeOutMillisec, 1234u);
  EXPECT_EQ(Instance->LocalAddressIsIPv6, Ipv6() ? TRUE : FALSE);
  ExpectTcpChildFor(Ipv6());
}

TEST_P(ConfigureTest, ReconfigureForTheOtherVersionLeavesNoTcpChildBehind) {
  EFI_HTTP_CONFIG_DATA First = Settings(Ipv6());
  ASSERT_EQ(Http->Configure(Http, &First), EFI_SUCCESS);
  // Without this step the next Configure would be refused with EFI_ALREADY_STARTED.
  ASSERT_EQ(Http->Configure(Http, nullptr), EFI_SUCCESS);
  EFI_HTTP_CONFIG_DATA Second = Settings(!Ipv6());
  ASSERT_EQ(Http->Configure(Http, &Second), EFI_SUCCESS);
  ExpectTcpChildFor(!Ipv6());
  EXPECT_EQ(Instance->LocalAddressIsIPv6, Ipv6() ? FALSE : TRUE);
}

TEST_P(ConfigureTest, RefusedConfigurations) {
  struct Case {
    const char *Name;
    void (*Spoil)(EFI_HTTP_CONFIG_DATA &);
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"no access point", [](EFI_HTTP_CONFIG_DATA &D) { D.AccessPoint.IPv4Node = nullptr; }, EFI_INVALID_PARAMETER},
      {"HttpVersionUnsupported",
       [](EFI_HTTP_CONFIG_DATA &D) { D.HttpVersion = HttpVersionUnsupported; }, EFI_UNSUPPORTED},
      // Negative as a signed 32-bit number: no version at all.
      {"version 0xFFFFFFFF",
       [](EFI_HTTP_CONFIG_DATA &D) { D.HttpVersion = static_cast<EFI_HTTP_VERSION>(0xFFFFFFFFu); }, EFI_UNSUPPORTED},
  };
  // All cases use the same instance, so each one also relies on the refusal before it having left
  // the instance idle.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_HTTP_CONFIG_DATA Data = Settings(Ipv6());
    C.Spoil(Data);
    EXPECT_EQ(Http->Configure(Http, &Data), C.Expected);
    EXPECT_EQ(Instance->State, HttpStateIdle);
    // Settings asks for 1234, so a zero here shows that the refusal came before any copy.
    EXPECT_EQ(Instance->TimeOutMillisec, 0u) << "nothing stored";
    ExpectTcpChildFor(std::nullopt);
  }
  EFI_HTTP_CONFIG_DATA Data = Settings(Ipv6());
  EXPECT_EQ(Http->Configure(nullptr, &Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Http->GetModeData(nullptr, &Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Http->GetModeData(Http, nullptr), EFI_INVALID_PARAMETER);
  // AccessPoint is a union, so clearing the IPv4 member also clears the IPv6 pointer.
  Data.AccessPoint.IPv4Node = nullptr;
  // The instance is idle here, yet the bad argument is reported rather than EFI_NOT_STARTED:
  // arguments are checked before state.
  EXPECT_EQ(Http->GetModeData(Http, &Data), EFI_INVALID_PARAMETER);
}

TEST_P(ConfigureTest, UnconfigureOfAFreshInstanceReleasesNothing) {
  size_t Live = pool().LiveCount();
  EXPECT_EQ(Http->Configure(Http, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Instance->State, HttpStateIdle);
  EXPECT_EQ(pool().LiveCount(), Live);
  ExpectTcpChildFor(std::nullopt);
}

// The TCP child cannot be had: the controller refuses it, or the version is
// not started on the controller. Configure reports only EFI_UNSUPPORTED.
TEST_P(ConfigureTest, TransportFailuresLeaveTheInstanceIdle) {
  Nic->FailCreateChild(Tcp(Ipv6()), EFI_OUT_OF_RESOURCES);
  EFI_HTTP_CONFIG_DATA Data = Settings(Ipv6());
  EXPECT_EQ(Http->Configure(Http, &Data), EFI_UNSUPPORTED);
  EXPECT_EQ(Instance->State, HttpStateIdle);
  ExpectTcpChildFor(std::nullopt);
  // Setting EFI_SUCCESS ends the injected fault, so the next failure can only come from the
  // stopped TCP service.
  Nic->FailCreateChild(Tcp(Ipv6()), EFI_SUCCESS);

  EXPECT_EQ(BS->DisconnectController(ServiceTcpChild(Ipv6()), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Http->Configure(Http, &Data), EFI_UNSUPPORTED);
  EXPECT_EQ(Instance->State, HttpStateIdle);
  // ExpectTcpChildFor does not fit here, as it expects the service's own child, which the
  // disconnect has removed.
  EXPECT_TRUE(Nic->Children(Tcp(Ipv6())).empty());
}

TEST_P(ConfigureTest, UrlBufferFailureDestroysTheFreshTcpChild) {
  uint64_t Injected = pool().InjectedFailures();
  // Selects the URL buffer by its size, so the allocations made before it still succeed.
  pool().FailWhen([](const host::AllocationRequest &Request) { return Request.Size == HttpUrlBufferSize; });
  EFI_HTTP_CONFIG_DATA Data = Settings(Ipv6());
  EXPECT_EQ(Http->Configure(Http, &Data), EFI_UNSUPPORTED);
  pool().StopFailing();
  // Exactly one hit proves that the failure came from the URL buffer and not from an earlier step.
  EXPECT_EQ(pool().InjectedFailures(), Injected + 1);
  EXPECT_EQ(Instance->State, HttpStateIdle);
  ExpectTcpChildFor(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ConfigureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) { return Info.param ? "Ipv6" : "Ipv4"; });

// ---- allocation failure sweep ----------------------------------------------

class ConfigureSweepTest : public HttpDriverTest, public ::testing::WithParamInterface<bool> {};

// Every allocation that CreateChild plus Configure make fails in turn. Each
// failure must give an error and leave no HTTP handle, no TCP child, no open
// naming a child and no allocation; the next attempt must still work.
TEST_P(ConfigureSweepTest, EachAllocationFailingLeavesNothing) {
  bool Ipv6 = GetParam();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  EFI_HANDLE ServiceChild = Ipv6 ? Service->Tcp6ServiceChild : Service->Tcp4ServiceChild;
  NetService Tcp = Ipv6 ? NetService::kTcp6 : NetService::kTcp4;
  // Taken after the connect, so the service and its TCP child belong to the baseline and only the
  // HTTP child's allocations are measured.
  size_t Live = pool().LiveCount();

  uint64_t Failing = 1;
  for (;; ++Failing) {
    SCOPED_TRACE(Failing);
    uint64_t InjectedBefore = pool().InjectedFailures();
    pool().FailNth(Failing);
    EFI_HANDLE Child = CreateHttpChild(Nic.Handle());
    // A failed CreateChild yields no status here, so an error is filled in and both stages can be
    // judged alike.
    EFI_STATUS Status = Child == nullptr ? EFI_OUT_OF_RESOURCES : ConfigureChild(Child, Ipv6);
    bool Injected = pool().InjectedFailures() != InjectedBefore;
    pool().StopFailing();
    // No injected failure means the sequence makes fewer than Failing allocations. With five
    // allocations, rounds 1 to 5 fail and round 6 runs through, which ends the sweep.
    if (!Injected) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      ASSERT_EQ(DestroyHttpChild(Nic.Handle(), Child), EFI_SUCCESS);
      break;
    }
    EXPECT_TRUE(EFI_ERROR(Status));
    // CreateChild succeeded and Configure failed, so the child must be idle and still be
    // destroyable.
    if (Child != nullptr) {
      EXPECT_EQ(InstanceOn(Child)->State, HttpStateIdle);
      ASSERT_EQ(DestroyHttpChild(Nic.Handle(), Child), EFI_SUCCESS);
    }
    EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
    EXPECT_EQ(Nic.Children(Tcp).size(), 1u);
    EXPECT_TRUE(firmware().protocols().ChildrenOf(ServiceChild).empty());
    EXPECT_EQ(pool().LiveCount(), Live) << pool().LeakReport();
  }
  // Failing ends one past the last allocation hit, so 3 means that two were swept.
  EXPECT_GE(Failing, 3u) << "at least the instance and the URL buffer were swept";
  EXPECT_EQ(pool().LiveCount(), Live) << pool().LeakReport();
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ConfigureSweepTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) { return Info.param ? "Ipv6" : "Ipv4"; });

}  // namespace
}  // namespace tessaro::test
