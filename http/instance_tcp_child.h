#pragma once
// The instance's own TCP child and the opens that tie it, and the instance's
// handle, into the firmware's driver model:
//   - the instance's TCP child, opened BY_DRIVER for the network controller,
//     so that a disconnect of that child reaches the driver's Stop;
//   - the same child, opened BY_CHILD_CONTROLLER for the instance's handle
//     (the interface the instance sends through);
//   - the service's TCP child of the version, opened BY_CHILD_CONTROLLER for
//     the instance's handle, so that a disconnect of the service's child
//     names the instance among the children to destroy.

#include "http/http_instance.h"

// Creates the TCP child of the version through the controller's TCP service
// binding and makes the three opens. On failure what was made stays for
// ReleaseInstanceTcpChild to undo.
EFI_STATUS OpenInstanceTcpChild(HttpInstance *Instance, BOOLEAN UseIpv6);

// Closes the three opens of the version, destroys the instance's TCP child and
// nulls it and its interface. Each part only where its handle is set; closing
// an open never made is harmless.
VOID ReleaseInstanceTcpChild(HttpInstance *Instance, BOOLEAN UseIpv6);

// Closes the BY_CHILD_CONTROLLER opens that name the instance's handle, for
// both versions. The firmware deletes a handle with its last protocol and then
// refuses to close an open naming it, so DestroyChild closes these before it
// uninstalls EFI_HTTP_PROTOCOL.
VOID DetachInstanceHandle(HttpInstance *Instance);

// Makes those opens again for the TCP child the instance holds, after an
// uninstall was refused and the instance goes on living.
VOID ReattachInstanceHandle(HttpInstance *Instance);
