// InstanceStart: the TCP child an instance sends through, and its URL buffer.

#include "http/http_instance.h"
#include "http/instance_tcp_child.h"

EFI_STATUS InstanceStart(HttpInstance *Instance, BOOLEAN UseIpv6) {
  EFI_STATUS Status = OpenInstanceTcpChild(Instance, UseIpv6);
  if (!EFI_ERROR(Status)) {
    Instance->UrlBuffer = static_cast<CHAR8 *>(AllocateZeroPoolBytes(HttpUrlBufferSize));
    Status = Instance->UrlBuffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    // Callers learn only that the transport could not be set up.
    ReleaseInstanceTcpChild(Instance, FALSE);
    ReleaseInstanceTcpChild(Instance, TRUE);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
