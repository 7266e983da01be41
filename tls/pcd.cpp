// Access to the platform's PCD database.

#include "tls/pcd.h"

#include "support/base.h"

// Finds the PCD protocol lazily and reads 8-bit platform values through it. Only a successful
// lookup is cached, so a protocol installed later is still found by the next call.
EFI_PCD_PROTOCOL *gPcd = nullptr;

EFI_PCD_PROTOCOL *GetPcdProtocol() {
  if (gPcd == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, &Interface))) {
      gPcd = static_cast<EFI_PCD_PROTOCOL *>(Interface);
    }
  }
  return gPcd;
}

UINT8 ReadPlatformPcd8(UINTN TokenNumber) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? 0 : Pcd->Get8(&gPlatformPcdTokenSpaceGuid, TokenNumber);
}
