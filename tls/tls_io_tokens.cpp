// The TCP tokens that carry TLS records, one transmit and one receive token
// per instance for its IP version.

#include "http/http_instance.h"
#include "tcp/tcp_events.h"
#include "tls/tls_session.h"

namespace {

// The IPv4 and IPv6 tokens and data records have one layout; only their
// types differ.
template <typename IoToken, typename TransmitData, typename ReceiveData>
EFI_STATUS CreateTokens(HttpInstance *Instance, IoToken &TxToken, TransmitData &TxData, IoToken &RxToken,
                        ReceiveData &RxData) {
  EFI_STATUS Status = CreateFlagEvent(&Instance->TlsTxDone, &TxToken.CompletionToken.Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  TxData.Push = TRUE;
  TxData.Urgent = FALSE;
  TxData.DataLength = 0;
  TxData.FragmentCount = 1;
  TxData.FragmentTable[0].FragmentLength = 0;
  TxData.FragmentTable[0].FragmentBuffer = nullptr;
  TxToken.Packet.TxData = &TxData;
  TxToken.CompletionToken.Status = EFI_NOT_READY;

  Status = CreateFlagEvent(&Instance->TlsRxDone, &RxToken.CompletionToken.Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RxData.DataLength = 0;
  RxData.FragmentCount = 1;
  RxData.FragmentTable[0].FragmentLength = 0;
  RxData.FragmentTable[0].FragmentBuffer = nullptr;
  RxToken.Packet.RxData = &RxData;
  RxToken.CompletionToken.Status = EFI_NOT_READY;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TlsCreateIoTokens(HttpInstance *Instance) {
  // New tokens start a new connection: a completion left over from the old
  // one (a receive cancelled after a time-out) must not count for them.
  Instance->TlsTxDone = FALSE;
  Instance->TlsRxDone = FALSE;
  EFI_STATUS Status =
      Instance->LocalAddressIsIPv6
          ? CreateTokens(Instance, Instance->TlsTxToken6, Instance->TlsTxData6, Instance->TlsRxToken6,
                         Instance->TlsRxData6)
          : CreateTokens(Instance, Instance->TlsTxToken4, Instance->TlsTxData4, Instance->TlsRxToken4,
                         Instance->TlsRxData4);
  if (EFI_ERROR(Status)) {
    TlsCloseIoTokens(Instance);
  }
  return Status;
}

// Both sets are looked at: only the configured version's are ever set, and
// looking costs nothing.
VOID TlsCloseIoTokens(HttpInstance *Instance) {
  CloseEventAndClear(&Instance->TlsTxToken4.CompletionToken.Event);
  CloseEventAndClear(&Instance->TlsRxToken4.CompletionToken.Event);
  CloseEventAndClear(&Instance->TlsTxToken6.CompletionToken.Event);
  CloseEventAndClear(&Instance->TlsRxToken6.CompletionToken.Event);
}
