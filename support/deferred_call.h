#pragma once
// The platform's deferred-call service. Completions of caller tokens never run
// in a TCP notify function (TPL_NOTIFY); they are queued here and run later at
// TPL_CALLBACK. The driver relies on three things only: a queued procedure
// runs exactly once with its context at the priority it was queued for; every
// procedure queued at or below TPL_CALLBACK has run when DeferredCallDispatch
// returns to a caller at or below TPL_CALLBACK; and the platform may dispatch
// on its own at any time.

#include "efi/efi_deferred_call.h"
#include "support/base.h"

// Located by the image entry, cleared by unload. The entry refuses to load the
// driver without it, so it is never null while an instance exists.
extern DeferredCallProtocol *gDeferredCall;

// Finds the service into gDeferredCall. EFI_NOT_FOUND, with gDeferredCall
// null, when the platform has none.
EFI_STATUS LocateDeferredCallService();

// Queues Procedure(Context) to run at TPL_CALLBACK.
EFI_STATUS DeferredCallQueue(DEFERRED_PROCEDURE Procedure, VOID *Context);

// Runs what is queued for TPL_CALLBACK and below.
EFI_STATUS DeferredCallDispatch();
