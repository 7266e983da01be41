// EFI_TCP6_PROTOCOL over a TcpChild. It differs from TCP4 in the access
// point (no default-address flag or subnet, 16-byte addresses) and in having
// no Routes.
#include <algorithm>
#include <cstring>

#include "host/net/tcp_child.h"
#include "host/net/tcp_tokens.h"

namespace tessaro::host::net {
namespace {

// Serves the TCP6 calls by translating the firmware's structures into the session's types and
// handing the work to the child's TcpSession. Configure has to succeed first: it checks the access
// point, configures the session and keeps a copy in the child, which GetModeData reads back.
// Connect, Transmit, Receive and Close hand over a token, whose outcome arrives through its status
// and event, either during the call or in a later Poll.
LinkAddress FromIp6(const EFI_IPv6_ADDRESS& address, UINT16 port) {
  std::array<uint8_t, 16> bytes;
  std::copy(std::begin(address.Addr), std::end(address.Addr), bytes.begin());
  return LinkAddress::V6(bytes, port);
}

EFI_STATUS EFIAPI GetModeData(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CONNECTION_STATE* Tcp6State,
                              EFI_TCP6_CONFIG_DATA* Tcp6ConfigData, EFI_IP6_MODE_DATA* Ip6ModeData,
                              EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  TcpSession& session = child->Session();
  // Written before the configuration check, so an unconfigured child still reports its closed
  // state along with EFI_NOT_STARTED. The cast passes the number through, so TcpWireState's values
  // have to match the EFI enumeration.
  if (Tcp6State != nullptr) *Tcp6State = static_cast<EFI_TCP6_CONNECTION_STATE>(session.WireState());
  if (!session.Configured()) return EFI_NOT_STARTED;
  if (Tcp6ConfigData != nullptr) {
    // The caller's ControlOption, if any, is where the options go.
    EFI_TCP6_OPTION* caller_option = Tcp6ConfigData->ControlOption;
    *Tcp6ConfigData = child->config6;
    // The struct copy brought in the child's own option pointer; putting the caller's back keeps
    // the child's storage out of the caller's hands.
    Tcp6ConfigData->ControlOption = caller_option;
    if (caller_option != nullptr) *caller_option = child->option6;
  }
  if (Ip6ModeData != nullptr) {
    std::memset(Ip6ModeData, 0, sizeof(*Ip6ModeData));
    Ip6ModeData->IsStarted = TRUE;
    Ip6ModeData->IsConfigured = TRUE;
  }
  if (MnpConfigData != nullptr) std::memset(MnpConfigData, 0, sizeof(*MnpConfigData));
  if (SnpModeData != nullptr) std::memset(SnpModeData, 0, sizeof(*SnpModeData));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CONFIG_DATA* Tcp6ConfigData) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  // A null configuration resets the session: the link is aborted and pending tokens complete with
  // EFI_ABORTED. A configured child needs this before it takes new settings.
  if (Tcp6ConfigData == nullptr) return child->Session().Configure(nullptr);
  if (child->Session().Configured()) return EFI_ACCESS_DENIED;
  const EFI_TCP6_ACCESS_POINT& point = Tcp6ConfigData->AccessPoint;
  if (!point.ActiveFlag) return EFI_UNSUPPORTED;
  TcpSessionConfig config;
  config.local = FromIp6(point.StationAddress, point.StationPort);
  config.remote = FromIp6(point.RemoteAddress, point.RemotePort);
  // Only the remote end is checked, since an active open needs a destination; an unspecified
  // station address is passed on as it is.
  if (config.remote.IsUnspecified() || point.RemotePort == 0) return EFI_INVALID_PARAMETER;
  ToLinkOptions(Tcp6ConfigData->ControlOption, &config);
  // Set after ToLinkOptions, so these two values stand whatever it writes to config.link.
  config.link.traffic_class = Tcp6ConfigData->TrafficClass;
  config.link.hop_limit = Tcp6ConfigData->HopLimit;
  const EFI_STATUS status = child->Session().Configure(&config);
  if (EfiError(status)) return status;
  // Reached only once the session has accepted the configuration, so a refused call leaves the
  // earlier copy alone. The option is copied as well, because the caller's may be gone when
  // GetModeData reads it.
  child->config6 = *Tcp6ConfigData;
  child->option6 = Tcp6ConfigData->ControlOption != nullptr ? *Tcp6ConfigData->ControlOption : EFI_TCP6_OPTION{};
  child->config6.ControlOption = Tcp6ConfigData->ControlOption != nullptr ? &child->option6 : nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Connect(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CONNECTION_TOKEN* ConnectionToken) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || ConnectionToken == nullptr) return EFI_INVALID_PARAMETER;
  return child->Session().Connect(ToCompletion(&ConnectionToken->CompletionToken));
}

EFI_STATUS EFIAPI Accept(EFI_TCP6_PROTOCOL* This, EFI_TCP6_LISTEN_TOKEN* ListenToken) {
  return This == nullptr || ListenToken == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Transmit(EFI_TCP6_PROTOCOL* This, EFI_TCP6_IO_TOKEN* Token) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  if (!child->Session().Configured()) return EFI_NOT_STARTED;
  std::vector<std::span<const uint8_t>> fragments;
  const EFI_STATUS status = ToTransmitFragments(Token->Packet.TxData, &fragments);
  if (EfiError(status)) return status;
  return child->Session().Transmit(ToCompletion(&Token->CompletionToken), std::move(fragments));
}

EFI_STATUS EFIAPI Receive(EFI_TCP6_PROTOCOL* This, EFI_TCP6_IO_TOKEN* Token) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  if (!child->Session().Configured()) return EFI_NOT_STARTED;
  EFI_TCP6_RECEIVE_DATA* data = Token->Packet.RxData;
  std::vector<TcpReceiveFragment> fragments;
  const EFI_STATUS status = ToReceiveFragments(data, &fragments);
  if (EfiError(status)) return status;
  // Cleared before the hand-over, because the session can complete and signal the token before
  // Receive returns.
  data->UrgentFlag = FALSE;
  return child->Session().Receive(ToCompletion(&Token->CompletionToken), &data->DataLength, std::move(fragments));
}

EFI_STATUS EFIAPI Close(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CLOSE_TOKEN* CloseToken) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr || CloseToken == nullptr) return EFI_INVALID_PARAMETER;
  return child->Session().Close(ToCompletion(&CloseToken->CompletionToken), CloseToken->AbortOnClose != FALSE);
}

EFI_STATUS EFIAPI Cancel(EFI_TCP6_PROTOCOL* This, EFI_TCP6_COMPLETION_TOKEN* Token) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  // The session compares token addresses; a null token aborts the pending connect, transmits and
  // receives, but not a pending close.
  return child->Session().Cancel(Token);
}

EFI_STATUS EFIAPI Poll(EFI_TCP6_PROTOCOL* This) {
  TcpChild* child = TcpChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  return child->Session().Poll();
}

}  // namespace

EFI_TCP6_PROTOCOL Tcp6ProtocolTemplate() {
  return EFI_TCP6_PROTOCOL{GetModeData, Configure, Connect, Accept, Transmit, Receive, Close, Cancel, Poll};
}

}  // namespace tessaro::host::net
