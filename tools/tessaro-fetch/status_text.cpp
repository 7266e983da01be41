/*
 * Translates numbers into text with constant tables. EFI statuses and HTTP reason phrases are
 * searched by value, while the driver's HTTP status enumeration is used as an index. A response's
 * code goes through HttpStatusNumber first, and the number it gives is what ReasonPhrase takes. A
 * miss is an ordinary result in all three lookups: a hex text, 0 or an empty string.
 */
#include "status_text.h"

#include <cstdio>

namespace tessaro::fetch {

namespace {

struct StatusEntry {
  EFI_STATUS status;
  const char *name;
};

// UEFI errors have the top bit set and warnings do not, so EFI_LOAD_ERROR and
// EFI_WARN_UNKNOWN_GLYPH stay distinct although both have 1 in the low bits. Rows are found by
// value, so their position does not matter.
constexpr StatusEntry kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
    {EFI_TFTP_ERROR, "EFI_TFTP_ERROR"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
    {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
    {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
    {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
    {EFI_IP_ADDRESS_CONFLICT, "EFI_IP_ADDRESS_CONFLICT"},
    {EFI_HTTP_ERROR, "EFI_HTTP_ERROR"},
    {EFI_NETWORK_UNREACHABLE, "EFI_NETWORK_UNREACHABLE"},
    {EFI_HOST_UNREACHABLE, "EFI_HOST_UNREACHABLE"},
    {EFI_PROTOCOL_UNREACHABLE, "EFI_PROTOCOL_UNREACHABLE"},
    {EFI_PORT_UNREACHABLE, "EFI_PORT_UNREACHABLE"},
    {EFI_CONNECTION_FIN, "EFI_CONNECTION_FIN"},
    {EFI_CONNECTION_RESET, "EFI_CONNECTION_RESET"},
    {EFI_CONNECTION_REFUSED, "EFI_CONNECTION_REFUSED"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
    {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
    {EFI_WARN_STALE_DATA, "EFI_WARN_STALE_DATA"},
    {EFI_WARN_FILE_SYSTEM, "EFI_WARN_FILE_SYSTEM"},
    {EFI_WARN_RESET_REQUIRED, "EFI_WARN_RESET_REQUIRED"},
};

// EFI_HTTP_STATUS_CODE value -> status number, in enumeration order.
constexpr unsigned kHttpNumbers[] = {
    0,   100, 101, 200, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303,
    304, 305, 307, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
    411, 412, 413, 414, 415, 416, 417, 500, 501, 502, 503, 504, 505, 308,
};

struct Phrase {
  unsigned number;
  const char *text;
};

// Searched by number, so unlike kHttpNumbers the order is free: 308 stands beside 307 here but
// last there. A number added there without a row here is reported with an empty phrase.
constexpr Phrase kPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
};

}  // namespace

std::string EfiStatusName(EFI_STATUS status) {
  for (const StatusEntry &entry : kStatusNames) {
    if (entry.status == status) return entry.name;
  }
  // The longest result is 13 characters of prefix, 16 hex digits and the terminator, 30 bytes, so
  // it fits without truncation.
  char text[48];
  std::snprintf(text, sizeof text, "EFI status 0x%llx", static_cast<unsigned long long>(status));
  return text;
}

unsigned HttpStatusNumber(EFI_HTTP_STATUS_CODE code) {
  // As unsigned, a negative value becomes a huge one, so the single upper bound below rejects both
  // ends.
  const auto index = static_cast<unsigned>(code);
  // The enumeration value is the position in kHttpNumbers: 3 gives 200, and the last, 41, gives
  // 308. A number inserted in the middle would shift all later codes. A value past the end gives
  // 0, the same as entry 0, so callers cannot tell the two apart.
  return index < sizeof kHttpNumbers / sizeof kHttpNumbers[0] ? kHttpNumbers[index] : 0;
}

// The result points to a string literal: it is never null, stays valid for the whole run and must
// not be freed.
const char *ReasonPhrase(unsigned status_number) {
  for (const Phrase &phrase : kPhrases) {
    if (phrase.number == status_number) return phrase.text;
  }
  return "";
}

}  // namespace tessaro::fetch
