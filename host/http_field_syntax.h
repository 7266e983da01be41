#pragma once
// HTTP field syntax (RFC 9110 section 5, RFC 9112 section 5): what a field
// name may be, what a field value may hold, and how a block of field lines
// splits into fields. The host's EFI_HTTP_UTILITIES_PROTOCOL is built on it.

#include <string_view>
#include <vector>

namespace tessaro::host {

// One field, as views into the text it was read from (or of the caller's
// strings): it lives no longer than they do.
struct HttpField {
  std::string_view Name;
  std::string_view Value;
};

// A field name: a non-empty token of tchar (RFC 9110 section 5.6.2).
bool IsHttpToken(std::string_view Text);

// A value that can be written on one field line: no CR, LF or NUL, which
// would end the line or the header block early or be cut by a receiver.
bool IsWritableFieldValue(std::string_view Value);

// Splits a header block into fields, appended to Fields (cleared first) as
// views into Block. Lines end with CR LF; the last line may also end with
// the block. An empty line ends the block, and what follows it is not
// looked at. Each line is "name:" OWS value OWS; the value is kept without
// the surrounding blanks.
// Refused (false, Fields unspecified): a bare CR or LF, a NUL, a line
// without ":", a name that is not a token (a blank before the ":"
// included), a line that starts with a blank (obsolete line folding, or
// whitespace before the first field).
bool ParseFieldBlock(std::string_view Block, std::vector<HttpField> &Fields);

// Case-insensitive (ASCII) equality of field names.
bool FieldNamesEqual(std::string_view First, std::string_view Second);

}  // namespace tessaro::host
