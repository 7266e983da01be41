// Test helpers that drive an EFI_TCP4_PROTOCOL or EFI_TCP6_PROTOCOL child of
// the emulated controller as a driver would: tokens with NotifySetFlag-style
// events, Poll until the flag is set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/efi.h"
#include "host/firmware.h"
#include "host/net/network_controller.h"

namespace tessaro::testing {

// The IPv4 side of a compile-time switch: TcpClient reaches its types, its GUIDs and Active
// through the Family parameter, so a name it uses must exist in both family structs.
struct Tcp4Family {
  using Protocol = EFI_TCP4_PROTOCOL;
  using Config = EFI_TCP4_CONFIG_DATA;
  using Option = EFI_TCP4_OPTION;
  using IoToken = EFI_TCP4_IO_TOKEN;
  using ConnectionToken = EFI_TCP4_CONNECTION_TOKEN;
  using CloseToken = EFI_TCP4_CLOSE_TOKEN;
  using ReceiveData = EFI_TCP4_RECEIVE_DATA;
  using TransmitData = EFI_TCP4_TRANSMIT_DATA;
  using FragmentData = EFI_TCP4_FRAGMENT_DATA;
  using State = EFI_TCP4_CONNECTION_STATE;
  static constexpr bool kIpv6 = false;
  static constexpr host::NetService kService = host::NetService::kTcp4;
  static const EFI_GUID& BindingGuid() { return gEfiTcp4ServiceBindingProtocolGuid; }
  static const EFI_GUID& ProtocolGuid() { return gEfiTcp4ProtocolGuid; }
  // An active open to `address` (4 bytes) and port from the default address.
  static Config Active(const uint8_t* address, uint16_t port, Option* option) {
    // Zeroing first means that a field not assigned below, such as the station port, goes to
    // Configure as 0.
    Config config{};
    config.TimeToLive = 255;
    config.AccessPoint.UseDefaultAddress = TRUE;
    std::copy(address, address + 4, config.AccessPoint.RemoteAddress.Addr);
    config.AccessPoint.RemotePort = port;
    config.AccessPoint.ActiveFlag = TRUE;
    // Only the pointer is stored, so the option must stay alive for as long as the returned config
    // is used.
    config.ControlOption = option;
    return config;
  }
  static std::vector<uint8_t> Loopback() { return {127, 0, 0, 1}; }
};

struct Tcp6Family {
  using Protocol = EFI_TCP6_PROTOCOL;
  using Config = EFI_TCP6_CONFIG_DATA;
  using Option = EFI_TCP6_OPTION;
  using IoToken = EFI_TCP6_IO_TOKEN;
  using ConnectionToken = EFI_TCP6_CONNECTION_TOKEN;
  using CloseToken = EFI_TCP6_CLOSE_TOKEN;
  using ReceiveData = EFI_TCP6_RECEIVE_DATA;
  using TransmitData = EFI_TCP6_TRANSMIT_DATA;
  using FragmentData = EFI_TCP6_FRAGMENT_DATA;
  using State = EFI_TCP6_CONNECTION_STATE;
  static constexpr bool kIpv6 = true;
  static constexpr host::NetService kService = host::NetService::kTcp6;
  static const EFI_GUID& BindingGuid() { return gEfiTcp6ServiceBindingProtocolGuid; }
  static const EFI_GUID& ProtocolGuid() { return gEfiTcp6ProtocolGuid; }
  static Config Active(const uint8_t* address, uint16_t port, Option* option) {
    Config config{};
    config.HopLimit = 255;
    // Copies 16 bytes without a length check, so `address` must hold a full IPv6 address. There is
    // no default-address flag to set here as there is for IPv4; the station address simply stays
    // all zero.
    std::copy(address, address + 16, config.AccessPoint.RemoteAddress.Addr);
    config.AccessPoint.RemotePort = port;
    config.AccessPoint.ActiveFlag = TRUE;
    config.ControlOption = option;
    return config;
  }
  static std::vector<uint8_t> Loopback() {
    std::vector<uint8_t> one(16, 0);
    // Fifteen zero bytes and a final 1 make ::1.
    one[15] = 1;
    return one;
  }
};

void EFIAPI SetFlag(EFI_EVENT Event, VOID* Context);

// One TCP child and the driver-side state around it.
template <typename Family>
class TcpClient {
 public:
  // The binding is looked up on the controller's handle, the protocol on the child's. CreateChild
  // therefore has to run first: it fills child_, which starts as null so that a new handle is
  // made.
  TcpClient(host::Firmware& firmware, host::NetworkController& controller)
      : firmware_(firmware), binding_(static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(
                                 firmware.protocols().Find(controller.Handle(), Family::BindingGuid()))) {
    EXPECT_EQ(binding_->CreateChild(binding_, &child_), EFI_SUCCESS);
    tcp_ = static_cast<typename Family::Protocol*>(firmware.protocols().Find(child_, Family::ProtocolGuid()));
  }
  // The child goes first, while the events its tokens may name are still open. The Wait objects
  // that SetFlag writes to are members, so they are freed only after this body has closed the
  // events.
  ~TcpClient() {
    (void)binding_->DestroyChild(binding_, child_);
    for (EFI_EVENT event : events_) (void)firmware_.events().Close(event);
  }

