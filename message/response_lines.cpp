// The lines of a response header read strictly: where the block ends, and
// the status line.

#include "message/response_framing.h"
#include "message/text_numbers.h"

namespace {

constexpr CHAR8 HeaderEndMark[] = "\r\n\r\n";
constexpr UINTN HeaderEndMarkLength = 4;

// Bytes no header line may hold (RFC 9110 section 5.5): controls but HTAB,
// and DEL. CR and LF end lines, and the scan looks at them as such.
bool IsForbiddenControl(CHAR8 Byte) {
  auto Value = static_cast<UINT8>(Byte);
  return (Value < 0x20 && Byte != '\t' && Byte != '\r' && Byte != '\n') || Value == 0x7F;
}

// How many bytes of the mark start at Bytes[At], at most Held - At of them
// looked at: HeaderEndMarkLength for the whole mark.
UINTN MarkPrefixAt(const CHAR8 *Bytes, UINTN Held, UINTN At) {
  UINTN Matched = 0;
  while (Matched < HeaderEndMarkLength && At + Matched < Held && Bytes[At + Matched] == HeaderEndMark[Matched]) {
    ++Matched;
  }
  return Matched;
}

}  // namespace

EFI_STATUS EFIAPI ScanHeaderBlock(IN const CHAR8 *Bytes, IN UINTN Held, IN OUT UINTN *ResumeAt,
                                  OUT UINTN *BlockSize) {
  if ((Bytes == nullptr && Held != 0) || ResumeAt == nullptr || BlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BlockSize = 0;
  UINTN At = *ResumeAt;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; At < Held; ++At) {
    if (Bytes[At] == '\r') {
      UINTN Matched = MarkPrefixAt(Bytes, Held, At);
      if (Matched == HeaderEndMarkLength) {
        *BlockSize = At + HeaderEndMarkLength;
        break;
      }
      if (At + Matched == Held) {
        // The bytes so far may begin the mark: the next ones decide.
        break;
      }
    } else if (IsForbiddenControl(Bytes[At])) {
      Status = EFI_PROTOCOL_ERROR;
      break;
    }
  }
  *ResumeAt = At;
  // A block found longer than the limit, or one that could now only end
  // beyond it.
  if (!EFI_ERROR(Status) && (*BlockSize > HeaderBlockLimit || (*BlockSize == 0 && Held > HeaderBlockLimit))) {
    Status = EFI_PROTOCOL_ERROR;
  }
  if (EFI_ERROR(Status)) {
    *BlockSize = 0;
  }
  return Status;
}

EFI_STATUS EFIAPI ParseStatusLine(IN const CHAR8 *Line, IN UINTN Length, OUT UINT64 *Number) {
  if (Line == nullptr || Number == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // "HTTP/1.x" SP three digits, then the end or SP and the reason phrase.
  constexpr CHAR8 Version[] = "HTTP/1.";
  constexpr UINTN VersionLength = sizeof(Version) - 1;
  constexpr UINTN CodeAt = VersionLength + 2;
  constexpr UINTN CodeLength = 3;
  if (Length < CodeAt + CodeLength) {
    return EFI_PROTOCOL_ERROR;
  }
  for (UINTN Index = 0; Index < VersionLength; ++Index) {
    if (Line[Index] != Version[Index]) {
      return EFI_PROTOCOL_ERROR;
    }
  }
  if (!IsDecimalDigit(Line[VersionLength]) || Line[VersionLength + 1] != ' ') {
    return EFI_PROTOCOL_ERROR;
  }
  UINT64 Code = 0;
  for (UINTN Index = CodeAt; Index < CodeAt + CodeLength; ++Index) {
    if (!IsDecimalDigit(Line[Index])) {
      return EFI_PROTOCOL_ERROR;
    }
    Code = Code * 10 + UINT64(Line[Index] - '0');
  }
  if (Length > CodeAt + CodeLength && Line[CodeAt + CodeLength] != ' ') {
    return EFI_PROTOCOL_ERROR;
  }
  *Number = Code;
  return EFI_SUCCESS;
}
