/*
 * Finds where an HTTP body ends while counting and checksumming its payload. Start picks the
 * framing from the headers; Feed then takes pieces cut at any point, because State, Remaining and
 * SizeDigits carry over between calls. Payload goes in bulk through Take, framing bytes one at a
 * time through Step. Start must come first: a fresh object is in kDone and refuses bytes.
 */
#include "body_framing.h"

#include "text.h"

namespace netboot {

namespace {

// Chunk sizes above this are no body a boot program downloads.
constexpr UINT64 kLargestChunk = 1ull << 40;

char Lower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameName(const CHAR8 *A, const char *B) {
  for (; *A != 0 && *B != '\0'; ++A, ++B) {
    if (Lower(static_cast<char>(*A)) != Lower(*B)) {
      return false;
    }
  }
  return *A == 0 && *B == '\0';
}

// Whether the last transfer coding of a Transfer-Encoding value is chunked.
bool EndsWithChunked(const CHAR8 *Value) {
  const CHAR8 *End = Value;
  while (*End != 0) {
    ++End;
  }
  while (End > Value && (End[-1] == ' ' || End[-1] == '\t')) {
    --End;
  }
  const char Word[] = "chunked";
  const long Length = sizeof(Word) - 1;
  if (End - Value < Length) {
    return false;
  }
  for (long I = 0; I < Length; ++I) {
    if (Lower(static_cast<char>(End[I - Length])) != Word[I]) {
      return false;
    }
  }
  const CHAR8 *Before = End - Length;
  // A separator must precede the word: "gzip, chunked" matches, "xchunked" does not.
  return Before == Value || Before[-1] == ',' || Before[-1] == ' ' || Before[-1] == '\t';
}

int HexValue(UINT8 C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

} // namespace

EFI_STATUS BodyFraming::Start(const EFI_HTTP_HEADER *Headers, UINTN Count, bool NoBody) {
  Received = 0;
  Crc32 = 0;
  IsChunked = false;
  bool HaveLength = false;
  UINT64 Length = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (SameName(Headers[I].FieldName, "Transfer-Encoding")) {
      IsChunked = EndsWithChunked(Headers[I].FieldValue);
    } else if (SameName(Headers[I].FieldName, "Content-Length")) {
      const CHAR8 *Digit = Headers[I].FieldValue;
      HaveLength = *Digit != 0;
      for (Length = 0; *Digit != 0; ++Digit) {
        // Bounding Length before the multiplication keeps Length * 10 + 9 within 64 bits; the last
        // few values below 2^64 are refused too.
        if (*Digit < '0' || *Digit > '9' || Length > (~0ull - 9) / 10) {
          return EFI_PROTOCOL_ERROR;
        }
        Length = Length * 10 + static_cast<UINT64>(*Digit - '0');
      }
    }
  }
  // NoBody outranks both framings, as a 304 may carry a Content-Length with no body after it.
  // Chunked in turn outranks a length.
  if (NoBody) {
    State = kDone;
  } else if (IsChunked) {
    State = kChunkSize;
    Remaining = 0;
    SizeDigits = 0;
  } else if (HaveLength) {
    Remaining = Length;
    // Feed reaches kDone only by consuming bytes, so an empty body must be complete here.
    State = Length == 0 ? kDone : kLength;
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Length must not exceed Remaining, or the subtraction wraps; Feed caps it.
void BodyFraming::Take(const UINT8 *Bytes, UINTN Length) {
  Crc32 = Crc32Update(Crc32, Bytes, Length);
  Received += Length;
  Remaining -= Length;
}

EFI_STATUS BodyFraming::Feed(const UINT8 *Bytes, UINTN Length) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN At = 0;
  while (At < Length && !EFI_ERROR(Status)) {
    if (State == kLength || State == kChunkData) {
      // With 10 bytes left and Remaining 4, this takes 4 and leaves the CR to Step. The cast is
      // reached only when Remaining fits in the input left.
      UINTN Piece = Length - At < Remaining ? Length - At : static_cast<UINTN>(Remaining);
      Take(Bytes + At, Piece);
      At += Piece;
      if (Remaining == 0) {
        State = State == kLength ? kDone : kChunkDataCr;
      }
      continue;
    }
    Status = Step(Bytes[At++]);
  }
  return Status;
}

// One byte of chunk framing.
EFI_STATUS BodyFraming::Step(UINT8 Byte) {
  switch (State) {
  case kChunkSize: {
    int Digit = HexValue(Byte);
    // "1A" gives 1, then 1 * 16 + 10 = 26. The cap is tested before the digit is added, so
    // Remaining stays below 2^44; a digit after 2^40 is reached falls through to the error.
    if (Digit >= 0 && Remaining < kLargestChunk) {
      Remaining = Remaining * 16 + static_cast<UINT64>(Digit);
      ++SizeDigits;
      return EFI_SUCCESS;
    }
    // Without this, an empty size line would pass as size 0 and end the body.
    if (SizeDigits == 0) {
      return EFI_PROTOCOL_ERROR;
    }
    if (Byte == ';' || Byte == ' ' || Byte == '\t') {
      State = kChunkExtension;
      return EFI_SUCCESS;
    }
    if (Byte == '\r') {
      State = kChunkSizeLf;
      return EFI_SUCCESS;
    }
    return EFI_PROTOCOL_ERROR;
  }
  case kChunkExtension:
    if (Byte == '\r') {
      State = kChunkSizeLf;
    }
    return Byte == '\n' ? EFI_PROTOCOL_ERROR : EFI_SUCCESS;
  case kChunkSizeLf:
    if (Byte != '\n') {
      return EFI_PROTOCOL_ERROR;
    }
    // Size 0 marks the last chunk, which has no data, so trailers follow.
    State = Remaining == 0 ? kTrailerStart : kChunkData;
    return EFI_SUCCESS;
  case kChunkDataCr:
    // The state advances even on a wrong byte; only the returned status tells of the break.
    State = kChunkDataLf;
    return Byte == '\r' ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
  case kChunkDataLf:
    State = kChunkSize;
    Remaining = 0;
    // A stale count would let the next size line be empty.
    SizeDigits = 0;
    return Byte == '\n' ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
  case kTrailerStart:
    // CR at the start of a line means the empty line that ends the trailers; other bytes begin a
    // field, which is skipped.
    State = Byte == '\r' ? kFinalLf : kTrailerField;
    return Byte == '\n' ? EFI_PROTOCOL_ERROR : EFI_SUCCESS;
  case kTrailerField:
    if (Byte == '\r') {
      State = kTrailerLf;
    }
    return Byte == '\n' ? EFI_PROTOCOL_ERROR : EFI_SUCCESS;
  case kTrailerLf:
    State = kTrailerStart;
    return Byte == '\n' ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
  case kFinalLf:
    State = kDone;
    return Byte == '\n' ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
  // Feed handles the two data states itself, so only kDone gets here.
  case kLength:
  case kChunkData:
  case kDone:
    break;
  }
  return EFI_PROTOCOL_ERROR; // bytes after the end of the body
}

} // namespace netboot
