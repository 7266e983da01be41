// CreateResponseParser: the framing of a response body from its header
// fields, read as RFC 9112 section 6.3 orders it.

#include "message/response_framing.h"

#include "message/field_list.h"
#include "message/header_lookup.h"
#include "message/text_numbers.h"
#include "support/base.h"

namespace {

// A Content-Length element: one or more digits, within 64 bits.
bool ReadLengthElement(const ListElement &Element, UINT64 *Value) {
  if (Element.Length == 0) {
    return false;
  }
  UINT64 Total = 0;
  for (UINTN Index = 0; Index < Element.Length; ++Index) {
    CHAR8 Digit = Element.Start[Index];
    if (!IsDecimalDigit(Digit)) {
      return false;
    }
    UINT64 DigitValue = UINT64(Digit - '0');
    if (Total > (~UINT64(0) - DigitValue) / 10) {
      return false;
    }
    Total = Total * 10 + DigitValue;
  }
  *Value = Total;
  return true;
}

// Every Content-Length field, every element of each: all must be valid and
// equal (RFC 9110 section 8.6). *Present tells whether there was one.
EFI_STATUS ReadContentLength(UINTN HeaderCount, const EFI_HTTP_HEADER *Headers, BOOLEAN *Present, UINT64 *Value) {
  *Present = FALSE;
  for (UINTN Index = 0; Index < HeaderCount; ++Index) {
    const EFI_HTTP_HEADER &Field = Headers[Index];
    if (Field.FieldName == nullptr || CompareTextNoCase(Field.FieldName, "Content-Length") != 0) {
      continue;
    }
    const CHAR8 *Cursor = Field.FieldValue != nullptr ? Field.FieldValue : "";
    ListElement Element = {nullptr, 0};
    BOOLEAN Any = FALSE;
    while (NextListElement(&Cursor, &Element)) {
      UINT64 Read = 0;
      if (!ReadLengthElement(Element, &Read) || (*Present && Read != *Value)) {
        return EFI_PROTOCOL_ERROR;
      }
      *Value = Read;
      *Present = TRUE;
      Any = TRUE;
    }
    if (!Any) {
      return EFI_PROTOCOL_ERROR;  // an empty value
    }
  }
  return EFI_SUCCESS;
}

bool IsChunkedCoding(const ListElement &Element) {
  // A coding's parameters follow a ";"; chunked has none, but they do not
  // make it another coding.
  UINTN Length = 0;
  while (Length < Element.Length && Element.Start[Length] != ';' && !IsOptionalWhitespace(Element.Start[Length])) {
    ++Length;
  }
  return MatchTextNoCase(Element.Start, Length, "chunked");
}

// Whether any Transfer-Encoding field is present, and whether the final
// coding of them all (the last element of the last field) is chunked.
void ReadTransferCoding(UINTN HeaderCount, const EFI_HTTP_HEADER *Headers, BOOLEAN *Present, BOOLEAN *Chunked) {
  *Present = FALSE;
  *Chunked = FALSE;
  for (UINTN Index = 0; Index < HeaderCount; ++Index) {
    const EFI_HTTP_HEADER &Field = Headers[Index];
    if (Field.FieldName == nullptr || CompareTextNoCase(Field.FieldName, "Transfer-Encoding") != 0) {
      continue;
    }
    *Present = TRUE;
    const CHAR8 *Cursor = Field.FieldValue != nullptr ? Field.FieldValue : "";
    ListElement Element = {nullptr, 0};
    while (NextListElement(&Cursor, &Element)) {
      // Empty elements are no coding (RFC 9110 section 5.6.1).
      if (Element.Length != 0) {
        *Chunked = IsChunkedCoding(Element) ? TRUE : FALSE;
      }
    }
  }
}

// The framing decision on a zero-filled record.
EFI_STATUS DecideFraming(MessageParser *Parser, EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode,
                         UINTN HeaderCount, const EFI_HTTP_HEADER *Headers) {
  if (ResponseHasNoBody(Method, StatusCode)) {
    Parser->NoBody = TRUE;
    return EFI_SUCCESS;
  }
  BOOLEAN Coded = FALSE;
  BOOLEAN Chunked = FALSE;
  ReadTransferCoding(HeaderCount, Headers, &Coded, &Chunked);
  if (Coded) {
    // A Content-Length beside a coding may mean the message is read
    // differently elsewhere on its way (RFC 9112 section 6.3, rule 3): the
    // connection is not used again.
    Parser->Chunked = Chunked;
    Parser->ToClose = Chunked ? FALSE : TRUE;
    Parser->ConnectionEnds =
        (!Chunked || LookupHeader(HeaderCount, Headers, "Content-Length") != nullptr) ? TRUE : FALSE;
    return EFI_SUCCESS;
  }
  BOOLEAN Present = FALSE;
  EFI_STATUS Status = ReadContentLength(HeaderCount, Headers, &Present, &Parser->DeclaredLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Present) {
    Parser->BodyLengthKnown = TRUE;
  } else {
    Parser->ToClose = TRUE;
    Parser->ConnectionEnds = TRUE;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI CreateResponseParser(IN EFI_HTTP_METHOD Method, IN EFI_HTTP_STATUS_CODE StatusCode,
                                       IN UINTN HeaderCount, IN const EFI_HTTP_HEADER *Headers,
                                       IN BodyEventCallback Callback, IN VOID *CallbackContext,
                                       OUT MessageParser **Parser) {
  return CreateFramedParser(DecideFraming, Method, StatusCode, HeaderCount, Headers, Callback, CallbackContext,
                            Parser);
}
