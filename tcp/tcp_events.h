#pragma once
// The events behind the instance's TCP tokens and the two ways they complete.
//
// Waited completion (connect, close, TLS record I/O, DNS): the notify sets
// the BOOLEAN its context names, and the code that started the operation
// polls the protocol until the flag turns TRUE.
// Deferred completion (a request's send): the notify queues the transmit
// completion as a deferred call at TPL_CALLBACK, so no completion work runs
// at TPL_NOTIFY.
//
// Every event here is EVT_NOTIFY_SIGNAL at TPL_NOTIFY.

#include "efi/efi_types.h"
#include "tcp/token_wrap.h"

struct HttpInstance;

// The notify of every waited-completion event: stores TRUE into the BOOLEAN
// at Context when both Event and Context are set, nothing else.
VOID EFIAPI NotifySetFlag(EFI_EVENT Event, VOID *Context);

// A waited-completion event (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifySetFlag)
// setting *Flag, created into *Event.
EFI_STATUS CreateFlagEvent(BOOLEAN *Flag, EFI_EVENT *Event);

// Closes *Event if it is set and nulls it.
VOID CloseEventAndClear(EFI_EVENT *Event);

// Creates the connect event, then the close event, of the instance's IP
// version, each setting its done flag. On failure closes what it made and
// returns the status. Only the tokens' Event members are written.
EFI_STATUS CreateConnectionEvents(HttpInstance *Instance);

// Closes the connect and then the close event wherever one is set, and nulls
// them. Harmless at any time and more than once.
VOID CloseConnectionEvents(HttpInstance *Instance);

// Creates the wrap's DirectFinish event, then the send event of the wrap's
// IP version (the owner's) with the transmit notify, and on success pre-fills that send token for one pushed
// fragment with Status EFI_NOT_READY. On failure the token stays unfilled
// and neither event is left.
EFI_STATUS CreateSendEvent(HttpTokenWrap *Wrap);

// The notify of a send event: queues the transmit completion with the wrap
// (Context) as its context; when that is refused, signals the wrap's
// DirectFinish event, whose notify runs the completion at TPL_CALLBACK.
VOID EFIAPI TransmitNotify(EFI_EVENT Event, VOID *Context);

// The transmit completion: finishes the caller's Request token, frees the
// send fragment's buffer, closes the send event and marks the wrap sent.
// Defined with the Request completion code (http/); runs only as a deferred
// call queued by TransmitNotify.
VOID FinishSend(HttpTokenWrap *Wrap);
