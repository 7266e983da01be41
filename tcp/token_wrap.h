#pragma once
// A caller's EFI_HTTP_TOKEN joined to the instance it was given to and to the
// TCP send token that carries a request's bytes.
//
// Ownership: Request and Response allocate a wrap zero-filled from the pool
// for each caller token; Request, the transmit completion and the response
// path decide its end. The wrap never owns the caller's token. While a send
// is in flight, the send data's fragment buffer (the encrypted records)
// belongs to the send token, and the transmit completion frees it.

#include "efi/efi_http.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"

struct HttpInstance;

struct HttpTokenWrap {
  EFI_HTTP_TOKEN *CallerToken;  // receives Status, then its Event is signalled
  HttpInstance *Owner;          // its IP version picks the token set below
  EFI_TCP4_IO_TOKEN Tcp4SendToken;       // Packet.TxData points at Tcp4SendData
  EFI_TCP4_TRANSMIT_DATA Tcp4SendData;   // one fragment: the encrypted request
  EFI_TCP6_IO_TOKEN Tcp6SendToken;       // Packet.TxData points at Tcp6SendData
  EFI_TCP6_TRANSMIT_DATA Tcp6SendData;
  // EVT_NOTIFY_SIGNAL at TPL_CALLBACK running the transmit completion: the
  // send event's notify signals it when the completion cannot be queued as a
  // deferred call, so the caller's token still completes, at TPL_CALLBACK.
  // Made and closed with the send event.
  EFI_EVENT DirectFinish;
  // FALSE while the request's bytes are in flight; TRUE from the transmit
  // completion on, whatever the send's status was.
  BOOLEAN SendCompleted;
  // TRUE once Request or the queued-request walk has handed the bytes to
  // TCP (or tried to). With SendCompleted FALSE it tells a request in
  // flight from one still waiting in the queue to be sent.
  BOOLEAN SendStarted;
  // The method of the request, kept for the response that answers it: the
  // body framing of a response depends on the method it answers (no body
  // after HEAD), and the instance's Method is that of the latest request.
  EFI_HTTP_METHOD Method;
  // The request asked for another protocol (an "Upgrade" field): only then
  // may a 101 answer it.
  BOOLEAN AskedUpgrade;
  // The instance's ConnectionNumber when the bytes went out: a send that
  // fails spoils its own connection, never a later one.
  UINTN ConnectionNumber;
};
