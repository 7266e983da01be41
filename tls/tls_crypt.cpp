// Encryption and decryption through the TLS protocol, and the reception of
// one record's application data.

#include "http/http_instance.h"
#include "tls/record_internal.h"
#include "tls/tls_record_io.h"

namespace {

// The caller's input fragments, which the TLS protocol may have left in its
// output table and which are never the driver's to free there.
struct InputPieces {
  const PacketFragment *Pieces;
  UINT32 Count;

  BOOLEAN Holds(const VOID *Buffer) const {
    for (UINT32 Index = 0; Index < Count; ++Index) {
      if (Pieces[Index].Data == Buffer) {
        return TRUE;
      }
    }
    return FALSE;
  }
};

// Frees the buffers of an output table, except the caller's input buffers
// should the TLS protocol have left them in the table.
VOID FreeOutputFragments(EFI_TLS_FRAGMENT_DATA *Table, UINT32 Count, const InputPieces &Input) {
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (!Input.Holds(Table[Index].FragmentBuffer)) {
      FreePoolBytes(Table[Index].FragmentBuffer);
    }
  }
}

// Joins the output fragments into one pool buffer. A single fragment of the
// protocol's own is taken over as it is; otherwise the fragments are copied
// together and freed.
EFI_STATUS GatherOutput(EFI_TLS_FRAGMENT_DATA *Table, UINT32 Count, const InputPieces &Input, PacketFragment *Out) {
  UINT64 Total = 0;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    Total += Table[Index].FragmentLength;
  }
  if (Total > 0xFFFFFFFFu) {
    FreeOutputFragments(Table, Count, Input);
    return EFI_DEVICE_ERROR;
  }
  if (Total == 0) {
    FreeOutputFragments(Table, Count, Input);
    *Out = {0, nullptr};
    return EFI_SUCCESS;
  }
  if (Count == 1 && !Input.Holds(Table[0].FragmentBuffer)) {
    *Out = {Table[0].FragmentLength, static_cast<UINT8 *>(Table[0].FragmentBuffer)};
    return EFI_SUCCESS;
  }
  auto *Buffer = static_cast<UINT8 *>(AllocatePoolBytes(UINTN(Total)));
  if (Buffer == nullptr) {
    FreeOutputFragments(Table, Count, Input);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Offset = 0;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    CopyBytes(Buffer + Offset, Table[Index].FragmentBuffer, Table[Index].FragmentLength);
    Offset += Table[Index].FragmentLength;
  }
  FreeOutputFragments(Table, Count, Input);
  *Out = {UINT32(Total), Buffer};
  return EFI_SUCCESS;
}

// The plaintext of a decrypted record: its header's length field, in native
// byte order, says how much follows the header. The plaintext stays behind
// the header, and the buffer becomes the caller's.
EFI_STATUS TakePlaintext(PacketFragment Decrypted, PlaintextPiece *Out) {
  UINT32 Length = 0;
  if (Decrypted.Length >= TlsRecordHeaderSize) {
    Length = UINT32(Decrypted.Data[3]) | (UINT32(Decrypted.Data[4]) << 8);
  }
  // A length beyond what came back would read past the output.
  if (Decrypted.Length < TlsRecordHeaderSize || Length > Decrypted.Length - TlsRecordHeaderSize) {
    FreePoolBytes(Decrypted.Data);
    return EFI_DEVICE_ERROR;
  }
  if (Length == 0) {
    FreePoolBytes(Decrypted.Data);
    *Out = {nullptr, nullptr, 0};
    return EFI_SUCCESS;
  }
  *Out = {Decrypted.Data, Decrypted.Data + TlsRecordHeaderSize, Length};
  return EFI_SUCCESS;
}

