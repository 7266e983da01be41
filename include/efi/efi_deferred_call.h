// Deferred-call protocol of the platform's network stack (queue a procedure to run later at a given TPL) and its GUID.
#pragma once

#include "efi_types.h"

#define DEFERRED_CALL_PROTOCOL_GUID { 0x480F8AE9, 0x0C46, 0x4AA9, { 0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06 } }

typedef struct DEFERRED_CALL_PROTOCOL DEFERRED_CALL_PROTOCOL;
typedef DEFERRED_CALL_PROTOCOL DeferredCallProtocol;

// A deferred procedure: takes the context it was queued with, returns nothing.
typedef VOID(EFIAPI *DEFERRED_PROCEDURE)(IN VOID *Context);

// Queue Procedure(Context) to run once at task priority Tpl.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_QUEUE)(IN DEFERRED_CALL_PROTOCOL *This, IN EFI_TPL Tpl,
                                                IN DEFERRED_PROCEDURE Procedure, IN VOID *Context OPTIONAL);
// Run now the queued procedures whose task priority is at or above the caller's current one.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_DISPATCH)(IN DEFERRED_CALL_PROTOCOL *This);

struct DEFERRED_CALL_PROTOCOL {
  DEFERRED_CALL_QUEUE QueueDeferredCall;
  DEFERRED_CALL_DISPATCH DispatchDeferredCalls;
};
EFI_STATIC_ASSERT(sizeof(DEFERRED_CALL_PROTOCOL) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(DEFERRED_CALL_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(DEFERRED_CALL_PROTOCOL, QueueDeferredCall) == 0);
EFI_STATIC_ASSERT(offsetof(DEFERRED_CALL_PROTOCOL, DispatchDeferredCalls) == 8);

#ifdef __cplusplus
inline EFI_GUID gDeferredCallProtocolGuid = DEFERRED_CALL_PROTOCOL_GUID;
#endif
