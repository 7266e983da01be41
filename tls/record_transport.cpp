// Moving TLS records over the instance's TCP connection: one transmit, the
// exact-length receive, and the reception of one whole record.

#include "http/http_instance.h"
#include "tls/record_internal.h"
#include "tls/tls_record_io.h"

namespace {

// The IPv4 and IPv6 protocols, tokens and data records have one shape; only
// their types differ, so each step is written once over both.

// Timeout, when not null, bounds the wait: a server that takes no more
// bytes (a zero window) must not hold the caller for ever.
template <typename Protocol, typename IoToken, typename TransmitData>
EFI_STATUS TransmitWith(HttpInstance *Instance, Protocol *Tcp, IoToken &Token, TransmitData &Standing,
                        PacketBuffer *Packet, EFI_EVENT Timeout) {
  UINT32 Windows = Packet->WindowCount > 0 ? Packet->WindowCount : 1;
  UINTN RecordSize = offsetof(TransmitData, FragmentTable) + UINTN(Windows) * sizeof(Standing.FragmentTable[0]);
  auto *Record = static_cast<TransmitData *>(AllocateZeroPoolBytes(RecordSize));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Push = TRUE;
  Record->Urgent = FALSE;
  Record->DataLength = Packet->TotalSize;
  Record->FragmentCount = Packet->WindowCount;
  // PacketFragment has the layout of the TCP fragment records.
  PacketBufferFragments(Packet, reinterpret_cast<PacketFragment *>(Record->FragmentTable), &Record->FragmentCount);

  Token.Packet.TxData = Record;
  Token.CompletionToken.Status = EFI_NOT_READY;
  Instance->TlsTxDone = FALSE;
  EFI_STATUS Status = Tcp->Transmit(Tcp, &Token);
  if (!EFI_ERROR(Status)) {
    while (!Instance->TlsTxDone) {
      if (Timeout != nullptr && gBS->CheckEvent(Timeout) == EFI_SUCCESS) {
        break;
      }
      Tcp->Poll(Tcp);
    }
    if (Instance->TlsTxDone) {
      Status = Token.CompletionToken.Status;
    } else {
      // Cancel completes the token or finds it done; either way TCP lets
      // go of the record before it is freed below.
      Tcp->Cancel(Tcp, &Token.CompletionToken);
      Status = EFI_TIMEOUT;
    }
    Instance->TlsTxDone = FALSE;
  }
  // The token goes back to its standing record, so it never points at freed memory.
  Token.Packet.TxData = &Standing;
  FreePoolBytes(Record);
  return Status;
}

// Receives exactly Length bytes into Buffer. *AnyByte turns TRUE once a
// byte has arrived.
template <typename Protocol, typename IoToken>
EFI_STATUS ReceiveExactly(HttpInstance *Instance, Protocol *Tcp, IoToken &Token, UINT8 *Buffer, UINT32 Length,
                          EFI_EVENT Timeout, BOOLEAN *AnyByte) {
  auto *Data = Token.Packet.RxData;
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Data->FragmentCount = 1;
  UINT32 Missing = Length;
  while (Missing > 0) {
    Data->DataLength = Missing;
    Data->FragmentTable[0].FragmentLength = Missing;
    Data->FragmentTable[0].FragmentBuffer = Buffer;
    Token.CompletionToken.Status = EFI_NOT_READY;
    // A completion left over from a receive that timed out must not be
    // taken for this one.
    Instance->TlsRxDone = FALSE;
    EFI_STATUS Status = Tcp->Receive(Tcp, &Token);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    while (!Instance->TlsRxDone) {
      if (Timeout != nullptr && gBS->CheckEvent(Timeout) == EFI_SUCCESS) {
        break;
      }
      Tcp->Poll(Tcp);
    }
    if (!Instance->TlsRxDone) {
      // Cancel completes the token (with EFI_ABORTED) or finds it already
      // done; either way its completion belongs to no later receive.
      Tcp->Cancel(Tcp, &Token.CompletionToken);
      Instance->TlsRxDone = FALSE;
      return EFI_TIMEOUT;
    }
    Instance->TlsRxDone = FALSE;
    if (EFI_ERROR(Token.CompletionToken.Status)) {
      return Token.CompletionToken.Status;
    }
    // TCP says how much it delivered; more than was asked for would mean
    // bytes written past the reserved room.
    UINT32 Delivered = Data->FragmentTable[0].FragmentLength;
    if (Delivered > Missing) {
      return EFI_DEVICE_ERROR;
    }
    Missing -= Delivered;
    Buffer += Delivered;
    *AnyByte = *AnyByte || Delivered > 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReceiveWindow(HttpInstance *Instance, UINT8 *Buffer, UINT32 Length, EFI_EVENT Timeout,
                         BOOLEAN *AnyByte) {
  if (Instance->LocalAddressIsIPv6) {
    if (Instance->Tcp6Interface == nullptr) {
      return EFI_NOT_STARTED;
    }
    return ReceiveExactly(Instance, Instance->Tcp6Interface, Instance->TlsRxToken6, Buffer, Length, Timeout,
                          AnyByte);
  }
  if (Instance->Tcp4Interface == nullptr) {
    return EFI_NOT_STARTED;
  }
  return ReceiveExactly(Instance, Instance->Tcp4Interface, Instance->TlsRxToken4, Buffer, Length, Timeout, AnyByte);
}

// The data windows of a packet made by PacketBufferReserveTail are its
// reserved room; they are filled in order, straight from TCP.
EFI_STATUS ReceiveWindows(HttpInstance *Instance, PacketBuffer *Packet, EFI_EVENT Timeout, BOOLEAN *AnyByte) {
  for (UINT32 Index = 0; Index < Packet->WindowCount; ++Index) {
    const PacketWindow &Window = Packet->Windows[Index];
    if (Window.Size == 0) {
      continue;
    }
    EFI_STATUS Status = ReceiveWindow(Instance, Window.Head, Window.Size, Timeout, AnyByte);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// A receive that stops before any byte of a record came, by the time limit,
// a cancel or want of pool room, leaves the stream at a record boundary.
// Anything else (a record cut short, the peer's FIN or RST, a header no TLS
// record has) leaves no way to find the next record: the connection is
// spoiled.
VOID JudgeFailedReceive(HttpInstance *Instance, EFI_STATUS Status, BOOLEAN AnyByte) {
  BOOLEAN CleanStop = Status == EFI_TIMEOUT || Status == EFI_ABORTED || Status == EFI_OUT_OF_RESOURCES;
  if (AnyByte || !CleanStop) {
    Instance->ConnectionSpoiled = TRUE;
  }
}

BOOLEAN IsAcceptedRecordHeader(const UINT8 *Header) {
  return Header[0] >= TlsContentChangeCipherSpec && Header[0] <= TlsContentApplicationData && Header[1] == 3 &&
         Header[2] >= 1 && Header[2] <= 3;
}

// A packet of Size bytes of reserved room, or null.
PacketBuffer *ReservedPacket(UINT32 Size) {
  PacketBuffer *Packet = PacketBufferAllocateBlock(Size);
  if (Packet != nullptr && PacketBufferReserveTail(Packet, Size) == nullptr) {
    PacketBufferRelease(Packet);
    Packet = nullptr;
  }
  return Packet;
}

// Receives Size bytes into a new packet and appends it to List.
EFI_STATUS ReceiveOntoList(HttpInstance *Instance, ListEntry *List, UINT32 Size, EFI_EVENT Timeout,
                           BOOLEAN *AnyByte) {
  PacketBuffer *Packet = ReservedPacket(Size);
  if (Packet == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ReceiveWindows(Instance, Packet, Timeout, AnyByte);
  if (EFI_ERROR(Status)) {
    PacketBufferRelease(Packet);
    return Status;
  }
  InsertTailList(List, &Packet->Link);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TlsTransmitPacketWithin(HttpInstance *Instance, PacketBuffer *Packet, EFI_EVENT Timeout) {
  if (Instance == nullptr || Packet == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance->LocalAddressIsIPv6) {
    if (Instance->Tcp6Interface == nullptr) {
      return EFI_NOT_STARTED;
    }
    return TransmitWith(Instance, Instance->Tcp6Interface, Instance->TlsTxToken6, Instance->TlsTxData6, Packet,
                        Timeout);
  }
  if (Instance->Tcp4Interface == nullptr) {
    return EFI_NOT_STARTED;
  }
  return TransmitWith(Instance, Instance->Tcp4Interface, Instance->TlsTxToken4, Instance->TlsTxData4, Packet,
                      Timeout);
}

EFI_STATUS TlsTransmitPacket(HttpInstance *Instance, PacketBuffer *Packet) {
  return TlsTransmitPacketWithin(Instance, Packet, nullptr);
}

EFI_STATUS TlsReceivePacket(HttpInstance *Instance, PacketBuffer *Packet, EFI_EVENT Timeout) {
  if (Instance == nullptr || Packet == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN AnyByte = FALSE;
  return ReceiveWindows(Instance, Packet, Timeout, &AnyByte);
}

EFI_STATUS TlsReceiveRecord(HttpInstance *Instance, PacketBuffer **Record, EFI_EVENT Timeout) {
  // The list head is pool memory: releasing the joined record frees it.
  auto *List = static_cast<ListEntry *>(AllocatePoolBytes(sizeof(ListEntry)));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitializeListHead(List);

  BOOLEAN AnyByte = FALSE;
  EFI_STATUS Status = ReceiveOntoList(Instance, List, TlsRecordHeaderSize, Timeout, &AnyByte);
  if (!EFI_ERROR(Status)) {
    const UINT8 *Header = PacketOfLink(List->ForwardLink)->Windows[0].Head;
    UINT32 BodyLength = (UINT32(Header[3]) << 8) | Header[4];
    if (!IsAcceptedRecordHeader(Header)) {
      Status = EFI_PROTOCOL_ERROR;
    } else if (BodyLength > 0) {
      Status = ReceiveOntoList(Instance, List, BodyLength, Timeout, &AnyByte);
    }
  }
  PacketBuffer *Joined = nullptr;
  if (!EFI_ERROR(Status)) {
    Joined = PacketBufferJoinList(List, List);
    Status = Joined == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    JudgeFailedReceive(Instance, Status, AnyByte);
    PacketBufferDiscardList(List);
    return Status;
  }
  *Record = Joined;
  return EFI_SUCCESS;
}

EFI_STATUS TlsSendBytes(HttpInstance *Instance, const UINT8 *Bytes, UINTN Size, EFI_EVENT Timeout) {
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  if (Size > 0xFFFFFFFFu) {
    return EFI_BAD_BUFFER_SIZE;
  }
  PacketBuffer *Packet = ReservedPacket(UINT32(Size));
  if (Packet == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Packet->Windows[0].Head, Bytes, Size);
  EFI_STATUS Status = TlsTransmitPacketWithin(Instance, Packet, Timeout);
  PacketBufferRelease(Packet);
  return Status;
}

EFI_STATUS TlsSendRecords(HttpInstance *Instance, const UINT8 *Records, UINTN Size, EFI_EVENT Timeout) {
  return TlsSendBytes(Instance, Records, Size, Timeout);
}
