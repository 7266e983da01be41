// Another vendor's HTTP driver on the same platform, and a consumer that
// holds the driver's service binding: the driver takes no record that is not
// its own for one of its own, writes nothing into another driver's memory
// (the pool's guard bytes around each foreign record would show it when that
// record is freed), and a failing Start frees nothing a consumer still holds.

#include <gtest/gtest.h>

#include "support/foreign_http_driver.h"
#include "support/http_driver_fixture.h"

namespace tessaro::test {
namespace {

using host::NetService;
using testing::ForeignHttpDriver;

class ForeignHttpDriverTest : public HttpDriverTest {
protected:
  void SetUp() override {
    HttpDriverTest::SetUp();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  }

  // Our driver's bindings only, as a list for ConnectController.
  EFI_HANDLE *OurHandles() {
    OurBindingHandles[0] = Ip4Binding->DriverBindingHandle;
    OurBindingHandles[1] = Ip6Binding->DriverBindingHandle;
    return OurBindingHandles;
  }
  EFI_STATUS ConnectOurs(EFI_HANDLE Controller) {
    return BS->ConnectController(Controller, OurHandles(), nullptr, FALSE);
  }
  // Our Stop of both IP versions, through the TCP children it manages.
  void DisconnectOurs(EFI_HANDLE Controller) {
    HttpService *Service = ServiceOn(Controller);
    ASSERT_NE(Service, nullptr);
    EFI_HANDLE Tcp6 = Service->Tcp6ServiceChild;
    EXPECT_EQ(BS->DisconnectController(Service->Tcp4ServiceChild, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(BS->DisconnectController(Tcp6, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(HttpBindingOn(Controller), nullptr);
  }

  // Every operation of our driver, called on the other driver's records,
  // refuses them without calling into them or writing to them.
  void ExpectForeignRecordsRefused(EFI_SERVICE_BINDING_PROTOCOL *Ours, EFI_HANDLE OurChild,
                                   EFI_SERVICE_BINDING_PROTOCOL *Theirs, EFI_HANDLE TheirChild,
                                   ForeignHttpDriver &Foreign) {
    EFI_HTTP_PROTOCOL *OurHttp = HttpOn(OurChild);
    EFI_HTTP_PROTOCOL *TheirHttp = HttpOn(TheirChild);
    ASSERT_NE(OurHttp, nullptr);
    ASSERT_NE(TheirHttp, nullptr);

    // Each destroys only its own children.
    EXPECT_EQ(Ours->DestroyChild(Ours, TheirChild), EFI_UNSUPPORTED);
    EXPECT_EQ(Theirs->DestroyChild(Theirs, OurChild), EFI_UNSUPPORTED);
    EXPECT_EQ(HttpOn(TheirChild), TheirHttp);
    EXPECT_EQ(HttpOn(OurChild), OurHttp);

    // Our operations with the other driver's record as This.
    EFI_HANDLE Made = nullptr;
    EXPECT_EQ(Ours->CreateChild(Theirs, &Made), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Made, nullptr);
    EXPECT_EQ(Ours->DestroyChild(Theirs, OurChild), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ours->DestroyChild(Theirs, TheirChild), EFI_INVALID_PARAMETER);
    EFI_HTTPv4_ACCESS_POINT Ip4{};
    Ip4.UseDefaultAddress = TRUE;
    EFI_HTTP_CONFIG_DATA Data{};
    Data.HttpVersion = HttpVersion11;
    Data.AccessPoint.IPv4Node = &Ip4;
    EFI_HTTP_MESSAGE Message{};
    EFI_HTTP_TOKEN Token{};
    Token.Message = &Message;
    Token.Status = EFI_NOT_READY;
    EXPECT_EQ(OurHttp->GetModeData(TheirHttp, &Data), EFI_INVALID_PARAMETER);
    EXPECT_EQ(OurHttp->Configure(TheirHttp, &Data), EFI_INVALID_PARAMETER);
    EXPECT_EQ(OurHttp->Configure(TheirHttp, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(OurHttp->Request(TheirHttp, &Token), EFI_INVALID_PARAMETER);
    EXPECT_EQ(OurHttp->Response(TheirHttp, &Token), EFI_INVALID_PARAMETER);
    EXPECT_EQ(OurHttp->Cancel(TheirHttp, &Token), EFI_INVALID_PARAMETER);
    EXPECT_EQ(OurHttp->Poll(TheirHttp), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Token.Status, EFI_NOT_READY);
    EXPECT_EQ(Foreign.ProtocolCalls(), 0);
    EXPECT_TRUE(Foreign.RecordsIntact());
  }

  EFI_HANDLE OurBindingHandles[3] = {nullptr, nullptr, nullptr};
};

// The other driver is there first: our Start refuses the controller without
// creating anything on it or writing into the other driver's service; once
// that driver has gone, ours takes the controller and the other is refused.
TEST_F(ForeignHttpDriverTest, TheOtherDriverFirst) {
  ForeignHttpDriver Foreign(firmware());
  host::NetworkController &Shared = AddController();
  host::NetworkController &OursAlone = AddController();
  ASSERT_EQ(BS->ConnectController(Shared.Handle(), Foreign.Handles(), nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Theirs = Foreign.BindingOn(Shared.Handle());
  ASSERT_NE(Theirs, nullptr);

  EXPECT_EQ(Ip4Binding->Start(Ip4Binding, Shared.Handle(), nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(Ip6Binding->Start(Ip6Binding, Shared.Handle(), nullptr), EFI_ALREADY_STARTED);
  ConnectOurs(Shared.Handle());
  EXPECT_EQ(HttpBindingOn(Shared.Handle()), Theirs);
  EXPECT_TRUE(Shared.Children(NetService::kTcp4).empty());
  EXPECT_TRUE(Shared.Children(NetService::kTcp6).empty());
  EXPECT_TRUE(Foreign.RecordsIntact());

  ASSERT_EQ(ConnectOurs(OursAlone.Handle()), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Ours = HttpBindingOn(OursAlone.Handle());
  EFI_HANDLE OurChild = CreateHttpChild(OursAlone.Handle());
  ASSERT_NE(OurChild, nullptr);
  ASSERT_EQ(ConfigureChild(OurChild, false), EFI_SUCCESS);
  EFI_HANDLE TheirChild = nullptr;
  ASSERT_EQ(Theirs->CreateChild(Theirs, &TheirChild), EFI_SUCCESS);
  ExpectForeignRecordsRefused(Ours, OurChild, Theirs, TheirChild, Foreign);

  // The other driver goes (its records freed: their guards are checked), and
  // ours takes the controller; now the other one is refused.
  ASSERT_EQ(BS->DisconnectController(Shared.Handle(), Foreign.BindingHandle(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(HttpBindingOn(Shared.Handle()), nullptr);
  ASSERT_EQ(ConnectOurs(Shared.Handle()), EFI_SUCCESS);
  ASSERT_NE(HttpBindingOn(Shared.Handle()), nullptr);
  EXPECT_NE(BS->ConnectController(Shared.Handle(), Foreign.Handles(), nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Foreign.BindingOn(Shared.Handle()), nullptr);
  EXPECT_NE(CreateHttpChild(Shared.Handle()), nullptr);
  DisconnectOurs(Shared.Handle());
  EXPECT_EQ(DestroyHttpChild(OursAlone.Handle(), OurChild), EFI_SUCCESS);
}

// Ours is there first: the other driver is refused; after ours has gone the
// other one starts, and our Start then refuses the controller in turn.
TEST_F(ForeignHttpDriverTest, OurDriverFirst) {
  ForeignHttpDriver Foreign(firmware());
  host::NetworkController &Shared = AddController();
  host::NetworkController &TheirsAlone = AddController();
  ASSERT_EQ(ConnectOurs(Shared.Handle()), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Ours = HttpBindingOn(Shared.Handle());
  ASSERT_NE(Ours, nullptr);
  EFI_HANDLE OurChild = CreateHttpChild(Shared.Handle());
  ASSERT_NE(OurChild, nullptr);
  ASSERT_EQ(ConfigureChild(OurChild, true), EFI_SUCCESS);
  EXPECT_NE(BS->ConnectController(Shared.Handle(), Foreign.Handles(), nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(HttpBindingOn(Shared.Handle()), Ours);

  ASSERT_EQ(BS->ConnectController(TheirsAlone.Handle(), Foreign.Handles(), nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Theirs = Foreign.BindingOn(TheirsAlone.Handle());
  EFI_HANDLE TheirChild = nullptr;
  ASSERT_EQ(Theirs->CreateChild(Theirs, &TheirChild), EFI_SUCCESS);
  ExpectForeignRecordsRefused(Ours, OurChild, Theirs, TheirChild, Foreign);

  // Our Stop takes its configured child with it.
  DisconnectOurs(Shared.Handle());
  EXPECT_EQ(HttpOn(OurChild), nullptr);
  ASSERT_EQ(BS->ConnectController(Shared.Handle(), Foreign.Handles(), nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *TheirsNow = Foreign.BindingOn(Shared.Handle());
  ASSERT_NE(TheirsNow, nullptr);
  EXPECT_EQ(Ip4Binding->Start(Ip4Binding, Shared.Handle(), nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(Ip6Binding->Start(Ip6Binding, Shared.Handle(), nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(HttpBindingOn(Shared.Handle()), TheirsNow);
  EXPECT_TRUE(Foreign.RecordsIntact());
  EXPECT_EQ(BS->DisconnectController(TheirsAlone.Handle(), Foreign.BindingHandle(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS->DisconnectController(Shared.Handle(), Foreign.BindingHandle(), nullptr), EFI_SUCCESS);
}

// A consumer that holds the service binding BY_DRIVER and refuses to stop.
class HoldingConsumer {
public:
  HoldingConsumer(EFI_BOOT_SERVICES *Bs) : Bs(Bs) {
    Binding.Supported = Supported;
    Binding.Stop = Stop;
    Binding.Version = 1;
    Bs->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding);
    Binding.DriverBindingHandle = Handle;
  }
  ~HoldingConsumer() { Bs->UninstallProtocolInterface(Handle, &gEfiDriverBindingProtocolGuid, &Binding); }

  EFI_STATUS Hold(EFI_HANDLE Controller, EFI_SERVICE_BINDING_PROTOCOL **Held) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = Bs->OpenProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, &Interface, Handle,
                                         Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    *Held = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
    return Status;
  }
  void Release(EFI_HANDLE Controller) {
    Bs->CloseProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, Handle, Controller);
  }

  static inline int StopCalls = 0;

  // A protocol-arrival notify's context: the consumer holds the binding on
  // Controller as soon as it is there.
  struct Arrival {
    HoldingConsumer *Consumer;
    EFI_HANDLE Controller;
    EFI_SERVICE_BINDING_PROTOCOL *Held = nullptr;
  };
  static VOID EFIAPI HoldOnArrival(EFI_EVENT, VOID *Context) {
    auto *Seen = static_cast<Arrival *>(Context);
    if (Seen->Held == nullptr) Seen->Consumer->Hold(Seen->Controller, &Seen->Held);
  }

private:
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
    ++StopCalls;
    return EFI_ACCESS_DENIED;
  }

  EFI_BOOT_SERVICES *Bs;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_HANDLE Handle = nullptr;
};

// Our Stop cannot uninstall the binding a consumer holds, so the firmware
// reconnects the controller, and that Start fails (no TCP child can be
// made). The Start leaves the service it found alone: no endless round of
// uninstall and reconnect, nothing freed under the consumer, which can
// still use the binding; once the TCP side works again, a connect brings
// the service back into use.
TEST_F(ForeignHttpDriverTest, AFailingStartKeepsTheServiceAConsumerHolds) {
  host::NetworkController &Nic = AddController(true, false);
  ASSERT_EQ(ConnectOurs(Nic.Handle()), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  ASSERT_NE(Service, nullptr);
  HoldingConsumer Consumer(BS);
  EFI_SERVICE_BINDING_PROTOCOL *Held = nullptr;
  ASSERT_EQ(Consumer.Hold(Nic.Handle(), &Held), EFI_SUCCESS);
  HoldingConsumer::StopCalls = 0;

  Nic.FailCreateChild(NetService::kTcp4, EFI_OUT_OF_RESOURCES);
  EXPECT_NE(BS->DisconnectController(Service->Tcp4ServiceChild, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HoldingConsumer::StopCalls, 1) << "one refused uninstall, one reconnect";
  EXPECT_EQ(HttpBindingOn(Nic.Handle()), Held);
  EXPECT_EQ(Service->Tcp4ServiceChild, nullptr);
  EXPECT_TRUE(pool().Owns(Service));
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Held->CreateChild(Held, &Child), EFI_SUCCESS);
  EXPECT_EQ(Held->DestroyChild(Held, Child), EFI_SUCCESS);

  Nic.FailCreateChild(NetService::kTcp4, EFI_SUCCESS);
  Consumer.Release(Nic.Handle());
  ASSERT_EQ(ConnectOurs(Nic.Handle()), EFI_SUCCESS);
  EXPECT_EQ(ServiceOn(Nic.Handle()), Service);
  EXPECT_NE(Service->Tcp4ServiceChild, nullptr);
}


// A consumer that takes the binding the moment it is installed (from a
// protocol-arrival notify) while the Start that installed it then fails: the
// uninstall is refused, and the service stays for its holder.
TEST_F(ForeignHttpDriverTest, AServiceTakenAsItArrivesStaysWhenItsStartFails) {
  host::NetworkController &Nic = AddController(true, false);
  HoldingConsumer Consumer(BS);
  HoldingConsumer::Arrival Seen{&Consumer, Nic.Handle()};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HoldingConsumer::HoldOnArrival, &Seen, &Event),
            EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(BS->RegisterProtocolNotify(&gEfiHttpServiceBindingProtocolGuid, Event, &Registration), EFI_SUCCESS);
  Nic.FailCreateChild(NetService::kTcp4, EFI_OUT_OF_RESOURCES);

  EXPECT_NE(Ip4Binding->Start(Ip4Binding, Nic.Handle(), nullptr), EFI_SUCCESS);
  ASSERT_NE(Seen.Held, nullptr) << "the consumer never saw the binding";
  EXPECT_EQ(HttpBindingOn(Nic.Handle()), Seen.Held);
  HttpService *Service = ServiceOn(Nic.Handle());
  ASSERT_NE(Service, nullptr);
  EXPECT_TRUE(pool().Owns(Service));
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Seen.Held->CreateChild(Seen.Held, &Child), EFI_SUCCESS);
  EXPECT_EQ(Seen.Held->DestroyChild(Seen.Held, Child), EFI_SUCCESS);

  BS->CloseEvent(Event);
  Nic.FailCreateChild(NetService::kTcp4, EFI_SUCCESS);
  Consumer.Release(Nic.Handle());
  ASSERT_EQ(ConnectOurs(Nic.Handle()), EFI_SUCCESS);
  EXPECT_EQ(ServiceOn(Nic.Handle()), Service);
}

}  // namespace
}  // namespace tessaro::test
