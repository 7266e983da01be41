// Completion of caller tokens and release of a wrap's send resources.

#include "http/token_completion.h"

#include "http/driver_call.h"
#include "support/base.h"

namespace {

// Hands a token's outcome to the driver-call layer and strips a wrap of its send events and
// buffers, nulling each one so that a repeated release finds nothing left to do.
VOID CloseAndClear(EFI_EVENT &Event) {
  if (Event != nullptr) {
    gBS->CloseEvent(Event);
    Event = nullptr;
  }
}

}  // namespace

VOID CompleteCallerToken(EFI_HTTP_TOKEN *Token, EFI_STATUS Status) { CompleteWhenConsistent(Token, Status); }

VOID CloseSendEvents(HttpTokenWrap *Wrap) {
  CloseAndClear(Wrap->Tcp4SendToken.CompletionToken.Event);
  CloseAndClear(Wrap->Tcp6SendToken.CompletionToken.Event);
  CloseAndClear(Wrap->DirectFinish);
}

VOID ReleaseSendFragments(HttpTokenWrap *Wrap) {
  // Only entry 0 of each table is freed; a buffer put in a later entry would stay allocated.
  FreeAndClear(Wrap->Tcp4SendData.FragmentTable[0].FragmentBuffer);
  FreeAndClear(Wrap->Tcp6SendData.FragmentTable[0].FragmentBuffer);
}
