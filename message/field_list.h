#pragma once
// The elements of a comma-separated field value (RFC 9110 section 5.6.1).

#include "efi/efi_http.h"

// One element, without the optional whitespace around it; Length 0 for an
// empty one.
struct ListElement {
  const CHAR8 *Start;
  UINTN Length;
};

// Spaces and tabs, the optional whitespace of RFC 9110 section 5.6.3.
inline bool IsOptionalWhitespace(CHAR8 Byte) { return Byte == ' ' || Byte == '\t'; }

// The element that starts at *Cursor (NUL-terminated text); *Cursor moves
// past it and its comma. FALSE at the end of the text.
bool NextListElement(const CHAR8 **Cursor, ListElement *Element);
