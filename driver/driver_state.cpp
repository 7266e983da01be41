// The driver-wide values of the image and their reset.

#include "driver/driver_state.h"

#include "driver/driver_binding.h"
#include "driver/driver_entry.h"
#include "driver/http_service.h"
#include "support/base.h"
#include "support/deferred_call.h"
#include "tls/pcd.h"

// Holds two of the driver-wide pointers and resets the whole set, after a failed entry or at the
// end of a successful unload.
EFI_HTTP_UTILITIES_PROTOCOL *gHttpUtilities = nullptr;
EFI_EVENT gUtilitiesArrivalEvent = nullptr;

VOID ClearDriverState() {
  // A null gBS means there is no table to close the event through.
  if (gUtilitiesArrivalEvent != nullptr && gBS != nullptr) {
    gBS->CloseEvent(gUtilitiesArrivalEvent);
  }
  gUtilitiesArrivalEvent = nullptr;
  gHttpUtilities = nullptr;
  gDeferredCall = nullptr;
  gPcd = nullptr;
  gHttpServiceCount = 0;
  HttpIp4Binding.ImageHandle = nullptr;
  HttpIp4Binding.DriverBindingHandle = nullptr;
  HttpIp6Binding.ImageHandle = nullptr;
  HttpIp6Binding.DriverBindingHandle = nullptr;
  // The tables go last, since CloseEvent above still needs gBS.
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}
