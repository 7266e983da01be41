// The driver's side of the platform's deferred-call service.

#include "support/deferred_call.h"

// Queueing and dispatching both call through the one pointer that LocateDeferredCallService fills,
// so that lookup must succeed first.
DeferredCallProtocol *gDeferredCall = nullptr;

EFI_STATUS LocateDeferredCallService() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &Interface);
  gDeferredCall = EFI_ERROR(Status) ? nullptr : static_cast<DeferredCallProtocol *>(Interface);
  // Tests the pointer, not Status: any lookup error, or success with a null interface, returns
  // EFI_NOT_FOUND.
  return gDeferredCall == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS DeferredCallQueue(DEFERRED_PROCEDURE Procedure, VOID *Context) {
  return gDeferredCall->QueueDeferredCall(gDeferredCall, TPL_CALLBACK, Procedure, Context);
}

EFI_STATUS DeferredCallDispatch() { return gDeferredCall->DispatchDeferredCalls(gDeferredCall); }
