#pragma once
// Case-insensitive search in a header list.

#include "efi/efi_http.h"

// Compares two NUL-terminated ASCII texts with "a"-"z" folded to "A"-"Z"
// (no other folding). Returns 0 when they are equal, non-zero otherwise.
INTN EFIAPI CompareTextNoCase(IN const CHAR8 *First, IN const CHAR8 *Second);

// TRUE when the Length bytes at Text equal the NUL-terminated Name under the
// same folding (Text need not be NUL-terminated).
BOOLEAN EFIAPI MatchTextNoCase(IN const CHAR8 *Text, IN UINTN Length, IN const CHAR8 *Name);

// The first of the HeaderCount entries of Headers whose FieldName equals
// Name under CompareTextNoCase, or null: also for a zero HeaderCount, a
// null Headers or Name. Entries with a null FieldName never match.
const EFI_HTTP_HEADER *EFIAPI LookupHeader(IN UINTN HeaderCount, IN const EFI_HTTP_HEADER *Headers,
                                           IN const CHAR8 *Name);
