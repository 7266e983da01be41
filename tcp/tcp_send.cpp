// SendRequestBytes: one request, encrypted into TLS records, handed to TCP
// in a single Transmit.

#include "http/http_instance.h"
#include "tcp/tcp_connection.h"
#include "tls/tls_record_io.h"

namespace {

// The room for every record of Length bytes at the largest ciphertext
// expansion: one unit per whole 16384 bytes and one for the rest. False when it
// would not fit the 32-bit length TCP takes.
bool EncryptedCapacity(UINTN Length, UINT32 *Capacity) {
  UINTN Units = (Length >> 14) + 1;
  UINTN Bytes = 0;
  if (!MultiplySizes(Units, TlsCiphertextRecordUnit, &Bytes) || Bytes > 0xFFFFFFFFu) {
    return false;
  }
  *Capacity = UINT32(Bytes);
  return true;
}

// Encrypts the request into Output, record by record, building each
// plaintext record in Record (TlsRecordScratchSize bytes); *Used is the total.
EFI_STATUS EncryptRecords(HttpInstance *Instance, const UINT8 *Bytes, UINTN Length, UINT8 *Record, UINT8 *Output,
                          UINT32 Capacity, UINT32 *Used) {
  UINT32 Total = 0;
  UINTN Remaining = Length;
  while (Remaining > 0) {
    UINTN Piece = Remaining < TlsMaxPlaintextRecord ? Remaining : TlsMaxPlaintextRecord;
    // The header handed to encryption carries its length in native byte
    // order; the TLS protocol writes the wire header itself.
    Record[0] = TlsApplicationDataType;
    Record[1] = Instance->TlsVersion.Major;
    Record[2] = Instance->TlsVersion.Minor;
    Record[3] = UINT8(Piece);
    Record[4] = UINT8(Piece >> 8);
    CopyBytes(Record + TlsRecordHeaderSize, Bytes, Piece);

    PacketFragment Encrypted = {0, nullptr};
    EFI_STATUS Status =
        TlsCryptMessage(Instance, Record, UINT32(TlsRecordHeaderSize + Piece), EfiTlsEncrypt, &Encrypted);
    // The request's plaintext stays in no buffer longer than its encryption:
    // each record is cleared after it. The first record is the largest and
    // fills the scratch, so no byte of it is ever left as the pool gave it.
    ZeroBytes(Record, TlsRecordHeaderSize + Piece);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The TLS protocol's output is checked, not trusted: more than the
    // room left would be written past the buffer.
    if (Encrypted.Length > Capacity - Total) {
      FreePoolBytes(Encrypted.Data);
      return EFI_DEVICE_ERROR;
    }
    CopyBytes(Output + Total, Encrypted.Data, Encrypted.Length);
    Total += Encrypted.Length;
    FreePoolBytes(Encrypted.Data);
    Bytes += Piece;
    Remaining -= Piece;
  }
  *Used = Total;
  return EFI_SUCCESS;
}

// A refused transmit leaves the send data pointing at nothing: the caller
// frees the records, and no later clean-up of the wrap may free them again.
template <typename Protocol, typename IoToken, typename TransmitData>
EFI_STATUS TransmitRecords(Protocol *Tcp, HttpTokenWrap *Wrap, IoToken &Token, TransmitData &Data, UINT8 *Records,
                           UINT32 Length) {
  Data.DataLength = Length;
  Data.FragmentTable[0].FragmentLength = Length;
  Data.FragmentTable[0].FragmentBuffer = Records;
  Token.CompletionToken.Status = EFI_NOT_READY;
  Wrap->SendCompleted = FALSE;
  EFI_STATUS Status = Tcp->Transmit(Tcp, &Token);
  if (EFI_ERROR(Status)) {
    Data.DataLength = 0;
    Data.FragmentTable[0].FragmentLength = 0;
    Data.FragmentTable[0].FragmentBuffer = nullptr;
  }
  return Status;
}

// Ownership: on success *Records is a pool buffer of *Used encrypted bytes
// that the caller frees (or hands to a send token).
EFI_STATUS EncryptRequest(HttpInstance *Instance, const UINT8 *Bytes, UINTN Length, UINT8 **Records, UINT32 *Used) {
  UINT32 Capacity = 0;
  if (!EncryptedCapacity(Length, &Capacity)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Instance->ConnectionSpoiled) {
    return EFI_ABORTED;
  }
  // Both buffers are written before they are read, so neither is
  // zero-filled: for a small request that would be most of its cost. The
  // scratch has room for the largest record of this request, no more.
  UINTN LargestRecord = Length < TlsMaxPlaintextRecord ? Length : TlsMaxPlaintextRecord;
  PoolGuard<UINT8> Scratch(static_cast<UINT8 *>(AllocatePoolBytes(TlsRecordHeaderSize + LargestRecord)));
  if (Scratch.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Records = static_cast<UINT8 *>(AllocatePoolBytes(Capacity));
  if (*Records == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EncryptRecords(Instance, Bytes, Length, Scratch.Get(), *Records, Capacity, Used);
  if (EFI_ERROR(Status)) {
    FreeAndClear(*Records);
  }
  return Status;
}

}  // namespace

EFI_STATUS SendRequestBytesNow(HttpInstance *Instance, const UINT8 *Bytes, UINTN Length, EFI_EVENT Timeout) {
  UINT8 *Records = nullptr;
  UINT32 Used = 0;
  EFI_STATUS Status = EncryptRequest(Instance, Bytes, Length, &Records, &Used);
  if (!EFI_ERROR(Status)) {
    Status = TlsSendRecords(Instance, Records, Used, Timeout);
    FreePoolBytes(Records);
  }
  return Status;
}

EFI_STATUS SendRequestBytes(HttpInstance *Instance, HttpTokenWrap *Wrap, const UINT8 *Bytes, UINTN Length) {
  UINT8 *Records = nullptr;
  UINT32 Used = 0;
  EFI_STATUS Status = EncryptRequest(Instance, Bytes, Length, &Records, &Used);
  if (!EFI_ERROR(Status)) {
    Wrap->ConnectionNumber = Instance->ConnectionNumber;
    Status = Instance->LocalAddressIsIPv6
                 ? TransmitRecords(Instance->Tcp6Interface, Wrap, Wrap->Tcp6SendToken, Wrap->Tcp6SendData, Records,
                                   Used)
                 : TransmitRecords(Instance->Tcp4Interface, Wrap, Wrap->Tcp4SendToken, Wrap->Tcp4SendData, Records,
                                   Used);
    // From a successful Transmit on the buffer is the send token's; the
    // transmit completion frees it.
    if (EFI_ERROR(Status)) {
      FreePoolBytes(Records);
    }
  }
  return Status;
}