  typename Family::Protocol* tcp() { return tcp_; }
  EFI_HANDLE child() const { return child_; }

  // `address` must have the family's length, 4 or 16 bytes. The option and config live in members
  // because config_ points at option_; each call rebuilds both, so nothing carries over from an
  // earlier Configure.
  EFI_STATUS Configure(uint16_t port, const std::vector<uint8_t>& address = Family::Loopback()) {
    option_ = {};
    option_.ConnectionTimeout = 10;
    option_.EnableNagle = TRUE;
    config_ = Family::Active(address.data(), port, &option_);
    return tcp_->Configure(tcp_, &config_);
  }

  // A token's event and done flag.
  struct Wait {
    EFI_EVENT event = nullptr;
    BOOLEAN done = FALSE;
  };
  // Each Wait has its own heap allocation because the event keeps the address of its `done` flag,
  // which must not move when waits_ grows. Waits and events are kept until the client is
  // destroyed, so every operation adds one of each.
  Wait* NewWait() {
    waits_.push_back(std::make_unique<Wait>());
    Wait* wait = waits_.back().get();
    EXPECT_EQ(firmware_.events().Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &wait->done, nullptr, &wait->event),
              EFI_SUCCESS);
    events_.push_back(wait->event);
    return wait;
  }

  // Polls until the flag is set; every round either progresses or sleeps in
  // the firmware until something can, so the bound is generous.
  bool PollUntil(const BOOLEAN& done) {
    // `done` is a reference, so each round sees what SetFlag wrote during Poll. A flag that is
    // already set costs no Poll at all.
    for (int round = 0; round < 200000 && !done; ++round) (void)tcp_->Poll(tcp_);
    return done != FALSE;
  }

  // Connect, Send, Receive and Close share this pattern. An error from the protocol call itself is
  // returned at once, without polling for the event; otherwise the result is the status the token
  // holds after polling.
  EFI_STATUS Connect() {
    Wait* wait = NewWait();
    typename Family::ConnectionToken token{};
    token.CompletionToken.Event = wait->event;
    // A zeroed Status would equal EFI_SUCCESS, so the preset keeps a token that never completes
    // from reading as a success.
    token.CompletionToken.Status = EFI_NOT_READY;
    const EFI_STATUS status = tcp_->Connect(tcp_, &token);
    if (EfiError(status)) return status;
    EXPECT_TRUE(PollUntil(wait->done));
    return token.CompletionToken.Status;
  }

