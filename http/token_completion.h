#pragma once
// Completing caller tokens, and the parts of a wrap that must go with it.

#include "efi/efi_http.h"
#include "tcp/token_wrap.h"

// Writes Status into the caller's token, then signals its event: the only
// way a token of this driver completes, and each token does so once. Inside
// an operation of the driver this happens when the outermost one leaves,
// after every instance it touched is consistent (http/driver_call.h), so a
// caller's notify never runs in the middle of the driver's work: call it
// wherever a token's outcome is known.
VOID CompleteCallerToken(EFI_HTTP_TOKEN *Token, EFI_STATUS Status);

// Closes the wrap's send event of each IP version and its DirectFinish
// event, wherever one is set, and nulls them: no transmit completion can be
// queued or run for the wrap afterwards.
VOID CloseSendEvents(HttpTokenWrap *Wrap);

// Frees the encrypted records of the wrap's send fragment of each IP
// version, wherever set, and nulls the fragment's buffer.
VOID ReleaseSendFragments(HttpTokenWrap *Wrap);
