// EFI_TCP4_PROTOCOL and EFI_TCP6_PROTOCOL over a TcpChild. The two tables
// differ only in the access point (TCP4 has a default-address flag and a
// subnet, TCP6 has 16-byte addresses), in the names of the IP header fields
// and in TCP4's Routes; everything else is one template over the family.
#include <algorithm>
#include <cstring>

#include "host/net/tcp_child.h"
#include "host/net/tcp_tokens.h"

namespace tessaro::host::net {
namespace {

// Implements both protocol tables once, as a template over a family, and leaves to each family its
// EFI types, its place in the child's storage and its access point checks. A call finds the child
// from This, converts the caller's structures and passes them to the child's TcpSession, which
// owns the state machine and the token queues. Configure must succeed before data can move, and
// what it stores is what GetModeData returns. Success from a token call means the token was
// accepted; the operation's own result is in the token's status.
LinkAddress FromIp4(const EFI_IPv4_ADDRESS& address, UINT16 port) {
  return LinkAddress::V4(address.Addr[0], address.Addr[1], address.Addr[2], address.Addr[3], port);
}

LinkAddress FromIp6(const EFI_IPv6_ADDRESS& address, UINT16 port) {
  std::array<uint8_t, 16> bytes;
  std::copy(std::begin(address.Addr), std::end(address.Addr), bytes.begin());
  return LinkAddress::V6(bytes, port);
}

bool IsZero(const EFI_IPv4_ADDRESS& address) {
  return address.Addr[0] == 0 && address.Addr[1] == 0 && address.Addr[2] == 0 && address.Addr[3] == 0;
}

// A subnet mask is a run of ones followed by zeros.
bool IsMask(const EFI_IPv4_ADDRESS& mask) {
  // The bytes are joined in network order, first byte highest. Each is widened before its shift,
  // as 255 << 24 would not fit a signed int.
  const uint32_t value = (uint32_t{mask.Addr[0]} << 24) | (uint32_t{mask.Addr[1]} << 16) |
                         (uint32_t{mask.Addr[2]} << 8) | mask.Addr[3];
  const uint32_t inverted = ~value;
  return (inverted & (inverted + 1)) == 0;
}

// TcpTable uses these names and the three functions below without knowing the family, so Tcp4 and
// Tcp6 must offer the same set.
struct Tcp4 {
  using Protocol = EFI_TCP4_PROTOCOL;
  using ConnectionState = EFI_TCP4_CONNECTION_STATE;
  using ConfigData = EFI_TCP4_CONFIG_DATA;
  using Option = EFI_TCP4_OPTION;
  using IpModeData = EFI_IP4_MODE_DATA;
  using ConnectionToken = EFI_TCP4_CONNECTION_TOKEN;
  using ListenToken = EFI_TCP4_LISTEN_TOKEN;
  using IoToken = EFI_TCP4_IO_TOKEN;
  using CloseToken = EFI_TCP4_CLOSE_TOKEN;
  using CompletionToken = EFI_TCP4_COMPLETION_TOKEN;

  static ConfigData& StoredConfig(TcpChild& child) { return child.config4; }
  static Option& StoredOption(TcpChild& child) { return child.option4; }

  static EFI_STATUS ToSessionConfig(const ConfigData& data, TcpSessionConfig* config) {
    const EFI_TCP4_ACCESS_POINT& point = data.AccessPoint;
    // Only active opens exist here; Accept is not offered either.
    if (!point.ActiveFlag) return EFI_UNSUPPORTED;
    if (IsZero(point.RemoteAddress) || point.RemotePort == 0) return EFI_INVALID_PARAMETER;
    // With UseDefaultAddress set, the station address and mask are ignored, whatever they hold.
    // Otherwise both must be valid, though the mask is only checked here and does not reach the
    // session.
    if (!point.UseDefaultAddress && (IsZero(point.StationAddress) || !IsMask(point.SubnetMask))) {
      return EFI_INVALID_PARAMETER;
    }
    config->local = point.UseDefaultAddress ? LinkAddress::V4(0, 0, 0, 0, point.StationPort)
                                            : FromIp4(point.StationAddress, point.StationPort);
    config->remote = FromIp4(point.RemoteAddress, point.RemotePort);
    config->link.traffic_class = data.TypeOfService;
    config->link.hop_limit = data.TimeToLive;
    return EFI_SUCCESS;
  }
};

struct Tcp6 {
  using Protocol = EFI_TCP6_PROTOCOL;
  using ConnectionState = EFI_TCP6_CONNECTION_STATE;
  using ConfigData = EFI_TCP6_CONFIG_DATA;
  using Option = EFI_TCP6_OPTION;
  using IpModeData = EFI_IP6_MODE_DATA;
  using ConnectionToken = EFI_TCP6_CONNECTION_TOKEN;
  using ListenToken = EFI_TCP6_LISTEN_TOKEN;
  using IoToken = EFI_TCP6_IO_TOKEN;
  using CloseToken = EFI_TCP6_CLOSE_TOKEN;
  using CompletionToken = EFI_TCP6_COMPLETION_TOKEN;

