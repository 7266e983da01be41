/*
 * Ties one session to its two protocol tables, storing the child's address beside each so that a
 * call on a table finds its child.
 */
#include "host/net/tcp_child.h"

namespace tessaro::host::net {

TcpChild::TcpChild(bool ipv6, NetServices& services, std::unique_ptr<TcpLink> link)
    : ipv6_(ipv6), session_(services, std::move(link)) {
  tcp4_.Protocol = Tcp4ProtocolTemplate();
  tcp4_.Child = this;
  tcp6_.Protocol = Tcp6ProtocolTemplate();
  tcp6_.Child = this;
}

void* TcpChild::Interface() {
  if (ipv6_) return &tcp6_.Protocol;
  return &tcp4_.Protocol;
}

// Works only on the table inside the child's record; a copied table has no Child behind it.
TcpChild* TcpChild::From(EFI_TCP4_PROTOCOL* protocol) {
  return protocol == nullptr ? nullptr : reinterpret_cast<Tcp4Interface*>(protocol)->Child;
}

TcpChild* TcpChild::From(EFI_TCP6_PROTOCOL* protocol) {
  return protocol == nullptr ? nullptr : reinterpret_cast<Tcp6Interface*>(protocol)->Child;
}

}  // namespace tessaro::host::net