// ProcessPacket of the Count fragments at Pieces, read in place.
EFI_STATUS CryptPieces(HttpInstance *Instance, const PacketFragment *Pieces, UINT32 Count, EFI_TLS_CRYPT_MODE Mode,
                       PacketFragment *Out) {
  UINTN TableSize = 0;
  if (Count == 0 || !MultiplySizes(Count, sizeof(EFI_TLS_FRAGMENT_DATA), &TableSize)) {
    return EFI_INVALID_PARAMETER;
  }
  // A record comes as its header and body pieces: a table on the stack
  // serves them, so the download path makes no pool allocation for it.
  constexpr UINT32 StackPieceCount = 4;
  EFI_TLS_FRAGMENT_DATA StackTable[StackPieceCount];
  EFI_TLS_FRAGMENT_DATA *Input = StackTable;
  if (Count > StackPieceCount) {
    Input = static_cast<EFI_TLS_FRAGMENT_DATA *>(AllocateZeroPoolBytes(TableSize));
    if (Input == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (UINT32 Index = 0; Index < Count; ++Index) {
    Input[Index] = {Pieces[Index].Length, Pieces[Index].Data};
  }
  EFI_TLS_FRAGMENT_DATA *Table = Input;
  UINT32 TableCount = Count;
  EFI_TLS_PROTOCOL *Tls = Instance->TlsInterface;
  EFI_STATUS Status = Tls->ProcessPacket(Tls, &Table, &TableCount, Mode);
  if (!EFI_ERROR(Status)) {
    Status = GatherOutput(Table, TableCount, InputPieces{Pieces, Count}, Out);
  }
  if (Table != Input) {
    FreePoolBytes(Table);
  }
  if (Input != StackTable) {
    FreePoolBytes(Input);
  }
  return Status;
}

// Decrypts one application-data record, given as the fragments it arrived
// in, which stay the caller's.
EFI_STATUS ReceiveApplicationData(HttpInstance *Instance, const PacketFragment *Pieces, UINT32 Count,
                                  PlaintextPiece *Out, EFI_EVENT Timeout) {
  PacketFragment Decrypted = {0, nullptr};
  EFI_STATUS Status = CryptPieces(Instance, Pieces, Count, EfiTlsDecrypt, &Decrypted);
  if (Status == EFI_ABORTED) {
    // The TLS protocol has ended the session; its reply (an alert) goes out.
    // The state it is in now tells a close_notify (closing) from a failure,
    // which a body that runs to the close depends on.
    TlsReadSessionState(Instance);
    EFI_STATUS SendStatus = EFI_SUCCESS;
    Status = TlsAnswerRecord(Instance, nullptr, 0, &SendStatus, Timeout);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return EFI_ERROR(SendStatus) ? SendStatus : EFI_ABORTED;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return TakePlaintext(Decrypted, Out);
}

// An alert, or a handshake or change_cipher_spec record after the handshake:
// none carries application data, so the TLS protocol takes it and answers,
// and the caller gets an empty piece unless the session is now over. The
// reply's send status is not looked at: a broken connection shows on the
// next read.
EFI_STATUS ReceiveControlRecord(HttpInstance *Instance, UINT8 *Record, UINT32 Size, PlaintextPiece *Out,
                                EFI_EVENT Timeout) {
  EFI_STATUS SendStatus = EFI_SUCCESS;
  EFI_STATUS Status = TlsAnswerRecord(Instance, Record, Size, &SendStatus, Timeout);
  FreePoolBytes(Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = TlsReadSessionState(Instance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Instance->TlsState == EfiTlsSessionError) {
    return EFI_ABORTED;
  }
  *Out = {nullptr, nullptr, 0};
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TlsCryptMessage(HttpInstance *Instance, UINT8 *Data, UINT32 Size, EFI_TLS_CRYPT_MODE Mode,
                           PacketFragment *Out) {
  const PacketFragment Piece = {Size, Data};
  return CryptPieces(Instance, &Piece, 1, Mode, Out);
}

EFI_STATUS TlsReceiveData(HttpInstance *Instance, PacketFragment *Out, EFI_EVENT Timeout) {
  PlaintextPiece Piece = {nullptr, nullptr, 0};
  EFI_STATUS Status = TlsReceivePlaintext(Instance, &Piece, Timeout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The plaintext moves to the front, so that the buffer is its own.
  if (Piece.Data != Piece.Buffer) {
    MoveBytes(Piece.Buffer, Piece.Data, Piece.Length);
  }
  *Out = {Piece.Length, Piece.Buffer};
  return EFI_SUCCESS;
}

EFI_STATUS TlsReceivePlaintext(HttpInstance *Instance, PlaintextPiece *Out, EFI_EVENT Timeout) {
  // After a close_notify or a fatal alert no record can carry data: waiting
  // for the next one would only run into the connection's end or the time
  // limit.
  // On a spoiled connection nobody knows where a record starts.
  if (Instance->TlsState == EfiTlsSessionClosing || Instance->TlsState == EfiTlsSessionError ||
      Instance->ConnectionSpoiled) {
    return EFI_ABORTED;
  }
  PacketBuffer *Packet = nullptr;
  EFI_STATUS Status = TlsReceiveRecord(Instance, &Packet, Timeout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Application data, nearly every record of a download, goes to the TLS
  // protocol in the header and body windows it was received into, so the
  // record is not copied together first. A record is a header and a body:
  // two fragments always do.
  if (*PacketBufferByteAt(Packet, 0, nullptr) == TlsContentApplicationData) {
    PacketFragment Pieces[2];
    UINT32 Count = 2;
    if (!EFI_ERROR(PacketBufferFragments(Packet, Pieces, &Count))) {
      Status = ReceiveApplicationData(Instance, Pieces, Count, Out, Timeout);
      PacketBufferRelease(Packet);
      return Status;
    }
  }
  UINT32 Size = Packet->TotalSize;
  auto *Record = static_cast<UINT8 *>(AllocatePoolBytes(Size));
  if (Record == nullptr) {
    PacketBufferRelease(Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  PacketBufferCopyOut(Packet, Size, Record);
  PacketBufferRelease(Packet);

  // TlsReceiveRecord admits only the four content types of TLS records.
  if (Record[0] == TlsContentApplicationData) {
    const PacketFragment Piece = {Size, Record};
    Status = ReceiveApplicationData(Instance, &Piece, 1, Out, Timeout);
    FreePoolBytes(Record);
    return Status;
  }
  return ReceiveControlRecord(Instance, Record, Size, Out, Timeout);
}
