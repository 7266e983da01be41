// Creation and closing of the events behind the TCP tokens, and their notify
// functions.

#include "tcp/tcp_events.h"

#include "http/driver_call.h"
#include "http/http_instance.h"
#include "support/deferred_call.h"

namespace {

// The completion is an operation of the driver like a caller's call: the
// tokens it completes are signalled as it leaves.
VOID EFIAPI RunFinishSend(VOID *Context) {
  DriverCall Call = EnterDriverCall(nullptr);
  FinishSend(static_cast<HttpTokenWrap *>(Context));
  LeaveDriverCall(Call);
}

VOID EFIAPI NotifyFinishSend(EFI_EVENT, VOID *Context) { RunFinishSend(Context); }

}  // namespace

VOID EFIAPI NotifySetFlag(EFI_EVENT Event, VOID *Context) {
  if (Event != nullptr && Context != nullptr) {
    *static_cast<BOOLEAN *>(Context) = TRUE;
  }
}

EFI_STATUS CreateFlagEvent(BOOLEAN *Flag, EFI_EVENT *Event) {
  return gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifySetFlag, Flag, Event);
}

VOID CloseEventAndClear(EFI_EVENT *Event) {
  if (*Event != nullptr) {
    gBS->CloseEvent(*Event);
    *Event = nullptr;
  }
}

EFI_STATUS CreateConnectionEvents(HttpInstance *Instance) {
  EFI_STATUS Status;
  if (Instance->LocalAddressIsIPv6) {
    Status = CreateFlagEvent(&Instance->Tcp6OpenSignalled, &Instance->Tcp6OpenToken.CompletionToken.Event);
    if (!EFI_ERROR(Status)) {
      Status = CreateFlagEvent(&Instance->Tcp6ShutSignalled, &Instance->Tcp6ShutToken.CompletionToken.Event);
    }
  } else {
    Status = CreateFlagEvent(&Instance->Tcp4OpenSignalled, &Instance->Tcp4OpenToken.CompletionToken.Event);
    if (!EFI_ERROR(Status)) {
      Status = CreateFlagEvent(&Instance->Tcp4ShutSignalled, &Instance->Tcp4ShutToken.CompletionToken.Event);
    }
  }
  if (EFI_ERROR(Status)) {
    CloseConnectionEvents(Instance);
  }
  return Status;
}

// Both sets are looked at: only the configured version's are ever set, and
// looking costs nothing, so no stale IP-version setting can leak an event.
VOID CloseConnectionEvents(HttpInstance *Instance) {
  CloseEventAndClear(&Instance->Tcp4OpenToken.CompletionToken.Event);
  CloseEventAndClear(&Instance->Tcp4ShutToken.CompletionToken.Event);
  CloseEventAndClear(&Instance->Tcp6OpenToken.CompletionToken.Event);
  CloseEventAndClear(&Instance->Tcp6ShutToken.CompletionToken.Event);
}

EFI_STATUS CreateSendEvent(HttpTokenWrap *Wrap) {
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFinishSend, Wrap, &Wrap->DirectFinish);
  if (EFI_ERROR(Status)) {
    Wrap->DirectFinish = nullptr;
    return Status;
  }
  if (Wrap->Owner->LocalAddressIsIPv6) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TransmitNotify, Wrap,
                              &Wrap->Tcp6SendToken.CompletionToken.Event);
    if (!EFI_ERROR(Status)) {
      Wrap->Tcp6SendData.Push = TRUE;
      Wrap->Tcp6SendData.Urgent = FALSE;
      Wrap->Tcp6SendData.FragmentCount = 1;
      Wrap->Tcp6SendToken.Packet.TxData = &Wrap->Tcp6SendData;
      Wrap->Tcp6SendToken.CompletionToken.Status = EFI_NOT_READY;
    }
  } else {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TransmitNotify, Wrap,
                              &Wrap->Tcp4SendToken.CompletionToken.Event);
    if (!EFI_ERROR(Status)) {
      Wrap->Tcp4SendData.Push = TRUE;
      Wrap->Tcp4SendData.Urgent = FALSE;
      Wrap->Tcp4SendData.FragmentCount = 1;
      Wrap->Tcp4SendToken.Packet.TxData = &Wrap->Tcp4SendData;
      Wrap->Tcp4SendToken.CompletionToken.Status = EFI_NOT_READY;
    }
  }
  if (EFI_ERROR(Status)) {
    CloseEventAndClear(&Wrap->DirectFinish);
  }
  return Status;
}

// A completion that cannot be queued is not lost: the wrap's own event runs
// it at TPL_CALLBACK instead, once the priority falls below that.
VOID EFIAPI TransmitNotify(EFI_EVENT, VOID *Context) {
  if (EFI_ERROR(DeferredCallQueue(RunFinishSend, Context))) {
    gBS->SignalEvent(static_cast<HttpTokenWrap *>(Context)->DirectFinish);
  }
}