  EFI_STATUS Send(const std::vector<std::string>& pieces) {
    Wait* wait = NewWait();
    size_t total = 0;
    // The fragment table is a variable-length tail, so header and table share one zeroed block
    // sized by the number of pieces. Receive needs no such block because it uses just the first
    // entry.
    std::vector<uint8_t> storage(sizeof(typename Family::TransmitData) +
                                 pieces.size() * sizeof(typename Family::FragmentData));
    auto* data = reinterpret_cast<typename Family::TransmitData*>(storage.data());
    data->Push = TRUE;
    data->FragmentCount = static_cast<UINT32>(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      data->FragmentTable[i].FragmentLength = static_cast<UINT32>(pieces[i].size());
      // The fragments point straight into the caller's strings, nothing is copied here. The
      // const_cast only satisfies the field's non-const type.
      data->FragmentTable[i].FragmentBuffer = const_cast<char*>(pieces[i].data());
      total += pieces[i].size();
    }
    // The total has to match the fragments: pieces "ab" and "cde" give lengths 2 and 3 and a
    // DataLength of 5.
    data->DataLength = static_cast<UINT32>(total);
    typename Family::IoToken token{};
    token.CompletionToken.Event = wait->event;
    token.CompletionToken.Status = EFI_NOT_READY;
    token.Packet.TxData = data;
    const EFI_STATUS status = tcp_->Transmit(tcp_, &token);
    if (EfiError(status)) return status;
    EXPECT_TRUE(PollUntil(wait->done));
    return token.CompletionToken.Status;
  }

  // Starts a receive of at most `room` bytes; `*immediate` tells whether
  // the token completed inside the call.
  EFI_STATUS Receive(size_t room, std::string* bytes, bool* immediate = nullptr) {
    Wait* wait = NewWait();
    std::string buffer(room, '\0');
    typename Family::ReceiveData data{};
    data.DataLength = static_cast<UINT32>(room);
    data.FragmentCount = 1;
    data.FragmentTable[0].FragmentLength = static_cast<UINT32>(room);
    data.FragmentTable[0].FragmentBuffer = buffer.data();
    typename Family::IoToken token{};
    token.CompletionToken.Event = wait->event;
    token.CompletionToken.Status = EFI_NOT_READY;
    token.Packet.RxData = &data;
    const EFI_STATUS status = tcp_->Receive(tcp_, &token);
    if (EfiError(status)) return status;
    // This must be read before PollUntil, which would set the flag in either case and hide whether
    // the call completed on its own.
    if (immediate != nullptr) *immediate = wait->done != FALSE;
    EXPECT_TRUE(PollUntil(wait->done));
    // DataLength goes in as the room and comes back as the count received: with a room of 100 and
    // 5 bytes delivered, the caller gets 5 bytes. On an error `*bytes` keeps its old content.
    if (!EfiError(token.CompletionToken.Status)) *bytes = buffer.substr(0, data.DataLength);
    return token.CompletionToken.Status;
  }

  EFI_STATUS Close(bool abort) {
    Wait* wait = NewWait();
    typename Family::CloseToken token{};
    token.CompletionToken.Event = wait->event;
    token.CompletionToken.Status = EFI_NOT_READY;
    // TRUE asks for a reset of the connection, FALSE for an orderly close.
    token.AbortOnClose = abort ? TRUE : FALSE;
    const EFI_STATUS status = tcp_->Close(tcp_, &token);
    if (EfiError(status)) return status;
    EXPECT_TRUE(PollUntil(wait->done));
    return token.CompletionToken.Status;
  }

  typename Family::State State() {
    // The status of GetModeData is dropped, so a call that fails without writing leaves the zero
    // state here.
    typename Family::State state{};
    (void)tcp_->GetModeData(tcp_, &state, nullptr, nullptr, nullptr, nullptr);
    return state;
  }

 private:
  host::Firmware& firmware_;
  EFI_SERVICE_BINDING_PROTOCOL* binding_;
  EFI_HANDLE child_ = nullptr;
  typename Family::Protocol* tcp_ = nullptr;
  typename Family::Config config_{};
  typename Family::Option option_{};
  std::vector<std::unique_ptr<Wait>> waits_;
  std::vector<EFI_EVENT> events_;
};

}  // namespace tessaro::testing
