#pragma once
// The request message builder: the exact bytes of one HTTP/1.1 request.

#include "efi/efi_http.h"

// Builds the bytes of Message into *RequestMessage, a new zero-filled pool
// buffer the caller owns and frees with FreePoolBytes, and their count into
// *RequestLength.
//   Request form (Message->Data.Request non-null; only its Method is read):
//     method token, " ", the bytes of Url (NUL-terminated target, copied
//     unchanged), " HTTP/1.1\r\n", the header section that
//     EFI_HTTP_UTILITIES_PROTOCOL.Build makes of Message->Headers, then
//     BodyLength bytes of Body when Body is non-null. Url is required and
//     so is at least one header. Methods: GET, POST, PATCH, HEAD, PUT,
//     DELETE; any other is refused (after the header section was built).
//   Body-only form (Data.Request null): the BodyLength bytes of Body
//     alone; HeaderCount must be 0 and BodyLength non-zero; Url is ignored.
// In the request form the buffer is at least one byte longer than the
// message, so a zero byte always follows it; a null Body with a non-zero
// BodyLength leaves the body's share of the buffer zero and uncounted.
// When Build succeeds without text, returns EFI_SUCCESS and leaves both
// outputs as the caller set them: there is nothing to send.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER (null argument, form rules,
// refused method, or sizes whose sum would not fit in a UINTN);
// EFI_OUT_OF_RESOURCES; or the status of LocateProtocol or Build. On
// failure *RequestMessage is null or unchanged and nothing stays allocated.
EFI_STATUS EFIAPI BuildRequestMessage(IN const EFI_HTTP_MESSAGE *Message, IN const CHAR8 *Url,
                                      OUT CHAR8 **RequestMessage, OUT UINTN *RequestLength);
