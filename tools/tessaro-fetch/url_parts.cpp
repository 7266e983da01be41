/*
 * Takes URLs apart in two ways. InspectUrl runs the driver's parser and getters and derives the
 * Host field and address kind from their results; the other functions look at the text alone and
 * need no driver.
 */
#include "url_parts.h"

#include <arpa/inet.h>

#include <cctype>
#include <string_view>

#include "message/url_getters.h"
#include "message/url_parser.h"
#include "support/base.h"

namespace tessaro::fetch {

EFI_STATUS InspectUrl(const std::string &url, UrlParts &parts) {
  // Clears what an earlier URL left in parts. A failure further down can still leave some fields
  // filled.
  parts = UrlParts{};
  // The parser takes a 32-bit length, so a longer URL would be cut by the cast below.
  if (url.empty() || url.size() > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
  UrlParseResult *result = nullptr;
  EFI_STATUS status = ParseUrl(url.c_str(), static_cast<UINT32>(url.size()), &result);
  if (EFI_ERROR(status)) return status;
  CHAR8 *host = nullptr;
  status = GetUrlHostName(url.c_str(), result, &host);
  if (EFI_ERROR(status)) {
    FreePoolBytes(result);
    return status;
  }
  // Copied first, because the getter's buffer is freed on the next line.
  parts.host = host;
  FreePoolBytes(host);
  UINT16 port = 0;
  if (!EFI_ERROR(GetUrlPort(url.c_str(), result, &port))) {
    parts.has_port = true;
    parts.port = port;
  }
  // Released here, after the last getter that reads it; the host failure path above frees it
  // separately.
  FreePoolBytes(result);
  if (parts.host.empty()) return EFI_NOT_FOUND;
  parts.bare_host = parts.host;
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.bare_host = parts.host.substr(1, parts.host.size() - 2);
  }
  in_addr a4{};
  in6_addr a6{};
  parts.host_is_ipv6 = inet_pton(AF_INET6, parts.bare_host.c_str(), &a6) == 1;
  parts.host_is_literal = parts.host_is_ipv6 || inet_pton(AF_INET, parts.bare_host.c_str(), &a4) == 1;
  parts.host_field = parts.host;
  if (parts.has_port && parts.port != 443) parts.host_field += ":" + std::to_string(parts.port);
  return EFI_SUCCESS;
}

std::string AuthorityOf(const std::string &url) {
  std::size_t start = url.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  return authority;
}

bool IsHttpsUrl(const std::string &url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

bool HasIpv6Literal(const std::string &url) {
  std::string authority = AuthorityOf(url);
  return !authority.empty() && authority.front() == '[';
}

}  // namespace tessaro::fetch