  static ConfigData& StoredConfig(TcpChild& child) { return child.config6; }
  static Option& StoredOption(TcpChild& child) { return child.option6; }

  static EFI_STATUS ToSessionConfig(const ConfigData& data, TcpSessionConfig* config) {
    const EFI_TCP6_ACCESS_POINT& point = data.AccessPoint;
    if (!point.ActiveFlag) return EFI_UNSUPPORTED;
    config->local = FromIp6(point.StationAddress, point.StationPort);
    config->remote = FromIp6(point.RemoteAddress, point.RemotePort);
    // The addresses are already in *config when this fails, so a caller must not use it after an
    // error; Configure drops it.
    if (config->remote.IsUnspecified() || point.RemotePort == 0) return EFI_INVALID_PARAMETER;
    config->link.traffic_class = data.TrafficClass;
    config->link.hop_limit = data.HopLimit;
    return EFI_SUCCESS;
  }
};

// The functions are static because firmware calls them through plain function pointers; all state
// comes from This, whose type also selects the matching TcpChild::From overload.
template <typename Family>
struct TcpTable {
  using Protocol = typename Family::Protocol;
  using ConfigData = typename Family::ConfigData;

  static EFI_STATUS EFIAPI GetModeData(Protocol* This, typename Family::ConnectionState* State,
                                       ConfigData* TcpConfigData, typename Family::IpModeData* IpModeData,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                       EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr) return EFI_INVALID_PARAMETER;
    TcpSession& session = child->Session();
    if (State != nullptr) *State = static_cast<typename Family::ConnectionState>(session.WireState());
    // Stops here before any stored data is read, so after a reset the old configuration is not
    // handed out, though the child still holds it.
    if (!session.Configured()) return EFI_NOT_STARTED;
    if (TcpConfigData != nullptr) {
      // The caller's ControlOption, if any, is where the options go.
      typename Family::Option* caller_option = TcpConfigData->ControlOption;
      *TcpConfigData = Family::StoredConfig(*child);
      TcpConfigData->ControlOption = caller_option;
      // When Configure was given no options the stored one is zeroed, so the caller then reads
      // zeros rather than values from an earlier configuration.
      if (caller_option != nullptr) *caller_option = Family::StoredOption(*child);
    }
    if (IpModeData != nullptr) {
      std::memset(IpModeData, 0, sizeof(*IpModeData));
      IpModeData->IsStarted = TRUE;
      IpModeData->IsConfigured = TRUE;
    }
    if (MnpConfigData != nullptr) std::memset(MnpConfigData, 0, sizeof(*MnpConfigData));
    if (SnpModeData != nullptr) std::memset(SnpModeData, 0, sizeof(*SnpModeData));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure(Protocol* This, ConfigData* TcpConfigData) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr) return EFI_INVALID_PARAMETER;
    if (TcpConfigData == nullptr) return child->Session().Configure(nullptr);
    if (child->Session().Configured()) return EFI_ACCESS_DENIED;
    TcpSessionConfig config;
    EFI_STATUS status = Family::ToSessionConfig(*TcpConfigData, &config);
    if (EfiError(status)) return status;
    // Works on the config that ToSessionConfig has just filled, so it must leave the addresses,
    // traffic class and hop limit as they are.
    ToLinkOptions(TcpConfigData->ControlOption, &config);
    status = child->Session().Configure(&config);
    if (EfiError(status)) return status;
    // Kept for GetModeData, the stored copy pointing at the stored option.
    ConfigData& stored = Family::StoredConfig(*child);
    typename Family::Option& stored_option = Family::StoredOption(*child);
    stored = *TcpConfigData;
    stored_option = TcpConfigData->ControlOption != nullptr ? *TcpConfigData->ControlOption
                                                            : typename Family::Option{};
    // Points at the child's copy, since the caller's option need not outlive this call; null
    // records that no options were given.
    stored.ControlOption = TcpConfigData->ControlOption != nullptr ? &stored_option : nullptr;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Connect(Protocol* This, typename Family::ConnectionToken* ConnectionToken) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr || ConnectionToken == nullptr) return EFI_INVALID_PARAMETER;
    // Success means the attempt has started. A refusal or timeout comes later as the token's
    // status, and also ends any transmits and receives queued behind the connect.
    return child->Session().Connect(ToCompletion(&ConnectionToken->CompletionToken));
  }

  static EFI_STATUS EFIAPI Accept(Protocol* This, typename Family::ListenToken* ListenToken) {
    return This == nullptr || ListenToken == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI Transmit(Protocol* This, typename Family::IoToken* Token) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
    // Tested before the packet is converted, so an unconfigured child answers EFI_NOT_STARTED even
    // when the packet is bad.
    if (!child->Session().Configured()) return EFI_NOT_STARTED;
    std::vector<std::span<const uint8_t>> fragments;
    const EFI_STATUS status = ToTransmitFragments(Token->Packet.TxData, &fragments);
    if (EfiError(status)) return status;
    // The spans are views, so the caller's buffers must stay valid until the token completes. A
    // transmit made while still connecting is queued and sent once the link opens.
    return child->Session().Transmit(ToCompletion(&Token->CompletionToken), std::move(fragments));
  }

  static EFI_STATUS EFIAPI Receive(Protocol* This, typename Family::IoToken* Token) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
    if (!child->Session().Configured()) return EFI_NOT_STARTED;
    auto* data = Token->Packet.RxData;
    std::vector<TcpReceiveFragment> fragments;
    const EFI_STATUS status = ToReceiveFragments(data, &fragments);
    if (EfiError(status)) return status;
    data->UrgentFlag = FALSE;
    // The session keeps the address of DataLength and writes it on delivery, so the receive data
    // must live until the token completes. If 10 bytes arrive for fragments with room for 4 and 8,
    // their lengths become 4 and 6 and DataLength 10.
    return child->Session().Receive(ToCompletion(&Token->CompletionToken), &data->DataLength, std::move(fragments));
  }

  static EFI_STATUS EFIAPI Close(Protocol* This, typename Family::CloseToken* CloseToken) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr || CloseToken == nullptr) return EFI_INVALID_PARAMETER;
    // A graceful close sends the queued data and then FIN; an abortive one completes the other
    // tokens with EFI_ABORTED. Either way the child stays configured until Configure is called
    // with null.
    return child->Session().Close(ToCompletion(&CloseToken->CompletionToken), CloseToken->AbortOnClose != FALSE);
  }

  static EFI_STATUS EFIAPI Cancel(Protocol* This, typename Family::CompletionToken* Token) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr) return EFI_INVALID_PARAMETER;
    return child->Session().Cancel(Token);
  }

  static EFI_STATUS EFIAPI Poll(Protocol* This) {
    TcpChild* child = TcpChild::From(This);
    if (child == nullptr) return EFI_INVALID_PARAMETER;
    // Drives the link, and may sleep once if tokens are pending and nothing is ready.
    // EFI_NOT_READY means that nothing moved.
    return child->Session().Poll();
  }
};

EFI_STATUS EFIAPI Routes4(EFI_TCP4_PROTOCOL* This, BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

}  // namespace

EFI_TCP4_PROTOCOL Tcp4ProtocolTemplate() {
  using T = TcpTable<Tcp4>;
  // The order must follow the members of the EFI struct. Transmit and Receive have the same
  // signature, so the compiler would not notice if they were swapped.
  return EFI_TCP4_PROTOCOL{T::GetModeData, T::Configure, Routes4,    T::Connect, T::Accept,
                           T::Transmit,    T::Receive,   T::Close,   T::Cancel,  T::Poll};
}

EFI_TCP6_PROTOCOL Tcp6ProtocolTemplate() {
  using T = TcpTable<Tcp6>;
  return EFI_TCP6_PROTOCOL{T::GetModeData, T::Configure, T::Connect, T::Accept, T::Transmit,
                           T::Receive,     T::Close,     T::Cancel,  T::Poll};
}

}  // namespace tessaro::host::net
