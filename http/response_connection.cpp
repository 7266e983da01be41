// What the response path asks of the connection: the connection options of
// a response (RetireIfServerCloses), and what a response's framing says of
// the connection (SpoilForFraming, RetireAfterResponse).

#include "http/response_connection.h"

#include "http/connection_end.h"
#include "http/response.h"
#include "message/field_list.h"
#include "message/header_lookup.h"

namespace {

constexpr const CHAR8 Http10[] = "HTTP/1.0";
constexpr UINTN Http10Length = sizeof(Http10) - 1;

// TRUE when the comma-separated list Value holds Option, letters of any
// case, with optional white space around each member.
BOOLEAN ListHolds(const CHAR8 *Value, const CHAR8 *Option) {
  const CHAR8 *Cursor = Value;
  ListElement Element = {nullptr, 0};
  while (NextListElement(&Cursor, &Element)) {
    if (MatchTextNoCase(Element.Start, Element.Length, Option)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Every Connection field counts: a list may be split over several.
BOOLEAN ConnectionOption(const EFI_HTTP_MESSAGE *Message, const CHAR8 *Option) {
  for (UINTN Index = 0; Index < Message->HeaderCount && Message->Headers != nullptr; ++Index) {
    const EFI_HTTP_HEADER &Field = Message->Headers[Index];
    if (Field.FieldName != nullptr && Field.FieldValue != nullptr &&
        CompareTextNoCase(Field.FieldName, "Connection") == 0 && ListHolds(Field.FieldValue, Option)) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

VOID RetireIfServerCloses(HttpInstance *Instance, const CHAR8 *StatusLine, UINTN Length,
                          const EFI_HTTP_MESSAGE *Message) {
  BOOLEAN Http10Response = Length >= Http10Length && CompareBytes(StatusLine, Http10, Http10Length) == 0;
  BOOLEAN Closes = Http10Response ? !ConnectionOption(Message, "keep-alive") : ConnectionOption(Message, "close");
  if (Closes) {
    RetireConnection(Instance);
  }
}

VOID SpoilForFraming(HttpInstance *Instance) { SpoilConnection(Instance); }

VOID RetireAfterResponse(HttpInstance *Instance) { RetireConnection(Instance); }
