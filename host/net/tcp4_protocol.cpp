// EFI_TCP4_PROTOCOL over a TcpChild.
#include <cstring>

#include "host/net/tcp_child.h"
#include "host/net/tcp_tokens.h"

namespace tessaro::host::net {
namespace {

// Implements the EFI_TCP4_PROTOCOL functions as a thin layer that checks arguments, turns EFI
// structures into session types and hands the work to the TcpSession of the child found from This.
// Transmit and Receive demand a configured session here, while Connect, Close, Cancel and Poll go
// straight to the session. Configure leaves a copy of the accepted settings in the child, which
// GetModeData reads back.
LinkAddress FromIp4(const EFI_IPv4_ADDRESS& address, UINT16 port) {
  return LinkAddress::V4(address.Addr[0], address.Addr[1], address.Addr[2], address.Addr[3], port);
}

bool IsZero(const EFI_IPv4_ADDRESS& address) {
  return address.Addr[0] == 0 && address.Addr[1] == 0 && address.Addr[2] == 0 && address.Addr[3] == 0;
}

// A subnet mask is a run of ones followed by zeros.
bool IsMask(const EFI_IPv4_ADDRESS& mask) {
  const uint32_t value = (uint32_t{mask.Addr[0]} << 24) | (uint32_t{mask.Addr[1]} << 16) |
                         (uint32_t{mask.Addr[2]} << 8) | mask.Addr[3];
  const uint32_t inverted = ~value;
  return (inverted & (inverted + 1)) == 0;
}

EFI_STATUS EFIAPI GetModeData(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_STATE* Tcp4State,
                              EFI_TCP4_CONFIG_DATA* Tcp4ConfigData, EFI_IP4_MODE_DATA* Ip4ModeData,
                              EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  TcpSession& session = child->Session();
  // Written before the configuration check, so the caller learns the state even when the call
  // returns EFI_NOT_STARTED.
  if (Tcp4State != nullptr) *Tcp4State = static_cast<EFI_TCP4_CONNECTION_STATE>(session.WireState());
  if (!session.Configured()) return EFI_NOT_STARTED;
  if (Tcp4ConfigData != nullptr) {
    // The caller's ControlOption, if any, is where the options go.
    EFI_TCP4_OPTION* caller_option = Tcp4ConfigData->ControlOption;
    *Tcp4ConfigData = child->config4;
    // The structure copy has just overwritten this pointer with the child's own, so the caller's
    // is put back.
    Tcp4ConfigData->ControlOption = caller_option;
    if (caller_option != nullptr) *caller_option = child->option4;
  }
  if (Ip4ModeData != nullptr) {
    std::memset(Ip4ModeData, 0, sizeof(*Ip4ModeData));
    Ip4ModeData->IsStarted = TRUE;
    Ip4ModeData->IsConfigured = TRUE;
  }
  if (MnpConfigData != nullptr) std::memset(MnpConfigData, 0, sizeof(*MnpConfigData));
  if (SnpModeData != nullptr) std::memset(SnpModeData, 0, sizeof(*SnpModeData));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONFIG_DATA* TcpConfigData) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  // Null data is the reset, and is therefore handled before the refusal of a session that is
  // already configured.
  if (TcpConfigData == nullptr) return child->Session().Configure(nullptr);
  if (child->Session().Configured()) return EFI_ACCESS_DENIED;
  const EFI_TCP4_ACCESS_POINT& point = TcpConfigData->AccessPoint;
  // Only active opens exist here; Accept is not offered either.
  if (!point.ActiveFlag) return EFI_UNSUPPORTED;
  if (IsZero(point.RemoteAddress) || point.RemotePort == 0) return EFI_INVALID_PARAMETER;
  // Station address and mask count only when the default address is not used; otherwise they are
  // ignored.
  if (!point.UseDefaultAddress && (IsZero(point.StationAddress) || !IsMask(point.SubnetMask))) {
    return EFI_INVALID_PARAMETER;
  }
  TcpSessionConfig config;
  config.local = point.UseDefaultAddress ? LinkAddress::V4(0, 0, 0, 0, point.StationPort)
                                         : FromIp4(point.StationAddress, point.StationPort);
  config.remote = FromIp4(point.RemoteAddress, point.RemotePort);
  ToLinkOptions(TcpConfigData->ControlOption, &config);
  config.link.traffic_class = TcpConfigData->TypeOfService;
  config.link.hop_limit = TcpConfigData->TimeToLive;
  const EFI_STATUS status = child->Session().Configure(&config);
  if (EfiError(status)) return status;
  // Saved only once the session has accepted the configuration, so a failed call leaves the stored
  // one unchanged.
  child->config4 = *TcpConfigData;
  child->option4 = TcpConfigData->ControlOption != nullptr ? *TcpConfigData->ControlOption : EFI_TCP4_OPTION{};
  // Points at the child's copy, since the caller's option structure may be gone after this call.
  child->config4.ControlOption = TcpConfigData->ControlOption != nullptr ? &child->option4 : nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Routes(EFI_TCP4_PROTOCOL* This, BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Connect(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_TOKEN* ConnectionToken) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || ConnectionToken == nullptr) return EFI_INVALID_PARAMETER;
  return child->Session().Connect(ToCompletion(&ConnectionToken->CompletionToken));
}

EFI_STATUS EFIAPI Accept(EFI_TCP4_PROTOCOL* This, EFI_TCP4_LISTEN_TOKEN* ListenToken) {
  return This == nullptr || ListenToken == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Transmit(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  if (!child->Session().Configured()) return EFI_NOT_STARTED;
  // The spans refer to the caller's bytes without copying them; only the list itself moves into
  // the session.
  std::vector<std::span<const uint8_t>> fragments;
  const EFI_STATUS status = ToTransmitFragments(Token->Packet.TxData, &fragments);
  if (EfiError(status)) return status;
  return child->Session().Transmit(ToCompletion(&Token->CompletionToken), std::move(fragments));
}

EFI_STATUS EFIAPI Receive(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  if (!child->Session().Configured()) return EFI_NOT_STARTED;
  EFI_TCP4_RECEIVE_DATA* data = Token->Packet.RxData;
  std::vector<TcpReceiveFragment> fragments;
  const EFI_STATUS status = ToReceiveFragments(data, &fragments);
  if (EfiError(status)) return status;
  // The data is dereferenced only after ToReceiveFragments has accepted it, so this must stay
  // below the status check.
  data->UrgentFlag = FALSE;
  // The session gets the address of the caller's DataLength, so the receive data must outlive the
  // pending token.
  return child->Session().Receive(ToCompletion(&Token->CompletionToken), &data->DataLength, std::move(fragments));
}

EFI_STATUS EFIAPI Close(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* CloseToken) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || CloseToken == nullptr) return EFI_INVALID_PARAMETER;
  return child->Session().Close(ToCompletion(&CloseToken->CompletionToken), CloseToken->AbortOnClose != FALSE);
}

EFI_STATUS EFIAPI Cancel(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  // The token goes on as a bare pointer, and null is not refused here.
  return child->Session().Cancel(Token);
}

EFI_STATUS EFIAPI Poll(EFI_TCP4_PROTOCOL* This) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  return child->Session().Poll();
}

}  // namespace

EFI_TCP4_PROTOCOL Tcp4ProtocolTemplate() {
  // The order must match the protocol's members. Transmit and Receive share a signature, so
  // swapping them would still compile.
  return EFI_TCP4_PROTOCOL{GetModeData, Configure, Routes, Connect, Accept, Transmit, Receive, Close, Cancel, Poll};
}

}  // namespace tessaro::host::net
