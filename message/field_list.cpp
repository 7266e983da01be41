// Splitting a comma-separated field value into its elements.

#include "message/field_list.h"

// Cuts the text at commas without copying: "5, 5" gives "5" twice and ",a" starts with an empty
// element, but "a," gives no empty one last.
bool NextListElement(const CHAR8 **Cursor, ListElement *Element) {
  const CHAR8 *At = *Cursor;
  if (*At == '\0') {
    return false;
  }
  while (IsOptionalWhitespace(*At)) {
    ++At;
  }
  const CHAR8 *Start = At;
  while (*At != '\0' && *At != ',') {
    ++At;
  }
  const CHAR8 *End = At;
  while (End > Start && IsOptionalWhitespace(End[-1])) {
    --End;
  }
  *Element = {Start, UINTN(End - Start)};
  *Cursor = *At == ',' ? At + 1 : At;
  return true;
}
