/*
 * Ties the protocol tables given to the driver to the child that owns them. The constructor fills
 * the tables and registers their block, and the destructor removes it. FromTls and
 * FromConfiguration turn a table pointer back into a block address and accept it only while it is
 * registered.
 */
#include "host/tls/tls_child.h"

#include <cstddef>
#include <unordered_set>

#include "host/firmware.h"
#include "host/tls/tls_service_internal.h"

namespace tessaro::host::tls {
namespace {

static_assert(std::is_standard_layout_v<TlsChildInterfaces>);
// FromTls passes its table pointer to Lookup as the block address, which holds only at offset
// zero.
static_assert(offsetof(TlsChildInterfaces, Tls) == 0);

// The interface blocks of every live child of every firmware. Looking a
// pointer up here never dereferences it.
std::unordered_set<const TlsChildInterfaces *> &LiveChildren() {
  static std::unordered_set<const TlsChildInterfaces *> live;
  return live;
}

TlsChild *Lookup(const void *block) {
  const auto *interfaces = static_cast<const TlsChildInterfaces *>(block);
  // The membership test must come first, because reading Child from an unregistered address could
  // touch freed memory.
  return LiveChildren().count(interfaces) != 0 ? interfaces->Child : nullptr;
}

}  // namespace

TlsChild::TlsChild(TlsService &service, std::unique_ptr<TlsSession> session)
    : service_(service), session_(std::move(session)), allocator_(service.firmware().pool()) {
  interfaces_.Tls = EFI_TLS_PROTOCOL{TlsSetSessionData, TlsGetSessionData, TlsBuildResponsePacket, TlsProcessPacket};
  interfaces_.Configuration = EFI_TLS_CONFIGURATION_PROTOCOL{TlsConfigurationSetData, TlsConfigurationGetData};
  interfaces_.Child = this;
  LiveChildren().insert(&interfaces_);
}

TlsChild::~TlsChild() { LiveChildren().erase(&interfaces_); }

TlsChild *TlsChild::FromTls(EFI_TLS_PROTOCOL *tls) { return tls != nullptr ? Lookup(tls) : nullptr; }

TlsChild *TlsChild::FromConfiguration(EFI_TLS_CONFIGURATION_PROTOCOL *configuration) {
  if (configuration == nullptr) return nullptr;
  // The configuration table lies inside the block, so step back by its offset to get the
  // registered address.
  const auto *block = reinterpret_cast<const unsigned char *>(configuration) -
                      offsetof(TlsChildInterfaces, Configuration);
  return Lookup(block);
}

}  // namespace tessaro::host::tls
