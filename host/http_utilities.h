#pragma once
// The host's EFI_HTTP_UTILITIES_PROTOCOL: Build and Parse of HTTP header
// sections, with RFC 9110/9112 field syntax.
//
// Build(This, SeedMessageSize, SeedMessage, DeleteCount, DeleteList,
//       AppendCount, AppendList, NewMessageSize, NewMessage)
//   The fields of the seed message (a header block, parsed as Parse does;
//   none when SeedMessage is null or its size 0), without those whose
//   names are in DeleteList (case-insensitive), then the fields AppendList
//   points to: an appended field whose name a remaining seed field has
//   replaces the first such seed field in place (further seed fields of
//   that name are dropped); any other is appended at the end, in list
//   order. *NewMessage receives a pool buffer holding the complete
//   header section: one "Name: value" line per field ended by CR LF, then
//   the empty line; *NewMessageSize its byte count (a NUL follows, not
//   counted). The caller frees it with FreePool.
//   EFI_INVALID_PARAMETER for a null This, NewMessageSize or NewMessage, a
//   non-zero count with a null list, a null entry, a seed that Parse would
//   refuse, or an appended name that is not a token or a value that holds
//   CR, LF or NUL: a caller's field must never add a line or end the block.
//   EFI_OUT_OF_RESOURCES when the pool is exhausted.
//
// Parse(This, HttpMessage, HttpMessageSize, HeaderFields, FieldCount)
//   Splits the HttpMessageSize bytes of a header block into fields (see
//   ParseFieldBlock: lines end in CR LF, an empty line ends the block,
//   values are trimmed of blanks). *HeaderFields receives a pool array of
//   *FieldCount EFI_HTTP_HEADER entries whose FieldName and FieldValue are
//   NUL-terminated pool strings; the caller frees each string and then the
//   array. A block without fields gives a null array and a count of 0.
//   EFI_INVALID_PARAMETER for a null argument or a block that breaks the
//   field syntax (a line without ":", a blank before the ":", obsolete line
//   folding, a bare CR or LF, a NUL); EFI_OUT_OF_RESOURCES. On failure
//   nothing stays allocated and the outputs are unchanged.

#include "efi/efi_http_utilities.h"
#include "efi/efi_types.h"

namespace tessaro::host {

class Firmware;

// Installs the protocol on a new handle of its own in Host's protocol
// database. It is removed at Host's shutdown, or earlier by
// UninstallHttpUtilities. EFI_ALREADY_STARTED when already installed.
EFI_STATUS InstallHttpUtilities(Firmware &Host);

// Removes the protocol InstallHttpUtilities installed; EFI_NOT_FOUND when
// it is not installed.
EFI_STATUS UninstallHttpUtilities(Firmware &Host);

}  // namespace tessaro::host
