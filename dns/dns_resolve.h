#pragma once
// Host-name resolution for Request: the address of a server whose URL host is
// a name rather than an address literal.
//
// Each look-up uses a DNS child that exists only for that call: created on
// the instance's network controller, configured with the DNS servers the
// controller's IP configuration lists at that moment, asked for the name,
// and destroyed again. Caching is left to the platform's DNS protocol.
//
// From the instance only these are read: Service (its NetworkController,
// which carries the IP configuration protocol and the DNS service binding,
// and the binding handle of the IP version, the agent of every open and
// close), IPv4Node (UseDefaultAddress, LocalAddress, LocalSubnet) for IPv4
// and IPv6Node.LocalAddress for IPv6. Nothing of the instance is written.

#include "efi/efi_types.h"

struct HttpInstance;

// HostName: NUL-terminated UCS-2. *Address receives the first address of
// the answer and is written on success only. Returns EFI_SUCCESS;
// EFI_OUT_OF_RESOURCES when the server list cannot be allocated; the status
// of creating, opening or configuring the DNS child, of CreateEvent or of
// HostNameToIp; the error the DNS token completed with; EFI_DEVICE_ERROR for
// an answer without addresses. Runs at the caller's TPL and polls the DNS
// protocol until it completes the token: there is no time limit of its own.
EFI_STATUS ResolveHostIp4(HttpInstance *Instance, CHAR16 *HostName, EFI_IPv4_ADDRESS *Address);
EFI_STATUS ResolveHostIp6(HttpInstance *Instance, CHAR16 *HostName, EFI_IPv6_ADDRESS *Address);
