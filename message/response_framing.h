#pragma once
// How a response is framed, read strictly (RFC 9110 section 8.6, RFC 9112
// sections 4 and 6.3): the status line, the end of the header block, and the
// body's framing from the header fields, including bodies that run until the
// server closes the connection. Each framing error is EFI_PROTOCOL_ERROR:
// nothing after it on the connection can be trusted to start a response.

#include "efi/efi_http.h"
#include "message/body_parser.h"

// The longest header block taken, "\r\n\r\n" included.
inline constexpr UINTN HeaderBlockLimit = 64 * 1024;

// Looks for the end of the header block at the start of the Held bytes at
// Bytes, resuming at *ResumeAt (0 at first; the scan moves it on, so each
// byte is looked at a bounded number of times however the bytes arrive).
// *BlockSize becomes the block's size, "\r\n\r\n" included, once found, else
// stays 0. EFI_PROTOCOL_ERROR for a control byte other than HTAB, CR and LF
// (NUL and DEL included) before the end, and for a block that is or would
// be longer than HeaderBlockLimit. Bytes behind the end are not looked at.
EFI_STATUS EFIAPI ScanHeaderBlock(IN const CHAR8 *Bytes, IN UINTN Held, IN OUT UINTN *ResumeAt,
                                  OUT UINTN *BlockSize);

// Reads the status line (the Length bytes at Line, without its CRLF):
// "HTTP/1." and one digit, one space, exactly three digits, then a space
// and a reason phrase that may be empty. The line may also end right after
// the three digits, as some servers send it. *Number receives the code.
// EFI_PROTOCOL_ERROR for any other line; EFI_INVALID_PARAMETER for null
// pointers.
EFI_STATUS EFIAPI ParseStatusLine(IN const CHAR8 *Line, IN UINTN Length, OUT UINT64 *Number);

// Creates the body parser of a response, as CreateMessageParser does, but
// with the framing of RFC 9112 section 6.3 read strictly:
//   - no body after HEAD and for 1xx, 204 and 304;
//   - Transfer-Encoding present: chunked when chunked is the final coding
//     of the last such field, otherwise the body runs to the close; other
//     codings are not undone. A Content-Length beside it is ignored, and
//     the connection ends after the response (ConnectionEnds);
//   - Content-Length: one or more digits, within 64 bits; identical values
//     repeated in one field or several count as one; anything else is
//     EFI_PROTOCOL_ERROR, with no parser made;
//   - neither: the body runs to the close (ToClose, ConnectionEnds).
// Returns EFI_SUCCESS; EFI_PROTOCOL_ERROR; EFI_INVALID_PARAMETER (a
// non-zero HeaderCount with null Headers, a null Parser);
// EFI_OUT_OF_RESOURCES. Ownership as for CreateMessageParser.
EFI_STATUS EFIAPI CreateResponseParser(IN EFI_HTTP_METHOD Method, IN EFI_HTTP_STATUS_CODE StatusCode,
                                       IN UINTN HeaderCount, IN const EFI_HTTP_HEADER *Headers,
                                       IN BodyEventCallback Callback, IN VOID *CallbackContext,
                                       OUT MessageParser **Parser);
