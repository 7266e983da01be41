// What --check asks the platform beside the driver's own run, through the
// same UEFI protocols the driver uses: the addresses a name resolves to
// (the driver keeps only the first), a TCP connect of its own to time the
// connection, and what the driver's TCP child holds afterwards (the address
// it connected).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/efi_types.h"

namespace tessaro::fetch {

class Platform;

// Resolves `name` through a DNS child of the controller as the driver does
// (the servers of the IP configuration, the host table first); the
// addresses in the order of the answer, as text.
EFI_STATUS LookUpAddresses(Platform &platform, const std::string &name, bool ipv6,
                           std::vector<std::string> &addresses);

// Opens a TCP connection to address:port through a TCP child of the
// controller and resets it at once. EFI_TIMEOUT after `timeout_seconds`.
EFI_STATUS ProbeConnect(Platform &platform, const std::string &address, std::uint16_t port, bool ipv6,
                        std::uint64_t timeout_seconds);

// The remote address and port of the driver's TCP child, "" when it has
// none configured.
std::string DriverRemoteAddress(Platform &platform, bool ipv6, std::uint16_t &port);

}  // namespace tessaro::fetch
