// A TCP child of the emulated controller: the EFI_TCP4_PROTOCOL or
// EFI_TCP6_PROTOCOL table that sits on the child's handle, over a TcpSession.
#pragma once

#include <memory>

#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"
#include "host/net/tcp_session.h"

namespace tessaro::host::net {

class TcpChild;

// The tables are the first members of standard-layout records, so the
// record (and from it the child) is found back from the `This` pointer.
struct Tcp4Interface {
  EFI_TCP4_PROTOCOL Protocol;
  TcpChild* Child;
};
struct Tcp6Interface {
  EFI_TCP6_PROTOCOL Protocol;
  TcpChild* Child;
};
static_assert(offsetof(Tcp4Interface, Protocol) == 0);
static_assert(offsetof(Tcp6Interface, Protocol) == 0);

class TcpChild {
 public:
  TcpChild(bool ipv6, NetServices& services, std::unique_ptr<TcpLink> link);
  TcpChild(const TcpChild&) = delete;
  TcpChild& operator=(const TcpChild&) = delete;

  bool IsIpv6() const { return ipv6_; }
  // The protocol table to install: EFI_TCP4_PROTOCOL* or EFI_TCP6_PROTOCOL*.
  void* Interface();
  TcpSession& Session() { return session_; }

  static TcpChild* From(EFI_TCP4_PROTOCOL* protocol);
  static TcpChild* From(EFI_TCP6_PROTOCOL* protocol);

  // The caller's configuration as given, for GetModeData. The stored copies'
  // ControlOption points at the stored option.
  EFI_TCP4_CONFIG_DATA config4{};
  EFI_TCP4_OPTION option4{};
  EFI_TCP6_CONFIG_DATA config6{};
  EFI_TCP6_OPTION option6{};

 private:
  bool ipv6_;
  Tcp4Interface tcp4_{};
  Tcp6Interface tcp6_{};
  TcpSession session_;
};

// The tables' operations; tcp_protocols.cpp.
EFI_TCP4_PROTOCOL Tcp4ProtocolTemplate();
EFI_TCP6_PROTOCOL Tcp6ProtocolTemplate();

}  // namespace tessaro::host::net
