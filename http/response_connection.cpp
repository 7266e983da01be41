// What the response path asks of the connection: the connection options of
// a response (RetireIfServerCloses), and what a response's framing says of
// the connection (SpoilForFraming, RetireAfterResponse).

#include "http/response_connection.h"

#include "http/connection_end.h"
#include "http/response.h"

namespace {

constexpr const CHAR8 Http10[] = "HTTP/1.0";
constexpr UINTN Http10Length = sizeof(Http10) - 1;

CHAR8 Folded(CHAR8 Byte) { return Byte >= 'A' && Byte <= 'Z' ? CHAR8(Byte - 'A' + 'a') : Byte; }

BOOLEAN IsListSpace(CHAR8 Byte) { return Byte == ' ' || Byte == '\t'; }

// TRUE when the comma-separated list Value holds Option (lower case),
// letters of any case, with optional white space around each member.
BOOLEAN ListHolds(const CHAR8 *Value, const CHAR8 *Option) {
  const CHAR8 *At = Value;
  while (*At != '\0') {
    while (IsListSpace(*At) || *At == ',') {
      ++At;
    }
    const CHAR8 *Start = At;
    while (*At != '\0' && *At != ',') {
      ++At;
    }
    const CHAR8 *End = At;
    while (End > Start && IsListSpace(End[-1])) {
      --End;
    }
    UINTN Index = 0;
    while (Start + Index < End && Option[Index] != '\0' && Folded(Start[Index]) == Option[Index]) {
      ++Index;
    }
    if (Start + Index == End && Option[Index] == '\0' && End > Start) {
      return TRUE;
    }
  }
  return FALSE;
}

// Every Connection field counts: a list may be split over several.
BOOLEAN ConnectionOption(const EFI_HTTP_MESSAGE *Message, const CHAR8 *Option) {
  static constexpr CHAR8 Name[] = "connection";
  for (UINTN Index = 0; Index < Message->HeaderCount && Message->Headers != nullptr; ++Index) {
    const EFI_HTTP_HEADER &Field = Message->Headers[Index];
    if (Field.FieldName == nullptr || Field.FieldValue == nullptr) {
      continue;
    }
    UINTN At = 0;
    while (Name[At] != '\0' && Folded(Field.FieldName[At]) == Name[At]) {
      ++At;
    }
    if (Name[At] == '\0' && Field.FieldName[At] == '\0' && ListHolds(Field.FieldValue, Option)) {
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
