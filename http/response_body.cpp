// The body of a response: its parser, started on the bytes behind the
// header, and the bytes a caller receives from the cache or the connection.

#include "http/response.h"
#include "message/response_framing.h"
#include "tls/tls_record_io.h"

namespace {

// Runs Length received bytes through the body parser; ParsedData and
// ParsedLength tell OnBodyComplete which bytes those are. A parser whose
// body has ended is released.
EFI_STATUS ParseReceived(ResponseRead *Read, UINT8 *Bytes, UINTN Length) {
  HttpInstance *Instance = Read->Instance;
  Instance->ParsedWrap = Read->Wrap;
  Instance->ParsedData = Bytes;
  Instance->ParsedLength = Length;
  EFI_STATUS Status = ParseBodyBytes(Instance->BodyParser, Length, reinterpret_cast<const CHAR8 *>(Bytes));
  if (EFI_ERROR(Status)) {
    // The callback never fails: the body's framing did.
    SpoilForFraming(Instance);
  } else if (BodyHasEnded(Instance->BodyParser)) {
    FreeAndClear(Instance->BodyParser);
  }
  return Status;
}

// A body that runs to the close ends when the session does: the TLS
// protocol has taken the server's close_notify. A FIN or RST without it
// comes as the receive's error, so a cut body never passes as whole.
BOOLEAN EndedByCloseNotify(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  MessageParser *Parser = Instance->BodyParser;
  if (!Parser->ToClose || Instance->TlsState != EfiTlsSessionClosing) {
    return FALSE;
  }
  Instance->ParsedWrap = Read->Wrap;
  Instance->ParsedData = nullptr;
  Instance->ParsedLength = 0;
  EndBodyAtClose(Parser);
  FreeAndClear(Instance->BodyParser);
  return TRUE;
}

// Receives the next record that carries data, parses it, and says where
// the body ends in it: at NextMessage when the body ended inside, else at
// its end. Records without data (a warning alert, a handshake message after
// the handshake) end nothing: the next one is read, unless the session has
// ended a body that runs to the close (an empty piece then). Each record
// read has the full time limit. Only called while the body parser lives and
// the cache is empty. After a framing error nobody knows where the next
// response starts: the failure stays, and no record is consumed for it.
EFI_STATUS ReceiveParsedPiece(ResponseRead *Read, PlaintextPiece *Piece, UINTN *BodyEnd) {
  HttpInstance *Instance = Read->Instance;
  *Piece = {nullptr, nullptr, 0};
  *BodyEnd = 0;
  if (Instance->BodyParser->ParseState == ParseStateFailed) {
    return EFI_ABORTED;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  do {
    FreeAndClear(Piece->Buffer);
    Piece->Data = nullptr;
    if (EndedByCloseNotify(Read)) {
      return EFI_SUCCESS;
    }
    Status = ArmResponseTimer(Instance, Read->TimeoutTicks);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = TlsReceivePlaintext(Instance, Piece, Instance->TimeoutTimer);
    DisarmResponseTimer(Instance);
    if (EFI_ERROR(Status)) {
      // A close_notify inside an application-data record (TLS 1.3) ends the
      // session with the read; what failed after it (answering it on a
      // connection the server has closed) cuts nothing short.
      return EndedByCloseNotify(Read) ? EFI_SUCCESS : Status;
    }
  } while (Piece->Length == 0);
  Status = ParseReceived(Read, Piece->Data, Piece->Length);
  if (EFI_ERROR(Status)) {
    FreeAndClear(Piece->Buffer);
    *Piece = {nullptr, nullptr, 0};
    return Status;
  }
  *BodyEnd = Instance->NextMessage != nullptr ? UINTN(Instance->NextMessage - Piece->Data) : Piece->Length;
  return EFI_SUCCESS;
}

// Ownership: takes the piece. The bytes behind the Taken ones stay as the
// cache, in the buffer they arrived in, with the next response marked; the
// record header in front of them counts as delivered.
VOID KeepRestOfPiece(HttpInstance *Instance, PlaintextPiece Piece, UINTN Taken) {
  if (Taken < Piece.Length) {
    UINTN Start = UINTN(Piece.Data - Piece.Buffer);
    InstallCache(Instance, Piece.Buffer, Start + Piece.Length, Start + Taken, Instance->NextMessage);
  } else {
    FreePoolBytes(Piece.Buffer);
  }
}

EFI_STATUS ReceiveBody(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  EFI_HTTP_MESSAGE *Message = Read->Message;
  PlaintextPiece Piece = {nullptr, nullptr, 0};
  UINTN BodyEnd = 0;
  EFI_STATUS Status = ReceiveParsedPiece(Read, &Piece, &BodyEnd);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = BodyEnd < Message->BodyLength ? BodyEnd : Message->BodyLength;
  CopyBytes(Message->Body, Piece.Data, Count);
  Message->BodyLength = Count;
  KeepRestOfPiece(Instance, Piece, Count);
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN BodyHasEnded(const MessageParser *Parser) {
  if (Parser == nullptr || Parser->ParseState == ParseStateDone) {
    return TRUE;
  }
  return Parser->ParseState == ParseStateIdle && !Parser->Chunked && !Parser->ToClose &&
         Parser->DeclaredLength == 0;
}

EFI_STATUS EFIAPI OnBodyComplete(IN BodyEvent Event, IN const CHAR8 *Position, IN UINTN ByteCount,
                                 IN VOID *Context) {
  if (Event != BodyEventComplete || Position == nullptr || ByteCount != 0 || Context == nullptr) {
    return EFI_SUCCESS;
  }
  HttpInstance *Instance = CONTAINING_RECORD(static_cast<UINTN *>(Context), HttpInstance, ParsedLength);
  auto *At = reinterpret_cast<UINT8 *>(const_cast<CHAR8 *>(Position));
  Instance->NextMessage = At < Instance->ParsedData + Instance->ParsedLength ? At : nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS StartResponseBody(ResponseRead *Read, EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode) {
  HttpInstance *Instance = Read->Instance;
  EFI_HTTP_MESSAGE *Message = Read->Message;
  FreeAndClear(Instance->BodyParser);
  EFI_STATUS Status = CreateResponseParser(Method, StatusCode, Message->HeaderCount, Message->Headers,
                                           OnBodyComplete, &Instance->ParsedLength, &Instance->BodyParser);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Instance->BodyParser->ConnectionEnds) {
    RetireAfterResponse(Instance);
  }
  UINTN Behind = Instance->CacheData != nullptr ? Instance->CacheLength - Instance->CacheReadOffset : 0;
  UINT8 *After = Instance->CacheData + Instance->CacheReadOffset;
  if (BodyHasEnded(Instance->BodyParser)) {
    // A body of no bytes: whatever followed the header is the next response.
    FreeAndClear(Instance->BodyParser);
    Instance->NextMessage = Behind > 0 ? After : nullptr;
  } else if (Behind > 0) {
    Status = ParseReceived(Read, After, Behind);
  }
  if (Instance->CacheData != nullptr && Instance->NextMessage == nullptr &&
      Instance->CacheReadOffset == Instance->CacheLength) {
    DiscardCache(Instance);
  }
  return Status;
}

EFI_STATUS SkipRestOfBody(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  if (Instance->CacheData != nullptr) {
    Instance->CacheReadOffset += CachedBodyBytes(Instance);
    if (Instance->NextMessage == nullptr) {
      DiscardCache(Instance);
    }
  }
  while (Instance->BodyParser != nullptr && Instance->NextMessage == nullptr) {
    PlaintextPiece Piece = {nullptr, nullptr, 0};
    UINTN BodyEnd = 0;
    EFI_STATUS Status = ReceiveParsedPiece(Read, &Piece, &BodyEnd);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    KeepRestOfPiece(Instance, Piece, BodyEnd);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadResponseBody(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  EFI_HTTP_MESSAGE *Message = Read->Message;
  if (Message->Body == nullptr || Message->BodyLength == 0) {
    return EFI_SUCCESS;
  }
  if (CachedBodyBytes(Instance) > 0) {
    Message->BodyLength = DeliverCachedBody(Instance, static_cast<UINT8 *>(Message->Body), Message->BodyLength);
    return EFI_SUCCESS;
  }
  if (Instance->BodyParser == nullptr) {
    Message->BodyLength = 0;
    return EFI_SUCCESS;
  }
  // While the body goes on, the cache holds nothing but delivered bytes.
  if (Instance->NextMessage == nullptr) {
    DiscardCache(Instance);
  }
  return ReceiveBody(Read);
}
