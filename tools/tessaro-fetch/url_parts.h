// A URL as the driver will read it, taken apart with the driver's own URL
// parser (message/url_parser.h): for the Host field, the messages and the
// resolver check. Needs the driver loaded (its pool helpers).
#pragma once

#include <cstdint>
#include <string>

#include "efi/efi_types.h"

namespace tessaro::fetch {

struct UrlParts {
  std::string host;         // percent-decoded, brackets of an IPv6 literal kept
  std::string bare_host;    // without the brackets
  bool has_port = false;
  std::uint16_t port = 443;
  std::string host_field;   // the Host header: host, and ":port" unless 443
  bool host_is_literal = false;  // an IPv4 or IPv6 address rather than a name
  bool host_is_ipv6 = false;     // an IPv6 address
};

// EFI_SUCCESS, or the status of the parser or getter that refused the URL
// (EFI_INVALID_PARAMETER for text the parser rejects, EFI_NOT_FOUND for a
// URL without a host).
EFI_STATUS InspectUrl(const std::string &url, UrlParts &parts);

// Authority of a URL ("host:port") by plain text, for grouping requests
// before the driver is loaded; "" when there is none.
std::string AuthorityOf(const std::string &url);

// True when the URL's scheme is https, in any case.
bool IsHttpsUrl(const std::string &url);

// True when the URL's host is written as a bracketed IPv6 literal.
bool HasIpv6Literal(const std::string &url);

}  // namespace tessaro::fetch
